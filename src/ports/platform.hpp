#pragma once
// What a platform backend supplies to the host, typed and narrow: windows with a webview, the
// pasteboard, the status icon, the private scheme, one-shot timers and the event loop. A backend
// only translates between these and its toolkit; every decision about them is the host's. One
// backend is built per program, through its `make_platform`.
#include "assets/asset_store.hpp"
#include "common/result.hpp"
#include "config/config.hpp"
#include "ports/pasteboard.hpp"
#include "ports/types.hpp"
#include "ports/window_ext.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::ports {

// A screen, in physical pixels.
struct Monitor {
    std::optional<std::string> name;
    Position position;
    Size size;
    double scale_factor = 1;
};

// What a request that needs the window on screen fails with while it has no surface: a move
// begun, or a position or outer size asked for.
inline constexpr std::string_view window_not_shown_text = "the window is not shown";

// Where a window is, in physical pixels. The positions and the outer size are known only while
// the window has a surface on screen.
struct WindowGeometry {
    double scale_factor = 1;
    Size inner_size;
    std::optional<Position> inner_position;
    std::optional<Position> outer_position;
    std::optional<Size> outer_size;
};

struct WindowState {
    bool shown = false; // mapped, or asked to be; a minimised window is still shown
    bool minimized = false;
    bool focused = false; // holds the keyboard focus, as the window manager sees it
    bool maximized = false;
    bool fullscreen = false;
    bool decorated = false;
    bool resizable = false;
};

// Long string arguments that a page sends beside a call's JSON text, by argument name: read as
// they are, they spare both sides escaping and parsing tens of megabytes.
using CallStrings = std::vector<std::pair<std::string, std::string>>;

// What a member of a posted object holds, as far as the message's shape cares.
enum class ValueKind { Undefined, Null, Boolean, Number, String, Array, Object, Other };

// A call posted as the object {call: JSON text, strings: {name: string, ...}}, as the page gave
// it: the backend only reads it, the router decides whether its shape holds.
struct CallObject {
    struct Member {
        ValueKind kind = ValueKind::Undefined;
        // UTF-8: the string when `kind` is String and it is well-formed UTF-16; when `kind` is
        // Object or Array, its JSON (for `call`, which may still name the call).
        std::string value;
        bool well_formed = true; // false for a string holding an unpaired UTF-16 surrogate
    };
    Member call;
    ValueKind strings_kind = ValueKind::Undefined;
    std::vector<std::pair<std::string, Member>> strings;
    bool names_well_formed = true; // false when a name in `strings` holds an unpaired UTF-16 surrogate
};

// A page the view is asked to go to, in its frame or in a window of its own.
struct NavigationRequest {
    std::string address; // empty when the view gave none
    bool new_window = false; // a link or a script asked for another window
};

// The context-menu items a backend tells apart, by what they do; every other item is Other.
enum class MenuAction { Copy, Cut, Paste, Delete, SelectAll, Other };

// A context menu the view is about to open.
struct ContextMenuRequest {
    bool on_text_field = false; // the click was on a text field or other editable content
    std::vector<MenuAction> items; // in the menu's order
};

// One native window holding a webview on the private origin.
class PlatformWindow {
public:
    // Called on the main thread.
    struct Callbacks {
        // The user or the window manager asks to close the window: true lets the close go on,
        // false keeps the window open and alive.
        std::function<bool()> on_close_requested;
        // The window is gone (a close that went on).
        std::function<void()> on_destroyed;
        // A message posted by the page, with the address of the page showing now (empty when the
        // view has none).
        std::function<void(std::string_view text, std::string_view page_address)> on_message;
        // The same for a call posted as an object with its long strings beside it.
        std::function<void(CallObject call, std::string_view page_address)> on_call_object;
        // Whether the view may go where it is asked; without an answer it goes nowhere.
        std::function<bool(NavigationRequest const&)> allow_navigation;
        // Which items of a context menu stay, one flag per item; without an answer, or with no
        // item left, no menu opens.
        std::function<std::vector<bool>(ContextMenuRequest const&)> kept_menu_items;
        // The view started loading a page: the first load or a reload.
        std::function<void()> on_load_started;
        // The process that ran the page ended (a crash, the system's out-of-memory killer): the
        // view shows nothing and runs nothing until it loads its page again.
        std::function<void()> on_page_process_ended;
        // Files dropped on the view, as local paths where they have one.
        std::function<void(std::vector<std::string> paths)> on_file_drop;
    };

    virtual ~PlatformWindow() = default;
    // Maps the window and raises it.
    virtual void show() = 0;
    virtual void hide() = 0;
    // Raises the window, shows it if hidden, gives it the input focus and activates the program.
    virtual void present() = 0;
    virtual WindowState state() const = 0;
    // Hands `message`, JSON text, to the page's `window.__gleamboardReceive`; fire and forget.
    virtual void deliver(std::string message) = 0;
    // Loads the window's start page again, in a new page process if the old one is gone.
    virtual void load_start_page() = 0;
    // Starts the system's window move with the pointer press in progress.
    virtual Result<void> begin_drag() = 0;
    virtual WindowGeometry geometry() const = 0;
    // The work area (the screen less panels and docks) of a monitor; the window's own falls back
    // to the pointer's before the window has a surface. Nothing where the platform knows none.
    virtual std::optional<Rect> work_area(WorkAreaOf) const { return std::nullopt; }
    // Where the window manager has the window and its size, and setting each.
    virtual Rect frame() const { return {}; }
    virtual void resize(int /*width*/, int /*height*/) { }
    virtual void move(int /*x*/, int /*y*/) { }
    virtual std::optional<Monitor> primary_monitor() const = 0;
    // The screen the window is on; nothing while it has no surface.
    virtual std::optional<Monitor> current_monitor() const = 0;
    virtual std::vector<Monitor> available_monitors() const = 0;
    virtual config::Theme theme() const = 0;
    // This platform's treatment of the window's title bar.
    virtual WindowExt& ext() = 0;
    // Hides the window, gives the keyboard focus back to the window that had it before this one
    // was shown and pastes the clipboard there. Where that cannot be done it only hides. `done`
    // runs once, on the main thread, when it is over.
    virtual void paste_into_previous(std::function<void()> done)
    {
        hide();
        done();
    }
};

// The page a window shows: where it starts, and the script run in it before its own.
struct WindowPage {
    std::string start_url;
    std::string page_script; // run in every page before the page's own scripts
};

// The status item as the host describes it.
struct StatusIconLook {
    std::string tray_id;
    std::string id;                   // the program's name
    std::string name;                 // what the item is called where it is listed
    std::optional<std::string> title; // text shown beside the image, where a tray shows any
    std::optional<std::string> tooltip;
    std::vector<MenuItem> menu;
    config::Bitmap image;
    bool image_is_template = false; // only the image's shape counts; the tray colours it
    bool menu_on_left_click = false; // the host's choice, for trays whose desktop opens the menu
};

// Alive as long as the icon is shown. It reports clicks; what a left click does is the host's.
class StatusIcon {
public:
    virtual ~StatusIcon() = default;
    // Opens the menu at the pointer, where the item draws its own; a desktop that draws it
    // (StatusNotifierItem) has already been told through the look.
    virtual void open_menu() = 0;
};

// A key combination bound for the whole desktop; released when this goes.
class GlobalShortcut {
public:
    virtual ~GlobalShortcut() = default;
};

using SchemeHandler = std::function<assets::Response(std::string_view address)>;

// A one-shot timer: its callback runs once, unless the timer is dropped first.
class Timer {
public:
    virtual ~Timer() = default;
};
// Starts a one-shot timer: `callback` runs on the main thread after `delay`, unless the returned
// timer is dropped before.
using StartTimer = std::function<std::unique_ptr<Timer>(std::chrono::milliseconds delay, std::function<void()> callback)>;

class Platform {
public:
    virtual ~Platform() = default;

    virtual Result<std::unique_ptr<PlatformWindow>> create_window(config::WindowConfig const& config, WindowPage const& page,
        PlatformWindow::Callbacks callbacks)
        = 0;
    virtual std::unique_ptr<StatusIcon> create_status_icon(StatusIconLook const& look, std::function<void(TrayEvent)> on_event) = 0;
    // Every request of `scheme` from any page goes to `handler`; call before creating windows.
    virtual void register_scheme(std::string const& scheme, SchemeHandler handler) = 0;

    virtual Pasteboard& pasteboard() = 0;

    // Binds `accelerator` for the whole desktop, as the backend writes it: `on_pressed`
    // runs on the main thread each time it is pressed. When it cannot be had (another program
    // holds it, the desktop refuses) `on_unavailable` runs once with the reason, possibly later.
    virtual std::unique_ptr<GlobalShortcut> bind_shortcut(config::Accelerator const& accelerator, std::function<void()> on_pressed,
        std::function<void(std::string reason)> on_unavailable)
        = 0;
    // A one-shot timer on the event loop; see `StartTimer`. Nothing ticks while no timer is alive.
    virtual std::unique_ptr<Timer> start_timer(std::chrono::milliseconds delay, std::function<void()> callback) = 0;

    // Applied to the program and to every window made so far.
    virtual void apply_activation_policy(ActivationPolicy policy) = 0;
    // Opens an address with the desktop's default handler.
    virtual Result<void> open_url(std::string const& address) = 0;
    // The toolkit and webview versions.
    virtual std::string version() const = 0;

    // Hands the thread to the event loop; `on_launched` runs once, when the loop first turns.
    // Returns when the loop has ended.
    virtual void run(std::function<void()> on_launched) = 0;
    // Ends the loop; `run` then returns.
    virtual void quit() = 0;
};

// The platform of this build, defined by the one backend the build links. Opens the display; with
// none it reports the failure and ends the process with status 1.
std::unique_ptr<Platform> make_platform();

}
