/*
 * Checks a base64 codec that writes no padding and is strict about what it reads. Fixed pairs are
 * run in both directions, generated data goes through encode and then decode, and refused texts
 * are matched against the full wording of their error. Text and bytes are converted by two small
 * helpers, so the tables can be written as plain strings.
 */
#include "codec/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base64 = gleam::codec::base64;

namespace {

// Copies by iterator range, so the zero bytes in the last known text are kept rather than ending
// it.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return { text.begin(), text.end() }; }

std::string text_of(std::vector<std::uint8_t> const& bytes) { return { bytes.begin(), bytes.end() }; }

}

TEST(ClipboardBase64, KnownTextsBothWays)
{
    struct Case {
        std::string_view plain;
        std::string_view encoded;
    };
    Case const cases[] = {
        { "", "" },
        { "f", "Zg" },
        { "fo", "Zm8" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg" },
        { "fooba", "Zm9vYmE" },
        { "foobar", "Zm9vYmFy" },
        { "\xFB\xFF\xBF", "+/+/" },
        { std::string_view("\0\0\0\0", 4), "AAAAAA" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.encoded);
        EXPECT_EQ(base64::encode(bytes_of(c.plain)), c.encoded);
        auto decoded = base64::decode(c.encoded);
        // Asserted rather than expected, because the next line dereferences the result.
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(text_of(*decoded), c.plain);
    }
}

TEST(ClipboardBase64, EveryByteValueRoundTripsAtEveryLength)
{
    // Lengths around the decoder's blocks of 8 symbols, each remainder of 3 included.
    for (std::size_t length = 0; length < 70; ++length) {
        std::vector<std::uint8_t> data(length);
        for (std::size_t i = 0; i < length; ++i)
            data[i] = static_cast<std::uint8_t>(i * 97 + length * 31 + 255);
        auto const text = base64::encode(data);
        // Rounds length * 4 / 3 up, which is the size without padding: 1 byte gives 6 / 3 = 2
        // symbols, 2 bytes give 10 / 3 = 3, and 3 bytes give 14 / 3 = 4.
        EXPECT_EQ(text.size(), (length * 4 + 2) / 3) << length;
        EXPECT_EQ(text.find('='), std::string::npos);
        auto decoded = base64::decode(text);
        ASSERT_TRUE(decoded) << length << ": " << decoded.error().message;
        EXPECT_EQ(*decoded, data) << length;
    }
    // As 256 leaves a remainder of 1 when divided by 3, each value meets all three positions of a
    // 3-byte group: value 0 sits at indexes 0, 256 and 512.
    std::vector<std::uint8_t> all(256 * 3);
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(base64::decode(base64::encode(all)).value(), all);
}

TEST(ClipboardBase64, RejectionsNameTheFault)
{
    struct Case {
        std::string_view input;
        std::string_view error;
    };
    // In "Zh" the last symbol stands for 33, binary 100001, and its low four bits belong to no
    // byte, so they must be zero; "Zg" ends in 32 and passes. The literal "\xC3\xA9" is split from
    // "AA" because A is a hex digit and would otherwise be read as part of the escape.
    Case const cases[] = {
        // Padding is refused, even where it would be correct.
        { "Zg==", "Invalid padding" },
        { "Zm8=", "Invalid padding" },
        { "Zg=", "Invalid padding" },
        { "Zm9vYmE=", "Invalid padding" },
        { "Zm9vYmFyZg==", "Invalid padding" },
        // '=' where no padding can be, or followed by a symbol, is an invalid byte.
        { "Zm=vYmFy", "Invalid byte 61, offset 2." },
        { "Zm9vYm=y", "Invalid byte 61, offset 6." },
        { "Zm=vYmFyZm9vYmFy", "Invalid byte 61, offset 2." },
        { "A===", "Invalid byte 61, offset 1." },
        { "====", "Invalid byte 61, offset 0." },
        { "Zm9vYmFy=A", "Invalid byte 61, offset 8." },
        // Bytes outside the alphabet, the first one in text order.
        { "Zm9v\nZm9", "Invalid byte 10, offset 4." },
        { "Zm_v", "Invalid byte 95, offset 2." },
        { "Zm9v-Zm9v-Zm9v", "Invalid byte 45, offset 4." },
        { "Zm9vZm9vZm9vZ*9v", "Invalid byte 42, offset 13." },
        { "\xC3\xA9" "AA", "Invalid byte 195, offset 0." },
        { "Zm 9", "Invalid byte 32, offset 2." },
        // A lone last symbol: the length is checked first, naming the byte if it is not a symbol.
        { "Z", "Encoded text cannot have a 6-bit remainder." },
        { "Zm9vY", "Encoded text cannot have a 6-bit remainder." },
        { "AAAA=", "Encoded text cannot have a 6-bit remainder." },
        { "Z!AAA", "Encoded text cannot have a 6-bit remainder." },
        { "Zm9v\n", "Invalid byte 10, offset 4." },
        // Bits of the last symbol beyond the data.
        { "Zh", "Invalid last symbol 104, offset 1." },
        { "Zm9", "Invalid last symbol 57, offset 2." },
        { "Zm9vYmFyZm9vYmFyZh", "Invalid last symbol 104, offset 17." },
        { "//", "Invalid last symbol 47, offset 1." },
    };
    for (auto const& c : cases) {
        auto decoded = base64::decode(c.input);
        ASSERT_FALSE(decoded) << c.input;
        EXPECT_EQ(decoded.error().message, c.error) << c.input;
    }
}
