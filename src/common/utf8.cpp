#include "common/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace gleam {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `at`, or 0 with `bad` set to the length of the maximal
// ill-formed prefix (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t at, std::size_t& bad)
{
    auto const byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    std::uint8_t const lead = byte(at);
    std::size_t need = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (at + k >= s.size() || byte(at + k) < low || byte(at + k) > high) {
            bad = k;
            return 0;
        }
        low = 0x80;
        high = 0xBF;
    }
    return need + 1;
}

// Where the first ill-formed sequence starts, or the size when there is none. Runs of ASCII are
// skipped eight bytes at a time: clipboard texts are mostly ASCII and can be tens of megabytes.
std::size_t first_ill_formed(std::string_view bytes)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        while (i + 8 <= bytes.size()) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= bytes.size())
            break;
        std::size_t bad = 0;
        std::size_t const length = sequence_length(bytes, i, bad);
        if (!length)
            return i;
        i += length;
    }
    return bytes.size();
}

std::string repaired(std::string_view bytes, std::size_t first_bad)
{
    std::string out;
    out.reserve(bytes.size() + 16);
    std::size_t clean_from = 0;
    std::size_t i = first_bad;
    while (i < bytes.size()) {
        std::size_t bad = 0;
        std::size_t const length = sequence_length(bytes, i, bad);
        if (length) {
            i += length;
            continue;
        }
        out.append(bytes.substr(clean_from, i - clean_from));
        out.append(replacement);
        i += bad;
        clean_from = i;
    }
    out.append(bytes.substr(clean_from));
    return out;
}

}

std::string to_valid_utf8(std::string_view bytes)
{
    std::size_t const bad = first_ill_formed(bytes);
    return bad == bytes.size() ? std::string(bytes) : repaired(bytes, bad);
}

std::string to_valid_utf8(std::string&& bytes)
{
    std::size_t const bad = first_ill_formed(bytes);
    return bad == bytes.size() ? std::move(bytes) : repaired(bytes, bad);
}

}
