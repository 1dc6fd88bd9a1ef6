/*
 * Tests PNG decoding and encoding on files built in memory, byte by byte. Helpers assemble chunks,
 * compress scanlines and apply row filters on their own, so the decoder is measured against input
 * that its own encoder did not write. Decoded results are compared as 8-bit RGBA pixels, and
 * failures by their message. Further tests cover size limits, working memory that is passed
 * between encodes and decodes, and the memory spent on images that declare more than they hold.
 * One test needs a fixture on disk and is skipped when it is absent.
 */
#include "codec/image.hpp"
#include "codec/png.hpp"

#include <filesystem>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <zlib.h>

using namespace gleam::codec;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the most significant byte first, the order PNG uses for its integers: 0x01020304 becomes
// 01 02 03 04.
void put32(Bytes& out, std::uint32_t v)
{
    for (int shift : { 24, 16, 8, 0 })
        out.push_back(std::uint8_t(v >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data. That is why
// the two are joined in `body` first. A chunk with no data still takes 12 bytes: length, type and
// checksum.
void chunk(Bytes& out, std::string_view type, Bytes const& data)
{
    put32(out, std::uint32_t(data.size()));
    Bytes body(type.begin(), type.end());
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32(out, std::uint32_t(crc32(0, body.data(), uInt(body.size()))));
}

// Builds the 13 data bytes of the header. The two fixed zeros are the compression and filter
// methods, for which PNG defines only 0. Nothing is checked here, so tests can ask for a zero
// width or a huge size.
Bytes ihdr(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colour, std::uint8_t interlace = 0)
{
    Bytes data;
    put32(data, width);
    put32(data, height);
    data.insert(data.end(), { depth, colour, 0, 0, interlace });
    return data;
}

Bytes deflate(Bytes const& raw)
{
    // `size` goes in as the room available and comes back as the bytes written, so the buffer
    // starts at zlib's worst case and is cut down afterwards. Without the resize, the chunk would
    // carry trailing zeros.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    compress(out.data(), &size, raw.data(), uLong(raw.size()));
    out.resize(size);
    return out;
}

// A PNG written chunk by chunk, so every colour type and bit depth can be had exactly.
// `scanlines` already carries each row's filter byte.
Bytes make_png(Bytes const& header, Bytes const& scanlines, std::vector<std::pair<std::string_view, Bytes>> const& extra = {})
{
    Bytes out { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    chunk(out, "IHDR", header);
    // The extra chunks go before the image data because a palette and its transparency have to be
    // known before the first pixel is read.
    for (auto const& [type, data] : extra)
        chunk(out, type, data);
    chunk(out, "IDAT", deflate(scanlines));
    chunk(out, "IEND", {});
    return out;
}

// Fills all four channels, alpha included, with values that wrap at 256. The i / 13 term keeps the
// bytes from simply repeating every 256: byte 0 is 0, but byte 256 is 1792 + 19, which wraps to
// 19.
RgbaImage gradient(std::uint32_t width, std::uint32_t height)
{
    RgbaImage image { width, height, Bytes(std::size_t(width) * height * 4) };
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = std::uint8_t(i * 7 + i / 13);
    return image;
}

// Binary mode keeps line-end bytes as they are. A file that cannot be opened gives an empty result
// rather than an error, so the caller has to check for that.
Bytes read_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

}

TEST(ClipboardPng, EveryColourTypeBecomesEightBitRgba)
{
    struct Case {
        char const* name;
        Bytes png;
        std::uint32_t width;
        std::uint32_t height;
        Bytes rgba;
    };
    // Samples narrower than a byte are packed from the high bit down. In the 1-bit case the top
    // bits 1, 0, 1 give white, black, white, and the other five are filler. In the palette case
    // 00, 01, 10 pick entries 0, 1 and 2; only two alpha values are given, so entry 2 stays
    // opaque. The filtered row stores differences from the pixel to its left: 10 + 1 = 11.
    Case const cases[] = {
        { "grey 1-bit", make_png(ihdr(3, 1, 1, 0), { 0, 0b1010'0000 }), 3, 1,
            { 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255 } },
        { "grey 8-bit with a transparent value", make_png(ihdr(2, 1, 8, 0), { 0, 0x10, 0x20 }, { { "tRNS", { 0, 0x10 } } }), 2, 1,
            { 16, 16, 16, 0, 32, 32, 32, 255 } },
        { "grey and alpha", make_png(ihdr(1, 1, 8, 4), { 0, 0x40, 0x80 }), 1, 1, { 64, 64, 64, 128 } },
        { "RGB 8-bit", make_png(ihdr(1, 2, 8, 2), { 0, 1, 2, 3, 0, 4, 5, 6 }), 1, 2, { 1, 2, 3, 255, 4, 5, 6, 255 } },
        { "RGBA 16-bit", make_png(ihdr(1, 1, 16, 6), { 0, 0x12, 0x12, 0xAB, 0xAB, 0xFF, 0xFF, 0x80, 0x80 }), 1, 1,
            { 18, 171, 255, 128 } },
        { "palette 2-bit with alpha",
            make_png(ihdr(3, 1, 2, 3), { 0, 0b0001'1000 }, { { "PLTE", { 10, 20, 30, 40, 50, 60, 70, 80, 90 } }, { "tRNS", { 0, 100 } } }),
            3, 1, { 10, 20, 30, 0, 40, 50, 60, 100, 70, 80, 90, 255 } },
        // Adam7 on 2x2: pass 1 holds (0,0), pass 6 holds (1,0), pass 7 the second row.
        { "interlaced", make_png(ihdr(2, 2, 8, 2, 1), { 0, 1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 4, 4, 4 }), 2, 2,
            { 1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255, 4, 4, 4, 255 } },
        { "filtered rows", make_png(ihdr(2, 1, 8, 6), { 1, 10, 20, 30, 40, 1, 1, 1, 1 }), 2, 1, { 10, 20, 30, 40, 11, 21, 31, 41 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(png::has_signature(c.png));
        auto image = decode_image(c.png);
        ASSERT_TRUE(image) << image.error().message;
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        EXPECT_EQ(image->pixels, c.rgba);
    }
}

TEST(ClipboardPng, EncodingDependsOnThePixelsAloneAndRoundTrips)
{
    auto const image = gradient(37, 11);
    auto first = png::encode(image);
    // A temporary copy is passed here and a named image above, so the bytes must agree whether or
    // not the encoder may take the pixels over.
    auto second = png::encode(RgbaImage(image));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);

    auto decoded = png::decode(*first);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->width, 37u);
    EXPECT_EQ(decoded->height, 11u);
    EXPECT_EQ(decoded->pixels, image.pixels);

    // Colour type 6, 8 bits, and nothing between the header and the data.
    Bytes const& bytes = *first;
    // The signature takes 8 bytes, the chunk length and type 8, and width and height 8 more, which
    // puts the bit depth at 24 and the colour type at 25. The header chunk ends at 33, so the next
    // chunk's type starts at 37, after its length.
    EXPECT_EQ(bytes[24], 8);
    EXPECT_EQ(bytes[25], 6);
    EXPECT_EQ(std::string(bytes.begin() + 37, bytes.begin() + 41), "IDAT");
}

TEST(ClipboardPng, EverySettingDecodesToTheSamePixels)
{
    auto const image = gradient(64, 9);
    // The two deflaters accept different level ranges: 12 appears only with Libdeflate, since zlib
    // stops at 9. Level 0 stores the data uncompressed and is tried with both.
    png::EncodeSettings const settings[] = {
        {},
        png::clipboard_settings,
        { 9, png::Filters::All, png::Strategy::Filtered },
        { 6, png::Filters::Paeth, png::Strategy::Rle },
        { 0, png::Filters::Up, png::Strategy::HuffmanOnly },
        { 1, png::Filters::None, png::Strategy::Default, png::Deflater::Libdeflate },
        { 12, png::Filters::Sub, png::Strategy::Default, png::Deflater::Libdeflate },
        { 4, png::Filters::Up, png::Strategy::Default, png::Deflater::Libdeflate },
        { 0, png::Filters::Paeth, png::Strategy::Default, png::Deflater::Libdeflate },
    };
    for (auto const& s : settings) {
        auto bytes = png::encode(image, s);
        ASSERT_TRUE(bytes) << bytes.error().message;
        EXPECT_EQ(png::decode(*bytes).value().pixels, image.pixels) << s.level;
    }
}

namespace {

// Picks whichever neighbour is closest to a + b - c, with ties going to a, then b, then c. For a =
// 8, b = 11, c = 10 the estimate is 9 and the distances are 1, 2 and 1, so a wins over c. The
// order of the tests is part of the format, and changing it would produce different pixels.
std::uint8_t paeth_predictor(int a, int b, int c)
{
    int const p = a + b - c;
    int const pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return std::uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Rows of `bpp`-byte pixels, each preceded by its filter byte and filtered with it, as the format
// describes the filters (independently of any decoder's code).
Bytes filtered_scanlines(Bytes const& pixels, std::size_t stride, int bpp, std::vector<std::uint8_t> const& filters)
{
    Bytes out;
    // `stride` is the row length without the filter byte and must not be zero. Bytes beyond the
    // last whole row are left out.
    std::size_t const rows = pixels.size() / stride;
    for (std::size_t y = 0; y < rows; ++y) {
        std::uint8_t const filter = filters[y % filters.size()];
        out.push_back(filter);
        for (std::size_t i = 0; i < stride; ++i) {
            int const x = pixels[y * stride + i];
            // The neighbours are read from the unfiltered pixels: a is the same channel one pixel
            // to the left, b the byte above, and c the one above a. Those that would fall outside
            // the image count as 0, which covers the first pixel of a row and the whole first row.
            int const a = i >= std::size_t(bpp) ? pixels[y * stride + i - bpp] : 0;
            int const b = y ? pixels[(y - 1) * stride + i] : 0;
            int const c = y && i >= std::size_t(bpp) ? pixels[(y - 1) * stride + i - bpp] : 0;
            // The average is taken in int, so the sum cannot wrap before it is halved: 200 and 100
            // give 150.
            int const predicted = filter == 1 ? a : filter == 2 ? b : filter == 3 ? (a + b) / 2 : filter == 4 ? paeth_predictor(a, b, c) : 0;
            // The difference is kept modulo 256, which the decoder undoes by adding in the same
            // way: 5 - 10 is stored as 251, and 251 + 10 wraps back to 5.
            out.push_back(std::uint8_t(x - predicted));
        }
    }
    return out;
}

// The image data split over IDAT chunks of at most `piece` bytes.
Bytes make_split_png(Bytes const& header, Bytes const& scanlines, std::size_t piece)
{
    Bytes out { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };
    chunk(out, "IHDR", header);
    Bytes const data = deflate(scanlines);
    // `piece` must be above zero or the loop would not advance. The pieces cut one compressed
    // stream at arbitrary points, so none of them can be inflated alone. The last may be shorter,
    // which is what the min is for.
    for (std::size_t at = 0; at < data.size(); at += piece)
        chunk(out, "IDAT", Bytes(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(std::min(data.size(), at + piece))));
    chunk(out, "IEND", {});
    return out;
}

}

// Screenshots come as 8-bit RGB or RGBA with any mix of row filters, often in many IDAT chunks;
// every filter must come back to the same pixels, at the first and at later rows.
// An image handed over to be encoded gives the bytes a kept one gives, whether its storage has
// room for the filter bytes (as a decoded image has) or must grow, with every row filter.
TEST(ClipboardPng, EncodingAnImageGivenAwayGivesTheSameBytes)
{
    RgbaImage const image = gradient(61, 17);
    auto const decoded = png::decode(png::encode(image).value()).value();
    ASSERT_EQ(decoded.pixels, image.pixels);
    // A PNG row carries one filter byte, so the spare room asked for is one byte per row: 61 * 17
    // * 4 = 4148 pixel bytes and 17 more. If the decoder stopped leaving that room, the loop below
    // would no longer cover encoding without growth.
    ASSERT_GE(decoded.pixels.capacity(), image.pixels.size() + image.height);
    png::EncodeSettings const settings[] = {
        png::clipboard_settings,
        { 3, png::Filters::Sub, png::Strategy::Default, png::Deflater::Libdeflate },
        { 1, png::Filters::Up, png::Strategy::Default, png::Deflater::Libdeflate },
        { 6, png::Filters::Paeth, png::Strategy::Default, png::Deflater::Libdeflate },
        { 9, png::Filters::All, png::Strategy::Filtered },
    };
    for (auto const& s : settings) {
        SCOPED_TRACE(s.level);
        auto const kept = png::encode(image, s);
        ASSERT_TRUE(kept) << kept.error().message;
        for (RgbaImage const& source : { image, decoded }) {
            RgbaImage given = source;
            // Copying a vector need not copy its spare capacity, so it is reserved again.
            // Otherwise both sources could reach the encoder with storage that has to grow.
            given.pixels.reserve(source.pixels.capacity());
            auto const bytes = png::encode(std::move(given), s);
            ASSERT_TRUE(bytes) << bytes.error().message;
            EXPECT_EQ(*bytes, *kept);
            // Reading `given` after the move is deliberate: the encoder must have taken the pixels
            // out, not merely read them.
            EXPECT_TRUE(given.pixels.empty());
        }
    }
}

// Decodes and encodes one after another share working memory: an image given to the encoder
// leaves its storage for the next decode. Each image still comes out whole and alone, a smaller
// one after a larger, a larger after a smaller, RGB among RGBA, and after a stream that broke off.
TEST(ClipboardPng, ImagesDecodedInTurnDoNotMix)
{
    struct Step {
        RgbaImage image;
        Bytes png;
    };
    // Returns the expected pixels together with a PNG made from them. The seed changes the bytes
    // of images that share a size, so rows left over from an earlier image would show up as wrong
    // pixels.
    auto const rgba = [](std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> const& filters, int seed) {
        RgbaImage image = gradient(width, height);
        for (auto& byte : image.pixels)
            byte = std::uint8_t(byte ^ seed);
        return Step { image, make_png(ihdr(width, height, 8, 6), filtered_scanlines(image.pixels, width * 4, 4, filters)) };
    };
    // Alpha is set to 0xFF in the expected image because RGB data has none and decodes as opaque.
    // The seed touches the red channel only, and `channels` collects the three stored bytes of
    // each pixel after that change.
    auto const rgb = [](std::uint32_t width, std::uint32_t height, int seed) {
        RgbaImage image = gradient(width, height);
        Bytes channels;
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            image.pixels[i] = std::uint8_t(image.pixels[i] ^ seed);
            image.pixels[i + 3] = 0xFF;
            channels.insert(channels.end(), { image.pixels[i], image.pixels[i + 1], image.pixels[i + 2] });
        }
        return Step { image, make_png(ihdr(width, height, 8, 2), filtered_scanlines(channels, width * 3, 3, { 4, 4, 1, 4 })) };
    };
    auto const large = rgba(300, 200, { 4 }, 0x5A);
    auto const small = rgba(7, 3, { 1, 2 }, 0x11);
    auto const same_size = rgba(300, 200, { 0, 4, 3, 4, 4, 4, 4, 4, 2 }, 0xC3);
    auto const larger = rgba(310, 201, { 2, 4 }, 0x77);
    auto const opaque = rgb(280, 190, 0x2E);
    // Half of the 200 rows of 1 + 1200 bytes is exactly 100 whole rows. The halving is done before
    // compression, so the zlib stream itself is complete and it is the rows that run out.
    Bytes const broken_off = [&] {
        auto scanlines = filtered_scanlines(large.image.pixels, 300 * 4, 4, { 4 });
        scanlines.resize(scanlines.size() / 2);
        return make_png(ihdr(300, 200, 8, 6), scanlines);
    }();

    // The order matters: large and small alternate, two images of equal size but different content
    // follow closely, and RGB comes between RGBA. Reordering the steps can lose the transitions
    // this test is for.
    for (auto const* step : { &large, &small, &same_size, &large, &opaque, &larger, &small, &opaque, &same_size }) {
        auto decoded = decode_image(step->png);
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(decoded->width, step->image.width);
        EXPECT_EQ(decoded->pixels, step->image.pixels);
        // Moving the image gives its storage to the encoder, so the next decode may find it in use
        // again. The result is compared with encoding an untouched copy of the same pixels.
        auto const encoded = png::encode(std::move(*decoded));
        ASSERT_TRUE(encoded) << encoded.error().message;
        EXPECT_EQ(*encoded, png::encode(step->image).value());
    }
    auto const broken = decode_image(broken_off);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message, "Not enough image data");
    // Decoding a good image straight after the failed one shows that nothing of the interrupted
    // decode carries over.
    auto const after = decode_image(small.png);
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(after->pixels, small.image.pixels);
}

TEST(ClipboardPng, EveryRowFilterOfRgbAndRgbaComesBack)
{
    struct Case {
        char const* name;
        std::vector<std::uint8_t> filters; // by row, repeating
        std::size_t piece;                 // IDAT chunk size
    };
    // A piece of 1 << 20 is larger than these small images compress to, so it means a single IDAT
    // chunk. With nine rows, the five-filter list starts again at row 5.
    Case const cases[] = {
        { "none", { 0 }, 1 << 20 },
        { "sub", { 1 }, 1 << 20 },
        { "up", { 2 }, 1 << 20 },
        { "average", { 3 }, 1 << 20 },
        { "paeth", { 4 }, 1 << 20 },
        { "all five in turn, over 7-byte chunks", { 4, 3, 2, 1, 0 }, 7 },
        { "paeth after paeth after others, one byte per chunk", { 2, 4, 4, 4, 1 }, 1 },
    };
    // At width 1 no byte has a left neighbour, so a and c are zero throughout. Width 23 gives rows
    // of 92 bytes in RGBA and 69 in RGB.
    for (std::uint32_t const width : { 1u, 23u }) {
        std::uint32_t const height = 9;
        RgbaImage const image = gradient(width, height);
        Bytes rgb;
        for (std::size_t i = 0; i < image.pixels.size(); i += 4)
            rgb.insert(rgb.end(), { image.pixels[i], image.pixels[i + 1], image.pixels[i + 2] });
        // The expected result for the RGB files: the same colours, with each alpha byte made
        // opaque.
        Bytes opaque = image.pixels;
        for (std::size_t i = 3; i < opaque.size(); i += 4)
            opaque[i] = 0xFF;
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
            auto const rgba_png = make_split_png(ihdr(width, height, 8, 6), filtered_scanlines(image.pixels, width * 4, 4, c.filters), c.piece);
            auto decoded = decode_image(rgba_png);
            ASSERT_TRUE(decoded) << decoded.error().message;
            EXPECT_EQ(decoded->pixels, image.pixels);

            auto const rgb_png = make_split_png(ihdr(width, height, 8, 2), filtered_scanlines(rgb, width * 3, 3, c.filters), c.piece);
            decoded = decode_image(rgb_png);
            ASSERT_TRUE(decoded) << decoded.error().message;
            EXPECT_EQ(decoded->pixels, opaque);
        }
    }
}

// Damage in the common layouts is still described as libpng describes it, and a transparent
// colour still applies.
TEST(ClipboardPng, DamagedRgbaDataIsDescribedAndTransparencyKept)
{
    Bytes const scanlines = filtered_scanlines(gradient(4, 3).pixels, 16, 4, { 0 });
    Bytes const good = make_png(ihdr(4, 3, 8, 6), scanlines);
    Bytes bad_idat_crc = good;
    bad_idat_crc[good.size() - 12 - 1] ^= 1; // the IDAT checksum, before IEND
    Bytes bad_filter = scanlines;
    // A row is 1 filter byte and 16 pixel bytes, so index 17 is the filter byte of the second row.
    // The format defines 0 to 4 for it, which makes 5 the first value that does not exist.
    bad_filter[17] = 5;
    Bytes extra_rows = scanlines;
    // Adds one complete, well-formed row of 17 bytes, so only the number of rows is wrong.
    extra_rows.insert(extra_rows.end(), scanlines.begin(), scanlines.begin() + 17);

    struct Case {
        char const* name;
        Bytes png;
        std::string_view error;
    };
    Case const cases[] = {
        { "image data checksum", bad_idat_crc, "IDAT: CRC error" },
        { "a filter that does not exist", make_png(ihdr(4, 3, 8, 6), bad_filter), "bad adaptive filter value" },
        { "no end chunk", Bytes(good.begin(), good.end() - 12), "unexpected end of PNG data" },
    };
    for (auto const& c : cases) {
        auto decoded = decode_image(c.png);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error().message, c.error) << c.name;
    }
    // Data that runs on past the last row: whatever libpng makes of it, never other pixels.
    auto const run_on = decode_image(make_png(ihdr(4, 3, 8, 6), extra_rows));
    // Both outcomes are accepted, a refusal or the right three rows. The test for failure comes
    // first, so the pixels are looked at only when there are some.
    EXPECT_TRUE(!run_on || run_on->pixels == gradient(4, 3).pixels);

    // RGB with a transparent colour: that one colour becomes transparent.
    auto const keyed = make_png(ihdr(2, 1, 8, 2), { 0, 1, 2, 3, 4, 5, 6 }, { { "tRNS", { 0, 4, 0, 5, 0, 6 } } });
    // Each transparency sample takes two bytes even at 8 bits per channel, so 0, 4, 0, 5, 0, 6
    // names the colour 4, 5, 6. The second pixel matches it and gets alpha 0.
    auto decoded = decode_image(keyed);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->pixels, (Bytes { 1, 2, 3, 255, 4, 5, 6, 0 }));
}

TEST(ClipboardPng, TheScreenshotFixtureSurvivesReencoding)
{
    char const* path = GLEAM_FIXTURES_DIR "/screenshot-3840x2160.png";
    // The shared fixtures sit beside the checkout, not in it.
    if (!std::filesystem::exists(path))
        GTEST_SKIP() << path << " is not present";
    auto const original = read_file(path);
    ASSERT_FALSE(original.empty());
    auto image = decode_image(original);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, 3840u);
    EXPECT_EQ(image->height, 2160u);
    // Passed as an lvalue, not moved, because its pixels are needed for the comparison below.
    auto encoded = png::encode(*image);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(png::decode(*encoded).value().pixels, image->pixels);
}

TEST(ClipboardPng, OversizedImagesAreRefusedFromTheHeader)
{
    // 20000 x 20000 RGBA would need about 1.5 GiB; the data that follows is a single byte.
    auto const huge = make_png(ihdr(20000, 20000, 8, 6), { 0 });
    auto refused = decode_image(huge);
    ASSERT_FALSE(refused);
    // The rows are missing as well, which elsewhere gives "Not enough image data". This message
    // shows that the size was judged before the data was read.
    EXPECT_EQ(refused.error().message, conversion_failed_text);

    auto const small = make_png(ihdr(3, 1, 8, 6), { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12 });
    // Three RGBA pixels take 12 bytes, and the limit itself is allowed: 11 is refused and 12
    // passes.
    EXPECT_FALSE(png::decode(small, 11));
    EXPECT_EQ(png::decode(small, 11).error().message, conversion_failed_text);
    EXPECT_TRUE(png::decode(small, 12));
}

TEST(ClipboardPng, LimitArithmeticCannotOverflow)
{
    struct Case {
        std::uint64_t width;
        std::uint64_t height;
        bool exceeds;
    };
    // Four bytes per pixel are assumed, so 8192 * 16384 * 4 is exactly 536870912 and one more row
    // exceeds it. For the largest pair, width times height still fits in 64 bits, but four times
    // that does not.
    Case const cases[] = {
        { 0, 0, false },
        { 8192, 16384, false }, // exactly 512 MiB
        { 8192, 16385, true },
        { 16384, 8193, true },
        { 20000, 20000, true },
        { 0xFFFF'FFFF, 0xFFFF'FFFF, true },
        { 0xFFFF'FFFF, 1, true },
        { 1, 134217728, false },
        { 1, 134217729, true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(exceeds_limit(c.width, c.height, max_decoded_bytes), c.exceeds) << c.width << "x" << c.height;
}

TEST(ClipboardPng, DamageIsDescribedByTheDecoder)
{
    auto const good = make_png(ihdr(1, 1, 8, 2), { 0, 1, 2, 3 });
    struct Case {
        char const* name;
        Bytes png;
        std::string_view error;
    };
    Bytes bad_crc = good;
    // The signature takes 8 bytes, the length and type 8 and the header data 13, so the checksum
    // starts at 29.
    bad_crc[29] ^= 0xFF; // inside the IHDR checksum
    // The header chunk ends at byte 33, so a cut at 40 falls inside the next chunk's length and
    // type. In the last case, four rows of 1 + 12 bytes need 52 bytes, and only 4 are there.
    Case const cases[] = {
        { "header checksum", bad_crc, "IHDR: CRC error" },
        { "cut after the header", Bytes(good.begin(), good.begin() + 40), "unexpected end of PNG data" },
        { "zero width", make_png(ihdr(0, 1, 8, 2), { 0 }), "Invalid IHDR data" },
        { "too little data", make_png(ihdr(4, 4, 8, 2), { 0, 1, 2, 3 }), "Not enough image data" },
    };
    for (auto const& c : cases) {
        auto decoded = decode_image(c.png);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error().message, c.error) << c.name;
    }
}

TEST(ClipboardImage, OnlyPngIsKnownBySignature)
{
    struct Case {
        char const* name;
        Bytes bytes;
    };
    Case const cases[] = {
        { "PNG signature cut short", { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A } },
        { "PNG with a changed line end", { 0x89, 'P', 'N', 'G', '\n', '\n', 0x1A, '\n' } },
        { "BMP", { 'B', 'M' } },
        { "GIF", { 'G', 'I', 'F', '8', '9', 'a' } },
        { "JPEG", { 0xFF, 0xD8, 0xFF, 0xE0 } },
        { "text", { 'h', 'e', 'l', 'l', 'o' } },
        { "nothing", {} },
    };
    for (auto const& c : cases) {
        EXPECT_FALSE(png::has_signature(c.bytes)) << c.name;
        EXPECT_EQ(decode_image(c.bytes).error().message, unknown_format_text) << c.name;
    }
    EXPECT_TRUE(png::has_signature(Bytes { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' }));
}

namespace {

// Reads two digits per byte. The i + 1 bound drops an odd last digit and also copes with empty
// input.
Bytes from_hex(std::string_view hex)
{
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(std::uint8_t(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto const& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes chunk_bytes(std::string_view type, Bytes const& data)
{
    Bytes out;
    chunk(out, type, data);
    return out;
}

Bytes const png_signature { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n' };

// A chunk header that declares 2 GiB - 1 bytes with none of them present.
Bytes const lying_text_chunk = from_hex("7fffffff74455874");

}

// Each of these once made the decoder allocate (and zero) what the image declared before
// finding out that the data was not there: up to 2 GiB for a 41-byte file.
TEST(ClipboardImage, HostileImagesAreRefusedBeforeTheirSizeIsAllocated)
{
    Bytes const one_pixel_idat = chunk_bytes("IDAT", deflate({ 0, 1, 2, 3, 4 }));
    Bytes const ten_rows_then_nothing = [] {
        // 4096 x 4096 RGBA: enough IDAT bytes for the ratio, but only 10 rows in them.
        Bytes rows(10 * (1 + 4096 * 4));
        Bytes data = deflate(rows);
        // The compressed rows are far below 80 KiB, so this appends zeros after the finished
        // stream. The full image is 4096 * 16385 = 67112960 bytes, which at deflate's limit of
        // about 1032 to 1 needs some 65 KB of input. The padding gets the file past that check, so
        // the missing rows are found only while decoding.
        data.resize(80 * 1024);
        return concat({ png_signature, chunk_bytes("IHDR", ihdr(4096, 4096, 8, 6)), chunk_bytes("IDAT", data), chunk_bytes("IEND", {}) });
    }();
    struct Case {
        char const* name;
        Bytes bytes;
        std::string_view error;
        std::size_t pixel_bytes; // what may really be written
    };
    // 11585 x 11585 RGBA is 536848900 bytes, just under the 512 MiB limit, so those cases have to
    // be refused for having too little compressed data and not for their size. The last case is
    // allowed 11 rows of pixels, one more than the ten its data holds.
    Case const cases[] = {
        { "41 bytes: a text chunk of 2 GiB after the header",
            from_hex("89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4897fffffff74455874"), conversion_failed_text, 0 },
        { "66 bytes: the same after the image data",
            concat({ png_signature, chunk_bytes("IHDR", ihdr(1, 1, 8, 6)), one_pixel_idat, lying_text_chunk }), conversion_failed_text, 0 },
        { "a lying chunk of an unknown kind",
            concat({ png_signature, chunk_bytes("IHDR", ihdr(1, 1, 8, 6)), from_hex("7ffffff0704e6f57") }), conversion_failed_text, 0 },
        { "a lying image data chunk",
            concat({ png_signature, chunk_bytes("IHDR", ihdr(1, 1, 8, 6)), from_hex("10000000494441547801") }), conversion_failed_text, 0 },
        { "59 bytes: 11585 x 11585 from 2 bytes of data",
            concat({ png_signature, chunk_bytes("IHDR", ihdr(11585, 11585, 8, 6)), chunk_bytes("IDAT", { 0x78, 0x9C }), chunk_bytes("IEND", {}) }),
            conversion_failed_text, 0 },
        { "a zlib bomb declaring more than its data can inflate to",
            concat({ png_signature, chunk_bytes("IHDR", ihdr(11585, 11585, 8, 6)), chunk_bytes("IDAT", deflate(Bytes(4 << 20))), chunk_bytes("IEND", {}) }),
            conversion_failed_text, 0 },
        { "16-bit interlaced over the ratio",
            concat({ png_signature, chunk_bytes("IHDR", ihdr(8000, 8000, 16, 6, 1)), chunk_bytes("IDAT", deflate(Bytes(1 << 20))), chunk_bytes("IEND", {}) }),
            conversion_failed_text, 0 },
        { "data that ends after 10 of 4096 rows", ten_rows_then_nothing, "Not enough image data", 11 * 4096 * 4 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Created anew for each case, so no figures carry over from the one before. The costs are
        // read even though the decode fails.
        DecodeCost cost;
        auto image = decode_image(c.bytes, max_decoded_bytes, &cost);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().message, c.error);
        // The decoder's own working memory (zlib's window, two rows) plus at most twice the input.
        EXPECT_LE(cost.library_peak, 2 * c.bytes.size() + (160 << 10));
        EXPECT_LE(cost.pixel_bytes, c.pixel_bytes);
    }
}

TEST(ClipboardImage, RealImagesPassTheChecksAndSkipTheChunksTheyDoNotNeed)
{
    // Deflate's best ratio: 4 MiB of zeros in about 4 KiB is still a real image.
    Bytes const zeros = make_png(ihdr(1024, 1023, 8, 6), Bytes(1023 * (1 + 1024 * 4)));
    // About 4 MiB of rows in under 8 KiB is a ratio above 500 to 1. This guards the test itself:
    // with a larger file it would no longer show that highly compressed images are accepted.
    ASSERT_LT(zeros.size(), 8u << 10);
    DecodeCost cost;
    auto image = decode_image(zeros, max_decoded_bytes, &cost);
    ASSERT_TRUE(image) << image.error().message;
    // The exact size of the pixels, without the filter byte of each row.
    EXPECT_EQ(cost.pixel_bytes, 1024u * 1023 * 4);

    // A damaged text or colour profile chunk would stop libpng if it were read.
    Bytes const text = make_png(ihdr(1, 1, 8, 6), { 0, 1, 2, 3, 4 }, { { "tEXt", { 'k', 0, 'v' } }, { "iCCP", { 'p', 0, 0, 1, 2, 3 } }, { "gAMA", { 0 } } });
    auto with_text = decode_image(text);
    ASSERT_TRUE(with_text) << with_text.error().message;
    EXPECT_EQ(with_text->pixels, (Bytes { 1, 2, 3, 4 }));
}

