#pragma once
#include "shell/platform.hpp"

#include <memory>

namespace gleam::gtk {

// The GTK 3 + WebKit2GTK platform on X11. Initialises GTK; with no display it reports the
// failure and ends the process with status 1.
std::unique_ptr<shell::Platform> make_platform();

}
