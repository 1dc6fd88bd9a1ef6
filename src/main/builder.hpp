#pragma once
// Collects what the application hands to the window shell, then builds it there.
#include "shell/context.hpp"
#include "shell/runtime.hpp"

#include <memory>
#include <string>

namespace gleam::app {

class Builder {
public:
    explicit Builder(shell::Runtime& runtime)
        : m_runtime(runtime)
    {
    }

    Builder& setup(shell::SetupHook hook);
    Builder& plugin(std::string name, shell::FacilityFactory factory);
    Builder& system_tray(shell::TrayIcon tray);
    Builder& on_system_tray_event(shell::TrayEventHandler handler);
    Builder& on_window_event(shell::WindowEventHandler handler);
    Builder& invoke_handler(shell::CommandHandler handler);

    // Fails without reaching the shell when a configured window label is not one the shell
    // accepts.
    Result<std::unique_ptr<shell::RunningApp>> build(AppContext context);

private:
    shell::Runtime& m_runtime;
    shell::Registrations m_registrations;
};

}
