/*
 * Tells PNG from BMP by signature, decodes either one to RGBA, and turns clipboard bytes into PNG.
 * A PNG goes straight to png::reencode; a BMP is decoded here and then encoded.
 */
#include "clipboard/image.hpp"

#include "clipboard/bmp.hpp"
#include "clipboard/png.hpp"

namespace gleam::clipboard {

std::optional<ImageFormat> detect_format(std::span<std::uint8_t const> bytes)
{
    if (png::has_signature(bytes))
        return ImageFormat::Png;
    if (bmp::has_signature(bytes))
        return ImageFormat::Bmp;
    return std::nullopt;
}

Result<RgbaImage> decode_image(std::span<std::uint8_t const> bytes, std::size_t limit, DecodeCost* cost)
{
    auto const format = detect_format(bytes);
    if (!format)
        return fail(std::string(unknown_format_text));
    switch (*format) {
    case ImageFormat::Png:
        return png::decode(bytes, limit, cost);
    case ImageFormat::Bmp:
        return bmp::decode(bytes, limit, cost);
    }
    // Reached only if the enum holds a value outside both cases; every path must return.
    return fail(std::string(unknown_format_text));
}

Result<std::vector<std::uint8_t>> clipboard_png(std::span<std::uint8_t const> bytes, std::size_t limit)
{
    if (png::has_signature(bytes))
        return png::reencode(bytes, png::clipboard_settings, limit);
    auto image = decode_image(bytes, limit);
    // The decoder's message is kept but its code is replaced, so the caller sees InvalidArgument.
    if (!image)
        return fail(ErrorCode::InvalidArgument, image.error().message);
    return png::encode(*image);
}

}
