/*
 * Gives tests of the api layer an app with windows, a configuration and a facility that need no
 * desktop. FakeApp owns its FakeWindows by label and shares one log with them, so the order of
 * calls across windows can be checked; the log must outlive them all. RecordingFacility keeps its
 * own list of calls instead, and its scripted fields decide how each is answered. An Answer
 * supplies the reply object for a call and holds what came back.
 */
#pragma once
// Small recording fakes of the shell interfaces for core tests. Calls go to a shared log so tests
// can check their order; each operation can be scripted to fail.
#include "appkit/appkit.hpp"
#include "config/config.hpp"
#include "appkit/appkit_window_ext.hpp"
#include "api/clipboard.hpp"
#include "api/context.hpp"
#include "api/rejection.hpp"
#include "api/registrations.hpp"

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace gleam::testing {

using Log = std::vector<std::string>;

// Thrown by FakeApp::exit so a test can see the status without the process ending.
struct ExitCalled {
    int status;
};

// Scripted errors are looked at after the call is logged, and a failing operation leaves the
// visible flag as it was.
class FakeWindow final : public api::Window {
public:
    FakeWindow(std::string label, Log& log)
        : m_label(std::move(label))
        , m_log(log)
    {
    }

    std::string const& label() const override { return m_label; }

    Result<bool> is_visible() override
    {
        m_log.push_back(m_label + ".is_visible");
        if (visible_error)
            return fail(*visible_error);
        // A minimised window reports false although its visible flag stays true.
        return visible && !minimized;
    }

    Result<void> hide() override
    {
        m_log.push_back(m_label + ".hide");
        // Runs before the outcome is settled: the window still counts as visible, and the hook is
        // called even when hide_error makes the call fail.
        if (on_hide)
            on_hide();
        if (hide_error)
            return fail(*hide_error);
        visible = false;
        return {};
    }

    Result<void> set_focus() override
    {
        m_log.push_back(m_label + ".set_focus");
        if (focus_error)
            return fail(*focus_error);
        // Focus shows a hidden window; a minimised one stays minimised.
        visible = true;
        return {};
    }

    // The AppKit treatment, over the recording window below.
    ports::WindowExt& ext() override { return m_ext; }

    void deliver(std::string message) override
    {
        // Called before the message is stored, because the move below empties it. The hook
        // therefore sees the full text while messages does not contain it yet.
        if (on_delivery)
            on_delivery(m_label, message);
        messages.push_back(std::move(message));
    }

    Result<void> start_dragging() override
    {
        m_log.push_back(m_label + ".start_dragging");
        if (drag_error)
            return fail(*drag_error);
        return {};
    }

    Result<nlohmann::json> query(api::WindowQuery query) override
    {
        auto const operation = api::window_query_name(query);
        m_log.push_back(m_label + ".query " + std::string(operation));
        // Answers with the query's own name instead of a measurement, so a test can tell which
        // query reached the window.
        return nlohmann::json { { "query", operation } };
    }

    void paste_into_previous(std::function<void()> done) override
    {
        m_log.push_back(m_label + ".paste_into_previous");
        // Hides directly, so neither on_hide nor hide_error plays a part, and done runs before the
        // method returns.
        visible = false;
        done();
    }

    bool visible = true;
    bool minimized = false;
    // Each one, while set, makes its own operation fail with that text.
    std::optional<std::string> visible_error, hide_error, focus_error, drag_error;
    appkit::NSWindow ns_window;
    std::vector<std::string> messages;
    std::function<void()> on_hide;
    std::function<void(std::string const& label, std::string const& message)> on_delivery;

private:
    std::string m_label;
    Log& m_log;
    // Declared after ns_window, which its initialiser uses.
    appkit::AppKitWindowExt m_ext { ns_window };
};

// The configuration the program ships, as far as the core reads it.
inline config::Config test_config()
{
    config::Config config;
    config.identity = { "gleamboard", SemVer { 1, 0, 0, {}, {} }, "com.example.gleamboard", "you", "test" };
    config::WindowConfig main;
    main.label = "main";
    main.url = "index.html";
    main.title = "Gleamboard";
    main.width = 600;
    main.height = 800;
    main.resizable = false;
    // The list holds a copy, so later changes must go through config.windows and not through main.
    config.windows.push_back(main);
    // Command names are grouped by facility. The configuration is returned by value, so a test can
    // alter its own set without affecting others.
    config.capabilities.allowed = {
        { "App", { "getAppVersion", "getAppName", "getShellVersion" } },
        { "Window", { "scaleFactor", "innerPosition", "outerPosition", "innerSize", "outerSize", "isFullscreen",
                        "isMaximized", "isDecorated", "isResizable", "isVisible", "currentMonitor", "primaryMonitor",
                        "availableMonitors", "theme", "startDragging", "pasteIntoPrevious" } },
        { "Shell", { "open" } },
        { "Event", { "listen", "unlisten", "emit" } },
        { "Notification", { "isNotificationPermissionGranted", "requestNotificationPermission" } },
        { "Clipboard", { "writeText", "readText" } },
    };
    config.capabilities.shell_open_scope = "^https?://";
    config.capabilities.allowlist_docs = "https://docs.example/allowlist";
    return config;
}

inline api::AppContext test_context(config::Config const& config)
{
    api::AppContext context;
    // Only the address is stored, so the configuration must outlive the context. Passing a
    // temporary such as test_config() directly would leave the pointer dangling.
    context.config = &config;
    context.package.name = "gleamboard";
    context.package.version = SemVer { 1, 0, 0, {}, {} };
    return context;
}

// Not final, so a test can derive from it to change single answers.
class FakeApp : public api::App {
public:
    explicit FakeApp(Log& log, api::AppContext context = {})
        : m_log(log)
        , m_context(std::move(context))
    {
    }

    FakeWindow& add_window(std::string label)
    {
        // Reusing a label destroys the earlier window and any reference to it. References to other
        // windows stay valid, as the map holds each window through its own pointer.
        auto& slot = m_windows[label];
        slot = std::make_unique<FakeWindow>(label, m_log);
        return *slot;
    }

    void remove_window(std::string const& label) { m_windows.erase(label); }

    api::Window* get_window(std::string_view label) override
    {
        // The map compares std::string keys only, so the view has to be turned into a string
        // first. An unknown label gives null.
        auto found = m_windows.find(std::string(label));
        return found == m_windows.end() ? nullptr : found->second.get();
    }

    [[noreturn]] void exit(int status) override
    {
        m_log.push_back("exit " + std::to_string(status));
        // Leaves by exception, which keeps the [[noreturn]] promise and lets the test go on. The
        // log entry is made first, so it survives the throw.
        throw ExitCalled { status };
    }

    Result<void> open_url(std::string const& address) override
    {
        m_log.push_back("open_url " + address);
        return {};
    }

    std::string toolkit_version() const override { return "test-shell 0.1"; }
    api::AppContext const& context() const override { return m_context; }

private:
    Log& m_log;
    api::AppContext m_context;
    std::map<std::string, std::unique_ptr<FakeWindow>> m_windows;
};

// A facility that records its calls and answers as scripted: by default it resolves with null.
class RecordingFacility final : public api::Facility, public api::Clipboard {
public:
    struct Call {
        std::string command;
        nlohmann::json args;
    };

    void invoke(std::string_view command, nlohmann::json args, api::Reply reply) override
    {
        // Recorded before anything is decided, so calls that throw or stay unanswered are listed
        // too. After that throws wins over keep_replies, which wins over reject_with; resolve_with
        // is used when none of them is set.
        calls.push_back({ std::string(command), args });
        if (throws)
            throw std::runtime_error("facility exploded");
        if (keep_replies) {
            // The reply is kept unanswered for the test to complete later, in whatever order it
            // likes.
            pending.push_back(reply);
            return;
        }
        if (reject_with)
            reply.reject(*reject_with);
        else
            reply.resolve(resolve_with);
    }
    // The typed side records and answers as the calls of the same names do.
    void read_text(std::function<void(Result<SharedText>)> done) override
    {
        // Goes through invoke, so the call is recorded and the same scripted fields apply.
        invoke("read_text", nlohmann::json::object(), api::Reply([done = std::move(done)](api::Reply::Answer answer) {
            if (!answer)
                return done(tl::unexpected(answer.error()));
            // An answer that is not a string is passed on as its JSON text, so the default null
            // arrives as the four letters "null".
            done(std::make_shared<std::string const>(answer->is_string() ? answer->get<std::string>() : answer->dump()));
        }));
    }
    Result<void> write_text(std::string text) override
    {
        Result<void> out;
        // The reply writes to a local variable by reference, so it has to be answered before
        // invoke returns; keep_replies must be off for this call.
        invoke("write_text", nlohmann::json { { "text", std::move(text) } }, api::Reply([&out](api::Reply::Answer answer) {
            if (!answer)
                out = tl::unexpected(answer.error());
        }));
        return out;
    }

    // Recorded as an ordinary write_text with a copy of the text, so the calls do not show that
    // the value was shared. The pointer must not be null.
    Result<void> write_held_text(SharedText text) override { return write_text(*text); }
    Representations held_representations(SharedText const& text) const override
    {
        // Found by the text's content, not by its pointer, so equal texts share one entry. A null
        // text finds nothing.
        auto found = text ? beside.find(*text) : beside.end();
        return found == beside.end() ? nullptr : found->second;
    }
    // Recorded only: a reply kept for later would outlive the result it sets.
    Result<void> write_held_text_with(SharedText, Representations representations) override
    {
        written_with.push_back(std::move(representations));
        return {};
    }
    Result<void> write_held_png(SharedText png) override
    {
        Result<void> out;
        // Only the size is recorded, so the binary data stays out of the JSON. As with write_text,
        // the answer must come before invoke returns.
        invoke("write_held_png", nlohmann::json { { "size", png->size() } }, api::Reply([&out](api::Reply::Answer answer) {
            if (!answer)
                out = tl::unexpected(answer.error());
        }));
        return out;
    }

    std::vector<Call> calls;
    // The representations held beside a text, by the text; those each copy-back wrote beside its text.
    std::map<std::string, Representations, std::less<>> beside;
    std::vector<Representations> written_with;
    std::optional<Error> reject_with;
    nlohmann::json resolve_with;
    bool throws = false;
    bool keep_replies = false;
    // Filled only while keep_replies is on.
    std::vector<api::Reply> pending;
};

// Collects the answer of one call.
struct Answer {
    bool answered = false;
    bool ok = false;
    nlohmann::json value;

    // The reply holds the address of this object, so the Answer must stay where it is and live
    // until the call is answered.
    api::Reply reply()
    {
        return api::Reply([this](api::Reply::Answer answer) {
            answered = true;
            ok = answer.has_value();
            // As the page reads it.
            value = answer ? std::move(*answer) : nlohmann::json(api::page_text(answer.error()));
        });
    }
};

}
