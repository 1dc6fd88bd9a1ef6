#pragma once
// The compiled-in application configuration. The build step (config/tools/embed) turns
// config/gleamboard.json into one constant instance of `Config`; nothing changes it at run time.
#include "config/accelerator.hpp"
#include "common/semver.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gleam::config {

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class Theme { Light, Dark };

struct Identity {
    std::string product_name; // "gleamboard"
    SemVer version;           // 1.0.0, parsed when the program is built
    std::string identifier;
    std::string authors;
    std::string description;
};

struct WindowConfig {
    std::string label;
    std::string url;
    std::string title;
    double width = 0;
    double height = 0;
    std::optional<double> x, y;
    std::optional<double> min_width, min_height;
    std::optional<double> max_width, max_height;
    bool center = false;
    bool resizable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    std::optional<Theme> theme;
    TitleBarStyle title_bar_style = TitleBarStyle::Visible;
    bool hidden_title = false;
    std::optional<std::string> tabbing_identifier;
    std::optional<std::string> user_agent;
    bool file_drop_enabled = true;
    bool accept_first_mouse = false;
};

struct TrayConfig {
    std::string icon_path;
    bool icon_as_template = false;
    bool menu_on_left_click = true;
    std::optional<std::string> title;
};

// Key combinations that reach the program whichever window has the focus; none when unset.
struct ShortcutConfig {
    std::optional<Accelerator> toggle_window;
};

struct SecurityConfig {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype = false;
    bool with_global_api = false;
};

// Which built-in requests the page may call, by group and operation.
// A group that is absent is not enabled at all.
struct Capabilities {
    std::map<std::string, std::vector<std::string>, std::less<>> allowed;
    std::string shell_open_scope;  // regular expression an address must match for Shell `open`
    std::string allowlist_docs;    // link carried by "not in the allowlist" rejections
};

struct BuildConfig {
    std::string dev_path;
    std::string dist_dir;
};

struct Config {
    Identity identity;
    std::vector<WindowConfig> windows;
    TrayConfig tray;
    ShortcutConfig shortcuts;
    SecurityConfig security;
    Capabilities capabilities;
    BuildConfig build;
};

// 8-bit RGBA, rows top to bottom.
struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<std::uint8_t const> rgba;
};

}
