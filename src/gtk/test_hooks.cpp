#include "gtk/test_hooks.hpp"

#include "gtk/gtk_window.hpp"
#include "gtk/platform_inspection.hpp"
#include "gtk/sni_tray.hpp"

namespace gleam::gtk {

namespace {

// Only the GTK platform runs under the test channel: anything else is a broken build.
PlatformInspection const& inspect(ports::Platform& platform) { return dynamic_cast<PlatformInspection const&>(platform); }

}

std::optional<XEmbedIcon::Geometry> tray_geometry(ports::Platform& platform)
{
    auto const* icon = inspect(platform).xembed();
    if (!icon || !icon->geometry().valid)
        return std::nullopt;
    return icon->geometry();
}

std::optional<TrayState> tray_state(ports::Platform& platform)
{
    auto const& inspection = inspect(platform);
    auto const* sni = inspection.sni();
    if (!sni)
        return std::nullopt;
    auto const* icon = inspection.xembed();
    return TrayState { sni->settled(), sni->hosted(), sni->bus_name(), icon != nullptr, icon && icon->embedded() };
}

WebKitWebView* web_view_of(ports::Platform& platform, std::string_view label)
{
    auto* window = inspect(platform).window(label);
    return window ? window->web_view() : nullptr;
}

GtkWindow* gtk_window_of(ports::Platform& platform, std::string_view label)
{
    auto* window = inspect(platform).window(label);
    return window ? window->gtk_window() : nullptr;
}

ports::ActivationPolicy activation_policy(ports::Platform& platform) { return inspect(platform).activation_policy(); }

}
