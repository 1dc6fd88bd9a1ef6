#include "fake_platform.hpp"
#include "api/window_query.hpp"

#include <gtest/gtest.h>

using namespace gleam;
using gleam::testing::FakePlatformWindow;
using gleam::testing::Log;
using json = nlohmann::json;

TEST(WindowQuery, AnswersFromWhatThePlatformReports)
{
    Log log;
    FakePlatformWindow window("main", log, {}, {});
    window.state_now = { .shown = true, .minimized = false, .maximized = true, .fullscreen = false, .decorated = false, .resizable = true };
    window.geometry_now.scale_factor = 2;
    window.geometry_now.inner_size = { 1200, 1600 };
    window.geometry_now.inner_position = ports::Position { 20, 40 };
    window.geometry_now.outer_position = ports::Position { 18, 0 };
    window.geometry_now.outer_size = ports::Size { 1204, 1640 };
    ports::Monitor const screen { "Screen 1", { 0, 0 }, { 3840, 2160 }, 2 };
    ports::Monitor const side { std::nullopt, { 3840, 0 }, { 1920, 1080 }, 1 };
    window.monitors = { screen, side };
    window.current = screen;
    window.theme_now = config::Theme::Dark;

    json const screen_json = { { "name", "Screen 1" }, { "size", { { "width", 3840 }, { "height", 2160 } } },
        { "position", { { "x", 0 }, { "y", 0 } } }, { "scaleFactor", 2.0 } };
    json const side_json = { { "name", nullptr }, { "size", { { "width", 1920 }, { "height", 1080 } } },
        { "position", { { "x", 3840 }, { "y", 0 } } }, { "scaleFactor", 1.0 } };
    std::vector<std::pair<char const*, json>> const cases = {
        { "scaleFactor", 2.0 },
        { "innerSize", { { "width", 1200 }, { "height", 1600 } } },
        { "innerPosition", { { "x", 20 }, { "y", 40 } } },
        { "outerPosition", { { "x", 18 }, { "y", 0 } } },
        { "outerSize", { { "width", 1204 }, { "height", 1640 } } },
        { "isFullscreen", false },
        { "isMaximized", true },
        { "isDecorated", false },
        { "isResizable", true },
        { "isVisible", true },
        { "theme", "dark" },
        { "primaryMonitor", screen_json },
        { "currentMonitor", screen_json },
        { "availableMonitors", json::array({ screen_json, side_json }) },
    };
    for (auto const& [operation, expected] : cases) {
        SCOPED_TRACE(operation);
        auto got = api::window_query(window, operation);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(*got, expected);
    }

    // Not on screen: no positions, no current monitor; a minimised window is not visible.
    window.geometry_now.inner_position.reset();
    window.geometry_now.outer_position.reset();
    window.geometry_now.outer_size.reset();
    window.current.reset();
    window.monitors.clear();
    window.state_now.minimized = true;
    for (auto const* operation : { "innerPosition", "outerPosition", "outerSize" }) {
        auto got = api::window_query(window, operation);
        ASSERT_FALSE(got) << operation;
        EXPECT_EQ(got.error().message, "the window is not shown");
    }
    EXPECT_EQ(*api::window_query(window, "currentMonitor"), nullptr);
    EXPECT_EQ(*api::window_query(window, "primaryMonitor"), nullptr);
    EXPECT_EQ(*api::window_query(window, "availableMonitors"), json::array());
    EXPECT_EQ(*api::window_query(window, "isVisible"), false);
}

TEST(WindowQuery, TheNamesThePageAsksWith)
{
    using Q = api::WindowQuery;
    std::vector<std::pair<std::string_view, std::optional<Q>>> const cases = {
        { "isFullscreen", Q::IsFullscreen },
        { "isMaximized", Q::IsMaximized },
        { "isDecorated", Q::IsDecorated },
        { "isResizable", Q::IsResizable },
        { "isVisible", Q::IsVisible },
        { "theme", Q::Theme },
        { "primaryMonitor", Q::PrimaryMonitor },
        { "currentMonitor", Q::CurrentMonitor },
        { "availableMonitors", Q::AvailableMonitors },
        { "scaleFactor", Q::ScaleFactor },
        { "innerSize", Q::InnerSize },
        { "innerPosition", Q::InnerPosition },
        { "outerPosition", Q::OuterPosition },
        { "outerSize", Q::OuterSize },
        // Names match exactly: no other case, no padding, no prefix.
        { "title", std::nullopt },
        { "", std::nullopt },
        { "IsVisible", std::nullopt },
        { "innersize", std::nullopt },
        { "theme ", std::nullopt },
        { "inner", std::nullopt },
        { std::string_view("theme\0", 6), std::nullopt },
    };
    for (auto const& [name, expected] : cases) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(api::parse_window_query(name), expected);
    }
}

TEST(WindowQuery, AnUnknownNameIsNotFoundAndNamed)
{
    Log log;
    FakePlatformWindow window("main", log, {}, {});
    for (std::string_view name : { "title", "", "IsVisible" }) {
        auto got = api::window_query(window, name);
        ASSERT_FALSE(got) << name;
        EXPECT_EQ(got.error().code, ErrorCode::NotFound);
        EXPECT_EQ(got.error().message, "unknown window query " + std::string(name));
    }
}
