#pragma once
// The running application, over whichever platform the program is built with. The host owns the
// registrations, the facilities, the router with its event bus, the windows by label and the
// status icon; it applies the close veto and the last-window rule, answers the private scheme,
// and starts each window's page afresh when it loads. The platform only translates.
#include "bridge/router.hpp"
#include "common/heap_trim.hpp"
#include "shell/context.hpp"
#include "ports/platform.hpp"
#include "shell/registrations.hpp"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::app {

// A page whose process ended is started again after a pause, which doubles with each end that
// comes before the page has run for `page_healthy_after`: a page that dies as it loads (memory
// it cannot have, a fault) then neither keeps a core busy nor has the engine start processes
// back to back.
inline constexpr std::chrono::milliseconds first_restart_delay { 500 };
inline constexpr std::chrono::milliseconds longest_restart_delay { 30000 };
inline constexpr std::chrono::milliseconds page_healthy_after { 60000 };

class Host final : public shell::App {
public:
    Host(ports::Platform& platform, shell::Registrations registrations, AppContext context);
    ~Host() override;
    Host(Host const&) = delete;
    Host& operator=(Host const&) = delete;

    // Builds the facilities and the router, registers the private scheme, creates the status
    // icon and every configured window, runs the setup hook, then shows the windows configured
    // visible, so the window manager first sees them as the hook left them, and binds the window
    // shortcut. A shortcut that cannot be had is said once on standard error, and the program
    // goes on without it.
    Result<void> build();

    // A window that has been closed is no longer found.
    shell::Window* get_window(std::string_view label) override;
    [[noreturn]] void exit(int status) override;
    Result<void> open_url(std::string const& address) override;
    std::string shell_version() const override;
    AppContext const& context() const override { return m_context; }

    // Applied once launching has finished.
    void set_activation_policy(ports::ActivationPolicy policy) { m_policy = policy; }
    // Hands the thread to the platform's event loop; when the loop ends, reports the Exit run
    // event and returns 0.
    int run(shell::RunEventHandler on_run_event);

private:
    class HostWindow;

    void run_event(shell::RunEvent event);
    bool close_requested(HostWindow& window);
    void destroyed(HostWindow& window);
    void page_process_ended(HostWindow& window);
    void tray_event(ports::TrayEvent event);
    void shortcut_pressed();
    void bind_shortcut();
    ports::StatusIconLook status_icon_look() const;

    ports::Platform& m_platform;
    shell::Registrations m_registrations;
    AppContext m_context;
    std::unique_ptr<bridge::Router> m_router;
    std::unique_ptr<HeapTrim> m_heap_trim;
    std::unique_ptr<ports::StatusIcon> m_status_icon;
    std::unique_ptr<ports::GlobalShortcut> m_shortcut;
    std::vector<std::unique_ptr<HostWindow>> m_windows;
    ports::ActivationPolicy m_policy = ports::ActivationPolicy::Regular;
    shell::RunEventHandler m_on_run_event;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// What the window shortcut does to the main window in the state it is in: a hidden window is
// shown and a minimised one restored, both with the keyboard focus; a window shown but behind
// another gets the focus; the window that has the focus is hidden.
enum class ShortcutAction { Show, Restore, Focus, Hide };
ShortcutAction shortcut_action(ports::WindowState const& state);

// The page's window queries, by the names the page asks them with ("scaleFactor", "innerSize",
// "theme", ...); nothing for any other name.
enum class WindowQuery {
    IsFullscreen,
    IsMaximized,
    IsDecorated,
    IsResizable,
    IsVisible,
    Theme,
    PrimaryMonitor,
    CurrentMonitor,
    AvailableMonitors,
    ScaleFactor,
    InnerSize,
    InnerPosition,
    OuterPosition,
    OuterSize,
};
std::optional<WindowQuery> parse_window_query(std::string_view name);

// The answer to a window query, as JSON built from what the platform reports. The positions and
// the outer size fail while the window is not shown.
Result<nlohmann::json> window_query(ports::PlatformWindow const& window, WindowQuery query);
// The same by the page's name for it; an unknown name fails as not found.
Result<nlohmann::json> window_query(ports::PlatformWindow const& window, std::string_view name);

}
