#pragma once
// Uncompressed 24- and 32-bit Windows bitmaps, as some clipboard owners offer them (image/bmp).
#include "clipboard/image.hpp"

namespace gleam::clipboard::bmp {

bool has_signature(std::span<std::uint8_t const> bytes);

Result<RgbaImage> decode(std::span<std::uint8_t const> bytes, std::size_t limit = max_decoded_bytes, DecodeCost* cost = nullptr);

}
