#pragma once
// A small stand-in for the AppKit window calls of the title-bar treatment. Off macOS there is no
// AppKit: each object records the values it is given, so the core's AppKit decisions can be
// tested here. The names follow AppKit's so the calling code reads the
// same as it would against the real thing.
#include <cstdint>
#include <functional>

namespace gleam::appkit {

using NSWindowStyleMask = std::uint64_t;
inline constexpr NSWindowStyleMask NSWindowStyleMaskTitled = 1u << 0;
inline constexpr NSWindowStyleMask NSWindowStyleMaskClosable = 1u << 1;
inline constexpr NSWindowStyleMask NSWindowStyleMaskMiniaturizable = 1u << 2;
inline constexpr NSWindowStyleMask NSWindowStyleMaskResizable = 1u << 3;
inline constexpr NSWindowStyleMask NSWindowStyleMaskFullSizeContentView = 1u << 15;

enum class NSWindowTitleVisibility : long { Visible = 0, Hidden = 1 };

struct NSWindow {
    NSWindowStyleMask style_mask = 0;
    NSWindowTitleVisibility title_visibility = NSWindowTitleVisibility::Visible;
    bool titlebar_appears_transparent = false;
    // Called after every write, so a test can see each one.
    std::function<void(NSWindow const&)> on_change;
};

NSWindowStyleMask styleMask(NSWindow const& window);
void setStyleMask(NSWindow& window, NSWindowStyleMask mask);
void setTitleVisibility(NSWindow& window, NSWindowTitleVisibility visibility);
void setTitlebarAppearsTransparent(NSWindow& window, bool transparent);

}
