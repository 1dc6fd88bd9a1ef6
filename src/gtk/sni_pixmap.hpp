#pragma once
// Pure helpers of the StatusNotifierItem tray: the icon as a pixmap for the wire and menu labels.
// No GLib here, so the core tests can check them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::gtk::sni {

// One IconPixmap entry: ARGB32 pixels in network byte order (A, R, G, B per pixel), rows top
// to bottom.
struct Pixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
};

// The panel's colour is unknown to an item on the bus, so a template bitmap is drawn as its
// shape only: a light glyph inside a dark rim, which reads on light and dark panels alike.
// Without the template flag the bitmap keeps its own colours. A bitmap whose pixel count does
// not match its size gives an empty pixmap.
Pixmap icon_pixmap(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t const> rgba, bool as_template);

// A menu title as a dbusmenu label, where "_" marks an access key: underscores are doubled so
// they are shown as written.
std::string menu_label(std::string_view title);

}
