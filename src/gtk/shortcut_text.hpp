#pragma once
// A GTK accelerator ("<Control><Alt>v") as the desktop portal's shortcuts are written
// ("CTRL+ALT+v", the XDG shortcuts format). Display-free, so it is tested with the core.
#include <optional>
#include <string>
#include <string_view>

namespace gleam::gtk {

// Nothing when the text is not an accelerator of modifiers and one key.
std::optional<std::string> portal_trigger(std::string_view accelerator);

}
