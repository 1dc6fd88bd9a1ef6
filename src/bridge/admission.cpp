#include "bridge/admission.hpp"

#include "bridge/args.hpp"
#include "shell/context.hpp"

#include <algorithm>
#include <cctype>
#include <array>
#include <regex>

namespace gleam::bridge {

namespace {

using namespace std::string_view_literals;

constexpr std::array app_operations { "getAppVersion"sv, "getAppName"sv, "getShellVersion"sv, "show"sv, "hide"sv };

constexpr std::array window_queries { "scaleFactor"sv, "innerPosition"sv, "outerPosition"sv, "innerSize"sv,
    "outerSize"sv, "isFullscreen"sv, "isMaximized"sv, "isDecorated"sv, "isResizable"sv, "isVisible"sv,
    "currentMonitor"sv, "primaryMonitor"sv, "availableMonitors"sv, "theme"sv };

constexpr std::array window_operations { "scaleFactor"sv, "innerPosition"sv, "outerPosition"sv, "innerSize"sv,
    "outerSize"sv, "isFullscreen"sv, "isMaximized"sv, "isDecorated"sv, "isResizable"sv, "isVisible"sv,
    "currentMonitor"sv, "primaryMonitor"sv, "availableMonitors"sv, "theme"sv, "create"sv, "center"sv,
    "requestUserAttention"sv, "setResizable"sv, "setTitle"sv, "maximize"sv, "unmaximize"sv, "toggleMaximize"sv,
    "minimize"sv, "unminimize"sv, "show"sv, "hide"sv, "close"sv, "setDecorations"sv, "setShadow"sv,
    "setAlwaysOnTop"sv, "setContentProtected"sv, "setSize"sv, "setMinSize"sv, "setMaxSize"sv, "setPosition"sv,
    "setFullscreen"sv, "setFocus"sv, "setIcon"sv, "setSkipTaskbar"sv, "setCursorGrab"sv, "setCursorVisible"sv,
    "setCursorIcon"sv, "setCursorPosition"sv, "setIgnoreCursorEvents"sv, "startDragging"sv, "print"sv };

constexpr std::array shell_operations { "execute"sv, "stdinWrite"sv, "killChild"sv, "open"sv };
constexpr std::array event_operations { "listen"sv, "unlisten"sv, "emit"sv };
constexpr std::array notification_operations { "notification"sv, "requestNotificationPermission"sv,
    "isNotificationPermissionGranted"sv };
constexpr std::array clipboard_operations { "writeText"sv, "readText"sv };

constexpr std::string_view clipboard_empty
    = "The clipboard contents were not available in the requested format or the clipboard is empty.";

bool contains(auto const& list, std::string_view item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The name an operation has in the allowlist.
std::string allowlist_name(std::string_view group, std::string_view operation)
{
    if (group == "Shell" && operation != "open")
        return "shell > execute or shell > sidecar";
    if (group == "Notification")
        return "notification > all";
    return lower(group) + " > " + std::string(operation);
}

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

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

// A field the shell's request decoder requires to be a string.
Result<std::string> string_field(nlohmann::json const& args, std::string_view field)
{
    auto member = args.find(std::string(field));
    if (member == args.end())
        return fail(missing_field(field));
    if (!member->is_string())
        return fail(invalid_type(*member, "a string"));
    return member->get<std::string>();
}

std::string version_text(app::SemVer const& version)
{
    auto text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
    if (!version.pre.empty())
        text += "-" + version.pre;
    if (!version.build.empty())
        text += "+" + version.build;
    return text;
}

void answer(shell::Reply const& reply, Result<nlohmann::json> result)
{
    if (result)
        reply.resolve(std::move(*result));
    else
        reply.reject(result.error().message);
}

void run_app(ShellServices const& services, std::string_view operation, shell::Reply const& reply)
{
    auto const& package = services.app.context().package;
    if (operation == "getAppVersion")
        reply.resolve(version_text(package.version));
    else if (operation == "getAppName")
        reply.resolve(package.name);
    else if (operation == "getShellVersion")
        reply.resolve(services.app.shell_version());
    else
        reply.reject(allowlist_name("App", operation) + " is not available");
}

void run_window(ShellServices const& services, std::string const& sender, std::string_view operation, shell::Reply const& reply)
{
    auto* window = services.app.get_window(sender);
    if (!window) {
        reply.reject("window not found: " + sender);
        return;
    }
    if (operation == "startDragging") {
        auto started = window->start_dragging();
        if (started)
            reply.resolve(nullptr);
        else
            reply.reject(started.error().message);
        return;
    }
    if (contains(window_queries, operation)) {
        answer(reply, window->query(operation));
        return;
    }
    reply.reject(allowlist_name("Window", operation) + " is not available");
}

void run_shell(ShellServices const& services, std::string_view operation, nlohmann::json const& args, shell::Reply const& reply)
{
    if (operation != "open") {
        reply.reject(allowlist_name("Shell", operation) + " is not available");
        return;
    }
    auto path = string_field(args, "path");
    if (!path) {
        reply.reject(path.error().message);
        return;
    }
    auto const* config = services.app.context().config;
    std::string scope = config ? config->capabilities.shell_open_scope : std::string();
    // An empty scope would match every address; it opens nothing instead.
    bool allowed = !scope.empty() && std::regex_search(*path, std::regex(scope, std::regex::ECMAScript));
    if (!allowed) {
        reply.reject("Scoped command argument at position 0 was found, but failed regex validation " + scope);
        return;
    }
    auto opened = services.app.open_url(*path);
    if (opened)
        reply.resolve(nullptr);
    else
        reply.reject(opened.error().message);
}

Result<std::uint64_t> unsigned_field(nlohmann::json const& args, std::string_view field)
{
    auto member = args.find(std::string(field));
    if (member == args.end())
        return fail(missing_field(field));
    if (!member->is_number_unsigned())
        return fail(invalid_type(*member, "u64"));
    return member->get<std::uint64_t>();
}

void run_event(ShellServices const& services, std::string const& sender, std::string_view operation, nlohmann::json const& args, shell::Reply const& reply)
{
    auto event = string_field(args, "event");
    if (!event) {
        reply.reject(event.error().message);
        return;
    }
    if (operation == "listen") {
        auto handler = args.find("handler");
        if (handler == args.end()) {
            reply.reject(missing_field("handler"));
            return;
        }
        if (!handler->is_number_integer()) {
            reply.reject(invalid_type(*handler, "i64"));
            return;
        }
        reply.resolve(services.events.listen(sender, std::move(*event), *handler));
    } else if (operation == "unlisten") {
        auto id = unsigned_field(args, "eventId");
        if (!id) {
            reply.reject(id.error().message);
            return;
        }
        services.events.unlisten(sender, *event, *id);
        reply.resolve(nullptr);
    } else {
        std::optional<std::string> target;
        if (auto label = args.find("windowLabel"); label != args.end() && !label->is_null()) {
            if (!label->is_string()) {
                reply.reject(invalid_type(*label, "a string"));
                return;
            }
            target = label->get<std::string>();
        }
        auto payload = args.find("payload");
        services.events.emit(services.app, sender, *event, target, payload == args.end() ? nlohmann::json() : *payload);
        reply.resolve(nullptr);
    }
}

void run_notification(std::string_view operation, shell::Reply const& reply)
{
    // Showing notifications is refused, so permission is never granted.
    if (operation == "isNotificationPermissionGranted")
        reply.resolve(false);
    else if (operation == "requestNotificationPermission")
        reply.resolve("denied");
    else
        reply.reject(allowlist_name("Notification", operation) + " is not available");
}

void run_clipboard(ShellServices const& services, std::string_view operation, nlohmann::json const& args, shell::Reply const& reply)
{
    auto* clipboard = services.facility ? services.facility("clipboard") : nullptr;
    if (!clipboard) {
        reply.reject("command plugin:clipboard not found");
        return;
    }
    if (operation == "writeText") {
        auto text = string_field(args, "text");
        if (!text) {
            reply.reject(text.error().message);
            return;
        }
        clipboard->invoke("write_text", nlohmann::json { { "text", *text } }, reply);
        return;
    }
    // No text on the clipboard is an answer here, not a failure.
    shell::Reply inner([reply](bool ok, nlohmann::json value) {
        if (!ok && value.is_string() && value.get<std::string>() == clipboard_empty)
            reply.resolve(nullptr);
        else if (ok)
            reply.resolve(std::move(value));
        else
            reply.reject(value.is_string() ? value.get<std::string>() : to_script_json(value));
    });
    clipboard->invoke("read_text", nlohmann::json::object(), inner);
}

}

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
    auto enabled = capabilities.allowed.find(group);
    auto known = known_operations(group);
    if (!contains(known, operation))
        return unknown_variant(operation, known);
    if (!contains(enabled->second, operation))
        return "'" + allowlist_name(group, operation) + "' not in the allowlist (" + capabilities.allowlist_docs + ")";
    return std::nullopt;
}

void run_shell_operation(ShellServices const& services, std::string const& sender, nlohmann::json const& args, shell::Reply reply)
{
    if (!args.is_object()) {
        reply.reject(invalid_type(args, "a shell request"));
        return;
    }
    auto group = string_field(args, "group");
    if (!group) {
        reply.reject(group.error().message);
        return;
    }
    auto const* config = services.app.context().config;
    static config::Capabilities const none;
    auto const& capabilities = config ? config->capabilities : none;
    if (auto refused = module_refusal(capabilities, *group)) {
        reply.reject(std::move(*refused));
        return;
    }

    auto operation_field = args.find("operation");
    if (operation_field == args.end()) {
        reply.reject(missing_field("operation"));
        return;
    }
    if (!operation_field->is_string()) {
        reply.reject(invalid_type(*operation_field, "variant identifier"));
        return;
    }
    auto operation = operation_field->get<std::string>();

    if (auto refused = refusal(capabilities, *group, operation)) {
        reply.reject(std::move(*refused));
        return;
    }

    if (*group == "App")
        run_app(services, operation, reply);
    else if (*group == "Window")
        run_window(services, sender, operation, reply);
    else if (*group == "Shell")
        run_shell(services, operation, args, reply);
    else if (*group == "Event")
        run_event(services, sender, operation, args, reply);
    else if (*group == "Notification")
        run_notification(operation, reply);
    else
        run_clipboard(services, operation, args, reply);
}

}
