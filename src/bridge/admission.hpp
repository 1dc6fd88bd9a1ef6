#pragma once
// The built-in requests (the page's "__shell" calls), admitted by group and operation against the
// configured capabilities and parsed into typed requests. Running them is builtin_runner's.
#include "common/result.hpp"
#include "config/config.hpp"
#include "api/window_query.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace gleam::bridge {

// Every operation a group knows, enabled or not; empty for a group that does not exist.
std::span<std::string_view const> known_operations(std::string_view group);

// The rejection text when `group`/`operation` may not run under `capabilities`, nothing when it
// may. Arguments are not looked at here.
std::optional<std::string> refusal(config::Capabilities const& capabilities, std::string_view group, std::string_view operation);

// The built-in requests, typed: parsed and checked once, then run by type.
namespace request {
struct AppVersion { };
struct AppName { };
struct ToolkitVersion { };
struct StartDragging { };
struct PasteIntoPrevious { };
// Hides the sender's window, as closing it does.
struct HideWindow { };
struct QueryWindow {
    api::WindowQuery query;
};
struct Open {
    std::string path;
};
struct Listen {
    std::string event;
    nlohmann::json handler;
};
struct Unlisten {
    std::string event;
    std::uint64_t id = 0;
};
struct Emit {
    std::string event;
    std::optional<std::string> target;
    nlohmann::json payload;
    // Set by a page that keeps the payload: its own listeners get this token instead.
    std::optional<std::uint64_t> echo;
    // The page sent no payload and sends it only if a listener of another window needs it.
    bool held = false;
    // With a held payload: the value the native side already holds that the payload carries.
    nlohmann::json clip;
};
struct NotificationPermission {
    bool request = false; // requestNotificationPermission; otherwise isNotificationPermissionGranted
};
struct ReadText { };
struct WriteText {
    std::string text;
};
// Admitted by the configuration, but not offered by the program.
struct Unavailable {
    std::string name; // as the allowlist names it
};
}

using BuiltinRequest = std::variant<request::AppVersion, request::AppName, request::ToolkitVersion, request::StartDragging,
    request::PasteIntoPrevious, request::HideWindow,
    request::QueryWindow, request::Open, request::Listen, request::Unlisten, request::Emit, request::NotificationPermission,
    request::ReadText, request::WriteText, request::Unavailable>;

// Admits one "__shell" call against `capabilities` and checks its arguments. The error's message
// is the rejection text for the page.
Result<BuiltinRequest> parse_builtin_request(config::Capabilities const& capabilities, nlohmann::json const& args);

}
