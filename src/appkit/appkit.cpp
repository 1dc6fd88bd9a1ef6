#include "appkit/appkit.hpp"

namespace gleam::appkit {

namespace {
template <class T>
void changed(T const& object)
{
    if (object.on_change)
        object.on_change(object);
}
}

NSWindowStyleMask styleMask(NSWindow const& window) { return window.style_mask; }

void setStyleMask(NSWindow& window, NSWindowStyleMask mask)
{
    window.style_mask = mask;
    changed(window);
}

void setTitleVisibility(NSWindow& window, NSWindowTitleVisibility visibility)
{
    window.title_visibility = visibility;
    changed(window);
}

void setTitlebarAppearsTransparent(NSWindow& window, bool transparent)
{
    window.titlebar_appears_transparent = transparent;
    changed(window);
}

NSApplication& sharedApplication()
{
    static NSApplication app;
    return app;
}

void setActivationPolicy(NSApplication& app, NSApplicationActivationPolicy policy)
{
    app.activation_policy = policy;
    changed(app);
}

void activateIgnoringOtherApps(NSApplication& app, bool flag)
{
    if (flag)
        ++app.activations;
    changed(app);
}

void setTemplate(NSImage& image, bool is_template) { image.is_template = is_template; }

}
