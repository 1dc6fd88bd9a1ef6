// Base64 without padding: every accepted text is the one encoding of what it decodes to.
#include "codec/base64.hpp"
#include "fuzz_check.hpp"

#include <string_view>

using namespace gleam::codec;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    if (auto decoded = base64::decode(text)) {
        FUZZ_CHECK(base64::encode(*decoded) == text);
        FUZZ_CHECK(decoded->size() == size * 3 / 4);
    } else {
        FUZZ_CHECK(!decoded.error().message.empty());
    }
    auto const encoded = base64::encode({ data, size });
    auto back = base64::decode(encoded);
    FUZZ_CHECK(back && *back == std::vector<std::uint8_t>(data, data + size));
    return 0;
}
