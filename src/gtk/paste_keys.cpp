/*
 * Chooses the paste keys for a window by looking up both WM_CLASS strings in a fixed list of
 * terminal names; one match gives Shift+Insert, and no match, as with two empty strings, gives
 * Ctrl+V.
 */
#include "gtk/paste_keys.hpp"

#include "common/ascii.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace gleam::gtk {

namespace {

using namespace std::string_view_literals;

// Lower case; the names terminals put in either half of WM_CLASS.
constexpr std::array terminals { "xterm"sv, "uxterm"sv, "rxvt"sv, "urxvt"sv, "rxvt-unicode"sv, "urxvt-unicode"sv,
    "gnome-terminal"sv, "gnome-terminal-server"sv, "konsole"sv, "xfce4-terminal"sv, "alacritty"sv, "kitty"sv,
    "tilix"sv, "terminator"sv, "st"sv, "st-256color"sv, "lxterminal"sv, "mate-terminal"sv, "qterminal"sv,
    "sakura"sv, "terminology"sv, "wezterm"sv, "org.wezfurlong.wezterm"sv, "guake"sv, "tilda"sv, "yakuake"sv,
    "eterm"sv, "kgx"sv, "org.gnome.console"sv, "ptyxis"sv, "org.gnome.ptyxis"sv, "foot"sv, "cool-retro-term"sv,
    "deepin-terminal"sv, "io.elementary.terminal"sv, "x-terminal-emulator"sv };

bool listed(std::string_view name)
{
    // The whole name has to match once lowered: "XTerm" is found as "xterm", but "xterm-2" is not.
    return !name.empty() && std::find(terminals.begin(), terminals.end(), ascii_lower(name)) != terminals.end();
}

}

bool is_terminal_class(std::string_view instance, std::string_view class_name) { return listed(instance) || listed(class_name); }

PasteKeys paste_keys_for(std::string_view instance, std::string_view class_name)
{
    // ControlShiftV never comes from here: paste_into_previous swaps it in when sharing with
    // PRIMARY fails.
    return is_terminal_class(instance, class_name) ? PasteKeys::ShiftInsert : PasteKeys::ControlV;
}

}
