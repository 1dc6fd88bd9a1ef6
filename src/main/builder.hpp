#pragma once
// Collects what the application registers, then builds the host with it on a platform.
#include "main/host.hpp"
#include "api/context.hpp"
#include "ports/platform.hpp"
#include "api/registrations.hpp"

#include <memory>
#include <string>

namespace gleam::app {

class Builder {
public:
    explicit Builder(ports::Platform& platform)
        : m_platform(platform)
    {
    }

    Builder& setup(api::SetupHook hook);
    Builder& plugin(std::string name, api::FacilityFactory factory);
    Builder& system_tray(api::TrayIcon tray);
    Builder& on_system_tray_event(api::TrayEventHandler handler);
    Builder& on_window_event(api::WindowEventHandler handler);
    Builder& invoke_handler(api::CommandHandler handler);

    // Fails without reaching the platform when a configured window label is not a valid one.
    Result<std::unique_ptr<Host>> build(api::AppContext context);

private:
    ports::Platform& m_platform;
    api::Registrations m_registrations;
};

}
