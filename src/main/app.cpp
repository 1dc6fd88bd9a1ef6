/*
 * Wires the application together and starts it. run gives a Builder the functions defined here and
 * the tray's own, and gets back a built host or an error. The host calls the setup hook while it
 * is being built and the others as events and commands come in. The event hooks answer through the
 * Veto they are given: leaving it alone lets the default happen.
 */
#include "main/app.hpp"

#include "bridge/args.hpp"
#include "main/builder.hpp"
#include "api/rejection.hpp"
#include "ports/window_ext.hpp"
#include "tray/tray.hpp"

namespace gleam::app {

Result<void> setup_hook(api::App& app)
{
    // The host calls this after creating its windows and before showing any, so the bar is settled
    // before the first display.
    auto* window = app.get_window("main");
    if (!window)
        fatal("");
    window->ext().set_transparent_titlebar(true);
    return {};
}

void on_window_event(api::Window& window, api::WindowEvent const& event, api::Veto& veto)
{
    if (event.kind != api::WindowEvent::Kind::CloseRequested)
        return;
    if (auto hidden = window.hide(); !hidden)
        fatal("", hidden.error().message);
    veto.prevent();
}

void on_run_event(api::App&, api::RunEvent event, api::Veto& veto)
{
    if (event == api::RunEvent::ExitRequested)
        veto.prevent();
}

std::string greeting(std::string_view name)
{
    std::string text = "Hello, ";
    text.append(name).append("! You've been greeted from the native side!");
    return text;
}

void command_handler(api::CommandRequest request)
{
    if (request.command != "greet") {
        request.reply.reject(api::refused(api::Refused::UnknownCommand, request.command));
        return;
    }
    auto name = bridge::required_string(request.args, "name", "greet");
    if (!name) {
        request.reply.reject(name.error());
        return;
    }
    request.reply.resolve(greeting(*name));
}

int run(ports::Platform& platform, api::AppContext context, api::FacilityFactory clipboard,
    std::function<void(api::App&)> const& started)
{
    auto built = Builder(platform)
                     .setup(setup_hook)
                     .plugin("clipboard", std::move(clipboard))
                     .system_tray(tray::menu())
                     .on_system_tray_event(tray::handle)
                     .on_window_event(on_window_event)
                     .invoke_handler(command_handler)
                     .build(std::move(context));
    if (!built)
        fatal(build_failure, built.error().message);
    // The host belongs to built, which has to stay in scope until the loop returns.
    auto& app = **built;
    if (started)
        started(app);
    // Has to come before run, which applies the policy once the loop starts.
    app.set_activation_policy(ports::ActivationPolicy::Accessory);
    return app.run(on_run_event);
}

}
