#pragma once
// The title-bar treatment of a window, which each platform gives in its own way.
namespace gleam::ports {

class WindowExt {
public:
    virtual ~WindowExt() = default;
    // Transparent title bar with hidden title, content under it (true), or the opaque bar with
    // its title above the content (false). Main thread only.
    virtual void set_transparent_titlebar(bool transparent) = 0;
};

}
