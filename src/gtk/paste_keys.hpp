#pragma once
// Which keys paste into a window, told by its WM_CLASS: terminal emulators take Ctrl+V as a
// control character for the program inside and paste on Ctrl+Shift+V. Display-free, so it is
// tested with the core.
#include <string_view>

namespace gleam::gtk {

struct PasteKeys {
    bool shift = false; // Ctrl+Shift+V rather than Ctrl+V
    bool operator==(PasteKeys const&) const = default;
};

// `instance` and `class_name` are the two strings of WM_CLASS; either may name the terminal.
bool is_terminal_class(std::string_view instance, std::string_view class_name);
PasteKeys paste_keys_for(std::string_view instance, std::string_view class_name);

}
