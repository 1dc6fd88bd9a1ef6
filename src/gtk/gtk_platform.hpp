#pragma once
#include "ports/platform.hpp"

#include <memory>

namespace gleam::gtk {

// The GTK 3 + WebKit2GTK platform on X11. Initialises GTK; with no display it reports the
// failure and ends the process with status 1.
std::unique_ptr<ports::Platform> make_platform();

}
