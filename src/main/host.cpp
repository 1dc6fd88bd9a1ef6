#include "main/host.hpp"

#include "main/web_policy.hpp"
#include "main/window_placement.hpp"
#include "api/window_query.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <utility>

namespace gleam::app {

ShortcutAction shortcut_action(ports::WindowState const& state)
{
    if (!state.shown)
        return ShortcutAction::Show;
    if (state.minimized)
        return ShortcutAction::Restore;
    return state.focused ? ShortcutAction::Hide : ShortcutAction::Focus;
}

// A configured window as handlers see it, over its platform window.
class Host::HostWindow final : public api::Window {
public:
    explicit HostWindow(config::WindowConfig const& config)
        : m_label(config.label)
        , m_config(config)
    {
    }

    std::string const& label() const override { return m_label; }

    Result<bool> is_visible() override { return api::is_visible(m_window->state()); }

    Result<void> hide() override
    {
        m_window->hide();
        return {};
    }

    Result<void> set_focus() override
    {
        auto const state = m_window->state();
        if (state.shown && state.minimized)
            return {}; // a minimised window stays minimised
        present();
        return {};
    }

    ports::WindowExt& ext() override { return m_window->ext(); }
    void deliver(std::string message) override
    {
        bool const large = message.size() >= heap_trim_from_bytes;
        m_window->deliver(std::move(message));
        if (large && heap_trim)
            heap_trim->soon();
    }
    Result<void> start_dragging() override { return m_window->begin_drag(); }
    Result<nlohmann::json> query(api::WindowQuery query) override { return api::window_query(*m_window, query); }
    void paste_into_previous(std::function<void()> done) override { m_window->paste_into_previous(std::move(done)); }

    ports::PlatformWindow& platform() { return *m_window; }
    void attach(std::unique_ptr<ports::PlatformWindow> window) { m_window = std::move(window); }

    void show()
    {
        place();
        m_window->show();
        m_placed = true;
    }
    void present()
    {
        place();
        m_window->present();
        m_placed = true;
    }

    bool closed = false;
    HeapTrim* heap_trim = nullptr;
    // Starting its page again, after a pause that grows while the page keeps dying.
    std::unique_ptr<ports::Timer> restart;
    std::unique_ptr<ports::Timer> healthy;
    // None until the page dies before it has run for `page_healthy_after`.
    std::chrono::milliseconds restart_delay { 0 };

private:
    // The first time at its configured size, centred in the work area under the pointer (where
    // the window manager puts it); afterwards where it is. Either way within the work area.
    void place()
    {
        auto const area = m_window->work_area(m_placed ? ports::WorkAreaOf::Window : ports::WorkAreaOf::Pointer);
        if (!area)
            return;
        int const width = int(std::lround(m_config.width));
        int const height = int(std::lround(m_config.height));
        ports::Rect wanted { area->x + (area->width - width) / 2, area->y + (area->height - height) / 2, width, height };
        auto const frame = m_window->frame();
        if (m_placed) {
            wanted.x = frame.x;
            wanted.y = frame.y;
        }
        auto const fitted = fit_into(wanted, *area);
        if (fitted.width != frame.width || fitted.height != frame.height)
            m_window->resize(fitted.width, fitted.height);
        if (m_placed && (fitted.x != wanted.x || fitted.y != wanted.y))
            m_window->move(fitted.x, fitted.y);
    }

    std::string m_label;
    config::WindowConfig const& m_config;
    std::unique_ptr<ports::PlatformWindow> m_window;
    bool m_placed = false; // shown at least once, so the window manager knows where it is
};

Host::Host(ports::Platform& platform, api::Registrations registrations, api::AppContext context)
    : m_platform(platform)
    , m_registrations(std::move(registrations))
    , m_context(std::move(context))
{
}

Host::~Host()
{
    // Pending answers may outlive the host: they find no window once these are gone.
    m_shortcut.reset();
    m_windows.clear();
    m_status_icon.reset();
}

Result<void> Host::build()
{
    if (!m_context.config)
        return fail("the application context has no configuration");

    bridge::Router::Facilities facilities;
    // What a facility pushes reaches every open window's page. The pasteboard keeps the facility's
    // handlers for its own life, which may be longer than the host's.
    auto push = [this, alive = m_alive.watch()](api::Pushed const& pushed) {
        if (alive.expired() || !m_router)
            return;
        for (auto& window : m_windows)
            if (!window->closed)
                m_router->push(window->label(), pushed);
    };
    for (auto& [name, factory] : m_registrations.facilities)
        facilities.emplace(name, factory(m_platform.pasteboard(), push));
    // Bodies expire on the platform's timers, which live as long as the program.
    auto bodies = std::make_shared<bridge::BodyStore>([&platform = m_platform](std::chrono::milliseconds delay, std::function<void()> callback) {
        return platform.start_timer(delay, std::move(callback));
    });
    m_router = std::make_unique<bridge::Router>(*this, std::move(facilities), m_registrations.on_command, std::move(bodies));
    m_heap_trim = std::make_unique<HeapTrim>([&platform = m_platform](std::chrono::milliseconds delay, std::function<void()> callback) {
        return platform.start_timer(delay, std::move(callback));
    });

    // The platform may keep the handler longer than the host: past the host, only the store,
    // which lives as long as the program, answers.
    m_platform.register_scheme(std::string(api::app_scheme),
        [this, alive = m_alive.watch(), store = m_context.assets](std::string_view address) {
            // A long answer the page was told to fetch is handed out once, a piece at a time; no
            // other request under its folder is anything, not even a fallback to a page file.
            if (bridge::is_body_request(address)) {
                if (!alive.expired())
                    if (auto body = m_router->take_body(address)) {
                        m_heap_trim->soon();
                        return std::move(*body);
                    }
                return assets::not_found(api::app_origin);
            }
            static assets::AssetStore const nothing({});
            return assets::answer_request(store ? *store : nothing, address, api::app_origin, stderr);
        });

    if (m_registrations.tray)
        m_status_icon = m_platform.create_status_icon(status_icon_look(), [this](ports::TrayEvent event) { tray_event(std::move(event)); });

    ports::WindowPage page;
    page.page_script = std::string(m_context.page_script);
    for (auto const& config : m_context.config->windows) {
        auto window = std::make_unique<HostWindow>(config);
        window->heap_trim = m_heap_trim.get();
        auto* raw = window.get();
        ports::PlatformWindow::Callbacks callbacks;
        callbacks.on_close_requested = [this, raw] { return close_requested(*raw); };
        callbacks.on_destroyed = [this, raw] { destroyed(*raw); };
        callbacks.on_message = [this, raw](std::string_view text, std::string_view page_address) {
            m_router->handle_message(raw->label(), text, trusted_message(page_address));
        };
        callbacks.on_call_object = [this, raw](ports::CallObject call, std::string_view page_address) {
            m_router->handle_call_object(raw->label(), std::move(call), trusted_message(page_address));
        };
        callbacks.allow_navigation = allow_navigation;
        callbacks.kept_menu_items = kept_menu_items;
        callbacks.on_load_started = [this, raw] { m_router->page_load_started(raw->label()); };
        // The history lives on in the router's journal; a new page process gets it back.
        callbacks.on_page_process_ended = [this, raw] { page_process_ended(*raw); };
        callbacks.on_file_drop = [this, raw](std::vector<std::string> paths) {
            api::Veto ignored;
            if (m_registrations.on_window_event)
                m_registrations.on_window_event(*raw, api::WindowEvent { api::WindowEvent::Kind::FileDrop, std::move(paths) }, ignored);
        };
        page.start_url = api::start_url(config);
        auto made = m_platform.create_window(config, page, std::move(callbacks));
        if (!made)
            return tl::unexpected(made.error());
        window->attach(std::move(*made));
        m_windows.push_back(std::move(window));
    }

    if (m_registrations.setup) {
        if (auto result = m_registrations.setup(*this); !result)
            return result;
    }
    for (std::size_t i = 0; i < m_windows.size(); ++i)
        if (m_context.config->windows[i].visible)
            m_windows[i]->show();
    bind_shortcut();
    return {};
}

void Host::bind_shortcut()
{
    auto const& accelerator = m_context.config->shortcuts.toggle_window;
    if (!accelerator)
        return;
    auto told = std::make_shared<bool>(false);
    m_shortcut = m_platform.bind_shortcut(*accelerator,
        [this, alive = m_alive.watch()] {
            if (!alive.expired())
                shortcut_pressed();
        },
        [told, text = config::to_text(*accelerator)](std::string reason) {
            if (std::exchange(*told, true))
                return;
            std::fprintf(stderr, "gleamboard: the shortcut %s is not available (%s); running without it\n", text.c_str(),
                reason.c_str());
            std::fflush(stderr);
        });
}

// The shortcut acts on the first configured window, the main one.
void Host::shortcut_pressed()
{
    for (auto& window : m_windows) {
        if (window->closed)
            continue;
        if (shortcut_action(window->platform().state()) == ShortcutAction::Hide)
            window->platform().hide();
        else
            window->present(); // also brings a minimised window back
        return;
    }
}

api::Window* Host::get_window(std::string_view label)
{
    for (auto& window : m_windows)
        if (!window->closed && window->label() == label)
            return window.get();
    return nullptr;
}

void Host::exit(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

Result<void> Host::open_url(std::string const& address) { return m_platform.open_url(address); }

std::string Host::toolkit_version() const { return m_platform.version(); }

int Host::run(api::RunEventHandler on_run_event)
{
    m_on_run_event = std::move(on_run_event);
    m_platform.run([this] {
        m_platform.apply_activation_policy(m_policy);
        run_event(api::RunEvent::Ready);
    });
    run_event(api::RunEvent::Exit);
    return 0;
}

void Host::run_event(api::RunEvent event)
{
    api::Veto veto;
    if (m_on_run_event)
        m_on_run_event(*this, event, veto);
    if (event == api::RunEvent::ExitRequested && !veto.prevented())
        m_platform.quit();
}

bool Host::close_requested(HostWindow& window)
{
    api::Veto veto;
    if (m_registrations.on_window_event)
        m_registrations.on_window_event(window, api::WindowEvent { api::WindowEvent::Kind::CloseRequested, {} }, veto);
    return !veto.prevented();
}

void Host::destroyed(HostWindow& window)
{
    if (window.closed)
        return;
    window.closed = true;
    window.restart.reset();
    window.healthy.reset();
    // Its page is gone: nothing of it may be answered or delivered to any more.
    m_router->window_closed(window.label());
    // With the last window gone the program would have nothing to show: it asks to exit, and
    // the run callback decides.
    for (auto const& other : m_windows)
        if (!other->closed)
            return;
    run_event(api::RunEvent::ExitRequested);
}

void Host::page_process_ended(HostWindow& window)
{
    m_router->page_process_ended(window.label());
    // It did not last: the pause before the next start grows.
    window.healthy.reset();
    if (window.restart || window.closed)
        return;
    auto const delay = window.restart_delay;
    window.restart_delay = delay.count() == 0 ? shortest_restart_delay : std::min(delay * 2, longest_restart_delay);
    window.restart = m_platform.start_timer(delay, [this, &window] {
        window.restart.reset();
        if (window.closed)
            return;
        window.platform().load_start_page();
        window.healthy = m_platform.start_timer(page_healthy_after, [&window] {
            window.healthy.reset();
            window.restart_delay = std::chrono::milliseconds(0);
        });
    });
}

void Host::tray_event(ports::TrayEvent event)
{
    // Whichever tray reported it, a left click opens the menu where the configuration says so;
    // the handler has the click either way.
    if (event.kind == ports::TrayEvent::Kind::LeftClick && m_context.config->tray.menu_on_left_click && m_status_icon)
        m_status_icon->open_menu();
    if (m_registrations.on_tray_event)
        m_registrations.on_tray_event(*this, std::move(event));
}

ports::StatusIconLook Host::status_icon_look() const
{
    auto const& tray = *m_registrations.tray;
    auto const& config = *m_context.config;
    ports::StatusIconLook look;
    look.tray_id = "main";
    look.id = config.identity.product_name;
    look.name = config.windows.empty() ? config.identity.product_name : config.windows.front().title;
    look.title = tray.title ? tray.title : config.tray.title;
    look.tooltip = tray.tooltip;
    look.menu = tray.menu;
    look.image = m_context.tray_icon;
    look.image_is_template = config.tray.icon_as_template;
    look.menu_on_left_click = config.tray.menu_on_left_click;
    return look;
}

}
