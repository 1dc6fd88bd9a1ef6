/*
 * Decides which addresses count as the application's own, turns a window's configured page into
 * the address it opens at, and fills the context from the configuration.
 */
#include "api/context.hpp"


namespace gleam::api {

bool is_own_origin(std::string_view address)
{
    return address == app_origin || (address.starts_with(app_origin) && address.size() > app_origin.size() && address[app_origin.size()] == '/');
}

std::string start_url(config::WindowConfig const& window)
{
    if (window.url == "index.html")
        return std::string(app_origin) + "/";
    if (window.url.find("://") != std::string::npos)
        return window.url;
    return std::string(app_origin) + "/" + window.url;
}

AppContext make_context(config::Config const& config, assets::AssetStore const& assets, config::Bitmap tray_icon)
{
    AppContext context;
    // Configuration and assets are kept by pointer, so both must outlive the context;
    // `page_script` stays empty here.
    context.config = &config;
    context.assets = &assets;
    context.tray_icon = tray_icon;
    context.package = PackageInfo {
        config.identity.product_name,
        config.identity.version,
        config.identity.authors,
        config.identity.description,
    };
    return context;
}

bool is_valid_window_label(std::string_view label)
{
    // An empty label could not name the window it belongs to.
    if (label.empty())
        return false;
    for (char c : label) {
        bool const ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

}
