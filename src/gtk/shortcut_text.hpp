#pragma once
// The shortcut as this backend's two binders write it: a GTK accelerator for the X key grab
// ("<Control><Alt>v"), and the desktop portal's trigger ("CTRL+ALT+v", the XDG shortcuts
// format). Display-free, so it is tested with the core.
#include "config/accelerator.hpp"

#include <optional>
#include <string>

namespace gleam::gtk {

std::string gtk_accelerator(config::Accelerator const& accelerator);

// Nothing when a modifier has no name in the portal's format (Hyper, Mod2, Release, ...).
std::optional<std::string> portal_trigger(config::Accelerator const& accelerator);

}
