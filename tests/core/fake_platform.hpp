/*
 * Lets a test run the host without a desktop: FakePlatform hands out the windows, status icon,
 * shortcut and timers the host asks for and notes most requests as lines in the log. What the host
 * passes in (callbacks, scheme handlers, the icon's look) stays in public fields, which the test
 * then calls or reads to act as the user, the page or the system. Answers to the host's questions
 * come from other public fields that the test sets beforehand. The log is held by reference
 * throughout, so it must outlive the platform and its windows.
 */
#pragma once
// A recording fake of the platform interfaces, for tests of the host. Calls go to a shared log;
// the callbacks the host hands over are kept so a test can play the platform's side.
#include "fake_shell.hpp"
#include "fake_timers.hpp"
#include "appkit/appkit_window_ext.hpp"
#include "ports/platform.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gleam::testing {

// Queries answer from the public fields and are not logged; operations are logged under the
// window's label, apart from deliver and ext. Only the shown flag and the frame change by
// themselves, so a test sets geometry, work areas and monitors itself.
class FakePlatformWindow final : public ports::PlatformWindow {
public:
    FakePlatformWindow(std::string label_, Log& log, ports::WindowPage page_, Callbacks callbacks_)
        : label(std::move(label_))
        , page(std::move(page_))
        , callbacks(std::move(callbacks_))
        , m_log(log)
    {
    }
    // The test cannot ask a destroyed window anything, so the news goes out through a bool the
    // test owns. That bool must outlive the window.
    ~FakePlatformWindow() override
    {
        if (gone)
            *gone = true;
    }

    void show() override
    {
        m_log.push_back(label + ".show");
        state_now.shown = true;
    }
    void hide() override
    {
        m_log.push_back(label + ".hide");
        state_now.shown = false;
    }
    // Has the same effect on the state as show; only the log entry tells the two apart.
    void present() override
    {
        m_log.push_back(label + ".present");
        state_now.shown = true;
    }
    ports::WindowState state() const override { return state_now; }
    // Messages for the page go to their own list and not to the log, so they do not disturb checks
    // on the order of calls.
    void deliver(std::string message) override { messages.push_back(std::move(message)); }
    void load_start_page() override { m_log.push_back(label + ".load_start_page"); }
    Result<void> begin_drag() override
    {
        m_log.push_back(label + ".begin_drag");
        return {};
    }
    ports::WindowGeometry geometry() const override { return geometry_now; }
    std::optional<ports::Rect> work_area(ports::WorkAreaOf of) const override
    {
        // Any value other than Window gets the area under the pointer.
        return of == ports::WorkAreaOf::Window ? area_of_window : area_under_pointer;
    }
    ports::Rect frame() const override { return frame_now; }
    void resize(int width, int height) override
    {
        m_log.push_back(label + ".resize " + std::to_string(width) + "x" + std::to_string(height));
        // Only the frame follows a resize or move; geometry_now keeps what the test put there.
        frame_now.width = width;
        frame_now.height = height;
    }
    void move(int x, int y) override
    {
        m_log.push_back(label + ".move " + std::to_string(x) + "," + std::to_string(y));
        frame_now.x = x;
        frame_now.y = y;
    }
    std::optional<ports::Monitor> primary_monitor() const override
    {
        // The first monitor in the list counts as the primary one, and an empty list means there
        // is none. The current monitor is a separate field that does not follow the list.
        return monitors.empty() ? std::nullopt : std::optional(monitors.front());
    }
    std::optional<ports::Monitor> current_monitor() const override { return current; }
    std::vector<ports::Monitor> available_monitors() const override { return monitors; }
    config::Theme theme() const override { return theme_now; }
    ports::WindowExt& ext() override { return m_ext; }
    void paste_into_previous(std::function<void()> done) override
    {
        m_log.push_back(label + ".paste_into_previous");
        // The window goes away without a ".hide" entry, and done runs before this method returns.
        // An empty done would throw std::bad_function_call.
        state_now.shown = false;
        done();
    }

    // The platform's side: what the user or the webview does.
    bool request_close() { return callbacks.on_close_requested ? callbacks.on_close_requested() : true; }
    // A message from the page showing at `page_address`.
    void post(std::string const& text, std::string_view page_address = own_page) { callbacks.on_message(text, page_address); }
    // Takes a call that is already an object and hands it to on_call_object instead of on_message.
    // Unlike request_close, neither post checks for an empty callback, so the host must have set
    // the one used.
    void post(ports::CallObject call, std::string_view page_address = own_page) { callbacks.on_call_object(std::move(call), page_address); }
    static constexpr std::string_view own_page = "gleam://localhost/";

    std::string label;
    ports::WindowPage page;
    Callbacks callbacks;
    ports::WindowState state_now;
    ports::WindowGeometry geometry_now;
    std::optional<ports::Rect> area_of_window; // none: the platform knows no work area
    std::optional<ports::Rect> area_under_pointer;
    ports::Rect frame_now;
    std::vector<ports::Monitor> monitors;
    std::optional<ports::Monitor> current;
    config::Theme theme_now = config::Theme::Light;
    std::vector<std::string> messages;
    appkit::NSWindow ns_window;
    // Optional: while null, the destructor reports nothing.
    bool* gone = nullptr;

private:
    Log& m_log;
    // Must stay below ns_window: members are built in declaration order, and this one takes
    // ns_window in its initialiser.
    appkit::AppKitWindowExt m_ext { ns_window };
};

// Answers every read "not available" at once; writes succeed.
class FakePasteboard final : public ports::Pasteboard {
public:
    void read_text(std::function<void(Result<std::string>)> done) override { done(fail(ErrorCode::NotAvailable, "not available")); }
    void read_image(std::function<void(Result<codec::RgbaImage>)> done) override { done(fail(ErrorCode::NotAvailable, "not available")); }
    Result<void> write_text(SharedText) override { return {}; }
    Result<void> write_image(codec::RgbaImage const&) override { return {}; }
    std::uint64_t change_count() const override { return count; }
    void change_owner(std::uint64_t new_count)
    {
        // Set before the listeners are told, so one that asks change_count() during the
        // notification gets the new number.
        count = new_count;
        notify_owner_change({ count, false });
    }
    std::uint64_t count = 1;
};

// Has no behaviour of its own; it gives create_status_icon an object whose ownership can pass to
// the host.
class FakeStatusIcon final : public ports::StatusIcon { };

// Tells the platform when the host lets go of its shortcut.
class FakeShortcut final : public ports::GlobalShortcut {
public:
    // The flag is held by reference and written again on destruction, so it must outlive the
    // shortcut.
    explicit FakeShortcut(bool& bound)
        : m_bound(bound)
    {
        m_bound = true;
    }
    ~FakeShortcut() override { m_bound = false; }

private:
    bool& m_bound;
};

// Windows are owned by the caller of create_window; the platform keeps plain pointers to them for
// the test's use.
class FakePlatform final : public ports::Platform {
public:
    explicit FakePlatform(Log& log)
        : m_log(log)
    {
    }

    Result<std::unique_ptr<ports::PlatformWindow>> create_window(config::WindowConfig const& config, ports::WindowPage const& page,
        ports::PlatformWindow::Callbacks callbacks) override
    {
        // Logged before the error check, so a refused window still shows up as an attempt.
        m_log.push_back("create_window " + config.label);
        if (window_error)
            return fail(*window_error);
        auto window = std::make_unique<FakePlatformWindow>(config.label, m_log, page, std::move(callbacks));
        window->state_now.decorated = config.decorations;
        window->state_now.resizable = config.resizable;
        // A second window with the same label takes over the entry. Entries stay when a window is
        // destroyed, so a pointer from here may be used only while the host keeps that window.
        windows[config.label] = window.get();
        return window;
    }

    std::unique_ptr<ports::StatusIcon> create_status_icon(ports::StatusIconLook const& look,
        std::function<void(ports::TrayEvent)> on_event) override
    {
        m_log.push_back("create_status_icon");
        status_icon = look;
        on_tray_event = std::move(on_event);
        return std::make_unique<FakeStatusIcon>();
    }

    void register_scheme(std::string const& scheme, ports::SchemeHandler handler) override
    {
        m_log.push_back("register_scheme " + scheme);
        schemes[scheme] = std::move(handler);
    }

    ports::Pasteboard& pasteboard() override { return board; }

    std::unique_ptr<ports::GlobalShortcut> bind_shortcut(std::string const& accelerator, std::function<void()> on_pressed,
        std::function<void(std::string)> on_unavailable) override
    {
        // Binding itself succeeds at once. A test plays a refusal by calling shortcut_unavailable
        // later, and reads shortcut_bound to see whether the host still holds the shortcut.
        m_log.push_back("bind_shortcut " + accelerator);
        press_shortcut = std::move(on_pressed);
        shortcut_unavailable = std::move(on_unavailable);
        return std::make_unique<FakeShortcut>(shortcut_bound);
    }
    std::unique_ptr<ports::Timer> start_timer(std::chrono::milliseconds delay, std::function<void()> callback) override
    {
        // Not logged; the callback waits until the test advances the timers' clock.
        return timers.start(delay, std::move(callback));
    }

    void apply_activation_policy(ports::ActivationPolicy policy) override
    {
        m_log.push_back("apply_activation_policy " + std::to_string(static_cast<int>(policy)));
    }
    Result<void> open_url(std::string const& address) override
    {
        m_log.push_back("open_url " + address);
        return {};
    }
    std::string version() const override { return "fake 1.0"; }

    // Plays a whole run: launching, then whatever the test scripted, then the loop ends.
    void run(std::function<void()> on_launched) override
    {
        m_log.push_back("run");
        on_launched();
        // Optional: without a script the loop ends right after launching.
        if (while_running)
            while_running();
        m_log.push_back("loop ended");
    }
    // Only leaves a log entry. The run ends when while_running returns, not when quit is called.
    void quit() override { m_log.push_back("quit"); }

    // An unknown label throws std::out_of_range, which fails the test at that point.
    FakePlatformWindow& window(std::string const& label) { return *windows.at(label); }

    // While set, each create_window fails with this text.
    std::optional<std::string> window_error;
    std::map<std::string, FakePlatformWindow*> windows;
    std::optional<ports::StatusIconLook> status_icon;
    std::function<void(ports::TrayEvent)> on_tray_event;
    std::map<std::string, ports::SchemeHandler> schemes;
    std::function<void()> while_running;
    FakePasteboard board;
    // The platform's side of the shortcut: a press, or the news that it cannot be had.
    std::function<void()> press_shortcut;
    std::function<void(std::string)> shortcut_unavailable;
    bool shortcut_bound = false;
    FakeTimers timers;

private:
    Log& m_log;
};

}
