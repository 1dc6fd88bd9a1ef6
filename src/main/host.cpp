#include "main/host.hpp"

#include "main/web_policy.hpp"
#include "main/window_placement.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <utility>

namespace gleam::app {

namespace {

nlohmann::json position_json(ports::Position p) { return { { "x", p.x }, { "y", p.y } }; }
nlohmann::json size_json(ports::Size s) { return { { "width", s.width }, { "height", s.height } }; }

nlohmann::json monitor_json(std::optional<ports::Monitor> const& monitor)
{
    if (!monitor)
        return nullptr;
    return {
        { "name", monitor->name ? nlohmann::json(*monitor->name) : nlohmann::json(nullptr) },
        { "size", size_json(monitor->size) },
        { "position", position_json(monitor->position) },
        { "scaleFactor", monitor->scale_factor },
    };
}

bool visible(ports::WindowState const& state) { return state.shown && !state.minimized; }

}

ShortcutAction shortcut_action(ports::WindowState const& state)
{
    if (!state.shown)
        return ShortcutAction::Show;
    if (state.minimized)
        return ShortcutAction::Restore;
    return state.focused ? ShortcutAction::Hide : ShortcutAction::Focus;
}

std::optional<WindowQuery> parse_window_query(std::string_view name)
{
    static constexpr std::pair<std::string_view, WindowQuery> names[] = {
        { "isFullscreen", WindowQuery::IsFullscreen },
        { "isMaximized", WindowQuery::IsMaximized },
        { "isDecorated", WindowQuery::IsDecorated },
        { "isResizable", WindowQuery::IsResizable },
        { "isVisible", WindowQuery::IsVisible },
        { "theme", WindowQuery::Theme },
        { "primaryMonitor", WindowQuery::PrimaryMonitor },
        { "currentMonitor", WindowQuery::CurrentMonitor },
        { "availableMonitors", WindowQuery::AvailableMonitors },
        { "scaleFactor", WindowQuery::ScaleFactor },
        { "innerSize", WindowQuery::InnerSize },
        { "innerPosition", WindowQuery::InnerPosition },
        { "outerPosition", WindowQuery::OuterPosition },
        { "outerSize", WindowQuery::OuterSize },
    };
    for (auto const& [text, query] : names)
        if (text == name)
            return query;
    return std::nullopt;
}

Result<nlohmann::json> window_query(ports::PlatformWindow const& window, WindowQuery query)
{
    auto const not_shown = [] { return fail(std::string(ports::window_not_shown_text)); };
    switch (query) {
    case WindowQuery::IsFullscreen:
        return window.state().fullscreen;
    case WindowQuery::IsMaximized:
        return window.state().maximized;
    case WindowQuery::IsDecorated:
        return window.state().decorated;
    case WindowQuery::IsResizable:
        return window.state().resizable;
    case WindowQuery::IsVisible:
        return visible(window.state());
    case WindowQuery::Theme:
        return window.theme() == config::Theme::Dark ? "dark" : "light";
    case WindowQuery::PrimaryMonitor:
        return monitor_json(window.primary_monitor());
    case WindowQuery::CurrentMonitor:
        return monitor_json(window.current_monitor());
    case WindowQuery::AvailableMonitors: {
        auto list = nlohmann::json::array();
        for (auto const& monitor : window.available_monitors())
            list.push_back(monitor_json(monitor));
        return list;
    }
    case WindowQuery::ScaleFactor:
        return window.geometry().scale_factor;
    case WindowQuery::InnerSize:
        return size_json(window.geometry().inner_size);
    case WindowQuery::InnerPosition:
    case WindowQuery::OuterPosition: {
        auto const geometry = window.geometry();
        auto const& position = query == WindowQuery::InnerPosition ? geometry.inner_position : geometry.outer_position;
        if (!position)
            return not_shown();
        return position_json(*position);
    }
    case WindowQuery::OuterSize: {
        auto const geometry = window.geometry();
        if (!geometry.outer_size)
            return not_shown();
        return size_json(*geometry.outer_size);
    }
    }
    return fail("unhandled window query"); // not reached: every query is answered above
}

Result<nlohmann::json> window_query(ports::PlatformWindow const& window, std::string_view name)
{
    auto const query = parse_window_query(name);
    if (!query)
        return fail(ErrorCode::NotFound, "unknown window query " + std::string(name));
    return window_query(window, *query);
}

// A configured window as handlers see it, over its platform window.
class Host::HostWindow final : public shell::Window {
public:
    explicit HostWindow(config::WindowConfig const& config)
        : m_label(config.label)
        , m_config(config)
    {
    }

    std::string const& label() const override { return m_label; }

    Result<bool> is_visible() override { return visible(m_window->state()); }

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
    Result<nlohmann::json> query(std::string_view operation) override { return window_query(*m_window, operation); }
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
    std::chrono::milliseconds restart_delay = first_restart_delay;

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

Host::Host(ports::Platform& platform, shell::Registrations registrations, AppContext context)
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
    auto push = [this, alive = std::weak_ptr<int>(m_alive)](shell::Pushed const& pushed) {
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
    m_platform.register_scheme(std::string(app_scheme),
        [this, alive = std::weak_ptr<int>(m_alive), store = m_context.assets](std::string_view address) {
            // A long answer the page was told to fetch is handed out once, a piece at a time; no
            // other request under its folder is anything, not even a fallback to a page file.
            if (bridge::is_body_request(address)) {
                if (!alive.expired())
                    if (auto body = m_router->take_body(address)) {
                        m_heap_trim->soon();
                        return std::move(*body);
                    }
                return assets::not_found(app_origin);
            }
            static assets::AssetStore const nothing({});
            return assets::answer_request(store ? *store : nothing, address, app_origin, stderr);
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
            shell::Veto ignored;
            if (m_registrations.on_window_event)
                m_registrations.on_window_event(*raw, shell::WindowEvent { shell::WindowEvent::Kind::FileDrop, std::move(paths) }, ignored);
        };
        page.start_url = start_url(config);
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
        [this, alive = std::weak_ptr<int>(m_alive)] {
            if (!alive.expired())
                shortcut_pressed();
        },
        [told, accelerator = *accelerator](std::string reason) {
            if (std::exchange(*told, true))
                return;
            std::fprintf(stderr, "gleamboard: the shortcut %s is not available (%s); running without it\n", accelerator.c_str(),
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

shell::Window* Host::get_window(std::string_view label)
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

std::string Host::shell_version() const { return m_platform.version(); }

int Host::run(shell::RunEventHandler on_run_event)
{
    m_on_run_event = std::move(on_run_event);
    m_platform.run([this] {
        m_platform.apply_activation_policy(m_policy);
        run_event(shell::RunEvent::Ready);
    });
    run_event(shell::RunEvent::Exit);
    return 0;
}

void Host::run_event(shell::RunEvent event)
{
    shell::Veto veto;
    if (m_on_run_event)
        m_on_run_event(*this, event, veto);
    if (event == shell::RunEvent::ExitRequested && !veto.prevented())
        m_platform.quit();
}

bool Host::close_requested(HostWindow& window)
{
    shell::Veto veto;
    if (m_registrations.on_window_event)
        m_registrations.on_window_event(window, shell::WindowEvent { shell::WindowEvent::Kind::CloseRequested, {} }, veto);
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
    run_event(shell::RunEvent::ExitRequested);
}

void Host::page_process_ended(HostWindow& window)
{
    m_router->page_process_ended(window.label());
    // It did not last: the pause before the next start grows.
    window.healthy.reset();
    if (window.restart || window.closed)
        return;
    auto const delay = window.restart_delay;
    window.restart_delay = std::min(delay * 2, longest_restart_delay);
    window.restart = m_platform.start_timer(delay, [this, &window] {
        window.restart.reset();
        if (window.closed)
            return;
        window.platform().load_start_page();
        window.healthy = m_platform.start_timer(page_healthy_after, [&window] {
            window.healthy.reset();
            window.restart_delay = first_restart_delay;
        });
    });
}

void Host::tray_event(ports::TrayEvent event)
{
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
