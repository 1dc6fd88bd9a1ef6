#pragma once
// The running application, over whichever platform the program is built with. The host owns the
// registrations, the facilities, the router with its event bus, the windows by label and the
// status icon; it applies the close veto and the last-window rule, answers the private scheme,
// and starts each window's page afresh when it loads. The platform only translates.
#include "bridge/router.hpp"
#include "api/context.hpp"
#include "common/alive.hpp"
#include "common/heap_trim.hpp"
#include "ports/platform.hpp"
#include "api/registrations.hpp"

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::app {

// A page whose process ended is started again at once, so that its history is back the sooner.
// A page started again that ends before it has run for `page_healthy_after` waits a pause first,
// from `shortest_restart_delay` and doubling with each such end: a page that dies as it loads
// (memory it cannot have, a fault) then neither keeps a core busy nor has the engine start
// processes back to back.
inline constexpr std::chrono::milliseconds shortest_restart_delay { 500 };
inline constexpr std::chrono::milliseconds longest_restart_delay { 30000 };
inline constexpr std::chrono::milliseconds page_healthy_after { 60000 };

class Host final : public api::App {
public:
    Host(ports::Platform& platform, api::Registrations registrations, api::AppContext context);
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
    api::Window* get_window(std::string_view label) override;
    [[noreturn]] void exit(int status) override;
    Result<void> open_url(std::string const& address) override;
    std::string toolkit_version() const override;
    api::AppContext const& context() const override { return m_context; }

    // Applied once launching has finished.
    void set_activation_policy(ports::ActivationPolicy policy) { m_policy = policy; }
    // Hands the thread to the platform's event loop; when the loop ends, reports the Exit run
    // event and returns 0.
    int run(api::RunEventHandler on_run_event);

private:
    class HostWindow;

    void run_event(api::RunEvent event);
    bool close_requested(HostWindow& window);
    void destroyed(HostWindow& window);
    void page_process_ended(HostWindow& window);
    void tray_event(ports::TrayEvent event);
    void shortcut_pressed();
    void bind_shortcut();
    ports::StatusIconLook status_icon_look() const;

    ports::Platform& m_platform;
    api::Registrations m_registrations;
    api::AppContext m_context;
    std::unique_ptr<bridge::Router> m_router;
    std::unique_ptr<HeapTrim> m_heap_trim;
    std::unique_ptr<ports::StatusIcon> m_status_icon;
    std::unique_ptr<ports::GlobalShortcut> m_shortcut;
    std::vector<std::unique_ptr<HostWindow>> m_windows;
    ports::ActivationPolicy m_policy = ports::ActivationPolicy::Regular;
    api::RunEventHandler m_on_run_event;
    AliveToken m_alive;
};

// What the window shortcut does to the main window in the state it is in: a hidden window is
// shown and a minimised one restored, both with the keyboard focus; a window shown but behind
// another gets the focus; the window that has the focus is hidden.
enum class ShortcutAction { Show, Restore, Focus, Hide };
ShortcutAction shortcut_action(ports::WindowState const& state);

}
