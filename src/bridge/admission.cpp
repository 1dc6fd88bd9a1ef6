/*
 * Decides whether a built-in request from the page may run and turns it into a typed value;
 * nothing is run here. `parse_builtin_request` reads the group, checks that it is enabled, reads
 * the operation, asks `refusal` about the pair and only then hands the arguments to
 * `parse_operation`. The operation tables serve both as the set of known names and as the list
 * printed for an unknown one. Later steps rely on the earlier checks, so their order matters.
 */
#include "bridge/admission.hpp"

#include "bridge/args.hpp"
#include "api/window_query.hpp"
#include "common/ascii.hpp"

#include <algorithm>
#include <array>

namespace gleam::bridge {

namespace {

using namespace std::string_view_literals;

// Being listed makes a name known, not offered: "show" passes when the configuration allows it,
// and `parse_operation` then makes it `Unavailable`.
constexpr std::array app_operations { "getAppVersion"sv, "getAppName"sv, "getShellVersion"sv, "show"sv, "hide"sv };

// Copied at compile time from the API's table, so a query added there becomes known here without a
// second list to keep in step.
constexpr auto window_queries = [] {
    std::array<std::string_view, api::window_queries.size()> names {};
    std::transform(api::window_queries.begin(), api::window_queries.end(), names.begin(), [](auto const& query) { return query.first; });
    return names;
}();

constexpr std::array window_commands { "create"sv, "center"sv, "requestUserAttention"sv, "setResizable"sv,
    "setTitle"sv, "maximize"sv, "unmaximize"sv, "toggleMaximize"sv, "minimize"sv, "unminimize"sv, "show"sv,
    "hide"sv, "close"sv, "setDecorations"sv, "setShadow"sv, "setAlwaysOnTop"sv, "setContentProtected"sv,
    "setSize"sv, "setMinSize"sv, "setMaxSize"sv, "setPosition"sv, "setFullscreen"sv, "setFocus"sv, "setIcon"sv,
    "setSkipTaskbar"sv, "setCursorGrab"sv, "setCursorVisible"sv, "setCursorIcon"sv, "setCursorPosition"sv,
    "setIgnoreCursorEvents"sv, "startDragging"sv, "print"sv, "pasteIntoPrevious"sv };

template <std::size_t A, std::size_t B>
constexpr std::array<std::string_view, A + B> join(std::array<std::string_view, A> const& a, std::array<std::string_view, B> const& b)
{
    std::array<std::string_view, A + B> all {};
    std::copy(a.begin(), a.end(), all.begin());
    std::copy(b.begin(), b.end(), all.begin() + A);
    return all;
}

// Queries first: the order is the one a refusal lists.
constexpr auto window_operations = join(window_queries, window_commands);

constexpr std::array shell_operations { "execute"sv, "stdinWrite"sv, "killChild"sv, "open"sv };
constexpr std::array event_operations { "listen"sv, "unlisten"sv, "emit"sv };
constexpr std::array notification_operations { "notification"sv, "requestNotificationPermission"sv,
    "isNotificationPermissionGranted"sv };
constexpr std::array clipboard_operations { "writeText"sv, "readText"sv };

bool contains(auto const& list, std::string_view item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The name an operation has in the allowlist.
std::string allowlist_name(std::string_view group, std::string_view operation)
{
    // "execute", "stdinWrite" and "killChild" share this text, while "open" goes on to the last
    // line and gives "shell > open".
    if (group == "Shell" && operation != "open")
        return "shell > execute or shell > sidecar";
    if (group == "Notification")
        return "notification > all";
    return ascii_lower(group) + " > " + std::string(operation);
}

// For "copy" in the clipboard group the text is: unknown variant `copy`, expected one of
// `writeText`, `readText`.
std::string unknown_variant(std::string_view value, std::span<std::string_view const> expected)
{
    std::string text = "unknown variant `";
    text.append(value).append("`, expected one of ");
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i)
            text += ", ";
        text.append("`").append(expected[i]).append("`");
    }
    return text;
}

// `T` and `expected` must agree: `get<T>()` throws on a value of another JSON type, and the check
// in `argument` is what rules that out.
template <class T>
Result<T> get(nlohmann::json const& args, std::string_view key, Expected expected)
{
    auto member = argument(args, key, expected);
    if (!member)
        return tl::unexpected(member.error());
    return (*member)->get<T>();
}

Result<BuiltinRequest> parse_event(std::string_view operation, nlohmann::json const& args)
{
    // All three operations need the event, so its absence is reported before any problem with the
    // other arguments.
    auto event = get<std::string>(args, "event", a_string);
    if (!event)
        return tl::unexpected(event.error());
    if (operation == "listen") {
        // Checked as an integer but kept as JSON. The double dereference goes through the result
        // and then the pointer, and copies the value out of `args`.
        auto handler = argument(args, "handler", an_i64);
        if (!handler)
            return tl::unexpected(handler.error());
        return request::Listen { std::move(*event), **handler };
    }
    if (operation == "unlisten") {
        auto id = get<std::uint64_t>(args, "eventId", a_u64);
        if (!id)
            return tl::unexpected(id.error());
        return request::Unlisten { std::move(*event), *id };
    }
    std::optional<std::string> target;
    // Absent and null both leave the target empty; any other value that is not a string is
    // refused, not ignored.
    if (auto label = args.find("windowLabel"); label != args.end() && !label->is_null()) {
        if (!label->is_string())
            return fail(ErrorCode::InvalidArgument, invalid_type(*label, a_string.name));
        target = label->get<std::string>();
    }
    std::optional<std::uint64_t> echo;
    // Only absence leaves the token unset. Unlike `windowLabel`, a null here goes through the type
    // check.
    if (args.contains("echo")) {
        auto token = get<std::uint64_t>(args, "echo", a_u64);
        if (!token)
            return tl::unexpected(token.error());
        echo = *token;
    }
    bool held = false;
    if (auto flag = args.find("held"); flag != args.end()) {
        if (!flag->is_boolean())
            return fail(ErrorCode::InvalidArgument, invalid_type(*flag, "a boolean"));
        held = flag->get<bool>();
        // With neither a payload nor a token, the emit would have nothing to give the page's own
        // listeners.
        if (held && !echo)
            return fail(ErrorCode::InvalidArgument, "a held payload needs an echo token");
    }
    auto payload = args.find("payload");
    auto clip = args.find("clip");
    // The condition groups as (absent or held), so a held emit gets a null payload even if the
    // page sent one. Payload 5 with echo 3 and `held` true gives null, 3, true; with `held` false
    // the 5 is kept beside the token.
    return request::Emit { std::move(*event), std::move(target), payload == args.end() || held ? nlohmann::json() : *payload, echo, held,
        clip == args.end() ? nlohmann::json() : *clip };
}

// An admitted operation of `group` as a typed request, with its arguments checked.
Result<BuiltinRequest> parse_operation(std::string_view group, std::string const& operation, nlohmann::json const& args)
{
    // The pair has already passed `refusal`, so an operation that ends here is known and enabled
    // but has no typed request of its own.
    auto unavailable = [&]() -> Result<BuiltinRequest> { return request::Unavailable { allowlist_name(group, operation) }; };
    if (group == "App") {
        if (operation == "getAppVersion")
            return request::AppVersion {};
        if (operation == "getAppName")
            return request::AppName {};
        if (operation == "getShellVersion")
            return request::ToolkitVersion {};
        return unavailable();
    }
    if (group == "Window") {
        if (operation == "startDragging")
            return request::StartDragging {};
        if (operation == "pasteIntoPrevious")
            return request::PasteIntoPrevious {};
        if (operation == "hide")
            return request::HideWindow {};
        // Every query goes through this one branch. A remaining command, such as "setTitle",
        // matches no query and becomes `Unavailable`.
        if (auto query = api::parse_window_query(operation))
            return request::QueryWindow { *query };
        return unavailable();
    }
    if (group == "Shell") {
        // Comes before `path` is read, so "execute" is answered as unavailable whatever its
        // arguments are.
        if (operation != "open")
            return unavailable();
        auto path = get<std::string>(args, "path", a_string);
        if (!path)
            return tl::unexpected(path.error());
        return request::Open { std::move(*path) };
    }
    if (group == "Event")
        return parse_event(operation, args);
    if (group == "Notification") {
        if (operation == "isNotificationPermissionGranted" || operation == "requestNotificationPermission")
            return request::NotificationPermission { operation == "requestNotificationPermission" };
        return unavailable();
    }
    // Only the clipboard group gets this far, since unknown groups were refused earlier. It has
    // two operations, so whatever is not "writeText" is "readText"; a new group or clipboard
    // operation needs its own branch above the final return.
    if (operation == "writeText") {
        auto text = get<std::string>(args, "text", a_string);
        if (!text)
            return tl::unexpected(text.error());
        return request::WriteText { std::move(*text) };
    }
    return request::ReadText {};
}

}

// The spans view constant arrays with static lifetime, so a caller may keep them. Group names are
// case-sensitive: "window" gets the empty span.
std::span<std::string_view const> known_operations(std::string_view group)
{
    if (group == "App")
        return app_operations;
    if (group == "Window")
        return window_operations;
    if (group == "Shell")
        return shell_operations;
    if (group == "Event")
        return event_operations;
    if (group == "Notification")
        return notification_operations;
    if (group == "Clipboard")
        return clipboard_operations;
    return {};
}

namespace {

// A group that does not exist and one that is not configured get the same text. Refusing empty
// groups here also means `unknown_variant` has names to list.
std::optional<std::string> module_refusal(config::Capabilities const& capabilities, std::string_view group)
{
    if (known_operations(group).empty() || !capabilities.allowed.contains(group))
        return "The `" + std::string(group) + "` module is not enabled. You must enable one of its APIs in the allowlist.";
    return std::nullopt;
}

}

std::optional<std::string> refusal(config::Capabilities const& capabilities, std::string_view group, std::string_view operation)
{
    if (auto refused = module_refusal(capabilities, group))
        return refused;
    // `module_refusal` has found the group in the same map, so `enabled` can be dereferenced below
    // without a check against the end.
    auto enabled = capabilities.allowed.find(group);
    auto known = known_operations(group);
    // Known comes before enabled: a misspelled name is answered with the list of real ones, and a
    // real name that is switched off with its allowlist entry, such as 'clipboard > readText'.
    if (!contains(known, operation))
        return unknown_variant(operation, known);
    if (!contains(enabled->second, operation))
        return "'" + allowlist_name(group, operation) + "' not in the allowlist (" + capabilities.allowlist_docs + ")";
    return std::nullopt;
}

Result<BuiltinRequest> parse_builtin_request(config::Capabilities const& capabilities, nlohmann::json const& args)
{
    if (!args.is_object())
        return fail(ErrorCode::InvalidArgument, invalid_type(args, "a shell request"));
    auto group = get<std::string>(args, "group", a_string);
    if (!group)
        return tl::unexpected(group.error());
    // Checked before the operation is read, so a disabled group gives `NotAllowed` even when
    // `operation` is missing.
    if (auto refused = module_refusal(capabilities, *group))
        return fail(ErrorCode::NotAllowed, std::move(*refused));

    auto operation = args.find("operation");
    if (operation == args.end())
        return fail(ErrorCode::NotFound, "missing field `operation`");
    if (!operation->is_string())
        return fail(ErrorCode::InvalidArgument, invalid_type(*operation, "variant identifier"));
    // Must stay ahead of `parse_operation`, which does not check the configuration itself.
    if (auto refused = refusal(capabilities, *group, operation->get<std::string>()))
        return fail(ErrorCode::NotAllowed, std::move(*refused));
    return parse_operation(*group, operation->get<std::string>(), args);
}

}
