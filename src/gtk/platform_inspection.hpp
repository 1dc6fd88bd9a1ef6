#pragma once
// What the GTK platform lets the test channel read of it; the program itself asks none of this.
#include "ports/types.hpp"

#include <string_view>

namespace gleam::gtk {

class WebViewWindow;
class SniTray;
class XEmbedIcon;

class PlatformInspection {
public:
    // The window labelled `label`; null when there is none.
    virtual WebViewWindow* window(std::string_view label) const = 0;
    // The tray's two faces: null while there is no tray, or no XEmbed icon up.
    virtual SniTray const* sni() const = 0;
    virtual XEmbedIcon const* xembed() const = 0;
    // The activation policy the platform last applied.
    virtual ports::ActivationPolicy activation_policy() const = 0;

protected:
    ~PlatformInspection() = default;
};

}
