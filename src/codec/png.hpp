#pragma once
// PNG: any colour type and bit depth in, 8-bit RGBA out, and back. libpng reads and writes what
// png_direct.hpp does not.
#include "codec/image.hpp"

namespace gleam::codec::png {

enum class Filters { LibraryDefault, None, Sub, Up, Paeth, All };
enum class Strategy { LibraryDefault, Default, Filtered, HuffmanOnly, Rle };
// Which deflate implementation writes the image data: zlib through libpng (every filter and
// strategy), or libdeflate (one filter for all rows, None, Sub, Up or Paeth; no strategy).
enum class Deflater { Zlib, Libdeflate };

// Fixed settings make the output a function of the pixels alone.
struct EncodeSettings {
    int level = -1; // zlib level 0-9 or libdeflate level 0-12; -1 keeps the library's default
    Filters filters = Filters::LibraryDefault;
    Strategy strategy = Strategy::LibraryDefault;
    Deflater deflater = Deflater::Zlib;
};

// Chosen by measurement on a 4K screenshot (bench/clipboard_bench.cpp): level 1 without row
// filters encodes it about 4x faster than the library's defaults for about 20% more bytes; the
// image tick runs on the main thread, so time matters more than size.
inline constexpr EncodeSettings clipboard_settings { 1, Filters::None, Strategy::Default, Deflater::Libdeflate };

bool has_signature(std::span<std::uint8_t const> bytes);

Result<RgbaImage> decode(std::span<std::uint8_t const> bytes, std::size_t limit = max_decoded_bytes, DecodeCost* cost = nullptr);

// Colour type 6, 8 bits per channel, no ancillary chunks.
Result<std::vector<std::uint8_t>> encode(RgbaImage const& image, EncodeSettings settings = clipboard_settings);
// The same bytes from an image no longer needed: libdeflate filters and deflates its rows in
// place instead of in a copy. `image` is left empty.
Result<std::vector<std::uint8_t>> encode(RgbaImage&& image, EncodeSettings settings = clipboard_settings);


}
