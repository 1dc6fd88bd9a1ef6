// The program: the platform of this build, the compiled-in configuration and page, and the clipboard facility.
#include "assets/asset_store.hpp"
#include "clipboard/facility.hpp"
#include "embedded/embedded.hpp"
#include "main/app.hpp"
#include "ports/platform.hpp"
#ifdef GLEAM_TEST_CHANNEL
#include "gtk/test_channel.hpp"
#endif

// Makes the platform first, builds the context over the embedded assets, and hands both to `run`,
// whose result is the exit status; the facility is made later, from the pasteboard and push sink
// `run` supplies.
int main()
{
    auto platform = gleam::ports::make_platform();
    // Static, so that on return from `main` the store outlives `platform` and the other locals.
    static gleam::assets::AssetStore const store(gleam::embedded::assets());
    auto context = gleam::api::make_context(gleam::embedded::config(), store, gleam::embedded::tray_icon());
    context.page_script = gleam::embedded::page_script();
    // Stays empty unless the test channel is compiled in.
    std::function<void(gleam::api::App&)> started;
#ifdef GLEAM_TEST_CHANNEL
    started = [&platform](gleam::api::App& app) { gleam::gtk::start_test_channel(app, *platform); };
#endif
    return gleam::app::run(*platform, std::move(context), [](gleam::ports::Pasteboard& pasteboard, gleam::api::PushSink push) {
        return gleam::clipboard::make_facility(pasteboard, std::move(push));
    }, started);
}
