#include "gtk/x11_clipboard_formats.hpp"

#include "clipboard/png.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

using namespace gleam;
using namespace gleam::gtk;
using clipboard::conversion_failed_text;
using clipboard::RgbaImage;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Names = std::vector<std::string>;

void put_le(Bytes& out, std::uint32_t v, int size)
{
    for (int i = 0; i < size; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

// A bitmap with a 40-byte header; `masks` follow the header when given.
Bytes make_bmp(std::int32_t width, std::int32_t height, int bits, std::uint32_t compression, Bytes const& pixels, std::vector<std::uint32_t> const& masks = {})
{
    std::uint32_t const offset = 14 + 40 + std::uint32_t(masks.size()) * 4;
    Bytes out { 'B', 'M' };
    put_le(out, offset + std::uint32_t(pixels.size()), 4);
    put_le(out, 0, 4);
    put_le(out, offset, 4);
    put_le(out, 40, 4);
    put_le(out, std::uint32_t(width), 4);
    put_le(out, std::uint32_t(height), 4);
    put_le(out, 1, 2);
    put_le(out, std::uint32_t(bits), 2);
    put_le(out, compression, 4);
    for (int i = 0; i < 5; ++i)
        put_le(out, 0, 4);
    for (auto m : masks)
        put_le(out, m, 4);
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

RgbaImage sample_image()
{
    RgbaImage image { 5, 3, Bytes(5 * 3 * 4) };
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = std::uint8_t(i * 11);
    return image;
}

}

TEST(X11ClipboardFormats, TheBestOfferedTextTargetIsChosen)
{
    struct Case {
        char const* name;
        Names offered;
        std::optional<std::string> target; // in the owner's spelling
        TextEncoding encoding = TextEncoding::Utf8;
    };
    Case const cases[] = {
        { "UTF-8 before Latin-1", { "TARGETS", "STRING", "UTF8_STRING" }, "UTF8_STRING" },
        { "Latin-1", { "TARGETS", "STRING" }, "STRING", TextEncoding::Latin1 },
        { "MIME name in the owner's spelling", { "text/plain", "text/plain;charset=UTF-8" }, "text/plain;charset=UTF-8" },
        { "plain text", { "text/plain" }, "text/plain" },
        { "TEXT before plain text", { "text/plain", "TEXT" }, "TEXT" },
        { "Latin-1 before TEXT", { "TEXT", "STRING" }, "STRING", TextEncoding::Latin1 },
        // Like xclip, owners may answer any target, so only offered ones count.
        { "an image only", { "TARGETS", "image/png" }, std::nullopt },
        { "HTML only", { "text/html" }, std::nullopt },
        { "nothing offered", {}, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = choose_text_target(c.offered);
        ASSERT_EQ(chosen.has_value(), c.target.has_value());
        if (chosen) {
            EXPECT_EQ(chosen->name, *c.target);
            EXPECT_EQ(chosen->encoding, c.encoding);
        }
    }
}

TEST(X11ClipboardFormats, TheBestOfferedImageTargetIsChosen)
{
    struct Case {
        char const* name;
        Names offered;
        std::optional<std::string> target;
    };
    Case const cases[] = {
        { "PNG before bitmaps", { "image/bmp", "image/jpeg", "image/png" }, "image/png" },
        { "a bitmap in the owner's spelling", { "image/X-MS-BMP" }, "image/X-MS-BMP" },
        { "a format we cannot decode", { "image/jpeg", "image/gif" }, std::nullopt },
        { "text only", { "TARGETS", "UTF8_STRING" }, std::nullopt },
        { "nothing offered", {}, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(choose_image_target(c.offered), c.target) << c.name;
}

TEST(X11ClipboardFormats, OnlyTheSecretHintHidesContent)
{
    EXPECT_EQ(find_secret_hint_target(Names { "UTF8_STRING", "x-kde-passwordmanagerhint" }), "x-kde-passwordmanagerhint");
    EXPECT_EQ(find_secret_hint_target(Names { "UTF8_STRING", "image/png" }), std::nullopt);

    struct Case {
        char const* name;
        std::string hint;
        bool secret;
    };
    Case const cases[] = {
        { "secret", "secret", true },
        { "another hint value", "other", false },
        { "secret with a line end", "secret\n", false },
        { "in capitals", "SECRET", false },
        { "empty hint", "", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(hint_marks_secret(c.hint), c.secret) << c.name;
}

TEST(X11ClipboardFormats, TextTargetsBecomeUtf8)
{
    struct Case {
        char const* name;
        std::string bytes;
        TextEncoding encoding;
        std::string text;
    };
    Case const cases[] = {
        { "UTF-8 unchanged", "line 1\nh\xC3\xA9llo\n", TextEncoding::Utf8, "line 1\nh\xC3\xA9llo\n" },
        { "broken UTF-8 replaced", "a\xFF" "b\xE2\x82", TextEncoding::Utf8, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" },
        { "Latin-1 converted", "caf\xE9 \xFF\x80", TextEncoding::Latin1, "caf\xC3\xA9 \xC3\xBF\xC2\x80" },
        { "Latin-1 ASCII unchanged", "plain", TextEncoding::Latin1, "plain" },
        { "empty", "", TextEncoding::Utf8, "" },
        { "an embedded NUL kept", std::string("a\0b", 3), TextEncoding::Latin1, std::string("a\0b", 3) },
    };
    for (auto const& c : cases)
        EXPECT_EQ(text_from_target(c.bytes, c.encoding), c.text) << c.name;
}

TEST(X11ClipboardFormats, PngAndBitmapsOfTheSamePixelsGiveTheSamePixels)
{
    auto const image = sample_image();
    auto const png = clipboard::png::encode(image, { 9, clipboard::png::Filters::All, clipboard::png::Strategy::Filtered }).value();
    Bytes bmp = make_bmp(5, -3, 32, 0, {});
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
        bmp.insert(bmp.end(), { image.pixels[i + 2], image.pixels[i + 1], image.pixels[i], image.pixels[i + 3] });
    for (auto const& bytes : { png, bmp }) {
        auto decoded = decode_image_target(bytes);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(decoded->width, image.width);
        EXPECT_EQ(decoded->height, image.height);
        EXPECT_EQ(decoded->pixels, image.pixels);
    }
}

TEST(X11ClipboardFormats, ImageTargetsThatCannotBeConvertedAreRefused)
{
    auto huge_header = clipboard::png::encode(sample_image()).value();
    // Width and height in the header become 20000 x 20000, with a correct checksum.
    Bytes const dims { 0x00, 0x00, 0x4E, 0x20, 0x00, 0x00, 0x4E, 0x20 };
    std::copy(dims.begin(), dims.end(), huge_header.begin() + 16);
    auto const crc = crc32(0, huge_header.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        huge_header[29 + i] = std::uint8_t(crc >> (24 - 8 * i));

    struct Case {
        char const* name;
        Bytes bytes;
        std::string_view error;
    };
    std::string_view const gif = "GIF89a...";
    std::string_view const broken = "\x89PNG\r\n\x1A\n broken";
    Case const cases[] = {
        { "GIF", Bytes(gif.begin(), gif.end()), clipboard::unknown_format_text },
        { "nothing", {}, clipboard::unknown_format_text },
        { "a broken PNG", Bytes(broken.begin(), broken.end()), "" },
        { "a PNG over the size limit", huge_header, conversion_failed_text },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_image_target(c.bytes);
        ASSERT_FALSE(image);
        if (!c.error.empty()) {
            EXPECT_EQ(image.error().message, c.error);
        }
    }
}

TEST(X11ClipboardBmp, UncompressedBitmapsBecomeRgba)
{
    struct Case {
        char const* name;
        Bytes bmp;
        Bytes rgba;
    };
    Case const cases[] = {
        // Bottom-up rows of 2 BGR pixels, padded to 8 bytes.
        { "24-bit bottom-up", make_bmp(2, 2, 24, 0, { 1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0 }),
            { 9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255 } },
        { "32-bit top-down with the fourth byte unused", make_bmp(2, -1, 32, 0, { 1, 2, 3, 0, 4, 5, 6, 0 }),
            { 3, 2, 1, 255, 6, 5, 4, 255 } },
        { "32-bit with alpha in the fourth byte", make_bmp(2, -1, 32, 0, { 1, 2, 3, 0, 4, 5, 6, 128 }),
            { 3, 2, 1, 0, 6, 5, 4, 128 } },
        { "32-bit bit fields", make_bmp(1, 1, 32, 3, { 0x11, 0x22, 0x33, 0x44 }, { 0x000000FF, 0x0000FF00, 0x00FF0000 }),
            { 0x11, 0x22, 0x33, 255 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = decode_image_target(c.bmp);
        ASSERT_TRUE(image) << image.error().message;
        EXPECT_EQ(image->pixels, c.rgba);
    }
}

TEST(X11ClipboardBmp, UnsupportedOrShortBitmapsAreRefused)
{
    struct Case {
        char const* name;
        Bytes bmp;
        std::string_view error;
    };
    Case const cases[] = {
        { "header only", { 'B', 'M', 0, 0 }, "BMP header is truncated" },
        { "8-bit palette", make_bmp(1, 1, 8, 0, { 0, 0, 0, 0 }), "unsupported BMP bit depth 8" },
        { "run-length encoded", make_bmp(1, 1, 24, 1, { 0, 0, 0, 0 }), "unsupported BMP compression" },
        { "missing rows", make_bmp(2, 2, 24, 0, { 1, 2, 3, 4, 5, 6, 0, 0 }), conversion_failed_text },
        { "no width", make_bmp(0, 2, 24, 0, {}), "BMP has invalid dimensions" },
        { "too large", make_bmp(20000, 20000, 32, 0, {}), conversion_failed_text },
    };
    for (auto const& c : cases) {
        auto image = decode_image_target(c.bmp);
        ASSERT_FALSE(image) << c.name;
        EXPECT_EQ(image.error().message, c.error) << c.name;
    }
}

// Each of these once made the decoder allocate what the bitmap declared before finding out that
// the pixels were not there.
TEST(X11ClipboardBmp, HostileBitmapsAreRefusedBeforeTheirSizeIsAllocated)
{
    struct Case {
        char const* name;
        Bytes bytes;
    };
    Case const cases[] = {
        { "a bitmap declaring 30000 x 4000 with 4 rows", make_bmp(30000, 4000, 32, 0, Bytes(4 * 30000 * 4)) },
        { "a bitmap whose pixels start beyond its end",
            [] { Bytes b = make_bmp(1, 1, 24, 0, { 1, 2, 3, 0 }); b[10] = 0xFF; b[11] = 0xFF; b[12] = 0xFF; b[13] = 0x7F; return b; }() },
        { "a bitmap with a negative height of -2^31", make_bmp(1, INT32_MIN, 24, 0, { 1, 2, 3, 0 }) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard::DecodeCost cost;
        auto image = decode_image_target(c.bytes, clipboard::max_decoded_bytes, &cost);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().message, conversion_failed_text);
        EXPECT_EQ(cost.pixel_bytes, 0u);
        EXPECT_EQ(cost.library_peak, 0u);
    }
}
