#pragma once
// Extensions of the shell's window that need the platform window behind it.
#include "shell/shell.hpp"

namespace gleam::app {

class WindowExt {
public:
    virtual ~WindowExt() = default;
    // Transparent title bar with hidden title, content under it (true), or the opaque bar with
    // its title above the content (false). Main thread only.
    virtual void set_transparent_titlebar(bool transparent) = 0;
};

// `WindowExt` for a shell window; holds the window by reference.
class ShellWindowExt final : public WindowExt {
public:
    explicit ShellWindowExt(shell::Window& window)
        : m_window(window)
    {
    }
    void set_transparent_titlebar(bool transparent) override;

private:
    shell::Window& m_window;
};

inline ShellWindowExt ext(shell::Window& window) { return ShellWindowExt(window); }

}
