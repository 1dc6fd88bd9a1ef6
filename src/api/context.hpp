#pragma once
// The application context: everything the host needs to build the application.
#include "assets/asset_store.hpp"
#include "common/result.hpp"
#include "common/semver.hpp"
#include "config/config.hpp"

#include <cstdint>
#include <string>

namespace gleam::api {

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
};

// The application-private origin the page is served from.
inline constexpr std::string_view app_origin = "gleam://localhost";
inline constexpr std::string_view app_scheme = "gleam";

// Whether `address` is on the private origin: the origin itself or a path below it.
bool is_own_origin(std::string_view address);

// Where a window's page starts: the configured path on the private origin, or the configured
// absolute address.
std::string start_url(config::WindowConfig const& window);

struct AppContext {
    config::Config const* config = nullptr;
    assets::AssetStore const* assets = nullptr;
    config::Bitmap tray_icon;
    PackageInfo package;
    std::string_view page_script; // run in every page before the page's own scripts
};

// The version was parsed when the program was built (config/tools/embed).
AppContext make_context(config::Config const& config, assets::AssetStore const& assets, config::Bitmap tray_icon);

// A window label may hold only letters, digits, "-", "/", ":" and "_".
bool is_valid_window_label(std::string_view label);

}
