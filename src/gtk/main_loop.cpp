/*
 * Runs a callable once from the GLib main loop and turns an exception it throws into a line on
 * standard error.
 */
#include "gtk/main_loop.hpp"

#include <cstdio>

namespace gleam::gtk {

void report_failure(char const* what, std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s: %s\n", what, e.what());
    } catch (...) {
        std::fprintf(stderr, "%s\n", what);
    }
}

void later(std::function<void()> answer)
{
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // An exception must not unwind through GLib's C frames; called inside the handler,
            // report_failure picks it up by its default argument.
            try {
                (*static_cast<std::function<void()>*>(data))();
            } catch (...) {
                report_failure("clipboard answer failed");
            }
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(answer)), delete_holder<std::function<void()>>);
}

}
