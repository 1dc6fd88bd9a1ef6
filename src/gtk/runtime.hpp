#pragma once
#include "shell/runtime.hpp"

#include <memory>

namespace gleam::gtk {

// The GTK 3 + WebKit2GTK shell. Initialises GTK; with no display it reports the failure and
// ends the process with status 1.
std::unique_ptr<shell::Runtime> make_runtime();

}
