#include "fake_shell.hpp"
#include "tray/tray.hpp"

#include <gtest/gtest.h>

using namespace gleam;
using gleam::testing::ExitCalled;
using gleam::testing::FakeApp;
using gleam::testing::Log;
using Kind = ports::TrayEvent::Kind;

TEST(TrayMenu, HoldsOnlyTheQuitItem)
{
    auto icon = tray::menu();
    EXPECT_FALSE(icon.title);
    EXPECT_FALSE(icon.tooltip);
    ASSERT_EQ(icon.menu.size(), 1u);
    auto const& item = icon.menu[0];
    EXPECT_EQ(item.id, "quite");
    EXPECT_EQ(item.title, "Quite");
    EXPECT_TRUE(item.enabled);
}

namespace {

struct ClickCase {
    char const* name;
    Kind kind;
    char const* item_id;
    bool has_main;
    bool visible;
    bool minimized;
    Log expected_calls;
    bool visible_after;
};

ports::TrayEvent event_of(Kind kind, std::string item_id = {})
{
    ports::TrayEvent event;
    event.kind = kind;
    event.tray_id = "main";
    event.item_id = std::move(item_id);
    return event;
}

}

TEST(TrayHandle, EventsTable)
{
    std::vector<ClickCase> const cases = {
        { "left click on a visible window hides it", Kind::LeftClick, "", true, true, false, { "main.is_visible", "main.hide" }, false },
        { "left click on a hidden window focuses it", Kind::LeftClick, "", true, false, false, { "main.is_visible", "main.set_focus" }, true },
        { "left click on a minimised window focuses it and it stays minimised", Kind::LeftClick, "", true, true, true, { "main.is_visible", "main.set_focus" }, false },
        { "left click without a main window does nothing", Kind::LeftClick, "", false, false, false, {}, false },
        { "right click does nothing", Kind::RightClick, "", true, true, false, {}, true },
        { "double click does nothing", Kind::DoubleClick, "", true, false, false, {}, false },
        { "another menu item does nothing", Kind::MenuItemClick, "quit", true, true, false, {}, true },
        { "menu item ids are case-sensitive", Kind::MenuItemClick, "Quite", true, true, false, {}, true },
        { "an empty menu item id does nothing", Kind::MenuItemClick, "", true, true, false, {}, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        FakeApp app(log);
        if (c.has_main) {
            auto& main = app.add_window("main");
            main.visible = c.visible;
            main.minimized = c.minimized;
        }
        app.add_window("other").visible = true;
        tray::handle(app, event_of(c.kind, c.item_id));
        EXPECT_EQ(log, c.expected_calls);
        if (c.has_main) {
            EXPECT_EQ(*app.get_window("main")->is_visible(), c.visible_after);
        }
        EXPECT_TRUE(*app.get_window("other")->is_visible());
    }
}

TEST(TrayHandle, LeftClickTwiceTogglesBack)
{
    Log log;
    FakeApp app(log);
    app.add_window("main");
    tray::handle(app, event_of(Kind::LeftClick));
    tray::handle(app, event_of(Kind::LeftClick));
    EXPECT_EQ(log, (Log { "main.is_visible", "main.hide", "main.is_visible", "main.set_focus" }));
}

TEST(TrayHandle, QuitItemExitsWithZeroAtOnce)
{
    Log log;
    FakeApp app(log);
    app.add_window("main");
    try {
        tray::handle(app, event_of(Kind::MenuItemClick, "quite"));
        FAIL() << "exit was not called";
    } catch (ExitCalled const& exit) {
        EXPECT_EQ(exit.status, 0);
    }
    // Nothing is done to the window first.
    EXPECT_EQ(log, (Log { "exit 0" }));
}

TEST(TrayHandleDeathTest, WindowErrorsAreFatalWithTheirTexts)
{
    struct ErrorCase {
        char const* name;
        bool visible;
        std::optional<std::string> visible_error, hide_error, focus_error;
        char const* diagnostic;
    };
    std::vector<ErrorCase> const cases = {
        { "visibility query", true, "window is gone", std::nullopt, std::nullopt, "winvis: window is gone" },
        { "hide", true, std::nullopt, "cannot hide", std::nullopt, "winhide: cannot hide" },
        { "focus", false, std::nullopt, std::nullopt, "cannot focus", "called `Result::unwrap\\(\\)` on an `Err` value: cannot focus" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        FakeApp app(log);
        auto& main = app.add_window("main");
        main.visible = c.visible;
        main.visible_error = c.visible_error;
        main.hide_error = c.hide_error;
        main.focus_error = c.focus_error;
        EXPECT_EXIT(tray::handle(app, event_of(Kind::LeftClick)), ::testing::ExitedWithCode(fatal_exit_status), c.diagnostic);
    }
}
