// The table that the build step generated: built with the page folder it was generated from.
#include "embedded/embedded.hpp"
#include "shell/context.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

std::map<std::string, std::string> dist_files()
{
    std::map<std::string, std::string> files;
    for (auto const& e : fs::recursive_directory_iterator(GLEAM_DIST_DIR))
        if (e.is_regular_file())
            files["/" + fs::relative(e.path(), GLEAM_DIST_DIR).generic_string()] = read_file(e.path());
    return files;
}

TEST(EmbeddedAssets, HoldExactlyTheBuiltFiles)
{
    auto const files = dist_files();
    gleam::assets::AssetStore const store(gleam::embedded::assets());
    std::map<std::string, std::string> embedded;
    for (auto const& entry : store.entries()) {
        auto const bytes = store.get(entry.key);
        ASSERT_TRUE(bytes.has_value()) << entry.key;
        embedded[std::string(entry.key)] = std::string(bytes->begin(), bytes->end());
    }
    EXPECT_EQ(embedded.size(), store.entries().size()) << "duplicate keys";
    EXPECT_EQ(embedded, files);
    EXPECT_TRUE(files.count("/index.html"));
    // The page build makes the document, the script, the style sheet and two logos.
    EXPECT_EQ(files.size(), 5u);
}

TEST(EmbeddedAssets, ServeThePage)
{
    auto const files = dist_files();
    gleam::assets::AssetStore const store(gleam::embedded::assets());
    auto const origin = gleam::app::app_origin;
    auto const index = gleam::assets::handle_request(store, std::string(origin) + "/", origin, nullptr);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(std::string(index->body.begin(), index->body.end()), files.at("/index.html"));
    EXPECT_EQ(index->media_type, "text/html");
    for (auto const& [key, content] : files) {
        std::string expected;
        if (key.ends_with(".js"))
            expected = "text/javascript";
        else if (key.ends_with(".css"))
            expected = "text/css";
        else if (key.ends_with(".svg"))
            expected = "image/svg+xml";
        else if (key.ends_with(".html"))
            expected = "text/html";
        else
            continue;
        auto const response = gleam::assets::handle_request(store, std::string(origin) + key, origin, nullptr);
        ASSERT_TRUE(response.has_value()) << key;
        EXPECT_EQ(response->media_type, expected) << key;
        EXPECT_EQ(std::string(response->body.begin(), response->body.end()), content) << key;
    }
}

TEST(EmbeddedConfig, CarriesTheSettings)
{
    auto const& c = gleam::embedded::config();
    EXPECT_EQ(c.identity.product_name, "gleamboard");
    EXPECT_EQ(c.identity.version, "1.0.0");
    EXPECT_EQ(c.identity.authors, "you");
    ASSERT_EQ(c.windows.size(), 1u);
    auto const* main = &c.windows.front();
    ASSERT_EQ(main->label, "main");
    EXPECT_EQ(main->url, "index.html");
    EXPECT_EQ(main->title, "Gleamboard");
    EXPECT_EQ(main->width, 600.0);
    EXPECT_EQ(main->height, 800.0);
    EXPECT_FALSE(main->x || main->y || main->min_width || main->max_width || main->theme);
    EXPECT_FALSE(main->resizable);
    EXPECT_FALSE(main->center);
    EXPECT_TRUE(main->visible && main->focus && main->decorations && main->file_drop_enabled);
    EXPECT_FALSE(main->transparent || main->always_on_top || main->hidden_title || main->accept_first_mouse);
    EXPECT_EQ(main->title_bar_style, gleam::config::TitleBarStyle::Visible);
    EXPECT_TRUE(gleam::app::is_valid_window_label(main->label));
    EXPECT_EQ(c.tray.icon_path, "icons/32x32.png");
    EXPECT_TRUE(c.tray.icon_as_template);
    EXPECT_FALSE(c.tray.menu_on_left_click);
    EXPECT_FALSE(c.security.csp || c.security.dev_csp || c.security.freeze_prototype || c.security.with_global_api);
    EXPECT_EQ(c.capabilities.allowed.size(), 6u);
    EXPECT_EQ(c.capabilities.allowed.at("Window").back(), "startDragging");
    EXPECT_EQ(c.capabilities.allowed.at("Shell"), std::vector<std::string> { "open" });
    EXPECT_EQ(c.capabilities.shell_open_scope, "^https?://");
    EXPECT_FALSE(c.capabilities.allowlist_docs.empty());
    EXPECT_EQ(c.build.dist_dir, "../dist");

    gleam::assets::AssetStore const store(gleam::embedded::assets());
    auto const context = gleam::app::make_context(c, store, gleam::embedded::tray_icon());
    EXPECT_EQ(context.package.version.major, 1u);
}

struct Bar {
    int column, top, bottom;
};
constexpr Bar bars[] = { { 5, 1, 29 }, { 10, 9, 22 }, { 15, 6, 24 }, { 20, 10, 21 }, { 25, 1, 29 } };

TEST(EmbeddedTrayIcon, ShowsFiveVioletBarsOnTransparentGround)
{
    auto const icon = gleam::embedded::tray_icon();
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            auto const* p = &icon.rgba[static_cast<std::size_t>(y * 32 + x) * 4];
            Bar const* bar = nullptr;
            for (auto const& b : bars)
                if (x >= b.column && x <= b.column + 1 && y >= b.top && y <= b.bottom)
                    bar = &b;
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            if (!bar) {
                EXPECT_EQ(p[3], 0);
                continue;
            }
            EXPECT_EQ(p[0], 0x82);
            EXPECT_EQ(p[1], 0x5F);
            EXPECT_EQ(p[2], 0xEC);
            // Soft ends: the first and last row of a bar are partly transparent.
            if (y == bar->top || y == bar->bottom) {
                EXPECT_GT(p[3], 0);
                EXPECT_LT(p[3], 255);
            } else {
                EXPECT_EQ(p[3], 255);
            }
        }
    }
}

// The package icons are the tray design at other sizes, wrapped as the packager expects.
TEST(IconFiles, AreTheDesignAtEverySize)
{
    fs::path const dir = fs::path(GLEAM_CONFIG_DIR) / "icons";
    for (auto const& [name, size] : { std::pair { "32x32.png", 32u }, { "128x128.png", 128u }, { "128x128@2x.png", 256u } }) {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        auto const data = read_file(dir / name);
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, data.data(), data.size())) << name;
        EXPECT_EQ(image.width, size) << name;
        EXPECT_EQ(image.height, size) << name;
        png_image_free(&image);
    }
    auto const icns = read_file(dir / "icon.icns");
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    auto const length = (std::uint32_t(std::uint8_t(icns[4])) << 24) | (std::uint32_t(std::uint8_t(icns[5])) << 16)
        | (std::uint32_t(std::uint8_t(icns[6])) << 8) | std::uint8_t(icns[7]);
    EXPECT_EQ(length, icns.size());
    auto const ico = read_file(dir / "icon.ico");
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
    EXPECT_EQ(ico[4], 3);
}

}
