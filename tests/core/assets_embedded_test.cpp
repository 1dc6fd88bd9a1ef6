// The table that the build step generated: built with the page folder it was generated from.
#include "bridge/admission.hpp"
#include "embedded/embedded.hpp"
#include "api/context.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

namespace fs = std::filesystem;

namespace {

// Binary mode keeps the bytes as they are on disk, which the comparisons with embedded data need.
// A file that cannot be opened reads as an empty string, so the failure shows up later, in the
// caller's checks.
std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Maps each built file to its content under the key form the store uses: a leading slash, then the
// path relative to the folder with forward slashes on any platform. A file assets/a.js below
// GLEAM_DIST_DIR becomes "/assets/a.js".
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
    // Each entry is read back through get, so this also proves that the stored streams decompress,
    // not just that the keys are listed.
    for (auto const& entry : store.entries()) {
        auto const bytes = store.get(entry.key);
        ASSERT_TRUE(bytes.has_value()) << entry.key;
        embedded[std::string(entry.key)] = std::string(bytes->begin(), bytes->end());
    }
    // The map folds equal keys into one, so two entries sharing a key would leave it one smaller
    // than the entry list.
    EXPECT_EQ(embedded.size(), store.entries().size()) << "duplicate keys";
    // Comparing whole maps catches a file that was not embedded, an embedded entry with no file
    // behind it, and content that differs.
    EXPECT_EQ(embedded, files);
    EXPECT_TRUE(files.count("/index.html"));
    // The page build makes the document, the script, the style sheet and two logos.
    EXPECT_EQ(files.size(), 5u);
}

TEST(EmbeddedAssets, ServeThePage)
{
    auto const files = dist_files();
    gleam::assets::AssetStore const store(gleam::embedded::assets());
    auto const origin = gleam::api::app_origin;
    // The bare root address has to give the same bytes as /index.html.
    auto const index = gleam::assets::handle_request(store, std::string(origin) + "/", origin, nullptr);
    ASSERT_TRUE(index.has_value());
    EXPECT_EQ(std::string(index->body.begin(), index->body.end()), files.at("/index.html"));
    EXPECT_EQ(index->media_type, "text/html");
    // Asks for each file by its full address and derives the expected type from the extension. A
    // file with an extension not listed here is skipped, so a new kind of asset needs its own
    // branch to be covered.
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

// An absent optional becomes JSON null, so the key is still present in the record and can be
// compared with a null in the file.
nlohmann::json optional_json(auto const& value)
{
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// The embedded record in the shape of the configuration file.
nlohmann::json as_file(gleam::config::Config const& c)
{
    using gleam::config::Theme;
    using gleam::config::TitleBarStyle;
    // Starts as an explicit array because a default json value is null, and a configuration
    // without windows would then compare as null instead of [].
    nlohmann::json windows = nlohmann::json::array();
    for (auto const& w : c.windows) {
        // Three outcomes: no theme stays absent and turns into null below, Dark becomes "dark",
        // and another value becomes "light".
        auto const theme = w.theme ? std::optional<std::string>(*w.theme == Theme::Dark ? "dark" : "light") : std::nullopt;
        auto const style = w.title_bar_style == TitleBarStyle::Visible ? "visible"
            : w.title_bar_style == TitleBarStyle::Transparent       ? "transparent"
                                                                    : "overlay";
        // The keys must be spelled as in the configuration file. expect_carries passes over a key
        // that the file does not contain, so a misspelled one here would drop that setting from
        // the comparison without a failure.
        windows.push_back({ { "label", w.label }, { "url", w.url }, { "title", w.title }, { "width", w.width },
            { "height", w.height }, { "x", optional_json(w.x) }, { "y", optional_json(w.y) },
            { "min_width", optional_json(w.min_width) }, { "min_height", optional_json(w.min_height) },
            { "max_width", optional_json(w.max_width) }, { "max_height", optional_json(w.max_height) },
            { "center", w.center }, { "resizable", w.resizable }, { "fullscreen", w.fullscreen },
            { "maximized", w.maximized }, { "visible", w.visible }, { "focus", w.focus },
            { "decorations", w.decorations }, { "transparent", w.transparent }, { "always_on_top", w.always_on_top },
            { "skip_taskbar", w.skip_taskbar }, { "theme", optional_json(theme) }, { "title_bar_style", style },
            { "hidden_title", w.hidden_title }, { "tabbing_identifier", optional_json(w.tabbing_identifier) },
            { "user_agent", optional_json(w.user_agent) }, { "file_drop_enabled", w.file_drop_enabled },
            { "accept_first_mouse", w.accept_first_mouse } });
    }
    auto const& toggle = c.shortcuts.toggle_window;
    auto const shortcut = toggle ? std::optional<std::string>(gleam::config::to_text(*toggle)) : std::nullopt;
    // An explicit object for the same reason as the window array: with no groups it must be {} and
    // not null.
    nlohmann::json allowed = nlohmann::json::object();
    for (auto const& [group, operations] : c.capabilities.allowed)
        allowed[group] = operations;
    return {
        { "identity",
            { { "product_name", c.identity.product_name }, { "version", gleam::to_string(c.identity.version) },
                { "identifier", c.identity.identifier }, { "authors", c.identity.authors },
                { "description", c.identity.description } } },
        { "windows", windows },
        { "tray",
            { { "icon_path", c.tray.icon_path }, { "icon_as_template", c.tray.icon_as_template },
                { "menu_on_left_click", c.tray.menu_on_left_click }, { "title", optional_json(c.tray.title) } } },
        { "shortcuts", { { "toggle_window", optional_json(shortcut) } } },
        { "security",
            { { "csp", optional_json(c.security.csp) }, { "dev_csp", optional_json(c.security.dev_csp) },
                { "freeze_prototype", c.security.freeze_prototype }, { "with_global_api", c.security.with_global_api } } },
        { "capabilities",
            { { "allowed", allowed }, { "shell_open_scope", c.capabilities.shell_open_scope },
                { "allowlist_docs", c.capabilities.allowlist_docs } } },
        { "build", { { "dev_path", c.build.dev_path }, { "dist_dir", c.build.dist_dir } } },
    };
}

// Every setting the file states is in the record as stated; what the file leaves out keeps the
// record's default, and sections the record does not carry (packaging) are not compared.
void expect_carries(nlohmann::json const& file, nlohmann::json const& embedded, std::string const& where)
{
    // The page's capability groups are compared whole: a group the file grants or withholds is
    // a setting like any other.
    if (file.is_object() && embedded.is_object() && !where.ends_with("/allowed")) {
        // Walks the record's keys and not the file's, which is how sections known to the file
        // alone are left out. The path grows on the way down, for example to "/windows/0/width",
        // and names the setting in a failure.
        for (auto const& [key, value] : embedded.items())
            if (file.contains(key))
                expect_carries(file.at(key), value, where + "/" + key);
        return;
    }
    // Arrays of objects are compared element by element so that each element may leave out
    // settings. The emptiness test must come before file[0], which has no element to refer to in
    // an empty array. Arrays of different length fall through to the plain comparison and fail
    // there.
    if (file.is_array() && embedded.is_array() && file.size() == embedded.size() && !file.empty() && file[0].is_object()) {
        for (std::size_t i = 0; i < file.size(); ++i)
            expect_carries(file[i], embedded[i], where + "/" + std::to_string(i));
        return;
    }
    // Reached by plain values, lists of plain values, the capability groups, and pairs whose kinds
    // do not match, such as a null against an object.
    EXPECT_EQ(embedded, file) << where;
}

TEST(EmbeddedConfig, IsTheConfigurationFile)
{
    // A file that is absent or malformed makes parse throw, which ends the test as a failure.
    auto const file = nlohmann::json::parse(read_file(fs::path(GLEAM_CONFIG_DIR) / "gleamboard.json"));
    auto const& config = gleam::embedded::config();
    // Checked first because expect_carries pairs windows by position. With unequal counts it would
    // compare the whole arrays and report settings the file merely leaves out.
    ASSERT_EQ(config.windows.size(), file.at("windows").size());
    expect_carries(file, as_file(config), "");
}

TEST(EmbeddedConfig, MakesARunnableApplication)
{
    auto const& c = gleam::embedded::config();
    gleam::assets::AssetStore const store(gleam::embedded::assets());
    auto const context = gleam::api::make_context(c, store, gleam::embedded::tray_icon());
    // Joins the three numbers with dots, so 1.2.3 must print as "1.2.3" with nothing after it.
    EXPECT_EQ(std::to_string(context.package.version.major) + "." + std::to_string(context.package.version.minor) + "."
            + std::to_string(context.package.version.patch),
        gleam::to_string(c.identity.version));

    // The main window exists, and the page it starts with is one of the embedded files.
    auto const main = std::find_if(c.windows.begin(), c.windows.end(), [](auto const& w) { return w.label == "main"; });
    ASSERT_NE(main, c.windows.end());
    for (auto const& w : c.windows) {
        EXPECT_TRUE(gleam::api::is_valid_window_label(w.label)) << w.label;
        // Window urls are written without the leading slash that store keys carry, so it is added
        // here.
        EXPECT_TRUE(store.get("/" + w.url).has_value()) << w.url;
    }

    // The tray bitmap is the icon file the configuration names.
    png_image image {};
    // libpng's simplified reader wants a zeroed structure with the version filled in before the
    // first call.
    image.version = PNG_IMAGE_VERSION;
    auto const data = read_file(fs::path(GLEAM_CONFIG_DIR) / c.tray.icon_path);
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, data.data(), data.size()));
    // Has to be set between the two read calls: the first one fills in the file's own format, and
    // both PNG_IMAGE_SIZE and the decoder go by the value found here. RGBA gives four bytes a
    // pixel, the layout of the embedded bitmap.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows from the top down. No background colour is
    // needed because the alpha channel is kept. This call also releases what the first one
    // allocated.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
    auto const icon = gleam::embedded::tray_icon();
    EXPECT_EQ(icon.width, image.width);
    EXPECT_EQ(icon.height, image.height);
    // The form with both end iterators compares lengths too, so buffers of different size give
    // false and are not read past their end.
    EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), pixels.begin(), pixels.end()));
}

// Escape in the page hides the window; no other window action is open to the page.
TEST(EmbeddedConfig, AdmitsHidingTheWindowAndNoOtherAction)
{
    auto const& shipped = gleam::embedded::config().capabilities;
    // refusal returns the text of the refusal, so nullopt means the operation is admitted.
    EXPECT_EQ(gleam::bridge::refusal(shipped, "Window", "hide"), std::nullopt);
    for (auto const* action : { "close", "minimize", "show", "setFocus", "center" })
        EXPECT_NE(gleam::bridge::refusal(shipped, "Window", action), std::nullopt) << action;
}

// A bar is two pixels wide, starting at column, and both top and bottom are rows that belong to
// it.
struct Bar {
    int column, top, bottom;
};
// The first bar covers x 5 to 6 and y 1 to 29. The columns are five apart, so no two bars share a
// pixel.
constexpr Bar bars[] = { { 5, 1, 29 }, { 10, 9, 22 }, { 15, 6, 24 }, { 20, 10, 21 }, { 25, 1, 29 } };

TEST(EmbeddedTrayIcon, ShowsFiveVioletBarsOnTransparentGround)
{
    auto const icon = gleam::embedded::tray_icon();
    // These stop the test on a mismatch because the loops below index the buffer with fixed sizes:
    // 32 * 32 pixels * 4 bytes = 4096.
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            // Rows follow one another from the top, four bytes a pixel in the order R, G, B, A.
            // Pixel 5,1 starts at (1 * 32 + 5) * 4 = 148.
            auto const* p = &icon.rgba[static_cast<std::size_t>(y * 32 + x) * 4];
            Bar const* bar = nullptr;
            for (auto const& b : bars)
                if (x >= b.column && x <= b.column + 1 && y >= b.top && y <= b.bottom)
                    bar = &b;
            SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
            // Outside the bars the alpha alone counts; the colour of an invisible pixel is left
            // open.
            if (!bar) {
                EXPECT_EQ(p[3], 0);
                continue;
            }
            // The full colour is expected on the soft end rows too, so the colour bytes must not
            // be multiplied by alpha.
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
    // Reading the header is enough for the dimensions, so the pixels are not decoded. The @2x file
    // holds twice its nominal 128 pixels.
    for (auto const& [name, size] : { std::pair { "32x32.png", 32u }, { "128x128.png", 128u }, { "128x128@2x.png", 256u } }) {
        png_image image {};
        image.version = PNG_IMAGE_VERSION;
        auto const data = read_file(dir / name);
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, data.data(), data.size())) << name;
        EXPECT_EQ(image.width, size) << name;
        EXPECT_EQ(image.height, size) << name;
        // Needed because the read is never finished, and finishing is what would otherwise release
        // the decoder's memory.
        png_image_free(&image);
    }
    auto const icns = read_file(dir / "icon.icns");
    ASSERT_GE(icns.size(), 8u);
    EXPECT_EQ(icns.substr(0, 4), "icns");
    // An icns file stores its total length, header included, as a big-endian number in bytes 4 to
    // 7. Bytes 0, 1, 2, 3 would give 65536 + 512 + 3 = 66051. The inner cast to uint8_t keeps a
    // byte of 0x80 or more from being sign-extended where char is signed.
    auto const length = (std::uint32_t(std::uint8_t(icns[4])) << 24) | (std::uint32_t(std::uint8_t(icns[5])) << 16)
        | (std::uint32_t(std::uint8_t(icns[6])) << 8) | std::uint8_t(icns[7]);
    EXPECT_EQ(length, icns.size());
    auto const ico = read_file(dir / "icon.ico");
    ASSERT_GE(ico.size(), 6u);
    // The explicit length is needed because the literal contains zero bytes and would otherwise
    // end at the first one.
    EXPECT_EQ(ico.substr(0, 4), std::string("\0\0\1\0", 4));
    // Low byte of the little-endian image count in the ico header: three images.
    EXPECT_EQ(ico[4], 3);
}

}
