#include "clipboard/image.hpp"

#include "clipboard/png.hpp"

namespace gleam::clipboard {

Result<RgbaImage> decode_image(std::span<std::uint8_t const> bytes, std::size_t limit, DecodeCost* cost)
{
    if (!png::has_signature(bytes))
        return fail(std::string(unknown_format_text));
    return png::decode(bytes, limit, cost);
}

}
