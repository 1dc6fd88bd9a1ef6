#pragma once
// The title-bar treatment of an AppKit window, written against the recording layer so that it is
// tested off macOS; a macOS backend hands it its windows' `NSWindow`.
#include "appkit/appkit.hpp"
#include "ports/window_ext.hpp"

namespace gleam::appkit {

class AppKitWindowExt final : public ports::WindowExt {
public:
    explicit AppKitWindowExt(appkit::NSWindow& window)
        : m_window(window)
    {
    }
    // Bit 15 of the style mask (full-size content) follows the flag, the other bits stay; then
    // the title's visibility, then the bar's transparency, in that order.
    void set_transparent_titlebar(bool transparent) override;

private:
    appkit::NSWindow& m_window;
};

}
