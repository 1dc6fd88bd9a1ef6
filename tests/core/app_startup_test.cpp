/*
 * Runs the start-up and life-cycle code against fakes that record shell calls in a shared Log, so
 * tests can compare the order of calls as well as their outcome. FakePlatform sits beneath the
 * whole build and run path, while FakeApp serves the tests that call a single hook directly.
 * Either fake needs the Log first, as its constructor takes it. Failures that end the process are
 * checked with EXPECT_EXIT, which runs the statement in a child process and matches its exit
 * status and error output.
 */
#include "fake_platform.hpp"
#include "fake_shell.hpp"
#include "main/app.hpp"
#include "main/builder.hpp"
#include "tray/tray.hpp"

#include <gtest/gtest.h>

using namespace gleam;
using gleam::testing::FakeApp;
using gleam::testing::FakePlatform;
using gleam::testing::Log;

namespace {

// Answers every command with its own name, so a test can tell it was reached.
class EchoFacility final : public api::Facility {
public:
    void invoke(std::string_view command, nlohmann::json, api::Reply reply) override { reply.resolve(command); }
};

// Ignores the pasteboard and the push sink, so no clipboard backend is needed.
api::FacilityFactory echo_factory()
{
    return [](ports::Pasteboard&, api::PushSink) -> std::unique_ptr<api::Facility> { return std::make_unique<EchoFacility>(); };
}

}

// Everything `run` registers shows in what the running program does.
TEST(Startup, RegistersEverythingBuildsSetsAccessoryPolicyAndRuns)
{
    Log log;
    FakePlatform platform(log);
    auto config = gleam::testing::test_config();
    bool started = false;
    // Called while the fake loop runs, the only time when everything registered can be exercised
    // together.
    platform.while_running = [&] {
        auto& main = platform.window("main");
        // The setup hook gave the window its transparent title bar before it was shown.
        EXPECT_TRUE(main.ns_window.titlebar_appears_transparent);
        // The clipboard facility, the command handler and the window-event handler are in place.
        main.post(R"({"id":1,"cmd":"plugin:clipboard|read_text"})");
        main.post(R"({"id":2,"cmd":"greet","args":{"name":"x"}})");
        // The messages are indexed below, so this must stop on a wrong count; it leaves only this
        // lambda, and the checks after `run` still happen.
        ASSERT_EQ(main.messages.size(), 2u);
        // The facility receives the command without its "plugin:clipboard|" prefix, so the echo is
        // just "read_text".
        EXPECT_NE(main.messages[0].find(R"("value":"read_text")"), std::string::npos) << main.messages[0];
        EXPECT_NE(main.messages[1].find("Hello, x!"), std::string::npos) << main.messages[1];
        // The close is refused because the handler hides the window and vetoes the request.
        EXPECT_FALSE(main.request_close());
        EXPECT_FALSE(main.state_now.shown);
        // The tray's left click brings the hidden window back.
        platform.on_tray_event(ports::TrayEvent { ports::TrayEvent::Kind::LeftClick, "main", {}, {}, {} });
        EXPECT_TRUE(main.state_now.shown);
    };
    EXPECT_EQ(app::run(platform, gleam::testing::test_context(config), echo_factory(),
                  [&](api::App& app) { started = app.get_window("main") != nullptr; }),
        0);
    EXPECT_TRUE(started);

    // The policy is applied only after "run", once the loop has started, and 1 is Accessory. The
    // "main.hide" comes from the close request and "main.present" from the tray click.
    EXPECT_EQ(log, (Log { "register_scheme gleam", "create_status_icon", "create_window main", "main.show", "run",
                       "apply_activation_policy 1", "main.hide", "main.present", "loop ended" }));
    ASSERT_TRUE(platform.status_icon);
    ASSERT_EQ(platform.status_icon->menu.size(), 1u);
    EXPECT_EQ(platform.status_icon->menu[0].id, "quite");
    EXPECT_EQ(platform.status_icon->menu[0].title, "Quite");
}

TEST(Startup, SetupHookGivesTheMainWindowItsTransparentTitlebar)
{
    Log log;
    FakeApp app(log);
    auto& main = app.add_window("main");
    // Starts with one style bit set, to show that the hook adds the full-size content bit and
    // keeps what was there.
    main.ns_window.style_mask = appkit::NSWindowStyleMaskTitled;
    EXPECT_TRUE(app::setup_hook(app));
    EXPECT_EQ(main.ns_window.style_mask, appkit::NSWindowStyleMaskTitled | appkit::NSWindowStyleMaskFullSizeContentView);
    EXPECT_EQ(main.ns_window.title_visibility, appkit::NSWindowTitleVisibility::Hidden);
    EXPECT_TRUE(main.ns_window.titlebar_appears_transparent);
}

TEST(StartupDeathTest, SetupHookWithoutMainWindowIsFatal)
{
    Log log;
    FakeApp app(log);
    // A window exists but under another label, so it is the lookup of "main" that fails.
    app.add_window("other");
    EXPECT_EXIT(app::setup_hook(app), ::testing::ExitedWithCode(fatal_exit_status),
        "called `Option::unwrap\\(\\)` on a `None` value");
}

TEST(StartupDeathTest, BuildFailureIsFatalWithItsDescription)
{
    Log log;
    FakePlatform platform(log);
    platform.window_error = "could not create the web view";
    auto config = gleam::testing::test_config();
    EXPECT_EXIT(app::run(platform, gleam::testing::test_context(config), echo_factory()),
        ::testing::ExitedWithCode(fatal_exit_status),
        "Error while building Gleamboard application: could not create the web view");
}

TEST(Builder, RefusesAWindowLabelOutsideTheRuleWithoutReachingTheShell)
{
    // Refused in turn for a space, for being empty, for a dot, for a letter outside ASCII and for
    // a trailing newline.
    for (auto const* label : { "main window", "", "main.1", "ma\xC3\xAFn", "main\n" }) {
        SCOPED_TRACE(label);
        Log log;
        FakePlatform platform(log);
        auto config = gleam::testing::test_config();
        config.windows[0].label = label;
        auto built = app::Builder(platform).build(gleam::testing::test_context(config));
        EXPECT_FALSE(built);
        // An empty log shows the label is checked before even the scheme is registered.
        EXPECT_TRUE(log.empty());
    }
    // The second label uses each kind of permitted character, including all four punctuation
    // marks.
    for (auto const* label : { "main", "a-b/c:d_9" }) {
        SCOPED_TRACE(label);
        Log log;
        FakePlatform platform(log);
        auto config = gleam::testing::test_config();
        config.windows[0].label = label;
        EXPECT_TRUE(app::Builder(platform).build(gleam::testing::test_context(config)));
    }
}

TEST(StartupDeathTest, BadWindowLabelEndsTheStartWithTheBuildFailureText)
{
    Log log;
    FakePlatform platform(log);
    auto config = gleam::testing::test_config();
    config.windows[0].label = "main window";
    // Only the fixed start of the message is matched, leaving the wording of the reason free.
    EXPECT_EXIT(app::run(platform, gleam::testing::test_context(config), echo_factory()),
        ::testing::ExitedWithCode(fatal_exit_status), "Error while building Gleamboard application: ");
}

TEST(Lifecycle, CloseRequestHidesThenVetoes)
{
    Log log;
    FakeApp app(log);
    auto& main = app.add_window("main");
    // Repeated because closing never destroys the window: each later request must hide and veto
    // just like the first.
    for (int request = 0; request < 3; ++request) {
        log.clear();
        main.visible = true;
        api::Veto veto;
        // Starts out true so that the check below also fails if the hide callback never runs.
        bool vetoed_before_hide = true;
        main.on_hide = [&] { vetoed_before_hide = veto.prevented(); };
        app::on_window_event(main, api::WindowEvent { api::WindowEvent::Kind::CloseRequested, {} }, veto);
        EXPECT_EQ(log, (Log { "main.hide" }));
        EXPECT_FALSE(vetoed_before_hide);
        EXPECT_TRUE(veto.prevented());
        EXPECT_FALSE(main.visible);
    }
}

// Dropping a file on the window neither hides it nor vetoes the event.
TEST(Lifecycle, AFileDropIsIgnored)
{
    Log log;
    FakeApp app(log);
    auto& main = app.add_window("main");
    api::Veto veto;
    app::on_window_event(main, api::WindowEvent { api::WindowEvent::Kind::FileDrop, { "/tmp/x" } }, veto);
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(veto.prevented());
    EXPECT_TRUE(main.visible);
}

TEST(LifecycleDeathTest, HideFailureOnCloseIsFatalBeforeTheVeto)
{
    Log log;
    FakeApp app(log);
    auto& main = app.add_window("main");
    main.hide_error = "not delivered";
    api::Veto veto;
    // The process ends inside the handler, so a window that could not be hidden is never left open
    // behind a vetoed close.
    EXPECT_EXIT(app::on_window_event(main, api::WindowEvent {}, veto), ::testing::ExitedWithCode(fatal_exit_status),
        "called `Result::unwrap\\(\\)` on an `Err` value: not delivered");
}

TEST(Lifecycle, OnlyExitRequestsAreVetoed)
{
    Log log;
    FakeApp app(log);
    // Vetoing the exit request keeps the program running without windows; Ready and Exit pass
    // through untouched.
    for (auto [event, vetoed] : { std::pair { api::RunEvent::ExitRequested, true }, { api::RunEvent::Ready, false },
             { api::RunEvent::Exit, false } }) {
        api::Veto veto;
        app::on_run_event(app, event, veto);
        EXPECT_EQ(veto.prevented(), vetoed) << static_cast<int>(event);
    }
    // The run-event handler answers through the veto alone and makes no logged shell call.
    EXPECT_TRUE(log.empty());
}
