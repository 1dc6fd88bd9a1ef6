/*
 * Exercises the path from a requested address to a response: the address is reduced to a decoded
 * key, the store decompresses the entry, fallbacks step in when there is none, and a media type is
 * chosen. Fixture compresses plain texts and hands out a store over them, so a fixture has to
 * outlive its store. Notices captures the fallback messages in a temporary file. Later tests take
 * the steps one at a time: percent decoding, decompression and type detection.
 */
#include "assets/asset_store.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using gleam::assets::AssetStore;
using gleam::assets::Entry;
using gleam::assets::handle_request;
using gleam::assets::media_type;

namespace {

constexpr std::string_view origin = "gleam://localhost";

// Produces a stored stream as the store expects it. The size variable goes in as the buffer's
// capacity and comes back as the number of bytes written, which the final resize cuts the buffer
// to.
std::vector<std::uint8_t> brotli(std::string_view plain)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<std::uint8_t const*>(plain.data()), &size, out.data()));
    out.resize(size);
    return out;
}

std::string text(std::vector<std::uint8_t> const& bytes) { return { bytes.begin(), bytes.end() }; }

// Owns the compressed streams that the entries point into.
struct Fixture {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
    std::vector<Entry> entries;

    // Takes bytes exactly as they will be stored, so a test can add a damaged stream. It returns
    // the fixture to let calls be chained.
    Fixture& add(std::string key, std::vector<std::uint8_t> stored)
    {
        files.emplace_back(std::move(key), std::move(stored));
        return *this;
    }
    Fixture& add_plain(std::string key, std::string_view plain) { return add(std::move(key), brotli(plain)); }

    // Builds the entries at the last moment because adding to files can move its strings and
    // buffers, which would leave earlier entries pointing at the old places. Add all files first,
    // then call this, and keep the fixture in place while the store is used.
    AssetStore store()
    {
        entries.clear();
        for (auto const& [key, data] : files)
            entries.push_back(Entry { key, data });
        return AssetStore(entries);
    }
};

constexpr std::string_view index_html = "<!DOCTYPE html>\n<html lang=\"en\"><head><title>BoardGleam</title></head><body><div id=\"app\"></div></body></html>\n";
constexpr std::string_view script = "import{a as b}from\"./x\";console.log(b)\n";
constexpr std::string_view style = "*,:after,:before{box-sizing:border-box}\n";
constexpr std::string_view logo = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 206 231\"></svg>\n";
constexpr std::string_view about = "About this page\n";

// Returning by value is fine here because no entries exist until store() is called on the caller's
// copy.
Fixture page()
{
    Fixture f;
    f.add_plain("/index.html", index_html)
        .add_plain("/assets/index-4f9a2ec5.js", script)
        .add_plain("/assets/index-29060282.css", style)
        .add_plain("/logo.svg", logo)
        .add_plain("/about.html", about);
    // A flipped byte in the middle and a missing last byte leave a stream that does not decode.
    // The request test expects such a file to be treated like one that is not there.
    auto corrupt = brotli(script);
    corrupt[corrupt.size() / 2] ^= 0x5A;
    corrupt.resize(corrupt.size() - 1);
    f.add("/broken.js", corrupt);
    return f;
}

// Collects what handle_request writes as notices.
struct Notices {
    std::FILE* file = std::tmpfile();
    ~Notices() { std::fclose(file); }
    std::string read()
    {
        // Does two jobs: it goes back to the first notice, and it provides the repositioning that
        // C requires between writing to a stream and reading from it.
        std::rewind(file);
        std::string out;
        // The result is kept in an int so that EOF stays distinct from a byte of value 0xFF.
        for (int c; (c = std::fgetc(file)) != EOF;)
            out += static_cast<char>(c);
        return out;
    }
};

// An empty notice means that nothing may be written. The bodies are views of the constants above,
// so they stay valid for the whole run.
struct RequestCase {
    std::string address;
    std::string_view body;
    std::string media;
    std::string notice;
};

TEST(AssetStoreRequest, ResolvesAddressesWithTheirFallbacks)
{
    std::string const o(origin);
    // For /missing.css the exact key fails, a notice names missing.css.html, that fails too, and
    // index.html is served with status 200. The address is cut at the first "?" or "#", whichever
    // comes first, and one trailing slash is ignored. "%69" decodes to "i", so /%69ndex.html finds
    // the document without a fallback.
    RequestCase const cases[] = {
        { o, index_html, "text/html", "" },
        { o + "/", index_html, "text/html", "" },
        { o + "/index.html", index_html, "text/html", "" },
        { o + "/assets/index-4f9a2ec5.js?v=2#top", script, "text/javascript", "" },
        { o + "/assets/index-29060282.css#top?v=2", style, "text/css", "" },
        { o + "/assets/index-4f9a2ec5.js/", script, "text/javascript", "" },
        { o + "/%69ndex.html", index_html, "text/html", "" },
        { o + "/index", index_html, "text/html", "Asset `index` not found; fallback to index.html\n" },
        { o + "/assets/", index_html, "text/html", "Asset `assets` not found; fallback to assets.html\n" },
        { o + "/missing.css", index_html, "text/html", "Asset `missing.css` not found; fallback to missing.css.html\n" },
        { o + "/logo.svg", logo, "image/svg+xml", "" },
        // A second leading "/" survives and the path is used as the key unchanged.
        { o + "//logo.svg", logo, "image/svg+xml", "" },
        // The ".html" fallback; the type comes from the requested path, which has no ".".
        { o + "/about", about, "text/html", "Asset `about` not found; fallback to about.html\n" },
        { o + "/broken.js", index_html, "text/html", "Asset `broken.js` not found; fallback to broken.js.html\n" },
        // Only the private origin's addresses name a file.
        { "https://example.com/logo.svg", index_html, "text/html", "" },
        { "/logo.svg", index_html, "text/html", "" },
    };
    auto fixture = page();
    auto const store = fixture.store();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.address);
        // A fresh file for each case, since read() returns everything written from the start.
        Notices notices;
        auto const response = handle_request(store, c.address, origin, notices.file);
        ASSERT_TRUE(response.has_value()) << response.error().message;
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(text(response->body), c.body);
        EXPECT_EQ(response->media_type, c.media);
        EXPECT_EQ(notices.read(), c.notice);
        // The media type travels in its own field, so the origin header is the single one in the
        // list.
        ASSERT_EQ(response->headers.size(), 1u);
        EXPECT_EQ(response->headers[0].first, "Access-Control-Allow-Origin");
        EXPECT_EQ(response->headers[0].second, origin);
    }
}

TEST(AssetStoreRequest, HeaderCarriesTheOriginItWasGiven)
{
    auto fixture = page();
    auto const store = fixture.store();
    // Another scheme and host work just as well: the origin is a parameter, and both the address
    // matching and the header follow it.
    auto const response = handle_request(store, "app://host/index.html", "app://host", nullptr);
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(text(response->body), index_html);
    EXPECT_EQ(response->headers, (std::vector<std::pair<std::string, std::string>> { { "Access-Control-Allow-Origin", "app://host" } }));
}

TEST(AssetStoreRequest, WithoutAnIndexDocumentAMissingPathFails)
{
    Fixture fixture;
    fixture.add_plain("/logo.svg", logo);
    auto const store = fixture.store();
    Notices notices;
    // The query is gone from both the error and the notice, so it is cut off before the lookup.
    auto const response = handle_request(store, std::string(origin) + "/nothing?x", origin, notices.file);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error().message, "asset not found: nothing");
    EXPECT_EQ(notices.read(), "Asset `nothing` not found; fallback to nothing.html\n");

    // Without a path the request is for index.html itself, and the error names that key without
    // its leading slash.
    auto const root = handle_request(store, origin, origin, notices.file);
    ASSERT_FALSE(root.has_value());
    EXPECT_EQ(root.error().message, "asset not found: index.html");
}

// What a backend hands to its webview: the file with its type and origin header, or a 404 with
// no body when nothing, not even the fallback, can be served.
TEST(AnswerRequest, FileOr404WithoutBody)
{
    Fixture fixture;
    fixture.add_plain("/logo.svg", logo);
    auto const store = fixture.store();
    auto const found = gleam::assets::answer_request(store, std::string(origin) + "/logo.svg", origin, nullptr);
    EXPECT_EQ(found.status, 200);
    EXPECT_EQ(found.reason, "OK");
    EXPECT_EQ(found.media_type, "image/svg+xml");
    EXPECT_EQ(std::string(found.body.begin(), found.body.end()), logo);

    // The same lookup failure that handle_request returns as an error becomes a complete response
    // here, so the caller has no error to handle.
    auto const missing = gleam::assets::answer_request(store, std::string(origin) + "/nothing", origin, nullptr);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.reason, "Not Found");
    EXPECT_TRUE(missing.body.empty());
    using Header = std::pair<std::string, std::string>;
    // The 404 carries the origin header too, identical to that of a served file.
    EXPECT_EQ(missing.headers, (std::vector<Header> { { "Access-Control-Allow-Origin", std::string(origin) } }));
    EXPECT_EQ(found.headers, missing.headers);
}

// The decoded path shows in the failure text of an empty store.
TEST(AssetStoreRequest, PercentDecodesAsUtf8WithReplacementCharacters)
{
    struct Case {
        std::string encoded;
        std::string decoded;
    };
    // The UTF-8 encoding of U+FFFD, which stands in for bytes that do not decode.
    std::string const fffd = "\xEF\xBF\xBD";
    // A sequence cut short gives one replacement: E2 82 before a complete E2 82 AC yields one,
    // then the euro sign. Bytes that cannot start or continue a sequence count singly, so the
    // surrogate ED A0 80 gives three and F4 90 80 80, beyond U+10FFFF, gives four. A "%" without
    // two hex digits stays as it is, which turns "%%41" into "%A". An escaped slash stays in the
    // name, while the literal one ending "/%FF/" is dropped.
    Case const cases[] = {
        { "/%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9" },
        { "/%F0%9F%98%80.png", "\xF0\x9F\x98\x80.png" },
        { "/a%2Fb%20c", "a/b c" },
        { "/%FF", fffd },
        { "/%C3x", fffd + "x" },
        { "/%E2%82", fffd },
        { "/%E2%82%E2%82%AC", fffd + "\xE2\x82\xAC" },
        { "/%ED%A0%80", fffd + fffd + fffd },
        { "/%C0%AF", fffd + fffd },
        { "/%F4%90%80%80", fffd + fffd + fffd + fffd },
        { "/\xFF\xFE", fffd + fffd },
        { "/%zz%4", "%zz%4" },
        { "/%%41", "%A" },
        { "/%FF/", fffd },
        { "/%2F", "" + std::string("/") },
    };
    // With nothing stored, each fallback fails as well, so every case reaches the error that shows
    // the decoded path.
    Fixture empty;
    auto const store = empty.store();
    for (auto const& c : cases) {
        SCOPED_TRACE(c.encoded);
        auto const response = handle_request(store, std::string(origin) + c.encoded, origin, nullptr);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error().message, "asset not found: " + c.decoded);
    }
}

TEST(AssetStoreGet, DecompressesAndGrowsPastTheStoredSize)
{
    // Each line is 7 bytes, so the text is 140000 bytes long and repeats every seven lines, which
    // compresses very well.
    std::string big;
    for (int i = 0; i < 20000; ++i)
        big += "line " + std::to_string(i % 7) + "\n";
    Fixture fixture;
    fixture.add_plain("/big.txt", big).add_plain("/empty", "");
    auto const store = fixture.store();
    // Guards the premise: unless the stream is more than ten times smaller than the text, the test
    // would not show that the output buffer grows.
    ASSERT_LT(fixture.files[0].second.size(), big.size() / 10);
    auto const bytes = store.get("/big.txt");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(text(*bytes), big);
    // An empty file is a valid result with no bytes, distinct from the absent value that a failed
    // lookup gives.
    auto const empty = store.get("/empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(AssetStoreGet, AbsentOrUndecodableEntriesGiveNothing)
{
    auto const good = brotli(script);
    auto truncated = good;
    // Half a stream is well formed as far as it goes but never reaches its end, so it must not be
    // returned as a shorter file.
    truncated.resize(good.size() / 2);
    auto trailing = good;
    // Here the stream itself is complete. The surplus byte alone has to make it fail, so the
    // stored data must be used up exactly.
    trailing.push_back(0x00);
    std::vector<std::uint8_t> const garbage { 0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34 };

    Fixture fixture;
    fixture.add("/good.js", good).add("/truncated.js", truncated).add("/trailing.js", trailing).add("/garbage.js", garbage).add("/nothing.js", {});
    auto const store = fixture.store();
    EXPECT_TRUE(store.get("/good.js").has_value());
    // /nothing.js has zero stored bytes, which is not a stream at all, unlike a compressed empty
    // file. The last two keys show that lookup is exact about the leading slash and about case.
    for (auto const* key : { "/truncated.js", "/trailing.js", "/garbage.js", "/nothing.js", "/absent.js", "good.js", "/GOOD.js" })
        EXPECT_FALSE(store.get(key).has_value()) << key;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return { s.begin(), s.end() }; }

TEST(AssetMediaType, SvgThenSignaturesThenExtension)
{
    struct Case {
        std::string path;
        std::string content;
        std::string type;
    };
    // The literal is split after \x18 because the "f" that follows is a hex digit and would be
    // read as part of the escape. The length 24 is given because of the zero bytes, and it matches
    // the 0x18 in the box header. The two samples differ in their last brand alone, mp41 against
    // avc1.
    std::string const mp4 = std::string("\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00" "isommp41", 24);
    std::string const mp4_late = std::string("\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00" "isomavc1", 24);
    // A .svg path wins over any content, a recognised signature wins over the extension, and an
    // extension that is not known, or none, gives text/html. HTML tags match without regard to
    // case after leading whitespace, but need a space or ">" behind the name: "<html" and
    // "<htmlx>" in x.css stay text/css, and "<pre>" is not taken for "<p".
    Case const cases[] = {
        { "logo.svg", "<?xml version=\"1.0\"?><svg/>", "image/svg+xml" },
        { "logo.svg", "<html>", "image/svg+xml" },
        { "index.html", "<!DOCTYPE html><html>", "text/html" },
        { "x.css", " \t\r\n<!doctype HTML>", "text/html" },
        { "x.css", "<HtMl lang=en>", "text/html" },
        { "x.css", "<p>", "text/html" },
        { "x.css", "<!-- note -->", "text/html" },
        { "x.css", "<br >", "text/html" },
        { "x.css", "<html", "text/css" },
        { "x.css", "<htmlx>", "text/css" },
        { "x.css", "<pre>", "text/css" },
        { "x.css", "body{margin:0}", "text/css" },
        { "x.js", "", "text/javascript" },
        { "x.mjs", "export{}", "text/javascript" },
        { "data.csv", "a,b", "text/csv" },
        { "data.json", "\xEF\xBB\xBF{}", "application/json" },
        { "data.jsonld", "{}", "application/ld+json" },
        { "favicon.ico", "not an icon", "image/vnd.microsoft.icon" },
        { "doc.rtf", "{\\rtf1}", "application/rtf" },
        { "blob.bin", "abc", "application/octet-stream" },
        { "clip.mp4", "abc", "video/mp4" },
        { "archive.tar", "abc", "text/html" },
        { "README", "hello", "text/html" },
        { "index", "hello", "text/html" },
        { "x.js", "\x89PNG\r\n\x1A\n....", "image/png" },
        { "x", "\xFF\xD8\xFF\xE0", "image/jpeg" },
        { "x", "GIF89a", "image/gif" },
        { "x", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp" },
        { "x", "BM....", "image/bmp" },
        { "x.css", std::string("\x00\x00\x01\x00\x01\x00", 6), "image/vnd.microsoft.icon" },
        { "x", "%PDF-1.7", "application/pdf" },
        { "x", "PK\x03\x04....", "application/zip" },
        { "x", "\x1F\x8B\x08\x00", "application/x-gzip" },
        { "x", "wOF2....", "font/woff2" },
        { "x", "wOFF....", "font/woff" },
        { "x", std::string("OggS\x00\x02", 6), "application/ogg" },
        { "x", "ID3\x04", "audio/mpeg" },
        { "x", mp4, "video/mp4" },
        { "x", mp4_late, "text/html" },
        { "x.js", "<?xml version=\"1.0\"?>", "text/xml" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.path + " / " + c.content);
        EXPECT_EQ(media_type(c.path, bytes(c.content)), c.type);
    }
}

}
