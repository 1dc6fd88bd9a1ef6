#pragma once
// What a Wayland selection offer's MIME types mean to the pasteboard, and what it offers for its
// own writes. No display here: wayland_pasteboard asks and answers.
#include "gtk/x11_clipboard_formats.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::gtk::wayland {

// The best text type among those offered (native clients name MIME types first, XWayland's
// bridge the X atoms), or none. Names are compared without regard to case.
std::optional<TextTarget> choose_text_type(std::span<std::string const> offered);

// The types a written text is offered under, most specific first.
std::span<std::string_view const> text_types();

// A written text as served under one of `text_types`: STRING is ISO 8859-1, where characters
// it cannot hold become '?'.
std::string text_for_type(std::string_view type, std::string_view utf8);

// Adds an announced type unless `kept` already holds `cap` of them.
void keep_offered_type(std::vector<std::string>& kept, std::string type, std::size_t cap);

}
