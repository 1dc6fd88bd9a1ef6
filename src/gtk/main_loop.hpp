#pragma once
// Work handed to the GLib main loop, and what a failure there leaves on standard error.
#include <exception>
#include <functional>
#include <glib.h>

namespace gleam::gtk {

// The destroy notice of a source whose data is a T on the heap.
template <class T>
void delete_holder(gpointer data)
{
    delete static_cast<T*>(data);
}

// Says on standard error that `what` failed, with the exception's text where it has one.
void report_failure(char const* what, std::exception_ptr error = std::current_exception());

// Runs `answer` from the main loop: a read is never answered inside the call that asked.
void later(std::function<void()> answer);

}
