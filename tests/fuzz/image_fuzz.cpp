// Decoding any bytes an owner could offer as an image: no crash, a refusal for what cannot be
// decoded, pixels that survive our own PNG, and no more decoder memory than the checks allow.
#include "codec/image.hpp"
#include "codec/png.hpp"
#include "fuzz_check.hpp"
#include "gtk/x11_clipboard_formats.hpp"

using namespace gleam::codec;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::span<std::uint8_t const> const bytes(data, size);
    bool const known = png::has_signature(bytes) || gleam::gtk::bmp::has_signature(bytes);
    // A smaller limit than the program's keeps each run quick; the paths are the same.
    constexpr std::size_t limit = std::size_t(16) << 20;
    DecodeCost cost;
    auto image = gleam::gtk::decode_image_target(bytes, limit, &cost);
    if (!known) {
        FUZZ_CHECK(!image && image.error().message == unknown_format_text);
        return 0;
    }
    FUZZ_CHECK(cost.pixel_bytes <= limit);
    if (!image) {
        FUZZ_CHECK(!image.error().message.empty());
        return 0;
    }
    FUZZ_CHECK(image->pixels.size() == std::size_t(image->width) * image->height * 4);
    FUZZ_CHECK(cost.pixel_bytes == image->pixels.size());
    if (image->width == 0 || image->height == 0)
        return 0;
    auto png_bytes = png::encode(*image);
    FUZZ_CHECK(png_bytes.has_value());
    auto again = decode_image(*png_bytes, limit);
    FUZZ_CHECK(again && again->width == image->width && again->height == image->height && again->pixels == image->pixels);
    return 0;
}
