#pragma once
// Building and running an application on a window shell.
#include "shell/pasteboard.hpp"
#include "shell/shell.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace gleam::shell {

using FacilityFactory = std::function<std::unique_ptr<Facility>(Pasteboard&)>;

// What `main` hands to the shell, in the order it registered it.
struct Registrations {
    SetupHook setup;
    std::vector<std::pair<std::string, FacilityFactory>> facilities;
    std::optional<TrayIcon> tray;
    TrayEventHandler on_tray_event;
    WindowEventHandler on_window_event;
    CommandHandler on_command;
};

enum class ActivationPolicy { Regular = 0, Accessory = 1, Prohibited = 2 };

class RunningApp : public App {
public:
    // Applied once launching has finished.
    virtual void set_activation_policy(ActivationPolicy policy) = 0;
    // Hands the thread to the event loop; returns only when the loop has ended.
    virtual int run(RunEventHandler on_run_event) = 0;
};

class Runtime {
public:
    virtual ~Runtime() = default;
    // Creates the event loop, the tray icon, the facilities and every configured window, then
    // runs the setup hook.
    virtual Result<std::unique_ptr<RunningApp>> build(Registrations registrations, app::AppContext context) = 0;
};

}
