#pragma once
// A walk over a PNG's chunk list that reads no compressed data, so that an image whose declared
// sizes its bytes cannot back is refused before the decoder allocates anything for it.
#include "codec/image.hpp"

namespace gleam::codec::png {

// Deflate codes at most 258 bytes in 2 bits: no zlib stream inflates to more than this many
// bytes per byte of its own.
inline constexpr std::uint64_t max_inflate_ratio = 1032;

struct Layout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bit_depth = 0;
    int colour_type = 0;
    bool interlaced = false;
    std::uint64_t idat_bytes = 0;
};

// Refuses with `conversion_failed_text` a chunk longer than the bytes after it, pixels over
// `limit`, and a declared size that the IDAT data present could not fill even at deflate's best
// ratio. Anything else it leaves to the decoder, which describes damage best: a layout it cannot
// read comes back as nullopt.
Result<std::optional<Layout>> scan(std::span<std::uint8_t const> bytes, std::size_t limit);

// The fewest bytes the inflated scanlines of this layout can take; saturates instead of
// overflowing.
std::uint64_t min_scanline_bytes(Layout const& layout);

}
