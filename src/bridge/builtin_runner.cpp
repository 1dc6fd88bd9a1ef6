/*
 * Carries out the built-in calls of a page and answers each through its reply.
 * `run_builtin_request` parses the arguments against the configured capabilities, then visits the
 * parsed request with a `Runner`, whose overload for that request type calls the app, the window,
 * the event bus or the clipboard. The helpers that look up a window or the clipboard reject the
 * call themselves when they find none, so an overload that gets null from them must return without
 * answering again. Pasting and reading the clipboard answer later, from a callback.
 */
#include "bridge/builtin_runner.hpp"

#include "api/clipboard.hpp"
#include "api/context.hpp"
#include "api/rejection.hpp"

#include <regex>

namespace gleam::bridge {

namespace {

using api::Refused;
using api::refused;

void answer(api::Reply const& reply, Result<nlohmann::json> result)
{
    if (result)
        reply.resolve(std::move(*result));
    else
        reply.reject(result.error());
}

void answer(api::Reply const& reply, Result<void> result)
{
    // Success without a value reaches the page as null.
    if (result)
        reply.resolve(nullptr);
    else
        reply.reject(result.error());
}

// Runs one parsed request for the page of the window labelled `sender`.
struct Runner {
    // References only: the runner lives just for the `std::visit` call, so anything that answers
    // later must copy what it needs.
    BuiltinServices const& services;
    std::string const& sender;
    api::Reply const& reply;

    void operator()(request::AppVersion) const { reply.resolve(to_string(services.app.context().package.version)); }
    void operator()(request::AppName) const { reply.resolve(services.app.context().package.name); }
    void operator()(request::ToolkitVersion) const { reply.resolve(services.app.toolkit_version()); }
    void operator()(request::Unavailable const& r) const { reply.reject(refused(Refused::Unavailable, r.name)); }

    void operator()(request::StartDragging) const
    {
        if (auto* window = sender_window())
            answer(reply, window->start_dragging());
    }
    // Answered once the paste is over, or given up: the window is hidden either way.
    void operator()(request::PasteIntoPrevious) const
    {
        // The callback takes its own copy of the reply, because the one the runner refers to ends
        // with `run_builtin_request`.
        if (auto* window = sender_window())
            window->paste_into_previous([reply = reply] { reply.resolve(nullptr); });
    }

    void operator()(request::HideWindow) const
    {
        if (auto* window = sender_window())
            answer(reply, window->hide());
    }
    void operator()(request::QueryWindow const& r) const
    {
        if (auto* window = sender_window())
            answer(reply, window->query(r.query));
    }

    void operator()(request::Open const& r) const
    {
        auto const* config = services.app.context().config;
        // Without a configuration the scope stays empty, which refuses every address.
        std::string scope = config ? config->capabilities.shell_open_scope : std::string();
        // An empty scope would match every address; it opens nothing instead.
        bool allowed = !scope.empty() && std::regex_search(r.path, std::regex(scope, std::regex::ECMAScript));
        if (!allowed)
            return reply.reject(refused(Refused::OutOfScope, scope));
        answer(reply, services.app.open_url(r.path));
    }

    void operator()(request::Listen const& r) const { reply.resolve(services.events.listen(sender, r.event, r.handler)); }
    void operator()(request::Unlisten const& r) const
    {
        // The answer is null whether or not the bus knew the id.
        services.events.unlisten(sender, r.event, r.id);
        reply.resolve(nullptr);
    }
    void operator()(request::Emit const& r) const
    {
        // The emitting page sends a held payload again, whole, when another window listens.
        auto const payload_wanted = nlohmann::json { { "payloadWanted", true } };
        // This comes before the journal is touched, so the repeated call with the whole payload is
        // the first to be recorded.
        if (r.held && services.events.reaches_others(sender, r.event, r.target))
            return reply.resolve(payload_wanted);
        std::optional<std::int64_t> date;
        // Only events that the journal has a kind for are recorded; others go straight to the bus,
        // with no date.
        if (auto kind = HistoryJournal::kind_of(r.event); kind && services.journal) {
            auto* clipboard = services.facility ? services.facility("clipboard") : nullptr;
            // Lets the journal ask for a value the clipboard side still holds, by command and, if
            // given, generation. Without a clipboard it finds nothing.
            auto const lookup = [clipboard](std::string_view command, std::optional<std::uint64_t> generation) {
                return clipboard ? clipboard->held_value(command, generation) : nullptr;
            };
            // Recorded, and handed to the listeners, while the page was started again.
            if (services.journal->repeats_capture(*kind, r.payload, r.clip, lookup))
                return reply.resolve(nullptr);
            // The cast gives null for a missing facility and for one of another type, and the
            // lookup below then yields no representations.
            auto const* held = dynamic_cast<api::Clipboard const*>(clipboard);
            auto const representations = [held](SharedText const& text) {
                return held ? held->held_representations(text) : nullptr;
            };
            // No date means that nothing was recorded. For a held value the page is asked for the
            // payload and nothing is emitted yet; an event that is not held is still emitted, just
            // without a date.
            date = services.journal->record(*kind, r.payload, r.clip, lookup, representations);
            // A held value that the native side does not hold must come across once, to be kept.
            if (!date && r.held)
                return reply.resolve(payload_wanted);
        }
        // Recording comes first because the listeners are given the date it returned.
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
        clipboard->read_text([reply = reply](Result<SharedText> text) {
            // A null text that counts as success becomes an empty string, which the page can tell
            // apart from the null for a clipboard without text.
            if (text)
                reply.resolve(*text ? **text : std::string());
            else if (text.error().code == ErrorCode::NotAvailable)
                reply.resolve(nullptr); // no text on the clipboard is an answer here, not a failure
            else
                reply.reject(std::move(text.error()));
        });
    }

    // The window the call came from, looked up anew for each request, since it may have closed
    // meanwhile. On null the call is already rejected.
    api::Window* sender_window() const
    {
        auto* window = services.app.get_window(sender);
        if (!window)
            reply.reject(refused(Refused::NoWindow, sender));
        return window;
    }
    // The clipboard facility, through its typed side.
    api::Clipboard* clipboard_facility() const
    {
        // A facility that is missing and one that is no `api::Clipboard` end alike: null, with the
        // call already rejected.
        auto* facility = dynamic_cast<api::Clipboard*>(services.facility ? services.facility("clipboard") : nullptr);
        if (!facility)
            reply.reject(refused(Refused::UnknownCommand, "plugin:clipboard"));
        return facility;
    }
};

}

void run_builtin_request(BuiltinServices const& services, std::string const& sender, nlohmann::json const& args, api::Reply reply)
{
    auto const* config = services.app.context().config;
    // Stands in when there is no configuration, so that parsing still has capabilities to check
    // against: the default ones.
    static config::Capabilities const none;
    auto parsed = parse_builtin_request(config ? config->capabilities : none, args);
    if (!parsed)
        return reply.reject(parsed.error());
    std::visit(Runner { services, sender, reply }, *parsed);
}

}
