#include "fake_shell.hpp"
#include "main/app.hpp"
#include "main/builder.hpp"
#include "tray/tray.hpp"

#include <gtest/gtest.h>

using namespace gleam;
using gleam::testing::FakeApp;
using gleam::testing::FakeRuntime;
using gleam::testing::Log;

namespace {

class NullFacility final : public shell::Facility {
public:
    void invoke(std::string_view, nlohmann::json const&, shell::Reply reply) override { reply.resolve(nullptr); }
};

shell::FacilityFactory null_factory()
{
    return [](shell::Pasteboard&) -> std::unique_ptr<shell::Facility> { return std::make_unique<NullFacility>(); };
}

}

TEST(Startup, RegistersEverythingBuildsSetsAccessoryPolicyAndRuns)
{
    Log log;
    FakeRuntime runtime(log);
    auto config = gleam::testing::test_config();
    EXPECT_EQ(app::run(runtime, gleam::testing::test_context(config), null_factory()), 0);

    EXPECT_EQ(log, (Log { "build", "set_activation_policy 1", "run" }));
    ASSERT_TRUE(runtime.received);
    auto const& registered = *runtime.received;
    EXPECT_TRUE(registered.setup);
    ASSERT_EQ(registered.facilities.size(), 1u);
    EXPECT_EQ(registered.facilities[0].first, "clipboard");
    ASSERT_TRUE(registered.tray);
    ASSERT_EQ(registered.tray->menu.size(), 1u);
    EXPECT_EQ(registered.tray->menu[0].id, "quite");
    EXPECT_TRUE(registered.on_tray_event);
    EXPECT_TRUE(registered.on_window_event);
    EXPECT_TRUE(registered.on_command);
}

TEST(Startup, SetupHookGivesTheMainWindowItsTransparentTitlebar)
{
    Log log;
    FakeApp app(log);
    auto& main = app.add_window("main");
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
    app.add_window("other");
    EXPECT_EXIT(app::setup_hook(app), ::testing::ExitedWithCode(fatal_exit_status),
        "called `Option::unwrap\\(\\)` on a `None` value");
}

TEST(StartupDeathTest, BuildFailureIsFatalWithItsDescription)
{
    Log log;
    FakeRuntime runtime(log);
    runtime.build_error = "could not create the event loop";
    auto config = gleam::testing::test_config();
    EXPECT_EXIT(app::run(runtime, gleam::testing::test_context(config), null_factory()),
        ::testing::ExitedWithCode(fatal_exit_status),
        "Error while building Gleamboard application: could not create the event loop");
}

TEST(Builder, RefusesAWindowLabelOutsideTheRuleWithoutReachingTheShell)
{
    for (auto const* label : { "main window", "", "main.1", "ma\xC3\xAFn", "main\n" }) {
        SCOPED_TRACE(label);
        Log log;
        FakeRuntime runtime(log);
        auto config = gleam::testing::test_config();
        config.windows[0].label = label;
        auto built = app::Builder(runtime).build(gleam::testing::test_context(config));
        EXPECT_FALSE(built);
        EXPECT_TRUE(log.empty());
    }
    for (auto const* label : { "main", "a-b/c:d_9" }) {
        SCOPED_TRACE(label);
        Log log;
        FakeRuntime runtime(log);
        auto config = gleam::testing::test_config();
        config.windows[0].label = label;
        EXPECT_TRUE(app::Builder(runtime).build(gleam::testing::test_context(config)));
    }
}

TEST(StartupDeathTest, BadWindowLabelEndsTheStartWithTheBuildFailureText)
{
    Log log;
    FakeRuntime runtime(log);
    auto config = gleam::testing::test_config();
    config.windows[0].label = "main window";
    EXPECT_EXIT(app::run(runtime, gleam::testing::test_context(config), null_factory()),
        ::testing::ExitedWithCode(fatal_exit_status), "Error while building Gleamboard application: ");
}

TEST(Lifecycle, CloseRequestHidesThenVetoes)
{
    Log log;
    FakeApp app(log);
    auto& main = app.add_window("main");
    for (int request = 0; request < 3; ++request) {
        log.clear();
        main.visible = true;
        shell::Veto veto;
        bool vetoed_before_hide = true;
        main.on_hide = [&] { vetoed_before_hide = veto.prevented(); };
        app::on_window_event(main, shell::WindowEvent { shell::WindowEvent::Kind::CloseRequested, {} }, veto);
        EXPECT_EQ(log, (Log { "main.hide" }));
        EXPECT_FALSE(vetoed_before_hide);
        EXPECT_TRUE(veto.prevented());
        EXPECT_FALSE(main.visible);
    }
}

TEST(Lifecycle, OtherWindowEventsAreIgnored)
{
    using K = shell::WindowEvent::Kind;
    for (auto kind : { K::Destroyed, K::Moved, K::Resized, K::Focused, K::ScaleFactorChanged, K::ThemeChanged, K::FileDrop }) {
        Log log;
        FakeApp app(log);
        auto& main = app.add_window("main");
        shell::Veto veto;
        app::on_window_event(main, shell::WindowEvent { kind, { "/tmp/x" } }, veto);
        EXPECT_TRUE(log.empty());
        EXPECT_FALSE(veto.prevented());
        EXPECT_TRUE(main.visible);
    }
}

TEST(LifecycleDeathTest, HideFailureOnCloseIsFatalBeforeTheVeto)
{
    Log log;
    FakeApp app(log);
    auto& main = app.add_window("main");
    main.hide_error = "not delivered";
    shell::Veto veto;
    EXPECT_EXIT(app::on_window_event(main, shell::WindowEvent {}, veto), ::testing::ExitedWithCode(fatal_exit_status),
        "called `Result::unwrap\\(\\)` on an `Err` value: not delivered");
}

TEST(Lifecycle, OnlyExitRequestsAreVetoed)
{
    Log log;
    FakeApp app(log);
    for (auto [event, vetoed] : { std::pair { shell::RunEvent::ExitRequested, true }, { shell::RunEvent::Ready, false },
             { shell::RunEvent::MainEventsCleared, false }, { shell::RunEvent::Exit, false } }) {
        shell::Veto veto;
        app::on_run_event(app, event, veto);
        EXPECT_EQ(veto.prevented(), vetoed) << static_cast<int>(event);
    }
    EXPECT_TRUE(log.empty());
}
