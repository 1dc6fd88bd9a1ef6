#pragma once
// Application assembly and the lifecycle rules of a menu-bar utility: closing the window hides
// it, exit requests are refused, and the tray's quit item is the way out.
#include "api/context.hpp"
#include "ports/platform.hpp"
#include "api/registrations.hpp"

#include <functional>
#include <string>

namespace gleam::app {

inline constexpr std::string_view build_failure = "Error while building Gleamboard application";

// Gives the main window its transparent title bar. Never reports an error.
Result<void> setup_hook(api::App& app);

// Close requests hide the window and are vetoed; every other window event is ignored.
void on_window_event(api::Window& window, api::WindowEvent const& event, api::Veto& veto);

// Exit requests are vetoed; every other run event is ignored.
void on_run_event(api::App& app, api::RunEvent event, api::Veto& veto);

// Answers every command not meant for a facility or a built-in request: only `greet`.
void command_handler(api::CommandRequest request);

std::string greeting(std::string_view name);

// Registers everything, builds the application on `platform` (a failure is fatal), sets the
// accessory activation policy and runs the event loop. Returns what the loop returns.
// `started`, when given, is shown the built application before the loop runs.
int run(ports::Platform& platform, api::AppContext context, api::FacilityFactory clipboard,
    std::function<void(api::App&)> const& started = {});

}
