#pragma once
// The plain values that pass between the host and a backend: where things are on screen, the
// status item's menu and what happens to it, and how the application shows itself.
#include <cstdint>
#include <string>

namespace gleam::ports {

struct Position {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A window's frame or a monitor's work area, in screen pixels.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(Rect const&) const = default;
};

// Which monitor's work area: the one the window is on, or the one under the pointer.
enum class WorkAreaOf { Window, Pointer };

enum class ActivationPolicy { Regular = 0, Accessory = 1 };

struct MenuItem {
    std::string id;
    std::string title;
    bool enabled = true;
};

struct TrayEvent {
    enum class Kind { MenuItemClick, LeftClick, RightClick, DoubleClick };
    Kind kind = Kind::LeftClick;
    std::string tray_id;
    std::string item_id; // MenuItemClick only
    Position position;
    Size size;
};

}
