#include "gtk/x11_clipboard_formats.hpp"

#include "clipboard/representations.hpp"
#include "codec/png.hpp"

#include <gtest/gtest.h>

#include <map>
#include <zlib.h>

using namespace gleam;
using namespace gleam::gtk;
using codec::conversion_failed_text;
using codec::RgbaImage;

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

// An owner held in memory that answers at once. `answer_any` makes it behave like xclip, which
// hands its data out for whatever target is asked for.
class FakeOwner final : public X11Owner {
public:
    Names offered;
    std::map<std::string, std::string> contents;
    std::optional<std::string> answer_any;
    std::optional<Error> targets_error;
    std::optional<Error> contents_error;
    Names contents_requests;

    void request_targets(std::function<void(Result<std::vector<std::string>>)> done) override
    {
        if (targets_error)
            return done(tl::unexpected(*targets_error));
        done(offered);
    }

    void request_contents(std::string const& target, std::function<void(Result<std::string>)> done) override
    {
        contents_requests.push_back(target);
        if (contents_error)
            return done(tl::unexpected(*contents_error));
        if (answer_any)
            return done(*answer_any);
        auto found = contents.find(target);
        if (found == contents.end())
            return done(fail("no data for " + target));
        done(found->second);
    }

    void own(Names targets, std::map<std::string, std::string> data)
    {
        offered = std::move(targets);
        contents = std::move(data);
        contents_requests.clear();
    }

    std::optional<Result<std::string>> text()
    {
        std::optional<Result<std::string>> answer;
        read_text_from(*this, [&](Result<std::string> r) { answer = std::move(r); });
        return answer;
    }

    std::optional<Result<RgbaImage>> image()
    {
        std::optional<Result<RgbaImage>> answer;
        read_image_from(*this, [&](Result<RgbaImage> r) { answer = std::move(r); });
        return answer;
    }
};

template <class T>
void expect_refused(std::optional<Result<T>> const& answer, ErrorCode code)
{
    ASSERT_TRUE(answer.has_value());
    ASSERT_FALSE(answer->has_value());
    EXPECT_EQ(answer->error().code, code) << answer->error().message;
}

RgbaImage sample_image()
{
    RgbaImage image { 5, 3, Bytes(5 * 3 * 4) };
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = std::uint8_t(i * 11);
    return image;
}

std::vector<std::uint8_t> sample_png() { return codec::png::encode(sample_image()).value(); }

std::string as_string(std::vector<std::uint8_t> const& bytes) { return { bytes.begin(), bytes.end() }; }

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

TEST(X11ClipboardFormats, ReadsAskForTheChosenTargetOnly)
{
    FakeOwner owner;
    owner.own({ "TARGETS", "STRING", "UTF8_STRING", "image/bmp", "image/png" },
        { { "UTF8_STRING", "h\xC3\xA9llo" }, { "STRING", "h\xE9llo" }, { "image/png", as_string(sample_png()) } });
    auto text = owner.text();
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, "h\xC3\xA9llo");
    auto image = owner.image();
    ASSERT_TRUE(image && *image);
    EXPECT_EQ((*image)->pixels, sample_image().pixels);
    EXPECT_EQ(owner.contents_requests, (Names { "UTF8_STRING", "image/png" }));

    owner.own({ "STRING" }, { { "STRING", "caf\xE9" } });
    text = owner.text();
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, "caf\xC3\xA9");

    // Like xclip: any target would be answered, but only an image is offered, then only text.
    owner.own({ "TARGETS", "image/png" }, {});
    owner.answer_any = as_string(sample_png());
    expect_refused(owner.text(), ErrorCode::NotAvailable);
    owner.own({ "TARGETS", "UTF8_STRING" }, {});
    owner.answer_any = "just text";
    expect_refused(owner.image(), ErrorCode::NotAvailable);
    EXPECT_TRUE(owner.contents_requests.empty());

    owner.own({}, {});
    owner.answer_any.reset();
    expect_refused(owner.text(), ErrorCode::NotAvailable);
    expect_refused(owner.image(), ErrorCode::NotAvailable);
}

TEST(X11ClipboardFormats, FailuresCarryTheirCodes)
{
    FakeOwner owner;
    owner.own({ "UTF8_STRING", "image/png" }, { { "UTF8_STRING", "a" }, { "image/png", "GIF89a..." } });
    // Bytes that are no image it can decode.
    expect_refused(owner.image(), ErrorCode::InvalidArgument);

    // The owner's own failures pass through: the pasteboard knows whether asking again may help.
    owner.contents_error = Error { "silent", ErrorCode::Failed };
    expect_refused(owner.text(), ErrorCode::Failed);
    owner.contents_error.reset();
    owner.targets_error = Error { "no clipboard", ErrorCode::NotSupported };
    expect_refused(owner.text(), ErrorCode::NotSupported);
    expect_refused(owner.image(), ErrorCode::NotSupported);
}

TEST(X11ClipboardFormats, ContentMarkedSecretIsNeverRead)
{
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
    FakeOwner owner;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The hint target's name in another spelling counts too.
        owner.own({ "UTF8_STRING", "image/png", "x-kde-passwordmanagerhint" },
            { { "UTF8_STRING", "hunter2" }, { "image/png", as_string(sample_png()) }, { "x-kde-passwordmanagerhint", c.hint } });
        auto text = owner.text();
        auto image = owner.image();
        if (c.secret) {
            expect_refused(text, ErrorCode::Concealed);
            expect_refused(image, ErrorCode::Concealed);
            // Only the hint was asked for.
            EXPECT_EQ(owner.contents_requests, Names(2, "x-kde-passwordmanagerhint"));
        } else {
            ASSERT_TRUE(text && *text);
            EXPECT_EQ(**text, "hunter2");
            EXPECT_TRUE(image && *image);
        }
    }

    // A hint that cannot be read does not hide the content.
    owner.own({ "UTF8_STRING", "x-kde-passwordManagerHint" }, { { "UTF8_STRING", "plain" } });
    auto text = owner.text();
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, "plain");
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
    for (auto const& c : cases) {
        EXPECT_EQ(text_from_target(c.bytes, c.encoding), c.text) << c.name;
        EXPECT_EQ(text_from_target(std::string(c.bytes), c.encoding), c.text) << c.name << ", handed over";
    }
}

// ASCII is skipped a word at a time: a broken or multi-byte sequence is found wherever it sits
// against the word boundaries, also at the very end.
TEST(X11ClipboardFormats, Utf8IsCheckedAtEveryOffset)
{
    for (std::size_t before = 0; before < 18; ++before) {
        for (std::size_t after : { std::size_t(0), std::size_t(1), std::size_t(9) }) {
            std::string const head(before, 'a'), tail(after, 'z');
            EXPECT_EQ(text_from_target(head + "\xF0\x9F" + tail, TextEncoding::Utf8), head + "\xEF\xBF\xBD" + tail) << before << " " << after;
            EXPECT_EQ(text_from_target(head + "\xC3\xA9" + tail, TextEncoding::Utf8), head + "\xC3\xA9" + tail) << before << " " << after;
            EXPECT_EQ(text_from_target(head + "\xED\xA0\x80" + tail, TextEncoding::Utf8), head + "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" + tail) << before;
        }
    }
}

// A well-formed text keeps its buffer: a large clipboard text is not copied to be checked.
TEST(X11ClipboardFormats, WellFormedTextKeepsItsBuffer)
{
    std::string bytes = std::string(1 << 20, 'x') + "h\xC3\xA9llo";
    auto const* buffer = bytes.data();
    auto text = text_from_target(std::move(bytes), TextEncoding::Utf8);
    EXPECT_EQ(text.data(), buffer);
    EXPECT_EQ(text.size(), (1u << 20) + 6);
}

TEST(X11ClipboardFormats, PngAndBitmapsOfTheSamePixelsGiveTheSamePixels)
{
    auto const image = sample_image();
    auto const png = codec::png::encode(image, { 9, codec::png::Filters::All, codec::png::Strategy::Filtered }).value();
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
    auto huge_header = codec::png::encode(sample_image()).value();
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
        { "GIF", Bytes(gif.begin(), gif.end()), codec::unknown_format_text },
        { "nothing", {}, codec::unknown_format_text },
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
        codec::DecodeCost cost;
        auto image = decode_image_target(c.bytes, codec::max_decoded_bytes, &cost);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().message, conversion_failed_text);
        EXPECT_EQ(cost.pixel_bytes, 0u);
        EXPECT_EQ(cost.library_peak, 0u);
    }
}

// Representations are read one after another in the chooser's order while they fit in the budget
// together: one that does not fit, or fails, is left out and the next still read. A secret
// owner's are never asked for.
TEST(X11ClipboardFormats, RepresentationsAreReadWithinTheirBudget)
{
    struct Case {
        char const* name;
        Names offered;
        std::map<std::string, std::string> contents;
        std::uint64_t budget;
        Names kept;      // in order
        Names requested; // contents asked for, in order
        std::optional<ErrorCode> error = std::nullopt;
    };
    std::string const html = "<b>bold</b>"; // 11 bytes
    std::string const rtf = std::string(30, 'r');
    std::string const uris = "file:///a\r\n"; // 11 bytes
    Case const cases[] = {
        { "all fit", { "UTF8_STRING", "text/uri-list", "text/html" }, { { "text/html", html }, { "text/uri-list", uris } }, 22,
            { "text/html", "text/uri-list" }, { "text/html", "text/uri-list" } },
        { "one past what is left", { "UTF8_STRING", "text/html", "text/rtf", "text/uri-list" },
            { { "text/html", html }, { "text/rtf", rtf }, { "text/uri-list", uris } }, 25, { "text/html", "text/uri-list" },
            { "text/html", "text/rtf", "text/uri-list" } },
        { "budget spent", { "text/html", "text/uri-list" }, { { "text/html", html }, { "text/uri-list", uris } }, 11, { "text/html" },
            { "text/html" } },
        { "a failing one", { "text/html", "x-special/gnome-copied-files" }, { { "x-special/gnome-copied-files", "copy\nfile:///a" } }, 100,
            { "x-special/gnome-copied-files" }, { "text/html", "x-special/gnome-copied-files" } },
        { "secret", { "UTF8_STRING", "text/html", "x-kde-passwordManagerHint" }, { { "text/html", html }, { "x-kde-passwordManagerHint", "secret" } },
            100, {}, { "x-kde-passwordManagerHint" }, ErrorCode::Concealed },
        { "none wanted", { "UTF8_STRING", "image/png", "x-kde-passwordManagerHint" }, { { "x-kde-passwordManagerHint", "secret" } }, 100, {}, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner;
        owner.own(c.offered, c.contents);
        std::optional<Result<ports::Representations>> answer;
        read_representations_from(owner, clipboard::choose_representations, c.budget,
            [&](Result<ports::Representations> read) { answer = std::move(read); });
        ASSERT_TRUE(answer);
        EXPECT_EQ(owner.contents_requests, c.requested);
        if (c.error) {
            ASSERT_FALSE(*answer);
            EXPECT_EQ(answer->error().code, *c.error);
            continue;
        }
        ASSERT_TRUE(*answer) << answer->error().message;
        Names kept;
        for (auto const& item : **answer) {
            kept.push_back(item.type);
            EXPECT_EQ(*item.bytes, c.contents.at(item.type));
        }
        EXPECT_EQ(kept, c.kept);
    }
}
