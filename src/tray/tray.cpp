/*
 * Builds the status item's menu and acts on its events; the two meet in `quit_item_id`, which
 * `menu` stores and `handle` compares.
 */
#include "tray/tray.hpp"

#include "common/result.hpp"

namespace gleam::tray {

api::TrayIcon menu()
{
    api::TrayIcon icon;
    icon.menu.push_back(ports::MenuItem { .id = quit_item_id, .title = "Quite", .enabled = true });
    return icon;
}

void handle(api::App& app, ports::TrayEvent event)
{
    switch (event.kind) {
    case ports::TrayEvent::Kind::MenuItemClick:
        if (event.item_id == quit_item_id)
            app.exit(0);
        return;
    case ports::TrayEvent::Kind::LeftClick: {
        auto* window = app.get_window("main");
        // Without a main window there is nothing to toggle, so the click is dropped.
        if (!window)
            return;
        auto visible = window->is_visible();
        // A failed query ends the process here, so the dereference below always has a value.
        if (!visible)
            fatal("winvis", visible.error().message);
        if (*visible) {
            if (auto hidden = window->hide(); !hidden)
                fatal("winhide", hidden.error().message);
        } else if (auto focused = window->set_focus(); !focused) {
            fatal("", focused.error().message);
        }
        return;
    }
    case ports::TrayEvent::Kind::RightClick:
    case ports::TrayEvent::Kind::DoubleClick:
        return;
    }
}

}
