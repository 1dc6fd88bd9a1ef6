#pragma once
// The application context: everything the shell needs to build the application.
#include "assets/asset_store.hpp"
#include "common/result.hpp"
#include "config/config.hpp"

#include <cstdint>
#include <string>

namespace gleam::app {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;
    std::string build;
    static Result<SemVer> parse(std::string_view text);
};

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

// Parses the version; an invalid one is fatal, as the program cannot describe itself.
AppContext make_context(config::Config const& config, assets::AssetStore const& assets, config::Bitmap tray_icon);

// A window label may hold only letters, digits, "-", "/", ":" and "_".
bool is_valid_window_label(std::string_view label);

}
