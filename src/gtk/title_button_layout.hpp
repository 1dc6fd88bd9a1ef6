#pragma once
// Which window buttons go where, read from the desktop's button layout (GTK's
// gtk-decoration-layout: "menu:minimize,maximize,close" puts those on the right). No GLib here,
// so the core tests can check it.
#include <string_view>
#include <vector>

namespace gleam::gtk {

// The buttons a fixed-size window draws: there is nothing to maximise.
enum class TitleButton { Minimize, Close };

struct TitleButtonLayout {
    std::vector<TitleButton> start; // left, in order
    std::vector<TitleButton> end;   // right, in order
};

// Names other than "minimize" and "close" are skipped, a repeated name counts once. A layout
// that names neither puts both on the right, so the window can always be closed.
TitleButtonLayout parse_title_button_layout(std::string_view layout);

}
