/*
 * Gathers registrations through chained setters and spends them on one host. Calling a setter
 * again replaces the earlier value, except for plugin, which appends in call order. build checks
 * the context before it touches the registrations, then moves them into the host, so a builder can
 * produce only one complete host.
 */
#include "main/builder.hpp"

namespace gleam::app {

Builder& Builder::setup(api::SetupHook hook)
{
    m_registrations.setup = std::move(hook);
    return *this;
}

Builder& Builder::plugin(std::string name, api::FacilityFactory factory)
{
    m_registrations.facilities.emplace_back(std::move(name), std::move(factory));
    return *this;
}

Builder& Builder::system_tray(api::TrayIcon tray)
{
    m_registrations.tray = std::move(tray);
    return *this;
}

Builder& Builder::on_system_tray_event(api::TrayEventHandler handler)
{
    m_registrations.on_tray_event = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(api::WindowEventHandler handler)
{
    m_registrations.on_window_event = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(api::CommandHandler handler)
{
    m_registrations.on_command = std::move(handler);
    return *this;
}

Result<std::unique_ptr<Host>> Builder::build(api::AppContext context)
{
    if (!context.config)
        return fail("the application context has no configuration");
    for (auto const& window : context.config->windows) {
        if (!api::is_valid_window_label(window.label))
            return fail("Window label must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    // From here on the registrations are gone from the builder, even if the host then fails to
    // build.
    auto host = std::make_unique<Host>(m_platform, std::move(m_registrations), std::move(context));
    // On failure the half-built host is destroyed on return and only its error goes to the caller.
    if (auto built = host->build(); !built)
        return tl::unexpected(built.error());
    return host;
}

}
