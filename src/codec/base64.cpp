/*
 * Encodes bytes as unpadded Base64 and decodes it strictly. Encoding makes 4 symbols of each 3
 * bytes, then 2 or 3 symbols of what is left. Decoding runs whole quads through a lookup table and
 * leaves the last 1 to 8 symbols to a slower loop that judges padding; the output is allocated a
 * little too large and cut to what was written.
 */
#include "codec/base64.hpp"

#include <array>

namespace gleam::codec::base64 {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbols map to 0 to 63, so bit 7 marks a byte outside the alphabet. '=' has no entry of its own
// and maps here too.
constexpr std::uint8_t invalid = 0xFF;
constexpr std::uint8_t pad = '=';

constexpr std::array<std::uint8_t, 256> make_decode_table()
{
    std::array<std::uint8_t, 256> table {};
    table.fill(invalid);
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<std::uint8_t>(alphabet[i])] = i;
    return table;
}

constexpr auto decode_table = make_decode_table();

tl::unexpected<Error> invalid_byte(std::size_t offset, std::uint8_t byte)
{
    return fail("Invalid byte " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

}

std::string encode(std::span<std::uint8_t const> bytes)
{
    std::size_t const whole = bytes.size() / 3;
    std::size_t const rest = bytes.size() % 3;
    // A rest of 1 byte takes 2 symbols and a rest of 2 takes 3, so 5 bytes give 4 + 3 = 7.
    std::string out(whole * 4 + (rest ? rest + 1 : 0), '\0');
    auto const* in = bytes.data();
    char* o = out.data();
    for (std::size_t i = 0; i < whole; ++i, in += 3, o += 4) {
        std::uint32_t const v = (std::uint32_t(in[0]) << 16) | (std::uint32_t(in[1]) << 8) | in[2];
        o[0] = alphabet[v >> 18];
        o[1] = alphabet[(v >> 12) & 63];
        o[2] = alphabet[(v >> 6) & 63];
        o[3] = alphabet[v & 63];
    }
    if (rest == 1) {
        o[0] = alphabet[in[0] >> 2];
        // The symbol's low 4 bits stay zero, which decode demands of a last symbol.
        o[1] = alphabet[(in[0] & 3) << 4];
    } else if (rest == 2) {
        std::uint32_t const v = (std::uint32_t(in[0]) << 8) | in[1];
        o[0] = alphabet[v >> 10];
        o[1] = alphabet[(v >> 4) & 63];
        o[2] = alphabet[(v << 2) & 63];
    }
    return out;
}

// The order of checks follows the widely used Rust `base64` decoder, whose error texts these are:
// a lone trailing symbol is reported first (as the offending byte if it is not in the alphabet),
// then bytes in order of position; padding is judged in the last block of 8 only, where a '='
// after fewer than two symbols of its quad, or followed by a symbol, is an invalid byte.
Result<std::vector<std::uint8_t>> decode(std::string_view text)
{
    auto const* in = reinterpret_cast<std::uint8_t const*>(text.data());
    std::size_t const n = text.size();
    if (n % 4 == 1) {
        std::uint8_t const last = in[n - 1];
        if (last != pad && decode_table[last] == invalid)
            return invalid_byte(n - 1, last);
        return fail("Encoded text cannot have a 6-bit remainder.");
    }
    std::vector<std::uint8_t> out;
    if (n == 0)
        return out;
    // Enough for every length that gets here: 7 symbols give 3 + 2 = 5 bytes, exactly what they
    // hold, and 8 give 8, of which 6 are used.
    out.resize(n / 4 * 3 + 2);
    std::uint8_t* o = out.data();

    // A multiple of 8 that leaves at least one symbol over: n = 16 gives 8, n = 18 gives 16.
    std::size_t const tail = (n - 1) / 8 * 8;
    for (std::size_t i = 0; i < tail; i += 4, o += 3) {
        std::uint8_t const a = decode_table[in[i]];
        std::uint8_t const b = decode_table[in[i + 1]];
        std::uint8_t const c = decode_table[in[i + 2]];
        std::uint8_t const d = decode_table[in[i + 3]];
        // One test covers four lookups. The search below needs no bound, since one of the four is
        // known to be invalid.
        if ((a | b | c | d) & 0x80) {
            for (std::size_t k = i;; ++k)
                if (decode_table[in[k]] == invalid)
                    return invalid_byte(k, in[k]);
        }
        std::uint32_t const v = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
        o[0] = std::uint8_t(v >> 16);
        o[1] = std::uint8_t(v >> 8);
        o[2] = std::uint8_t(v);
    }

    std::uint8_t morsels[8] {};
    std::size_t count = 0;
    std::size_t padding = 0;
    std::size_t first_padding = 0;
    for (std::size_t i = tail; i < n; ++i) {
        std::uint8_t const byte = in[i];
        if (byte == pad) {
            // In "AA=====" the '=' at offset 4 opens a new quad, and the error names offset 2,
            // where the padding began.
            if ((i - tail) % 4 < 2)
                return invalid_byte(padding ? first_padding : i, byte);
            if (!padding)
                first_padding = i;
            ++padding;
            continue;
        }
        if (padding)
            return invalid_byte(first_padding, pad);
        std::uint8_t const morsel = decode_table[byte];
        if (morsel == invalid)
            return invalid_byte(i, byte);
        morsels[count++] = morsel;
    }
    // Padding in a legal place is refused as well: "AA==" ends here.
    if (padding)
        return fail("Invalid padding");

    // Never 1: without padding count is n - tail, tail is a multiple of 4, and n % 4 == 1 was
    // turned away at the top.
    std::size_t const partial = count % 4;
    if (partial) {
        std::uint8_t const last = morsels[count - 1];
        // Two symbols hold 12 bits for 1 byte and three hold 18 for 2, so 4 or 2 bits are left
        // over and must be zero. "AA" passes; "AB" fails, as B is 1.
        if ((partial == 2 && (last & 0x0F)) || (partial == 3 && (last & 0x03)))
            return fail("Invalid last symbol " + std::to_string(in[n - 1]) + ", offset " + std::to_string(n - 1) + ".");
    }
    for (std::size_t q = 0; q + 4 <= count; q += 4, o += 3) {
        std::uint32_t const v = (std::uint32_t(morsels[q]) << 18) | (std::uint32_t(morsels[q + 1]) << 12)
            | (std::uint32_t(morsels[q + 2]) << 6) | morsels[q + 3];
        o[0] = std::uint8_t(v >> 16);
        o[1] = std::uint8_t(v >> 8);
        o[2] = std::uint8_t(v);
    }
    std::uint8_t const* m = morsels + count / 4 * 4;
    if (partial >= 2)
        *o++ = std::uint8_t((m[0] << 2) | (m[1] >> 4));
    if (partial == 3)
        *o++ = std::uint8_t((m[1] << 4) | (m[2] >> 2));
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

}
