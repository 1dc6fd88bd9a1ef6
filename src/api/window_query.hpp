#pragma once
// The page's window queries: their names on the wire, in one table, and their answers as the JSON
// the page reads, built from what the platform reports.
#include "common/result.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

namespace gleam::ports {
class PlatformWindow;
struct WindowState;
}

namespace gleam::api {

enum class WindowQuery {
    ScaleFactor,
    InnerPosition,
    OuterPosition,
    InnerSize,
    OuterSize,
    IsFullscreen,
    IsMaximized,
    IsDecorated,
    IsResizable,
    IsVisible,
    CurrentMonitor,
    PrimaryMonitor,
    AvailableMonitors,
    Theme,
};

// Every query by the name the page asks it with, in the order a refusal lists them.
inline constexpr std::array<std::pair<std::string_view, WindowQuery>, 14> window_queries { {
    { "scaleFactor", WindowQuery::ScaleFactor },
    { "innerPosition", WindowQuery::InnerPosition },
    { "outerPosition", WindowQuery::OuterPosition },
    { "innerSize", WindowQuery::InnerSize },
    { "outerSize", WindowQuery::OuterSize },
    { "isFullscreen", WindowQuery::IsFullscreen },
    { "isMaximized", WindowQuery::IsMaximized },
    { "isDecorated", WindowQuery::IsDecorated },
    { "isResizable", WindowQuery::IsResizable },
    { "isVisible", WindowQuery::IsVisible },
    { "currentMonitor", WindowQuery::CurrentMonitor },
    { "primaryMonitor", WindowQuery::PrimaryMonitor },
    { "availableMonitors", WindowQuery::AvailableMonitors },
    { "theme", WindowQuery::Theme },
} };

// Names match exactly; nothing for any other name.
std::optional<WindowQuery> parse_window_query(std::string_view name);
std::string_view window_query_name(WindowQuery query);

// Whether a window counts as visible to the page: shown and not minimised.
bool is_visible(ports::WindowState const& state);

// The answer to a window query. The positions and the outer size fail while the window is not
// shown.
Result<nlohmann::json> window_query(ports::PlatformWindow const& window, WindowQuery query);
// The same by the page's name for it; an unknown name fails as not found.
Result<nlohmann::json> window_query(ports::PlatformWindow const& window, std::string_view name);

}
