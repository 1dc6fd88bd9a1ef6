#pragma once
// PNG without libpng for the layouts screenshots come in: 8-bit RGB or RGBA, not interlaced,
// inflated and deflated by libdeflate, which does either in a fraction of zlib's time. Anything
// else, and anything unusual about these, is left to libpng.
#include "codec/png.hpp"
#include "codec/png_scan.hpp"

namespace gleam::codec::png::direct {

// The pixels of an image whose chunks `scan` has already walked, or nullopt when this reader does
// not take it (another layout, a checksum or stream that does not add up, chunks it does not
// know); the caller then decodes with libpng, whose answer and description of any damage count.
// Fills `cost` only when it returns pixels.
std::optional<RgbaImage> decode(std::span<std::uint8_t const> bytes, Layout const& layout, DecodeCost* cost);

// Colour type 6, 8 bits, the given row filter (None, Sub, Up or Paeth) on every row, one zlib
// stream at libdeflate's `level` (0-12). The bytes depend on the pixels and settings alone.
Result<std::vector<std::uint8_t>> encode(RgbaImage const& image, int level, Filters filters);
// The same bytes, with the rows filtered in the pixels' own storage (one byte a row more, which
// `decode` reserves); `image` is left empty, and the next `decode` inflates into that storage.
Result<std::vector<std::uint8_t>> encode(RgbaImage&& image, int level, Filters filters);

}
