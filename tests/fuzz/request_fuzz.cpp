// Requests of the private origin with any address, and the UTF-8 repair they go through.
#include "assets/asset_store.hpp"
#include "common/utf8.hpp"
#include "fuzz_check.hpp"

#include <brotli/encode.h>
#include <string>
#include <vector>

using namespace gleam;

namespace {

// The buffer starts at the library's worst-case size plus 16 spare bytes, and is cut to what was
// really written once the encoder reports it.
std::vector<std::uint8_t> compress(std::string_view text)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // In and out: the encoder reads the capacity here and leaves the compressed length.
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(), reinterpret_cast<std::uint8_t const*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // The fixtures are static, so they are compressed once and the runs after the first pay only
    // for the request.
    static std::vector<std::uint8_t> const index = compress("<!doctype html><title>x</title>");
    static std::vector<std::uint8_t> const script = compress("console.log(1)");
    static std::vector<std::uint8_t> const broken = { 1, 2, 3 };
    static assets::Entry const entries[] = {
        { "/index.html", index },
        { "/assets/index-abc.js", script },
        { "/assets/ünïcode.css", script },
        { "/broken.js", broken },
    };
    static assets::AssetStore const store(entries);
    static std::FILE* const notices = std::fopen("/dev/null", "w");

    std::string_view const input(reinterpret_cast<char const*>(data), size);
    std::string const repaired = to_valid_utf8(input);
    // Repair must be idempotent: text that is already repaired comes back unchanged.
    FUZZ_CHECK(to_valid_utf8(repaired) == repaired);
    // U+FFFD takes three bytes in UTF-8, so the worst case is one per input byte: four stray 0xFF
    // bytes may become at most 12.
    FUZZ_CHECK(repaired.size() <= input.size() * 3);

    // The origin is the program's own; the address is whatever the page asked for.
    std::string const address = "gleam://localhost" + std::string(input);
    // The raw input goes in as well, which covers addresses that lack the origin or are not valid
    // UTF-8.
    for (std::string_view const a : { std::string_view(address), input }) {
        auto response = assets::handle_request(store, a, "gleam://localhost", notices);
        FUZZ_CHECK(response.has_value()); // the index page is the last fallback
        FUZZ_CHECK(response->status == 200 && !response->media_type.empty() && !response->body.empty());
    }
    return 0;
}
