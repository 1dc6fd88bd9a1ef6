#include "bridge_test_support.hpp"
#include "fake_platform.hpp"
#include "fake_shell.hpp"
#include "codec/base64.hpp"
#include "main/app.hpp"
#include "main/host.hpp"
#include "api/rejection.hpp"

#include <brotli/encode.h>

#include <gtest/gtest.h>

using namespace gleam;
using gleam::testing::FakePlatform;
using gleam::testing::FakePlatformWindow;
using gleam::testing::Log;
using gleam::testing::RecordingFacility;
using json = nlohmann::json;

namespace {

// A host over the fake platform, with two windows and a clipboard facility that keeps its calls.
struct HostFixture {
    explicit HostFixture(api::Registrations registrations = {}, std::vector<std::string> labels = { "main", "second" },
        assets::AssetStore const* store = nullptr)
        : platform(log)
    {
        config = gleam::testing::test_config();
        auto const model = config.windows.front();
        config.windows.clear();
        for (auto const& label : labels) {
            auto window = model;
            window.label = label;
            window.url = label == "main" ? "index.html" : label + ".html";
            config.windows.push_back(window);
        }
        auto context = gleam::testing::test_context(config);
        context.page_script = "/* page script */";
        context.assets = store;
        registrations.facilities.emplace_back("clipboard", [this](ports::Pasteboard&, api::PushSink sink) {
            push = std::move(sink);
            auto facility = std::make_unique<RecordingFacility>();
            clipboard = facility.get();
            clipboard->keep_replies = true;
            return facility;
        });
        host = std::make_unique<app::Host>(platform, std::move(registrations), std::move(context));
        auto built = host->build();
        EXPECT_TRUE(built) << (built ? "" : built.error().message);
    }

    FakePlatformWindow& window(std::string const& label) { return platform.window(label); }

    // The answers and deliveries a window's page received, as JSON.
    static std::vector<json> received(FakePlatformWindow const& window)
    {
        std::vector<json> out;
        for (auto const& script : window.messages)
            out.push_back(gleam::testing::received(script));
        return out;
    }

    Log log;
    config::Config config;
    FakePlatform platform;
    RecordingFacility* clipboard = nullptr;
    api::PushSink push;
    std::unique_ptr<app::Host> host;
};

std::string listen_message(int id, int handler)
{
    return json { { "id", id }, { "cmd", "__shell" },
        { "args", { { "group", "Event" }, { "operation", "listen" }, { "event", "text_changed" }, { "handler", handler } } } }
        .dump();
}

std::string emit_message(int id, std::string const& value)
{
    return json { { "id", id }, { "cmd", "__shell" },
        { "args", { { "group", "Event" }, { "operation", "emit" }, { "event", "text_changed" }, { "payload", { { "value", value } } } } } }
        .dump();
}

std::size_t deliveries(FakePlatformWindow const& window)
{
    std::size_t n = 0;
    for (auto const& got : HostFixture::received(window))
        n += got.contains("event") ? 1 : 0;
    return n;
}

}

TEST(Host, KeepsEveryConfiguredWindowByLabelWithItsPage)
{
    HostFixture f;
    for (auto const* label : { "main", "second" }) {
        SCOPED_TRACE(label);
        auto* window = f.host->get_window(label);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->label(), label);
        EXPECT_EQ(f.window(label).page.page_script, "/* page script */");
    }
    EXPECT_EQ(f.window("main").page.start_url, "gleam://localhost/");
    EXPECT_EQ(f.window("second").page.start_url, "gleam://localhost/second.html");
    EXPECT_EQ(f.host->get_window("Main"), nullptr);
    EXPECT_EQ(f.host->get_window(""), nullptr);

    // Operations on a window reach that window only.
    ASSERT_TRUE(f.host->get_window("second")->hide());
    EXPECT_FALSE(f.window("second").state_now.shown);
    EXPECT_TRUE(f.window("main").state_now.shown);
}

TEST(Host, ShowsOnlyTheWindowsConfiguredVisibleAndOnlyAfterTheSetupHook)
{
    Log log;
    FakePlatform platform(log);
    auto config = gleam::testing::test_config();
    auto second = config.windows.front();
    second.label = "second";
    second.visible = false;
    config.windows.push_back(second);
    api::Registrations registrations;
    registrations.setup = [&log](api::App& app) -> Result<void> {
        log.push_back(app.get_window("second") ? "setup" : "setup without the second window");
        return {};
    };
    app::Host host(platform, std::move(registrations), gleam::testing::test_context(config));
    ASSERT_TRUE(host.build());
    EXPECT_EQ(log, (Log { "register_scheme gleam", "create_window main", "create_window second", "setup", "main.show" }));
}

// The first showing asks for the configured size within the work area under the pointer, where
// the window manager centres the window; later ones keep the window where it is, moved the least
// into the work area of its own monitor.
TEST(Host, PlacesAWindowWithinTheWorkAreaAsItShowsIt)
{
    Log log;
    FakePlatform platform(log);
    auto config = gleam::testing::test_config();
    config.windows.front().visible = false;
    app::Host host(platform, {}, gleam::testing::test_context(config));
    ASSERT_TRUE(host.build());
    auto& window = platform.window("main");
    auto* main = host.get_window("main");
    window.frame_now = { 0, 0, 600, 800 };
    window.area_under_pointer = ports::Rect { 0, 32, 1280, 568 }; // 1280x600 less a 32-pixel panel
    window.area_of_window = ports::Rect { 1280, 0, 1920, 1080 };

    log.clear();
    ASSERT_TRUE(main->set_focus());
    EXPECT_EQ(log, (Log { "main.resize 600x568", "main.present" }));

    // Dragged low on the second monitor, hidden, then shown again.
    window.frame_now.x = 1500;
    window.frame_now.y = 700;
    window.state_now.shown = false;
    log.clear();
    ASSERT_TRUE(main->set_focus());
    EXPECT_EQ(log, (Log { "main.resize 600x800", "main.move 1500,280", "main.present" }));
}

TEST(Host, SetupHookFailureFailsTheBuild)
{
    Log log;
    FakePlatform platform(log);
    auto config = gleam::testing::test_config();
    api::Registrations registrations;
    registrations.setup = [](api::App&) -> Result<void> { return fail("no title bar"); };
    app::Host host(platform, std::move(registrations), gleam::testing::test_context(config));
    auto built = host.build();
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message, "no title bar");
    // Nothing is shown when the build fails.
    EXPECT_EQ(log, (Log { "register_scheme gleam", "create_window main" }));
}

TEST(Host, TheWindowEventHandlerDecidesWhetherACloseGoesOn)
{
    {
        // The program's handler hides the window and vetoes: the window stays, hidden.
        api::Registrations registrations;
        registrations.on_window_event = app::on_window_event;
        HostFixture f(std::move(registrations));
        for (int request = 0; request < 2; ++request) {
            f.host->get_window("main")->set_focus();
            EXPECT_FALSE(f.window("main").request_close());
            EXPECT_FALSE(f.window("main").state_now.shown);
            EXPECT_NE(f.host->get_window("main"), nullptr);
        }
    }
    {
        // With no handler the close goes on.
        HostFixture f;
        EXPECT_TRUE(f.window("main").request_close());
    }
}

TEST(Host, TheLastWindowGoneAsksToExitAndTheRunCallbackDecides)
{
    for (bool veto : { true, false }) {
        SCOPED_TRACE(veto);
        HostFixture f;
        std::vector<api::RunEvent> events;
        f.platform.while_running = [&] {
            f.window("main").callbacks.on_destroyed();
            EXPECT_EQ(f.host->get_window("main"), nullptr);
            EXPECT_NE(f.host->get_window("second"), nullptr);
            EXPECT_EQ(events, (std::vector { api::RunEvent::Ready }));
            f.window("second").callbacks.on_destroyed();
            f.window("second").callbacks.on_destroyed(); // reported twice: counted once
        };
        f.log.clear();
        f.host->set_activation_policy(ports::ActivationPolicy::Accessory);
        EXPECT_EQ(f.host->run([&](api::App&, api::RunEvent event, api::Veto& v) {
            events.push_back(event);
            if (veto && event == api::RunEvent::ExitRequested)
                v.prevent();
        }),
            0);
        EXPECT_EQ(events, (std::vector { api::RunEvent::Ready, api::RunEvent::ExitRequested, api::RunEvent::Exit }));
        Log expected { "run", "apply_activation_policy 1" };
        if (!veto)
            expected.push_back("quit");
        expected.push_back("loop ended");
        EXPECT_EQ(f.log, expected);
    }
}

TEST(Host, FocusShowsAHiddenWindowButLeavesAMinimisedOneAlone)
{
    HostFixture f;
    auto& platform_window = f.window("main");
    auto* window = f.host->get_window("main");
    struct Case {
        bool shown, minimized;
        bool presented, visible;
    };
    for (auto c : { Case { false, false, true, false }, Case { true, false, true, true }, Case { true, true, false, false } }) {
        SCOPED_TRACE(std::to_string(c.shown) + std::to_string(c.minimized));
        platform_window.state_now.shown = c.shown;
        platform_window.state_now.minimized = c.minimized;
        EXPECT_EQ(*window->is_visible(), c.visible);
        f.log.clear();
        ASSERT_TRUE(window->set_focus());
        EXPECT_EQ(f.log, c.presented ? Log { "main.present" } : Log {});
    }
}

TEST(Host, MessagesFromAnotherOriginAreRefused)
{
    HostFixture f;
    f.window("main").post(R"({"id":3,"cmd":"plugin:clipboard|read_text"})", "https://example.org/");
    EXPECT_TRUE(f.clipboard->calls.empty());
    ASSERT_EQ(f.window("main").messages.size(), 1u);
    EXPECT_EQ(HostFixture::received(f.window("main"))[0],
        (json { { "reply", 3 }, { "ok", false }, { "value", std::string(api::untrusted_origin_text) } }));
}

// The backend only asks; each window's questions reach the web policy.
TEST(Host, WindowsAskTheWebPolicyWhereToGoAndWhatTheirMenuKeeps)
{
    HostFixture f;
    for (auto const* label : { "main", "second" }) {
        auto const& callbacks = f.window(label).callbacks;
        ASSERT_TRUE(callbacks.allow_navigation && callbacks.kept_menu_items) << label;
        EXPECT_TRUE(callbacks.allow_navigation({ f.window(label).page.start_url, false })) << label;
        EXPECT_FALSE(callbacks.allow_navigation({ "https://example.org/", false })) << label;
        EXPECT_EQ(callbacks.kept_menu_items({ true, { ports::MenuAction::Paste, ports::MenuAction::Copy } }), (std::vector<bool> { false, true }));
    }
}

// A page whose process died is loaded again at once, and gets back the history the pages emitted,
// with the dates their listeners were given.
TEST(Host, APageWhoseProcessEndedIsLoadedAgainAndGetsItsHistoryBack)
{
    HostFixture f;
    auto& main = f.window("main");
    main.post(listen_message(1, 7));
    main.messages.clear();
    main.post(emit_message(2, "kept across the crash"));
    auto const delivered = HostFixture::received(main).at(0);
    ASSERT_TRUE(delivered["data"]["date"].is_number()) << delivered;

    f.log.clear();
    main.callbacks.on_page_process_ended();
    f.platform.timers.advance(std::chrono::milliseconds(0));
    EXPECT_EQ(f.log, Log { "main.load_start_page" });
    main.callbacks.on_load_started(); // as the view reports the load it was asked for
    main.messages.clear();
    main.post(R"({"id":1,"cmd":"plugin:history|entries","args":{}})");
    EXPECT_EQ(HostFixture::received(main).at(0)["value"],
        (json::array({ { { "type", 1 }, { "date", delivered["data"]["date"] }, { "value", "kept across the crash" } } })));
    // The old page's listener went with it.
    main.messages.clear();
    main.post(emit_message(2, "after"));
    EXPECT_EQ(HostFixture::received(main).size(), 1u); // only the emit's own answer

    // Any other page load starts the history afresh, as it starts the page.
    main.callbacks.on_load_started();
    main.messages.clear();
    main.post(R"({"id":1,"cmd":"plugin:history|entries","args":{}})");
    EXPECT_EQ(HostFixture::received(main).at(0)["value"], json::array());
}

// What the clipboard holds while a page is started again is recorded in order after the entries
// it had, and reaches the new page once it listens; its watchers' late emits of the same values
// are not recorded twice.
TEST(Host, CapturesWhileThePageIsStartedAgainAreRecordedInOrder)
{
    HostFixture f({}, { "main" });
    auto& main = f.window("main");
    auto const listen = [&](int id, char const* event, int handler) {
        main.post(json { { "id", id }, { "cmd", "__shell" },
            { "args", { { "group", "Event" }, { "operation", "listen" }, { "event", event }, { "handler", handler } } } }.dump());
    };
    auto const pushed = [&](char const* command, std::string value) {
        api::Pushed p;
        p.command = command;
        p.ok = true;
        p.text = std::make_shared<std::string const>(std::move(value));
        f.push(p);
    };
    auto const text = [&](std::string value) { pushed("plugin:clipboard|read_text", std::move(value)); };
    auto const entries = [&] {
        main.messages.clear();
        main.post(R"({"id":90,"cmd":"plugin:history|entries","args":{}})");
        std::vector<std::string> out;
        auto const answer = HostFixture::received(main).at(0);
        for (auto const& entry : answer["value"])
            out.push_back(entry.value("value", std::string()));
        return out;
    };
    // The change events the page's listeners were handed, by handler: "7:value".
    auto const heard = [&] {
        std::vector<std::string> out;
        for (auto const& m : HostFixture::received(main))
            if (m.contains("event"))
                out.push_back(m["event"].dump() + ":" + m["data"]["payload"]["value"].get<std::string>());
        return out;
    };
    std::string const png = "\x89PNG\r\n\x1a\n bytes";
    auto const png_text = codec::base64::encode(std::span(reinterpret_cast<std::uint8_t const*>(png.data()), png.size()));

    // What the clipboard read beside two texts, shared as it fills them in.
    auto const sent_beside = std::make_shared<ports::HeldRepresentations const>();
    auto const away_beside = std::make_shared<ports::HeldRepresentations const>();
    f.clipboard->beside = { { "sent, not recorded", sent_beside }, { "away 1", away_beside } };

    listen(1, "text_changed", 7);
    listen(2, "image_changed", 8);
    main.post(emit_message(3, "before"));
    text("before"); // as the page's emit came from it
    text("sent, not recorded"); // the page dies before it emits this one
    main.callbacks.on_page_process_ended();
    text("away 1");
    pushed("plugin:clipboard|read_image", png_text);
    text("away 1"); // the same text from another owner: not a change
    text("away 2");
    f.platform.timers.advance(std::chrono::milliseconds(0));
    main.callbacks.on_load_started();
    EXPECT_EQ(entries(), (std::vector<std::string> { "before", "sent, not recorded", "away 1", png_text, "away 2" }));
    // The captured texts keep them, as recorded ones do, and a copy-back puts them back.
    for (int index = 0; index < 3; ++index)
        main.post(json { { "id", 91 }, { "cmd", "plugin:history|write" }, { "args", { { "index", index } } } }.dump());
    EXPECT_EQ(f.clipboard->written_with, (std::vector<api::Clipboard::Representations> { nullptr, sent_beside, away_beside }));

    text("away 3"); // after the page got its entries, before it listens
    main.messages.clear();
    listen(1, "text_changed", 1);
    EXPECT_TRUE(heard().empty()); // not yet: an image could come between
    listen(2, "image_changed", 2);
    EXPECT_EQ(heard(), (std::vector<std::string> { "1:away 3" }));

    // The new page's watcher emits what it reads, late: nothing of it twice.
    main.messages.clear();
    main.post(emit_message(3, "away 2"));
    main.post(emit_message(4, "away 3"));
    EXPECT_TRUE(heard().empty());
    text("after");
    main.messages.clear();
    main.post(emit_message(5, "after"));
    EXPECT_EQ(heard(), (std::vector<std::string> { "1:after" }));
    EXPECT_EQ(entries(), (std::vector<std::string> { "before", "sent, not recorded", "away 1", png_text, "away 2", "away 3", "after" }));
}

// A page is started again at once; one that keeps dying after pauses that double up to a
// ceiling; one that has run a minute at once again.
TEST(Host, APageThatKeepsDyingIsStartedAgainAfterLongerPauses)
{
    using std::chrono::milliseconds;
    HostFixture f;
    auto& main = f.window("main");
    auto const dies_then_starts_after = [&](milliseconds pause) {
        f.log.clear();
        main.callbacks.on_page_process_ended();
        main.callbacks.on_page_process_ended(); // reported twice: still one start
        if (pause.count() > 0) {
            f.platform.timers.advance(pause - milliseconds(1));
            EXPECT_TRUE(f.log.empty()) << pause.count();
        }
        f.platform.timers.advance(pause.count() > 0 ? milliseconds(1) : milliseconds(0));
        EXPECT_EQ(f.log, Log { "main.load_start_page" }) << pause.count();
    };
    for (auto pause : { 0, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000 }) {
        dies_then_starts_after(milliseconds(pause));
        f.platform.timers.advance(milliseconds(200)); // dies soon after it started
    }
    f.platform.timers.advance(app::page_healthy_after);
    dies_then_starts_after(milliseconds(0));
    dies_then_starts_after(app::shortest_restart_delay);

    // A window closed while its page waits to start is never started.
    main.callbacks.on_page_process_ended();
    main.callbacks.on_destroyed();
    f.log.clear();
    f.platform.timers.advance(app::longest_restart_delay);
    EXPECT_TRUE(f.log.empty());
}

// A reload starts the page afresh: the old page's listeners are gone and its unanswered calls
// are never answered into the new page; the other window is untouched.
TEST(Host, APageLoadDropsThatWindowsListenersAndPendingCalls)
{
    HostFixture f;
    auto& main = f.window("main");
    auto& second = f.window("second");
    main.post(listen_message(1, 7));
    second.post(listen_message(1, 7));
    main.post(R"({"id":2,"cmd":"plugin:clipboard|read_text"})");
    second.post(R"({"id":2,"cmd":"plugin:clipboard|read_text"})");
    ASSERT_EQ(f.clipboard->pending.size(), 2u);

    for (int reload = 0; reload < 2; ++reload)
        main.callbacks.on_load_started();

    main.messages.clear();
    second.messages.clear();
    f.clipboard->pending[0].resolve("stale");
    f.clipboard->pending[1].resolve("fresh");
    EXPECT_TRUE(main.messages.empty());
    ASSERT_EQ(second.messages.size(), 1u);
    EXPECT_EQ(HostFixture::received(second)[0], (json { { "reply", 2 }, { "ok", true }, { "value", "fresh" } }));

    // The new page listens once and hears each event once.
    main.post(listen_message(1, 7));
    main.messages.clear();
    second.post(emit_message(3, "after reload"));
    EXPECT_EQ(deliveries(main), 1u);
    EXPECT_EQ(deliveries(second), 1u);
}

TEST(Host, PushedAnswersReachEveryOpenWindow)
{
    HostFixture f;
    f.window("second").callbacks.on_destroyed();
    api::Pushed pushed;
    pushed.command = "plugin:clipboard|read_text";
    pushed.generation = 42;
    pushed.ok = true;
    pushed.text = std::make_shared<std::string const>("copied");
    f.push(pushed);
    ASSERT_EQ(f.window("main").messages.size(), 1u);
    EXPECT_EQ(HostFixture::received(f.window("main"))[0],
        (json { { "push", "plugin:clipboard|read_text" }, { "generation", 42 }, { "ok", true }, { "value", "copied" } }));
    EXPECT_TRUE(f.window("second").messages.empty());

    // The facility may push after the host is gone; nothing is left to reach.
    f.host.reset();
    f.push(pushed);
}

TEST(Host, DescribesTheStatusIconFromTheConfigurationAndPassesItsEventsOn)
{
    std::vector<ports::TrayEvent> events;
    api::App* seen = nullptr;
    api::Registrations registrations;
    api::TrayIcon tray;
    tray.menu.push_back(ports::MenuItem { "quite", "Quite", true });
    registrations.tray = tray;
    registrations.on_tray_event = [&](api::App& app, ports::TrayEvent event) {
        seen = &app;
        events.push_back(std::move(event));
    };

    Log log;
    FakePlatform platform(log);
    auto config = gleam::testing::test_config();
    config.tray.icon_as_template = true;
    config.tray.menu_on_left_click = false;
    std::vector<std::uint8_t> const pixels(4 * 4 * 4, 0x80);
    auto context = gleam::testing::test_context(config);
    context.tray_icon = config::Bitmap { 4, 4, pixels };
    app::Host host(platform, std::move(registrations), context);
    ASSERT_TRUE(host.build());

    ASSERT_TRUE(platform.status_icon);
    auto const& look = *platform.status_icon;
    EXPECT_EQ(look.tray_id, "main");
    EXPECT_EQ(look.id, "gleamboard");
    EXPECT_EQ(look.name, "Gleamboard"); // the window's title
    EXPECT_FALSE(look.title);
    EXPECT_FALSE(look.tooltip);
    ASSERT_EQ(look.menu.size(), 1u);
    EXPECT_EQ(look.menu[0].title, "Quite");
    EXPECT_EQ(look.image.width, 4u);
    EXPECT_EQ(look.image.rgba.data(), pixels.data());
    EXPECT_TRUE(look.image_is_template);
    EXPECT_FALSE(look.menu_on_left_click);

    platform.on_tray_event(ports::TrayEvent { ports::TrayEvent::Kind::MenuItemClick, "main", "quite", {}, {} });
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].item_id, "quite");
    EXPECT_EQ(seen, &host);
}

TEST(Host, OpensTheStatusIconsMenuOnALeftClickWhereConfiguredAndPassesTheClickOn)
{
    using Kind = ports::TrayEvent::Kind;
    struct Case {
        bool menu_on_left_click;
        Kind kind;
        bool opens_menu;
    };
    for (auto const& c : {
             Case { false, Kind::LeftClick, false },
             Case { true, Kind::LeftClick, true },
             Case { true, Kind::RightClick, false },
             Case { true, Kind::DoubleClick, false },
             Case { true, Kind::MenuItemClick, false },
         }) {
        SCOPED_TRACE(std::to_string(int(c.kind)) + (c.menu_on_left_click ? " menu on left click" : ""));
        std::vector<Kind> handled;
        api::Registrations registrations;
        registrations.tray = api::TrayIcon {};
        registrations.on_tray_event = [&](api::App&, ports::TrayEvent event) { handled.push_back(event.kind); };
        Log log;
        FakePlatform platform(log);
        auto config = gleam::testing::test_config();
        config.tray.menu_on_left_click = c.menu_on_left_click;
        app::Host host(platform, std::move(registrations), gleam::testing::test_context(config));
        ASSERT_TRUE(host.build());
        EXPECT_EQ(platform.status_icon->menu_on_left_click, c.menu_on_left_click);

        platform.on_tray_event(ports::TrayEvent { c.kind, "main", {}, { 10, 20 }, {} });
        EXPECT_EQ(platform.status_icon_menus, c.opens_menu ? 1 : 0);
        EXPECT_EQ(handled, std::vector<Kind> { c.kind });
    }
}

TEST(Host, NoStatusIconWithoutOne)
{
    HostFixture f;
    EXPECT_FALSE(f.platform.status_icon);
}

TEST(Host, TheDestructorLetsGoOfThePlatform)
{
    HostFixture f;
    bool gone = false;
    f.window("main").gone = &gone;
    f.host.reset();
    EXPECT_TRUE(gone);
    // The pasteboard outlives the host: a later owner change must not reach it.
    f.platform.board.change_owner(2);
}

namespace {

std::vector<std::uint8_t> brotli(std::string_view plain)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<std::uint8_t const*>(plain.data()), &size, out.data()));
    out.resize(size);
    return out;
}

std::string header(assets::Response const& response, std::string_view name)
{
    for (auto const& [key, value] : response.headers)
        if (key == name)
            return value;
    return {};
}

}

// The scheme handler the host registers with a store of `entries`.
ports::SchemeHandler scheme_answers(Log& log, FakePlatform& platform, assets::AssetStore const& store)
{
    auto config = gleam::testing::test_config();
    auto context = gleam::testing::test_context(config);
    context.assets = &store;
    app::Host host(platform, {}, context);
    EXPECT_TRUE(host.build());
    EXPECT_EQ(platform.schemes.count("gleam"), 1u);
    (void)log;
    // The handler answers from the store alone: it outlives the host that registered it.
    return platform.schemes["gleam"];
}

TEST(Host, AnswersThePrivateSchemeFromTheAssetStore)
{
    auto const index = brotli("<!DOCTYPE html><title>t</title>");
    auto const script = brotli("console.log(1)");
    std::vector<assets::Entry> entries { { "/index.html", index }, { "/assets/app.js", script } };
    assets::AssetStore const store(entries);
    Log log;
    FakePlatform platform(log);
    auto const answer = scheme_answers(log, platform, store);

    auto page = answer("gleam://localhost/");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.media_type, "text/html");
    EXPECT_EQ(std::string(page.body.begin(), page.body.end()), "<!DOCTYPE html><title>t</title>");
    EXPECT_EQ(header(page, "Access-Control-Allow-Origin"), "gleam://localhost");

    auto code = answer("gleam://localhost/assets/app.js?v=1");
    EXPECT_EQ(code.status, 200);
    EXPECT_EQ(code.media_type, "text/javascript");
    EXPECT_EQ(std::string(code.body.begin(), code.body.end()), "console.log(1)");

    // With no index document to fall back to, a missing file is 404 with no body.
    std::vector<assets::Entry> no_index { { "/assets/app.js", script } };
    assets::AssetStore const bare(no_index);
    FakePlatform other(log);
    auto const bare_answer = scheme_answers(log, other, bare);
    for (auto const* address : { "gleam://localhost/assets/missing.js", "gleam://localhost/" }) {
        SCOPED_TRACE(address);
        auto missing = bare_answer(address);
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(missing.reason, "Not Found");
        EXPECT_TRUE(missing.body.empty());
        EXPECT_EQ(header(missing, "Access-Control-Allow-Origin"), "gleam://localhost");
    }
}

// A long answer's body is served from the private origin once, a piece at a time; every other
// request under its folder is 404 with no body and no notice, never the index document.
TEST(Host, ServesBodiesOnceAndNothingElseUnderTheirFolder)
{
    auto const index = brotli("<!DOCTYPE html><title>t</title>");
    std::vector<assets::Entry> entries { { "/index.html", index } };
    assets::AssetStore const store(entries);
    HostFixture f({}, { "main" }, &store);
    auto& main = f.window("main");
    std::string const text(bridge::body_threshold + 1, 'b');
    main.post(R"({"id":1,"cmd":"plugin:clipboard|read_text"})");
    f.clipboard->pending.at(0).resolve(text);
    auto const path = HostFixture::received(main).at(0)["body"].get<std::string>();
    auto const address = "gleam://localhost" + path;
    auto const& answer = f.platform.schemes.at("gleam");

    ::testing::internal::CaptureStderr();
    for (std::string const& probe : { address + "?from=1", address + "?from=-1", address + "?from=abc", address + "?from=0x10",
             address + "?from=18446744073709551615", address + "?from=0x", address,
             std::string("gleam://localhost/.bridge/0123456789abcdef0123456789abcdef?from=0"), std::string("gleam://localhost/.bridge/"),
             std::string("gleam://localhost/.bridge"), std::string("gleam://localhost/%2Ebridge/x?from=0") }) {
        SCOPED_TRACE(probe);
        auto missing = answer(probe);
        EXPECT_EQ(missing.status, 404);
        EXPECT_TRUE(missing.bytes().empty());
    }
    auto first = answer(address + "?from=0");
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.bytes(), std::string_view(text).substr(0, bridge::body_piece));
    EXPECT_EQ(answer(address + "?from=0").status, 404);
    // Not fetched to its end within its lifetime: let go.
    f.platform.timers.advance(bridge::body_lifetime);
    EXPECT_EQ(answer(address + "?from=" + std::to_string(bridge::body_piece)).status, 404);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(f.platform.timers.armed(), 0u);

    // Page files are still answered as ever.
    EXPECT_EQ(answer("gleam://localhost/").status, 200);
}

TEST(ShortcutAction, ShowsRestoresFocusesOrHidesByTheWindowsState)
{
    struct Case {
        bool shown, minimized, focused;
        app::ShortcutAction action;
    };
    for (auto c : {
             Case { false, false, false, app::ShortcutAction::Show },
             // A hidden window keeps no focus; a stale flag must not hide it again.
             Case { false, false, true, app::ShortcutAction::Show },
             Case { true, true, false, app::ShortcutAction::Restore },
             // Minimised with the focus left on it (some window managers do): still restored.
             Case { true, true, true, app::ShortcutAction::Restore },
             Case { true, false, false, app::ShortcutAction::Focus },
             Case { true, false, true, app::ShortcutAction::Hide },
         }) {
        SCOPED_TRACE(std::to_string(c.shown) + std::to_string(c.minimized) + std::to_string(c.focused));
        ports::WindowState state;
        state.shown = c.shown;
        state.minimized = c.minimized;
        state.focused = c.focused;
        EXPECT_EQ(app::shortcut_action(state), c.action);
    }
}

namespace {

// A host with the window shortcut configured, its main window hidden at start.
struct ShortcutFixture {
    ShortcutFixture()
        : platform(log)
    {
        config = gleam::testing::test_config();
        config.shortcuts.toggle_window = config::Accelerator { { config::Modifier::Control, config::Modifier::Alt }, "v" };
        config.windows.front().visible = false;
        host = std::make_unique<app::Host>(platform, api::Registrations {}, gleam::testing::test_context(config));
        auto built = host->build();
        EXPECT_TRUE(built) << (built ? "" : built.error().message);
    }

    Log log;
    config::Config config;
    FakePlatform platform;
    std::unique_ptr<app::Host> host;
};

}

TEST(Host, TheShortcutShowsTheMainWindowAndHidesItOnlyWhileItHasTheFocus)
{
    ShortcutFixture f;
    ASSERT_TRUE(f.platform.press_shortcut);
    EXPECT_TRUE(f.platform.shortcut_bound);
    EXPECT_NE(std::find(f.log.begin(), f.log.end(), "bind_shortcut <Control><Alt>v"), f.log.end());
    auto& window = f.platform.window("main");

    f.log.clear();
    f.platform.press_shortcut();
    EXPECT_EQ(f.log, Log { "main.present" });
    // Shown but another window took the focus: pressed again, it comes forward, not away.
    window.state_now.focused = false;
    f.log.clear();
    f.platform.press_shortcut();
    EXPECT_EQ(f.log, Log { "main.present" });
    window.state_now.focused = true;
    f.log.clear();
    f.platform.press_shortcut();
    EXPECT_EQ(f.log, Log { "main.hide" });
    // Minimised: the shortcut brings it back, where a tray click leaves it alone.
    window.state_now = { .shown = true, .minimized = true };
    f.log.clear();
    f.platform.press_shortcut();
    EXPECT_EQ(f.log, Log { "main.present" });

    f.host.reset();
    EXPECT_FALSE(f.platform.shortcut_bound);
}

TEST(Host, AShortcutThatCannotBeHadIsSaidOnceAndTheProgramGoesOn)
{
    ShortcutFixture f;
    ASSERT_TRUE(f.platform.shortcut_unavailable);
    ::testing::internal::CaptureStderr();
    f.platform.shortcut_unavailable("another program holds it");
    f.platform.shortcut_unavailable("another program holds it");
    auto const said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "gleamboard: the shortcut <Control><Alt>v is not available (another program holds it); running without it\n");
    EXPECT_NE(f.host->get_window("main"), nullptr);
}

TEST(Host, NoShortcutIsBoundWithoutOneConfigured)
{
    HostFixture f;
    EXPECT_FALSE(f.platform.press_shortcut);
    for (auto const& line : f.log)
        EXPECT_FALSE(line.starts_with("bind_shortcut")) << line;
}

TEST(Host, PasteIntoPreviousReachesThePlatformWindowAndAnswersWhenItIsOver)
{
    HostFixture f;
    auto& window = f.window("main");
    window.state_now.shown = true;
    window.post(json { { "id", 7 }, { "cmd", "__shell" }, { "args", { { "group", "Window" }, { "operation", "pasteIntoPrevious" } } } }.dump());
    EXPECT_NE(std::find(f.log.begin(), f.log.end(), "main.paste_into_previous"), f.log.end());
    EXPECT_FALSE(window.state_now.shown);
    auto const got = HostFixture::received(window);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), (json { { "reply", 7 }, { "ok", true }, { "value", nullptr } }));
}
