#pragma once
// Which keys paste into a window, told by its WM_CLASS. Terminal emulators take Ctrl+V as a
// control character for the program inside, and not all of them bind Ctrl+Shift+V (xterm does
// not); every one pastes the PRIMARY selection on Shift+Insert, so a terminal gets Shift+Insert
// with the entry put on PRIMARY too. Display-free, so it is tested with the core.
#include <string_view>

namespace gleam::gtk {

enum class PasteKeys {
    ControlV,
    ShiftInsert,   // reads PRIMARY
    ControlShiftV, // a terminal, where PRIMARY could not be given the entry
};

// `instance` and `class_name` are the two strings of WM_CLASS; either may name the terminal.
bool is_terminal_class(std::string_view instance, std::string_view class_name);
PasteKeys paste_keys_for(std::string_view instance, std::string_view class_name);

}
