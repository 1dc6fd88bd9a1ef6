#pragma once
// The application as its handlers see it: windows by label, the running program, and the events
// and requests handed to them. The host implements these; tests implement small fakes. Nothing
// here names GTK, GLib or WebKit.
#include "common/result.hpp"
#include "api/reply.hpp"
#include "api/window_query.hpp"
#include "ports/types.hpp"
#include "ports/window_ext.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::api {

struct AppContext;

class Window {
public:
    virtual ~Window() = default;
    virtual std::string const& label() const = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Result<void> hide() = 0;
    // Brings the window to the front, shows it if hidden, makes it key and activates the
    // application; a minimised window stays minimised.
    virtual Result<void> set_focus() = 0;
    // The platform's title-bar treatment of this window.
    virtual ports::WindowExt& ext() = 0;
    // Hands `message`, JSON text, to the page's receiver (`window.__gleamboardReceive`); fire and
    // forget. Every message from the native side to a page goes this way.
    virtual void deliver(std::string message) = 0;
    // Starts the system's window move with the current pointer press.
    virtual Result<void> start_dragging() = 0;
    // A window query of the page, answered from the real window as JSON.
    virtual Result<nlohmann::json> query(WindowQuery query) = 0;
    // Hides the window and pastes the clipboard into the window that had the focus before this
    // one was shown, where the platform can; `done` runs once when it is over.
    virtual void paste_into_previous(std::function<void()> done)
    {
        (void)hide();
        done();
    }
};

// A handle on the running application, given to handlers.
class App {
public:
    virtual ~App() = default;
    virtual Window* get_window(std::string_view label) = 0;
    // Ends the process with `status` at once.
    [[noreturn]] virtual void exit(int status) = 0;
    // Opens an address with the desktop's default handler.
    virtual Result<void> open_url(std::string const& address) = 0;
    // The versions of the toolkit and webview the program runs on (the page's getShellVersion).
    virtual std::string toolkit_version() const = 0;
    virtual AppContext const& context() const = 0;
};

// A veto handed along with close and exit requests.
class Veto {
public:
    void prevent() { m_prevented = true; }
    bool prevented() const { return m_prevented; }

private:
    bool m_prevented = false;
};

struct WindowEvent {
    enum class Kind { CloseRequested, FileDrop };
    Kind kind = Kind::CloseRequested;
    std::vector<std::string> paths; // FileDrop only
};

enum class RunEvent { Ready, ExitRequested, Exit };

// The status item as the application describes it; the image and its flags come from the
// configuration when the host builds it.
struct TrayIcon {
    std::optional<std::string> title;
    std::optional<std::string> tooltip;
    std::vector<ports::MenuItem> menu;
};

// A native facility reached by "plugin:NAME|command".
class Facility {
public:
    virtual ~Facility() = default;
    // `args` are the facility's to keep or take apart: a long text argument is moved, not copied.
    virtual void invoke(std::string_view command, nlohmann::json args, Reply reply) = 0;
    // A value this facility answered with and still holds: the answer of `command` (the page's
    // whole command name) for `generation`, or, without one, what the page last wrote that it
    // reads back. Lets the page name a long value instead of sending it again.
    virtual std::shared_ptr<std::string const> held_value(std::string_view /*command*/, std::optional<std::uint64_t> /*generation*/) const
    {
        return nullptr;
    }
};

// An answer a facility sends every page without being asked: the clipboard's content, read once
// when it changes, so that no page has to ask again while it stays.
struct Pushed {
    // The command whose answer it is ("plugin:clipboard|read_text").
    std::string command;
    // The clipboard owner generation it was read at.
    std::uint64_t generation = 0;
    bool ok = false;
    // Holds until a later generation; false for a failure that asking again may cure.
    bool lasting = true;
    // The page's own last write, which the page already holds: no value travels.
    bool own = false;
    std::shared_ptr<std::string const> text; // ok, and not own
    Error rejection;                          // not ok
};
using PushSink = std::function<void(Pushed const&)>;

struct CommandRequest {
    std::string command;
    nlohmann::json args;
    Reply reply;
};

using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHandler = std::function<void(Window&, WindowEvent const&, Veto&)>;
using RunEventHandler = std::function<void(App&, RunEvent, Veto&)>;
using TrayEventHandler = std::function<void(App&, ports::TrayEvent)>;
using CommandHandler = std::function<void(CommandRequest)>;

}
