/*
 * Answers a page's questions about its window as JSON. A query arrives by name, is looked up in
 * the `window_queries` table, and is then answered from the platform window's state, geometry,
 * theme or monitors. A value the platform cannot give yet becomes an error, whereas a missing
 * monitor is a successful null.
 */
#include "api/window_query.hpp"

#include "ports/platform.hpp"

#include <string>

namespace gleam::api {

namespace {

nlohmann::json position_json(ports::Position p) { return { { "x", p.x }, { "y", p.y } }; }
nlohmann::json size_json(ports::Size s) { return { { "width", s.width }, { "height", s.height } }; }

nlohmann::json monitor_json(std::optional<ports::Monitor> const& monitor)
{
    if (!monitor)
        return nullptr;
    // A nameless monitor keeps its "name" key with a null value. Both branches are wrapped as JSON
    // because the conditional needs one common type.
    return {
        { "name", monitor->name ? nlohmann::json(*monitor->name) : nlohmann::json(nullptr) },
        { "size", size_json(monitor->size) },
        { "position", position_json(monitor->position) },
        { "scaleFactor", monitor->scale_factor },
    };
}

}

// The match is exact and case-sensitive; a name not in the table gives no value.
std::optional<WindowQuery> parse_window_query(std::string_view name)
{
    for (auto const& [text, query] : window_queries)
        if (text == name)
            return query;
    return std::nullopt;
}

// Reverse lookup in the same table; a query without an entry gives an empty view.
std::string_view window_query_name(WindowQuery query)
{
    for (auto const& [text, known] : window_queries)
        if (known == query)
            return text;
    return {};
}

// A minimised window counts as not visible even though it is still shown.
bool is_visible(ports::WindowState const& state) { return state.shown && !state.minimized; }

Result<nlohmann::json> window_query(ports::PlatformWindow const& window, WindowQuery query)
{
    auto const not_shown = [] { return fail(std::string(ports::window_not_shown_text)); };
    switch (query) {
    case WindowQuery::IsFullscreen:
        return window.state().fullscreen;
    case WindowQuery::IsMaximized:
        return window.state().maximized;
    case WindowQuery::IsDecorated:
        return window.state().decorated;
    case WindowQuery::IsResizable:
        return window.state().resizable;
    case WindowQuery::IsVisible:
        return is_visible(window.state());
    case WindowQuery::Theme:
        // Every theme other than Dark is reported as "light".
        return window.theme() == config::Theme::Dark ? "dark" : "light";
    case WindowQuery::PrimaryMonitor:
        return monitor_json(window.primary_monitor());
    case WindowQuery::CurrentMonitor:
        return monitor_json(window.current_monitor());
    case WindowQuery::AvailableMonitors: {
        // Starts as an explicit array so that having no monitors answers [] and not null.
        auto list = nlohmann::json::array();
        for (auto const& monitor : window.available_monitors())
            list.push_back(monitor_json(monitor));
        return list;
    }
    case WindowQuery::ScaleFactor:
        return window.geometry().scale_factor;
    case WindowQuery::InnerSize:
        return size_json(window.geometry().inner_size);
    case WindowQuery::InnerPosition:
    case WindowQuery::OuterPosition: {
        // Held in a local because `position` refers to a member of it and is read after this
        // statement.
        auto const geometry = window.geometry();
        auto const& position = query == WindowQuery::InnerPosition ? geometry.inner_position : geometry.outer_position;
        if (!position)
            return not_shown();
        return position_json(*position);
    }
    case WindowQuery::OuterSize: {
        auto const geometry = window.geometry();
        // The outer size is optional, unlike the inner size above, so it has to be checked before
        // it is read.
        if (!geometry.outer_size)
            return not_shown();
        return size_json(*geometry.outer_size);
    }
    }
    return fail("unhandled window query"); // not reached: every query is answered above
}

// Entry point for a query by name: an unknown name fails with NotFound before the window is asked
// anything.
Result<nlohmann::json> window_query(ports::PlatformWindow const& window, std::string_view name)
{
    auto const query = parse_window_query(name);
    if (!query)
        return fail(ErrorCode::NotFound, "unknown window query " + std::string(name));
    return window_query(window, *query);
}

}
