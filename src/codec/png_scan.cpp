/*
 * Walks the chunk list by declared lengths, taking the layout from the header chunk and adding up
 * the compressed bytes. Once the walk ends, `scan` checks the pixel limit, then weighs the
 * compressed total against `min_scanline_bytes`. No pixel data is inflated on the way.
 */
#include "codec/png_scan.hpp"

#include <limits>

namespace gleam::codec::png {

namespace {

constexpr std::size_t signature_size = 8;

std::uint32_t be32(std::uint8_t const* p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

bool is_chunk(std::uint8_t const* type, char const (&name)[5])
{
    return type[0] == name[0] && type[1] == name[1] && type[2] == name[2] && type[3] == name[3];
}

// Zero marks an unknown colour type; the minimum size then becomes 0 and never causes a refusal.
int channels(int colour_type)
{
    switch (colour_type) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    }
    return 0;
}

auto refused() { return fail(std::string(conversion_failed_text)); }

}

// For 100 x 100 RGBA at 8 bits, a row takes 401 bytes and the image 40100, so `scan` wants at
// least 38 IDAT bytes: 39 * 1032 is 40248.
std::uint64_t min_scanline_bytes(Layout const& layout)
{
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t const bits = std::uint64_t(channels(layout.colour_type)) * std::uint64_t(layout.bit_depth);
    std::uint64_t const w = layout.width, h = layout.height;
    if (w == 0 || h == 0 || bits == 0)
        return 0;
    if (layout.interlaced) {
        // Passes add filter bytes and round rows up; the pixel bits alone are a lower bound.
        if (w > most / h || w * h > most / bits)
            return most;
        return (w * h * bits + 7) / 8;
    }
    std::uint64_t const row = (w * bits + 7) / 8 + 1; // w < 2^32, bits <= 64: no overflow
    // Dividing first detects a product that would overflow.
    return row > most / h ? most : row * h;
}

Result<std::optional<Layout>> scan(std::span<std::uint8_t const> bytes, std::size_t limit)
{
    Layout layout;
    bool have_header = false;
    std::size_t at = signature_size;
    while (bytes.size() >= at + 8) {
        // `at` never passes the end, so the subtraction below cannot wrap; the sum is 64-bit so
        // that a huge length cannot either.
        std::uint32_t const length = be32(bytes.data() + at);
        std::uint8_t const* type = bytes.data() + at + 4;
        // The declared data and its 4-byte checksum must be present.
        if (std::uint64_t(length) + 12 > bytes.size() - at)
            return refused();
        std::uint8_t const* data = type + 4;
        // The first chunk must be a 13-byte IHDR, otherwise the layout is reported as unreadable
        // rather than refused.
        if (at == signature_size) {
            if (!is_chunk(type, "IHDR") || length != 13)
                return std::optional<Layout>();
            layout.width = be32(data);
            layout.height = be32(data + 4);
            layout.bit_depth = data[8];
            layout.colour_type = data[9];
            layout.interlaced = data[12] != 0;
            have_header = true;
        } else if (is_chunk(type, "IDAT")) {
            // Image data may be split over several IDAT chunks, so their lengths accumulate.
            layout.idat_bytes += length;
        } else if (is_chunk(type, "IEND")) {
            break;
        }
        at += std::size_t(length) + 12;
    }
    if (!have_header)
        return std::optional<Layout>();
    if (exceeds_limit(layout.width, layout.height, limit))
        return refused();
    // One spare block of slack: the ratio is deflate's limit, not an exact figure for short streams.
    if ((layout.idat_bytes + 1) * max_inflate_ratio < min_scanline_bytes(layout))
        return refused();
    return std::optional<Layout>(layout);
}

}
