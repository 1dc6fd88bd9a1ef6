/*
 * Decodes PNG bytes to RGBA, turning away input without the PNG signature before decoding starts.
 */
#include "codec/image.hpp"

#include "codec/png.hpp"

namespace gleam::codec {

Result<RgbaImage> decode_image(std::span<std::uint8_t const> bytes, std::size_t limit, DecodeCost* cost)
{
    if (!png::has_signature(bytes))
        return fail(std::string(unknown_format_text));
    return png::decode(bytes, limit, cost);
}

}
