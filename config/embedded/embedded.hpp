#pragma once
// What the build step compiles into the program: the configuration, the tray bitmap, the
// page's files and the shell's page script. Sources are generated from config/gleamboard.json,
// the built page and src/main/page_script.js.
#include "assets/asset_store.hpp"
#include "config/config.hpp"

#include <span>
#include <string_view>

namespace gleam::embedded {

config::Config const& config();
std::span<assets::Entry const> assets();
config::Bitmap tray_icon();
// The shell's script that runs in every page before the page's own scripts.
std::string_view page_script();

}
