#pragma once
// The web view's hardware acceleration, chosen for the screen's compositing manager.
#include <webkit2/webkit2.h>

namespace gleam::gtk {

// Without a compositing manager the X server keeps no copy of a covered window, and WebKit's
// accelerated compositing (its DMA-BUF renderer) puts the page on screen only as new frames
// arrive: a window that passes over a still page leaves a hole until the page changes. There the
// page is drawn without acceleration, which repaints every exposed part from its backing store.
// With a compositor the view keeps WebKit's own policy.
//
// Chosen once, for a view that has not loaded yet: WebKit does not leave compositing mode when
// the policy is lowered later, so following a compositor that comes and goes would bring the
// holes back.
void choose_acceleration_for_screen(WebKitWebView* view);

}
