/*
 * Converts RGBA bitmaps to the A, R, G, B byte order of the item's icon property and escapes menu
 * titles. Plain bitmaps are only reordered, while template bitmaps keep just their alpha, from
 * which each pixel's rim and glyph are blended. Both functions are free of shared state.
 */
#include "gtk/sni_pixmap.hpp"

#include <algorithm>
#include <cmath>

namespace gleam::gtk::sni {

namespace {

constexpr double glyph_level = 0xF4; // near white
constexpr double rim_level = 0x1C;   // near black
constexpr double rim_opacity = 0.8;

}

Pixmap icon_pixmap(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t const> rgba, bool as_template)
{
    // The limit caps the buffer at 4 MiB and keeps both sides within std::int32_t. A 16 by 16 icon
    // must bring exactly 1024 bytes.
    if (width == 0 || height == 0 || width > 1024 || height > 1024 || rgba.size() != std::size_t(width) * height * 4)
        return {};
    Pixmap pixmap { std::int32_t(width), std::int32_t(height), std::vector<std::uint8_t>(rgba.size()) };
    auto alpha_at = [&](std::int64_t x, std::int64_t y) -> double {
        // Outside counts as transparent, so the neighbour loop needs no edge cases. Coordinates
        // are signed because x - 1 at column 0 must be -1.
        if (x < 0 || y < 0 || x >= std::int64_t(width) || y >= std::int64_t(height))
            return 0.0;
        return rgba[(std::size_t(y) * width + std::size_t(x)) * 4 + 3] / 255.0;
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::size_t const i = (std::size_t(y) * width + x) * 4;
            std::uint8_t* out = &pixmap.argb[i];
            if (!as_template) {
                out[0] = rgba[i + 3];
                out[1] = rgba[i];
                out[2] = rgba[i + 1];
                out[3] = rgba[i + 2];
                continue;
            }
            // The rim is the shape grown by one pixel, under the glyph.
            double rim = 0.0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    rim = std::max(rim, alpha_at(std::int64_t(x) + dx, std::int64_t(y) + dy));
            rim *= rim_opacity;
            double const glyph = alpha_at(x, y);
            // Glyph over rim, with glyph 0.5 and rim 0.8: a = 0.9 and level = (122 + 11.2) / 0.9 =
            // 148. Dividing by a keeps the colour unpremultiplied.
            double const a = glyph + rim * (1.0 - glyph);
            double const level = a > 0.0 ? (glyph_level * glyph + rim_level * rim * (1.0 - glyph)) / a : 0.0;
            auto const byte = [](double v) { return std::uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
            out[0] = byte(a * 255.0);
            out[1] = out[2] = out[3] = a > 0.0 ? byte(level) : 0;
        }
    }
    return pixmap;
}

std::string menu_label(std::string_view title)
{
    std::string label;
    label.reserve(title.size());
    for (char c : title) {
        label.push_back(c);
        if (c == '_')
            label.push_back('_');
    }
    return label;
}

}
