#pragma once
// Decoded images as the clipboard handles them: 8-bit RGBA, straight alpha, rows from the top.
#include "common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::codec {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels; // width * height * 4 bytes
};

inline constexpr std::string_view conversion_failed_text = "The image or the text that was about the be transferred to/from the clipboard could not be converted to the appropriate format.";
inline constexpr std::string_view unknown_format_text = "The image format could not be determined";

// Decoding refuses images whose pixels would take more than this.
inline constexpr std::size_t max_decoded_bytes = std::size_t(512) << 20;

// Whether width x height RGBA pixels would need more than `limit` bytes, without overflowing.
constexpr bool exceeds_limit(std::uint64_t width, std::uint64_t height, std::size_t limit)
{
    if (width == 0 || height == 0)
        return false;
    std::uint64_t const max_pixels = std::uint64_t(limit) / 4;
    return width > max_pixels / height;
}

// What one decode took: the peak of the PNG library's own allocations and the pixel bytes that
// were actually written. Lets tests hold hostile images to a memory bound.
struct DecodeCost {
    std::size_t library_peak = 0;
    std::size_t pixel_bytes = 0;
};

inline std::span<std::uint8_t const> as_bytes(std::string_view text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

// PNG, known by its signature. Unknown bytes give `unknown_format_text`, an image over `limit`
// gives `conversion_failed_text`, a damaged one the decoder's description of the damage.
// Declared sizes that the bytes present cannot back are refused with `conversion_failed_text`
// before the pixels are allocated.
Result<RgbaImage> decode_image(std::span<std::uint8_t const> bytes, std::size_t limit = max_decoded_bytes, DecodeCost* cost = nullptr);

}
