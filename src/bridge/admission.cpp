#include "bridge/admission.hpp"

#include "bridge/args.hpp"
#include "shell/clipboard.hpp"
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

std::string version_text(app::SemVer const& version)
{
    auto text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.patch);
    if (!version.pre.empty())
        text += "-" + version.pre;
    if (!version.build.empty())
        text += "+" + version.build;
    return text;
}

template <class T>
Result<T> get(nlohmann::json const& args, std::string_view key, Expected expected)
{
    auto member = argument(args, key, expected);
    if (!member)
        return tl::unexpected(member.error());
    return (*member)->get<T>();
}

Result<ShellRequest> parse_event(std::string_view operation, nlohmann::json const& args)
{
    auto event = get<std::string>(args, "event", a_string);
    if (!event)
        return tl::unexpected(event.error());
    if (operation == "listen") {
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
    if (auto label = args.find("windowLabel"); label != args.end() && !label->is_null()) {
        if (!label->is_string())
            return fail(ErrorCode::InvalidArgument, invalid_type(*label, a_string.name));
        target = label->get<std::string>();
    }
    std::optional<std::uint64_t> echo;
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
        if (held && !echo)
            return fail(ErrorCode::InvalidArgument, "a held payload needs an echo token");
    }
    auto payload = args.find("payload");
    auto clip = args.find("clip");
    return request::Emit { std::move(*event), std::move(target), payload == args.end() || held ? nlohmann::json() : *payload, echo, held,
        clip == args.end() ? nlohmann::json() : *clip };
}

// An admitted operation of `group` as a typed request, with its arguments checked.
Result<ShellRequest> parse_operation(std::string_view group, std::string const& operation, nlohmann::json const& args)
{
    auto unavailable = [&]() -> Result<ShellRequest> { return request::Unavailable { allowlist_name(group, operation) }; };
    if (group == "App") {
        if (operation == "getAppVersion")
            return request::AppVersion {};
        if (operation == "getAppName")
            return request::AppName {};
        if (operation == "getShellVersion")
            return request::ShellVersion {};
        return unavailable();
    }
    if (group == "Window") {
        if (operation == "startDragging")
            return request::StartDragging {};
        if (operation == "pasteIntoPrevious")
            return request::PasteIntoPrevious {};
        if (operation == "hide")
            return request::HideWindow {};
        if (contains(window_queries, operation))
            return request::WindowQuery { operation };
        return unavailable();
    }
    if (group == "Shell") {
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
    if (operation == "writeText") {
        auto text = get<std::string>(args, "text", a_string);
        if (!text)
            return tl::unexpected(text.error());
        return request::WriteText { std::move(*text) };
    }
    return request::ReadText {};
}

void answer(shell::Reply const& reply, Result<nlohmann::json> result)
{
    if (result)
        reply.resolve(std::move(*result));
    else
        reply.reject(result.error());
}

void answer(shell::Reply const& reply, Result<void> result)
{
    if (result)
        reply.resolve(nullptr);
    else
        reply.reject(result.error());
}

// Runs one parsed request for the page of the window labelled `sender`.
struct Runner {
    ShellServices const& services;
    std::string const& sender;
    shell::Reply const& reply;

    void operator()(request::AppVersion) const { reply.resolve(version_text(services.app.context().package.version)); }
    void operator()(request::AppName) const { reply.resolve(services.app.context().package.name); }
    void operator()(request::ShellVersion) const { reply.resolve(services.app.shell_version()); }
    void operator()(request::Unavailable const& r) const { reply.reject(Error { r.name + " is not available" }); }

    void operator()(request::StartDragging) const
    {
        if (auto* window = sender_window())
            answer(reply, window->start_dragging());
    }
    // Answered once the paste is over, or given up: the window is hidden either way.
    void operator()(request::PasteIntoPrevious) const
    {
        if (auto* window = sender_window())
            window->paste_into_previous([reply = reply] { reply.resolve(nullptr); });
    }

    void operator()(request::HideWindow) const
    {
        if (auto* window = sender_window())
            answer(reply, window->hide());
    }
    void operator()(request::WindowQuery const& r) const
    {
        if (auto* window = sender_window())
            answer(reply, window->query(r.operation));
    }

    void operator()(request::Open const& r) const
    {
        auto const* config = services.app.context().config;
        std::string scope = config ? config->capabilities.shell_open_scope : std::string();
        // An empty scope would match every address; it opens nothing instead.
        bool allowed = !scope.empty() && std::regex_search(r.path, std::regex(scope, std::regex::ECMAScript));
        if (!allowed)
            return reply.reject(Error { "Scoped command argument at position 0 was found, but failed regex validation " + scope });
        answer(reply, services.app.open_url(r.path));
    }

    void operator()(request::Listen const& r) const { reply.resolve(services.events.listen(sender, r.event, r.handler)); }
    void operator()(request::Unlisten const& r) const
    {
        services.events.unlisten(sender, r.event, r.id);
        reply.resolve(nullptr);
    }
    void operator()(request::Emit const& r) const
    {
        // The emitting page sends a held payload again, whole, when another window listens.
        auto const payload_wanted = nlohmann::json { { "payloadWanted", true } };
        if (r.held && services.events.reaches_others(sender, r.event, r.target))
            return reply.resolve(payload_wanted);
        std::optional<std::int64_t> date;
        if (auto kind = HistoryJournal::kind_of(r.event); kind && services.journal) {
            auto* clipboard = services.facility ? services.facility("clipboard") : nullptr;
            auto const lookup = [clipboard](std::string_view command, std::optional<std::uint64_t> generation) {
                return clipboard ? clipboard->held_value(command, generation) : nullptr;
            };
            // Recorded, and handed to the listeners, while the page was started again.
            if (services.journal->repeats_capture(*kind, r.payload, r.clip, lookup))
                return reply.resolve(nullptr);
            auto const* held = dynamic_cast<shell::Clipboard const*>(clipboard);
            auto const representations = [held](std::shared_ptr<std::string const> const& text) {
                return held ? held->held_representations(text) : nullptr;
            };
            date = services.journal->record(*kind, r.payload, r.clip, lookup, representations);
            // A held value that the native side does not hold must come across once, to be kept.
            if (!date && r.held)
                return reply.resolve(payload_wanted);
        }
        services.events.emit(services.app, sender, r.event, r.target, r.payload, r.echo, date);
        reply.resolve(nullptr);
    }

    // Showing notifications is refused, so permission is never granted.
    void operator()(request::NotificationPermission const& r) const
    {
        if (r.request)
            reply.resolve("denied");
        else
            reply.resolve(false);
    }

    void operator()(request::WriteText const& r) const
    {
        if (auto* clipboard = clipboard_facility())
            answer(reply, clipboard->write_text(r.text));
    }
    void operator()(request::ReadText) const
    {
        auto* clipboard = clipboard_facility();
        if (!clipboard)
            return;
        clipboard->read_text([reply = reply](Result<shell::Clipboard::Text> text) {
            if (text)
                reply.resolve(*text ? **text : std::string());
            else if (text.error().code == ErrorCode::NotAvailable)
                reply.resolve(nullptr); // no text on the clipboard is an answer here, not a failure
            else
                reply.reject(std::move(text.error()));
        });
    }

    shell::Window* sender_window() const
    {
        auto* window = services.app.get_window(sender);
        if (!window)
            reply.reject(Error { "window not found: " + sender });
        return window;
    }
    // The clipboard facility, through its typed side.
    shell::Clipboard* clipboard_facility() const
    {
        auto* facility = dynamic_cast<shell::Clipboard*>(services.facility ? services.facility("clipboard") : nullptr);
        if (!facility)
            reply.reject(Error { "command plugin:clipboard not found" });
        return facility;
    }
};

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

Result<ShellRequest> parse_shell_request(config::Capabilities const& capabilities, nlohmann::json const& args)
{
    if (!args.is_object())
        return fail(ErrorCode::InvalidArgument, invalid_type(args, "a shell request"));
    auto group = get<std::string>(args, "group", a_string);
    if (!group)
        return tl::unexpected(group.error());
    if (auto refused = module_refusal(capabilities, *group))
        return fail(ErrorCode::NotAllowed, std::move(*refused));

    auto operation = args.find("operation");
    if (operation == args.end())
        return fail(ErrorCode::NotFound, "missing field `operation`");
    if (!operation->is_string())
        return fail(ErrorCode::InvalidArgument, invalid_type(*operation, "variant identifier"));
    if (auto refused = refusal(capabilities, *group, operation->get<std::string>()))
        return fail(ErrorCode::NotAllowed, std::move(*refused));
    return parse_operation(*group, operation->get<std::string>(), args);
}

void run_shell_operation(ShellServices const& services, std::string const& sender, nlohmann::json const& args, shell::Reply reply)
{
    auto const* config = services.app.context().config;
    static config::Capabilities const none;
    auto parsed = parse_shell_request(config ? config->capabilities : none, args);
    if (!parsed)
        return reply.reject(parsed.error());
    std::visit(Runner { services, sender, reply }, *parsed);
}

}
