/*
 * Serves the page's files from compressed entries: an address becomes a path, the path a key, the
 * key's stream is unpacked, and the bytes get a media type and headers. `answer_request` wraps
 * `handle_request` and turns its failure into a 404. A path that yields nothing is tried again
 * with ".html" added and then as "/index.html", so a failure means that none of the three could be
 * unpacked. The type is judged from the bytes before the extension, except for SVG. No request
 * changes the store, and each lookup decompresses afresh.
 */
#include "assets/asset_store.hpp"

#include "common/utf8.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace gleam::assets {

// Only the span is kept, so the entries, their keys and their streams must outlive the store.
AssetStore::AssetStore(std::span<Entry const> entries)
    : m_entries(entries)
{
}

std::optional<std::vector<std::uint8_t>> AssetStore::get(std::string_view key) const
{
    // A linear search: of two entries with the same key, the first wins.
    auto const it = std::find_if(m_entries.begin(), m_entries.end(), [&](Entry const& e) { return e.key == key; });
    if (it == m_entries.end())
        return std::nullopt;

    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::nullopt;

    // The plain size is not stored with the entry, so the buffer starts at the compressed size and
    // doubles when full: 100, 200, 400 bytes. It starts with at least 1, because doubling 0 would
    // never grow it.
    std::vector<std::uint8_t> out(std::max<std::size_t>(it->data.size(), 1));
    std::size_t produced = 0;
    std::uint8_t const* next_in = it->data.data();
    std::size_t available_in = it->data.size();
    for (;;) {
        // Worked out again each round, since the resize below may move the buffer. `next_in` and
        // `available_in` carry over, so the decoder goes on where it stopped.
        std::uint8_t* next_out = out.data() + produced;
        std::size_t available_out = out.size() - produced;
        auto const result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // The total so far, not this round's share: a 200-byte buffer with 50 bytes left unused
        // gives 150.
        produced = out.size() - available_out;
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the entry is not what the build stored.
            if (available_in != 0)
                return std::nullopt;
            out.resize(produced);
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            out.resize(out.size() * 2);
            continue;
        }
        // A truncated stream (needs more input that will never come) or a corrupt one.
        return std::nullopt;
    }
}

namespace {

bool is_hex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that passed `is_hex`. Setting bit 0x20 lowers a letter, so 'F' (0x46)
// becomes 'f' (0x66) and gives 15.
int hex_value(char c)
{
    if (c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

// Decodes once only: "%2541" gives "%41", because the index skips the digits already used. A "%"
// without two hex digits after it is kept as it stands.
std::string percent_decode(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    // Escapes can spell broken UTF-8, such as a lone "%FF". `first_char_length` relies on the text
    // being well-formed after this step.
    return to_valid_utf8(bytes);
}

// Length of the UTF-8 character that starts `text` (which is well-formed).
std::size_t first_char_length(std::string_view text)
{
    // `char` may be signed, and then a lead byte such as 0xC3 would be negative and count as
    // one-byte ASCII instead of giving 2.
    auto const b = static_cast<unsigned char>(text[0]);
    std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    return std::min(n, text.size());
}

std::string key_for(std::string_view path)
{
    // A path can still start with "/": "//a" after the origin loses one slash in `request_path`,
    // and its key is "/a", not "//a".
    if (!path.empty() && path[0] == '/')
        return std::string(path);
    return "/" + std::string(path);
}

bool ends_with(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}

Response not_found(std::string_view origin)
{
    Response missing;
    missing.status = 404;
    missing.reason = "Not Found";
    missing.media_type = "text/plain";
    // A failure carries this header too; without it, a cross-origin fetch under CORS would report
    // a network error instead of the 404.
    missing.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    return missing;
}

Response answer_request(AssetStore const& store, std::string_view address, std::string_view origin, std::FILE* notices)
{
    if (auto found = handle_request(store, address, origin, notices))
        return std::move(*found);
    return not_found(origin);
}

std::string request_path(std::string_view address, std::string_view origin)
{
    // Cut before decoding, so an encoded "%3F" stays part of the file name.
    address = address.substr(0, address.find_first_of("?#"));

    std::string_view raw;
    // An address shorter than the origin simply does not match, because `substr` clamps the
    // length.
    if (address.substr(0, origin.size()) == origin) {
        raw = address.substr(origin.size());
        if (!raw.empty() && raw.back() == '/')
            raw.remove_suffix(1);
    }

    // By now "/docs/?x=1" after the origin is down to "/docs" and will end as "docs", while a lone
    // "/" is empty and will end as "index.html".
    std::string path = percent_decode(raw);
    if (path.empty())
        path = "index.html";
    else
        path.erase(0, first_char_length(path));
    return path;
}

std::string request_key(std::string_view address, std::string_view origin) { return key_for(request_path(address, origin)); }

Result<Response> handle_request(AssetStore const& store, std::string_view address, std::string_view origin, std::FILE* notices)
{
    auto const path = request_path(address, origin);
    // An absent entry and one that does not decompress look the same here, so both take the
    // fallback.
    auto bytes = store.get(key_for(path));
    if (!bytes) {
        if (notices) {
            std::string const line = "Asset `" + path + "` not found; fallback to " + path + ".html\n";
            std::fputs(line.c_str(), notices);
            std::fflush(notices);
        }
        // For "settings" this tries "/settings.html" and then "/index.html", so a route that
        // exists only inside the page still loads the page, with status 200.
        bytes = store.get(key_for(path + ".html"));
        if (!bytes)
            bytes = store.get("/index.html");
        if (!bytes)
            return fail("asset not found: " + path);
    }

    Response response;
    response.status = 200;
    // Must come before the bytes are moved into the body. The requested path is used even when a
    // fallback supplied the bytes.
    response.media_type = media_type(path, *bytes);
    response.body = std::move(*bytes);
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    return response;
}

namespace {

using Bytes = std::span<std::uint8_t const>;

bool is_whitespace(std::uint8_t b)
{
    return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

bool starts_with(Bytes bytes, std::string_view prefix, std::size_t at = 0)
{
    if (bytes.size() < at + prefix.size())
        return false;
    return std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
        [](char p, std::uint8_t b) { return static_cast<std::uint8_t>(p) == b; });
}

// "?" in a pattern matches any byte.
bool matches(Bytes bytes, std::string_view pattern)
{
    if (bytes.size() < pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != '?' && static_cast<std::uint8_t>(pattern[i]) != bytes[i])
            return false;
    return true;
}

bool opens_like_html(Bytes bytes)
{
    static constexpr std::string_view tags[] = { "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV",
        "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--" };
    std::size_t start = 0;
    while (start < bytes.size() && is_whitespace(bytes[start]))
        ++start;
    for (auto tag : tags) {
        // One byte more than the tag is needed, because a space or ">" must follow it. That keeps
        // "<A" from matching "<ARTICLE>".
        if (bytes.size() < start + tag.size() + 1)
            continue;
        bool same = true;
        for (std::size_t i = 0; i < tag.size() && same; ++i) {
            auto const b = bytes[start + i];
            auto const t = static_cast<std::uint8_t>(tag[i]);
            // Clearing bit 0x20 raises a lower-case letter: 'h' (0x68) becomes 'H' (0x48). Other
            // characters of the tag must match exactly.
            same = (t >= 'A' && t <= 'Z') ? (b & 0xDF) == t : b == t;
        }
        auto const end = bytes[start + tag.size()];
        if (same && (end == ' ' || end == '>'))
            return true;
    }
    return false;
}

bool is_mp4(Bytes bytes)
{
    if (bytes.size() < 12)
        return false;
    // The first four bytes are the length of the opening box, high byte first: 00 00 00 18 is 24.
    std::size_t const box = (std::size_t(bytes[0]) << 24) | (std::size_t(bytes[1]) << 16) | (std::size_t(bytes[2]) << 8) | bytes[3];
    if (bytes.size() < box || box % 4 != 0 || !starts_with(bytes, "ftyp", 4))
        return false;
    if (starts_with(bytes, "mp4", 8))
        return true;
    // Compatible brands follow in steps of four; bytes 12 to 15 hold the minor version and are
    // skipped. A 24-byte box has brands at 16 and 20.
    for (std::size_t at = 16; at < box; at += 4)
        if (starts_with(bytes, "mp4", at))
            return true;
    return false;
}

bool is_webm(Bytes bytes)
{
    if (!starts_with(bytes, "\x1A\x45\xDF\xA3"))
        return false;
    // Other Matroska files share the four opening bytes, so the document type must also turn up
    // within the first 64 bytes.
    auto const head = bytes.first(std::min<std::size_t>(bytes.size(), 64));
    std::string_view const doctype = "webm";
    return std::search(head.begin(), head.end(), doctype.begin(), doctype.end(),
               [](std::uint8_t b, char c) { return b == static_cast<std::uint8_t>(c); })
        != head.end();
}

// The type of a recognised file signature, or nothing (also for bytes that only look like text).
std::optional<std::string_view> sniff(Bytes bytes)
{
    if (opens_like_html(bytes))
        return "text/html";
    std::size_t start = 0;
    while (start < bytes.size() && is_whitespace(bytes[start]))
        ++start;
    if (starts_with(bytes, "<?xml", start))
        return "text/xml";

    struct Signature {
        std::string_view pattern;
        std::string_view type;
    };
    static constexpr Signature signatures[] = {
        { "%PDF-", "application/pdf" },
        { "%!PS-Adobe-", "application/postscript" },
        { std::string_view("\x00\x00\x01\x00", 4), "image/vnd.microsoft.icon" },
        { std::string_view("\x00\x00\x02\x00", 4), "image/vnd.microsoft.icon" },
        { "GIF87a", "image/gif" },
        { "GIF89a", "image/gif" },
        { "RIFF????WEBPVP", "image/webp" },
        { "\x89PNG\r\n\x1A\n", "image/png" },
        { "\xFF\xD8\xFF", "image/jpeg" },
        { "BM", "image/bmp" },
        { "FORM????AIFF", "audio/aiff" },
        { "ID3", "audio/mpeg" },
        { std::string_view("OggS\x00", 5), "application/ogg" },
        { std::string_view("MThd\x00\x00\x00\x06", 8), "audio/midi" },
        { "RIFF????AVI ", "video/avi" },
        { "RIFF????WAVE", "audio/wave" },
        { std::string_view("\x00\x01\x00\x00", 4), "font/ttf" },
        { "OTTO", "font/otf" },
        { "ttcf", "font/collection" },
        { "wOFF", "font/woff" },
        { "wOF2", "font/woff2" },
        { "\x1F\x8B\x08", "application/x-gzip" },
        { "PK\x03\x04", "application/zip" },
        { std::string_view("Rar \x1A\x07\x00", 7), "application/x-rar-compressed" },
    };
    for (auto const& s : signatures)
        if (matches(bytes, s.pattern))
            return s.type;
    if (is_mp4(bytes))
        return "video/mp4";
    if (is_webm(bytes))
        return "video/webm";
    return std::nullopt;
}

}

std::string media_type(std::string_view path, std::span<std::uint8_t const> bytes)
{
    // Tested before the bytes, because an SVG that opens with "<?xml" would otherwise be served as
    // text/xml.
    if (ends_with(path, ".svg"))
        return "image/svg+xml";
    if (auto sniffed = sniff(bytes))
        return std::string(*sniffed);

    // "app.min.js" gives "js"; a path without a dot is compared whole. The comparison is
    // case-sensitive, and anything not listed ends as text/html, which suits a route such as
    // "settings" answered with a page.
    auto const dot = path.rfind('.');
    auto const extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    struct Known {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Known known[] = {
        { "html", "text/html" },
        { "js", "text/javascript" },
        { "mjs", "text/javascript" },
        { "css", "text/css" },
        { "csv", "text/csv" },
        { "json", "application/json" },
        { "jsonld", "application/ld+json" },
        { "svg", "image/svg+xml" },
        { "ico", "image/vnd.microsoft.icon" },
        { "rtf", "application/rtf" },
        { "bin", "application/octet-stream" },
        { "mp4", "video/mp4" },
    };
    for (auto const& k : known)
        if (k.extension == extension)
            return std::string(k.type);
    return "text/html";
}

}
