#pragma once
// What the build step compiles into the program: the configuration, the tray bitmap and the
// page's files. Sources are generated from config/gleamboard.json and the built page.
#include "assets/asset_store.hpp"
#include "config/config.hpp"

#include <span>

namespace gleam::embedded {

config::Config const& config();
std::span<assets::Entry const> assets();
config::Bitmap tray_icon();

}
