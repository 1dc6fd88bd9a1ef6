#pragma once
// RAII for GLib, GTK and WebKit handles, declared once.
#include <glib-object.h>
#include <gtk/gtk.h>
#include <memory>
#include <webkit2/webkit2.h>

namespace gleam::gtk {

// Frees a handle with the function its library gives for it.
template <auto Free>
struct FreeWith {
    template <class T>
    void operator()(T* handle) const
    {
        if (handle)
            Free(handle);
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, FreeWith<g_object_unref>>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_clear_error(&error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

using GCharPtr = std::unique_ptr<gchar, FreeWith<g_free>>;
using GStrvPtr = std::unique_ptr<gchar*, FreeWith<g_strfreev>>;
using GListPtr = std::unique_ptr<GList, FreeWith<g_list_free>>;
using GBytesPtr = std::unique_ptr<GBytes, FreeWith<g_bytes_unref>>;
// A GVariant reference owned outright. What GLib hands over as a new reference (a D-Bus reply, a
// child value, an "@" out-argument of g_variant_get) is taken as it is; a value that may still be
// floating (from a builder or g_variant_new) goes through sunk_variant, or the unref would free it
// from under whatever later sinks it.
using GVariantPtr = std::unique_ptr<GVariant, FreeWith<g_variant_unref>>;
inline GVariantPtr sunk_variant(GVariant* value) { return GVariantPtr(value ? g_variant_ref_sink(value) : nullptr); }
using GIOChannelPtr = std::unique_ptr<GIOChannel, FreeWith<g_io_channel_unref>>;
using GdkEventPtr = std::unique_ptr<GdkEvent, FreeWith<gdk_event_free>>;
using GtkTargetListPtr = std::unique_ptr<GtkTargetList, FreeWith<gtk_target_list_unref>>;
using GtkWidgetPathPtr = std::unique_ptr<GtkWidgetPath, FreeWith<gtk_widget_path_unref>>;
using WebKitUserScriptPtr = std::unique_ptr<WebKitUserScript, FreeWith<webkit_user_script_unref>>;

}
