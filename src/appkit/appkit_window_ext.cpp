/*
 * Makes the title bar see-through or restores it in three separate writes, so an observer also
 * sees the states in between.
 */
#include "appkit/appkit_window_ext.hpp"

namespace gleam::appkit {

void AppKitWindowExt::set_transparent_titlebar(bool transparent)
{
    // Clearing the bit first covers both cases: 0x800F becomes 0xF, and true sets the bit again.
    auto mask = appkit::styleMask(m_window) & ~appkit::NSWindowStyleMaskFullSizeContentView;
    if (transparent)
        mask |= appkit::NSWindowStyleMaskFullSizeContentView;
    appkit::setStyleMask(m_window, mask);
    appkit::setTitleVisibility(m_window,
        transparent ? appkit::NSWindowTitleVisibility::Hidden : appkit::NSWindowTitleVisibility::Visible);
    appkit::setTitlebarAppearsTransparent(m_window, transparent);
}

}
