// The program: the GTK shell, the compiled-in configuration and page, and the clipboard facility.
#include "assets/asset_store.hpp"
#include "clipboard/facility.hpp"
#include "embedded/embedded.hpp"
#include "gtk/runtime.hpp"
#include "main/app.hpp"
#ifdef GLEAM_TEST_CHANNEL
#include "gtk/test_channel.hpp"
#endif

int main()
{
    auto runtime = gleam::gtk::make_runtime();
#ifdef GLEAM_TEST_CHANNEL
    gleam::gtk::after_build(gleam::gtk::start_test_channel);
#endif
    static gleam::assets::AssetStore const store(gleam::embedded::assets());
    auto context = gleam::app::make_context(gleam::embedded::config(), store, gleam::embedded::tray_icon());
    context.page_script = gleam::embedded::page_script();
    return gleam::app::run(*runtime, std::move(context), [](gleam::shell::Pasteboard& pasteboard) {
        return gleam::clipboard::make_facility(pasteboard);
    });
}
