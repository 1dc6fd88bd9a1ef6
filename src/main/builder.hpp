#pragma once
// Collects what the application registers, then builds the host with it on a platform.
#include "main/host.hpp"
#include "shell/context.hpp"
#include "ports/platform.hpp"
#include "shell/registrations.hpp"

#include <memory>
#include <string>

namespace gleam::app {

class Builder {
public:
    explicit Builder(ports::Platform& platform)
        : m_platform(platform)
    {
    }

    Builder& setup(shell::SetupHook hook);
    Builder& plugin(std::string name, shell::FacilityFactory factory);
    Builder& system_tray(shell::TrayIcon tray);
    Builder& on_system_tray_event(shell::TrayEventHandler handler);
    Builder& on_window_event(shell::WindowEventHandler handler);
    Builder& invoke_handler(shell::CommandHandler handler);

    // Fails without reaching the platform when a configured window label is not a valid one.
    Result<std::unique_ptr<Host>> build(AppContext context);

private:
    ports::Platform& m_platform;
    shell::Registrations m_registrations;
};

}
