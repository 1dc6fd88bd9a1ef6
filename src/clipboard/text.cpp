/*
 * Writes each Latin-1 byte as its code point in UTF-8: one byte below 0x80, otherwise two, so 0xE9
 * becomes 0xC3 0xA9.
 */
#include "clipboard/text.hpp"

#include <cstdint>

namespace gleam::clipboard {

std::string latin1_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        auto const b = static_cast<std::uint8_t>(c);
        if (b < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

}
