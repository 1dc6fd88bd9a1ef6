#include "gtk/runtime.hpp"

namespace gleam::gtk {

std::unique_ptr<shell::Runtime> make_runtime() { return nullptr; }

}
