#pragma once
// The page's files, compiled in as Brotli streams keyed by "/" + path, and the request handler of
// the application-private origin.
#include "common/result.hpp"

#include <memory>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gleam::assets {

struct Entry {
    std::string_view key;               // "/index.html", "/assets/index-<hash>.js", ...
    std::span<std::uint8_t const> data; // one Brotli stream
};

struct Response {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::uint8_t> body;
    // Instead of `body`: bytes of a text held elsewhere too, handed on without a copy.
    // `shared_bytes` lies within `*shared_body`, which keeps it alive.
    std::shared_ptr<std::string const> shared_body;
    std::string_view shared_bytes;
    std::string media_type;
    std::vector<std::pair<std::string, std::string>> headers;

    std::string_view bytes() const
    {
        if (shared_body)
            return shared_bytes;
        return { reinterpret_cast<char const*>(body.data()), body.size() };
    }
};

class AssetStore {
public:
    explicit AssetStore(std::span<Entry const> entries);
    // The plain bytes of `key`; nothing when absent or when its stream does not decompress.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    std::span<Entry const> entries() const { return m_entries; }

private:
    std::span<Entry const> m_entries;
};

// Answers one request of the private origin. Fallback notices go to `notices` (standard error
// in the program). A failure is answered with status 404, no body, and the error text in
// `Error::message` ("asset not found: PATH").
Result<Response> handle_request(AssetStore const& store, std::string_view address, std::string_view origin, std::FILE* notices = stderr);

// The complete answer to one request of the private origin, as a backend hands it to its
// webview: the file, or status 404 with no body when nothing can be served.
Response answer_request(AssetStore const& store, std::string_view address, std::string_view origin, std::FILE* notices = stderr);

// The answer to a request that nothing serves: status 404, no body.
Response not_found(std::string_view origin);

// The file path a request names: the address cut at "?" or "#", without the origin and one final
// "/", percent-decoded, without its leading "/"; "index.html" for the origin's root and for an
// address of another origin.
std::string request_path(std::string_view address, std::string_view origin);
// The key a request looks up first: "/" and its path.
std::string request_key(std::string_view address, std::string_view origin);

// The media type for bytes served under `path`.
std::string media_type(std::string_view path, std::span<std::uint8_t const> bytes);

}
