/*
 * Switches an AppKit window between a see-through title bar over full-height content and the
 * standard one.
 */
#include "main/window_ext.hpp"

#include "appkit/appkit.hpp"
#include "common/result.hpp"

namespace gleam::app {

void ShellWindowExt::set_transparent_titlebar(bool transparent)
{
    auto handle = m_window.native_handle();
    if (!handle)
        fatal("", handle.error().message);
    // The cast below holds only for an AppKit handle, so the kind is checked first.
    if (handle->kind != shell::HandleKind::AppKit || handle->window == nullptr)
        fatal("", "Unexpected window handle: invalid window handle");

    auto& window = *static_cast<appkit::NSWindow*>(handle->window);
    // Cleared first and set again only when transparent, so repeated calls agree and the other
    // style bits survive.
    auto mask = appkit::styleMask(window) & ~appkit::NSWindowStyleMaskFullSizeContentView;
    if (transparent)
        mask |= appkit::NSWindowStyleMaskFullSizeContentView;
    appkit::setStyleMask(window, mask);
    appkit::setTitleVisibility(window,
        transparent ? appkit::NSWindowTitleVisibility::Hidden : appkit::NSWindowTitleVisibility::Visible);
    appkit::setTitlebarAppearsTransparent(window, transparent);
}

}
