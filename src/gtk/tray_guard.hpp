#pragma once
// Tray callbacks come straight from GLib: nothing may escape them, so a failure is reported and
// the tray goes on.
#include <cstdio>
#include <exception>

namespace gleam::gtk {

template <class F>
void guarded(char const* what, F&& f)
{
    try {
        f();
    } catch (std::exception const& e) {
        std::fprintf(stderr, "tray %s failed: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "tray %s failed\n", what);
    }
}

}
