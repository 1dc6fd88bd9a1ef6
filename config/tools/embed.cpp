// Build step: turns config/gleamboard.json, the tray icon it names and the built page files into
// C++ sources for the `gleam_embedded` library.
//
//   embed CONFIG_JSON DIST_DIR OUTPUT_DIR PAGE_SCRIPT
//
// Writes OUTPUT_DIR/embedded_config.cpp, OUTPUT_DIR/embedded_assets.cpp and
// OUTPUT_DIR/embedded_script.cpp, each only when its text changed, so an unchanged input
// recompiles nothing.
#include "config/accelerator.hpp"
#include "common/semver.hpp"

#include <brotli/encode.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw Failure("cannot read " + path.string());
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

void write_if_changed(fs::path const& path, std::string const& text)
{
    std::error_code ec;
    if (fs::exists(path, ec)) {
        std::ifstream in(path, std::ios::binary);
        std::string old { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        if (old == text)
            return;
    }
    fs::path const tmp = path.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            throw Failure("cannot write " + tmp.string());
    }
    fs::rename(tmp, path);
}

// A C++ string literal holding exactly these bytes.
std::string literal(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F && c != '?') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        }
    }
    return out + "\"";
}

std::string bytes_array(std::string_view name, std::vector<std::uint8_t> const& bytes)
{
    std::string out = "constexpr std::uint8_t " + std::string(name) + "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0)
            out += "\n   ";
        out += ' ';
        out += std::to_string(bytes[i]);
        out += ',';
    }
    return out + "\n};\n";
}

// Reads one JSON object and refuses keys it does not know, so a misspelt setting is not
// silently left at its default.
class Reader {
public:
    Reader(json const& object, std::string where)
        : m_object(object)
        , m_where(std::move(where))
    {
        if (!m_object.is_object())
            throw Failure(m_where + ": expected an object");
    }

    ~Reader() noexcept(false)
    {
        if (std::uncaught_exceptions())
            return;
        for (auto const& [key, value] : m_object.items())
            if (!m_seen.count(key))
                throw Failure(m_where + "." + key + ": unknown setting");
    }

    json const* find(std::string const& key)
    {
        m_seen.insert(key);
        auto it = m_object.find(key);
        return it == m_object.end() ? nullptr : &*it;
    }

    json const& require(std::string const& key)
    {
        auto const* v = find(key);
        if (!v)
            throw Failure(m_where + "." + key + ": missing");
        return *v;
    }

    std::string path(std::string const& key) const { return m_where + "." + key; }

    std::string text(std::string const& key)
    {
        auto const& v = require(key);
        if (!v.is_string())
            throw Failure(path(key) + ": expected text");
        return v.get<std::string>();
    }

    std::string text_or(std::string const& key, std::string fallback)
    {
        auto const* v = find(key);
        if (!v || v->is_null())
            return fallback;
        if (!v->is_string())
            throw Failure(path(key) + ": expected text");
        return v->get<std::string>();
    }

    std::optional<std::string> optional_text(std::string const& key)
    {
        auto const* v = find(key);
        if (!v || v->is_null())
            return std::nullopt;
        if (!v->is_string())
            throw Failure(path(key) + ": expected text or null");
        return v->get<std::string>();
    }

    bool flag(std::string const& key, bool fallback)
    {
        auto const* v = find(key);
        if (!v)
            return fallback;
        if (!v->is_boolean())
            throw Failure(path(key) + ": expected true or false");
        return v->get<bool>();
    }

    double number(std::string const& key)
    {
        auto const& v = require(key);
        if (!v.is_number())
            throw Failure(path(key) + ": expected a number");
        return v.get<double>();
    }

    std::optional<double> optional_number(std::string const& key)
    {
        auto const* v = find(key);
        if (!v || v->is_null())
            return std::nullopt;
        if (!v->is_number())
            throw Failure(path(key) + ": expected a number or null");
        return v->get<double>();
    }

    // The object's remaining keys are read by the caller as a whole.
    void accept_all()
    {
        for (auto const& [key, value] : m_object.items())
            m_seen.insert(key);
    }

private:
    json const& m_object;
    std::string m_where;
    std::set<std::string> m_seen;
};

std::string cpp_text(std::optional<std::string> const& v)
{
    return v ? "std::string(" + literal(*v) + ", " + std::to_string(v->size()) + ")" : "std::nullopt";
}

std::string cpp_text(std::string const& v)
{
    return cpp_text(std::optional<std::string>(v));
}

// Written out whole, so that the program parses nothing at start.
std::string cpp_accelerator(std::optional<gleam::config::Accelerator> const& v)
{
    if (!v)
        return "std::nullopt";
    std::string out = "gleam::config::Accelerator { {";
    for (auto modifier : v->modifiers)
        out += " gleam::config::Modifier::" + std::string(gleam::config::modifier_name(modifier)) + ",";
    return out + " }, " + cpp_text(v->key) + " }";
}

std::string cpp_number(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eEn") == std::string::npos)
        s += ".0";
    return s;
}

std::string cpp_number(std::optional<double> const& v)
{
    return v ? "std::optional<double>(" + cpp_number(*v) + ")" : "std::nullopt";
}

std::string cpp_flag(bool v) { return v ? "true" : "false"; }

// A policy given as a map of directive to sources becomes its text form.
std::optional<std::string> read_csp(Reader& r, std::string const& key)
{
    auto const* v = r.find(key);
    if (!v || v->is_null())
        return std::nullopt;
    if (v->is_string())
        return v->get<std::string>();
    if (!v->is_object())
        throw Failure(r.path(key) + ": expected a policy text, a map of directives, or null");
    std::string policy;
    for (auto const& [directive, sources] : v->items()) {
        if (!policy.empty())
            policy += "; ";
        policy += directive;
        if (sources.is_string()) {
            policy += ' ' + sources.get<std::string>();
        } else if (sources.is_array()) {
            for (auto const& s : sources) {
                if (!s.is_string())
                    throw Failure(r.path(key) + "." + directive + ": expected texts");
                policy += ' ' + s.get<std::string>();
            }
        } else {
            throw Failure(r.path(key) + "." + directive + ": expected a text or a list of texts");
        }
    }
    return policy;
}

std::string window_source(json const& entry, std::size_t index)
{
    Reader r(entry, "windows[" + std::to_string(index) + "]");
    std::ostringstream o;
    o << "    {\n";
    o << "        gleam::config::WindowConfig w;\n";
    // Labels are carried as written; the application build refuses one that breaks the label rule.
    o << "        w.label = " << cpp_text(r.text("label")) << ";\n";
    o << "        w.url = " << cpp_text(r.text_or("url", "index.html")) << ";\n";
    o << "        w.title = " << cpp_text(r.text_or("title", "")) << ";\n";
    o << "        w.width = " << cpp_number(r.number("width")) << ";\n";
    o << "        w.height = " << cpp_number(r.number("height")) << ";\n";
    for (char const* key : { "x", "y", "min_width", "min_height", "max_width", "max_height" })
        o << "        w." << key << " = " << cpp_number(r.optional_number(key)) << ";\n";
    struct Flag {
        char const* key;
        bool fallback;
    };
    for (auto const& [key, fallback] : { Flag { "center", false }, Flag { "resizable", true }, Flag { "fullscreen", false },
             Flag { "maximized", false }, Flag { "visible", true }, Flag { "focus", true }, Flag { "decorations", true },
             Flag { "transparent", false }, Flag { "always_on_top", false }, Flag { "skip_taskbar", false },
             Flag { "hidden_title", false }, Flag { "file_drop_enabled", true }, Flag { "accept_first_mouse", false } })
        o << "        w." << key << " = " << cpp_flag(r.flag(key, fallback)) << ";\n";
    if (auto theme = r.optional_text("theme")) {
        if (*theme == "light")
            o << "        w.theme = gleam::config::Theme::Light;\n";
        else if (*theme == "dark")
            o << "        w.theme = gleam::config::Theme::Dark;\n";
        else
            throw Failure(r.path("theme") + ": expected \"light\", \"dark\" or null");
    }
    auto const style = r.text_or("title_bar_style", "visible");
    if (style == "visible")
        o << "        w.title_bar_style = gleam::config::TitleBarStyle::Visible;\n";
    else if (style == "transparent")
        o << "        w.title_bar_style = gleam::config::TitleBarStyle::Transparent;\n";
    else if (style == "overlay")
        o << "        w.title_bar_style = gleam::config::TitleBarStyle::Overlay;\n";
    else
        throw Failure(r.path("title_bar_style") + ": expected \"visible\", \"transparent\" or \"overlay\"");
    o << "        w.tabbing_identifier = " << cpp_text(r.optional_text("tabbing_identifier")) << ";\n";
    o << "        w.user_agent = " << cpp_text(r.optional_text("user_agent")) << ";\n";
    o << "        c.windows.push_back(std::move(w));\n";
    o << "    }\n";
    return o.str();
}

struct Bitmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

Bitmap decode_png(fs::path const& path)
{
    auto const data = read_file(path);
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size()))
        throw Failure(path.string() + ": not a readable PNG (" + image.message + ")");
    image.format = PNG_FORMAT_RGBA;
    Bitmap bitmap { image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image)) };
    if (!png_image_finish_read(&image, nullptr, bitmap.rgba.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        throw Failure(path.string() + ": " + message);
    }
    return bitmap;
}

std::string config_source(fs::path const& config_path)
{
    json doc;
    try {
        doc = json::parse(read_file(config_path));
    } catch (json::exception const& e) {
        throw Failure(config_path.string() + ": " + e.what());
    }
    Reader root(doc, "config");
    std::ostringstream o;
    o << "// Generated by config/tools/embed from " << config_path.filename().string() << ". Do not edit.\n";
    o << "#include \"embedded/embedded.hpp\"\n\n#include <cstdint>\n#include <optional>\n#include <string>\n#include <utility>\n\n";

    std::string body;
    {
        Reader id(root.require("identity"), "identity");
        body += "    c.identity.product_name = " + cpp_text(id.text("product_name")) + ";\n";
        // An invalid version fails the build: the program could not describe itself.
        auto const version = gleam::SemVer::parse(id.text("version"));
        if (!version)
            throw Failure("identity.version: " + version.error().message);
        body += "    c.identity.version = gleam::SemVer { " + std::to_string(version->major) + "u, " + std::to_string(version->minor) + "u, "
            + std::to_string(version->patch) + "u, " + cpp_text(version->pre) + ", " + cpp_text(version->build) + " };\n";
        body += "    c.identity.identifier = " + cpp_text(id.text("identifier")) + ";\n";
        body += "    c.identity.authors = " + cpp_text(id.text_or("authors", "")) + ";\n";
        body += "    c.identity.description = " + cpp_text(id.text_or("description", "")) + ";\n";
    }
    auto const& windows = root.require("windows");
    if (!windows.is_array())
        throw Failure("config.windows: expected a list of window entries");
    for (std::size_t i = 0; i < windows.size(); ++i)
        body += window_source(windows[i], i);

    Bitmap icon;
    {
        Reader tray(root.require("tray"), "tray");
        auto const icon_path = tray.text("icon_path");
        body += "    c.tray.icon_path = " + cpp_text(icon_path) + ";\n";
        body += "    c.tray.icon_as_template = " + cpp_flag(tray.flag("icon_as_template", false)) + ";\n";
        body += "    c.tray.menu_on_left_click = " + cpp_flag(tray.flag("menu_on_left_click", true)) + ";\n";
        body += "    c.tray.title = " + cpp_text(tray.optional_text("title")) + ";\n";
        icon = decode_png(config_path.parent_path() / icon_path);
        if (icon.width != 32 || icon.height != 32)
            throw Failure("tray.icon_path: " + icon_path + " is " + std::to_string(icon.width) + "x" + std::to_string(icon.height) + ", the tray needs 32x32");
    }
    {
        // Optional as a whole: a configuration without the section binds no shortcut.
        if (auto const* shortcuts = root.find("shortcuts")) {
            Reader keys(*shortcuts, "shortcuts");
            auto const toggle = keys.optional_text("toggle_window");
            // Checked here, so that a slip ("Ctrl+Alt+V", "<Control>", "<Contrl>v") fails the
            // build rather than a bind on the user's desktop.
            auto const accelerator = toggle ? gleam::config::parse_accelerator(*toggle) : std::nullopt;
            if (toggle && !accelerator)
                throw Failure("shortcuts.toggle_window: \"" + *toggle
                    + "\" is not an accelerator in GTK's syntax, such as \"<Control><Alt>v\"");
            body += "    c.shortcuts.toggle_window = " + cpp_accelerator(accelerator) + ";\n";
        }
    }
    {
        Reader sec(root.require("security"), "security");
        body += "    c.security.csp = " + cpp_text(read_csp(sec, "csp")) + ";\n";
        body += "    c.security.dev_csp = " + cpp_text(read_csp(sec, "dev_csp")) + ";\n";
        body += "    c.security.freeze_prototype = " + cpp_flag(sec.flag("freeze_prototype", false)) + ";\n";
        body += "    c.security.with_global_api = " + cpp_flag(sec.flag("with_global_api", false)) + ";\n";
    }
    {
        Reader caps(root.require("capabilities"), "capabilities");
        auto const& allowed = caps.require("allowed");
        if (!allowed.is_object())
            throw Failure("capabilities.allowed: expected a map of group to operation names");
        for (auto const& [group, operations] : allowed.items()) {
            if (!operations.is_array())
                throw Failure("capabilities.allowed." + group + ": expected a list of operation names");
            body += "    c.capabilities.allowed[" + cpp_text(group) + "] = {";
            for (auto const& op : operations) {
                if (!op.is_string())
                    throw Failure("capabilities.allowed." + group + ": expected operation names");
                body += " " + cpp_text(op.get<std::string>()) + ",";
            }
            body += " };\n";
        }
        body += "    c.capabilities.shell_open_scope = " + cpp_text(caps.text("shell_open_scope")) + ";\n";
        body += "    c.capabilities.allowlist_docs = " + cpp_text(caps.text("allowlist_docs")) + ";\n";
    }
    {
        Reader build(root.require("build"), "build");
        body += "    c.build.dev_path = " + cpp_text(build.text_or("dev_path", "")) + ";\n";
        body += "    c.build.dist_dir = " + cpp_text(build.text("dist_dir")) + ";\n";
    }
    // Packaging settings are for the packager, not the program.
    if (auto const* bundle = root.find("bundle"))
        Reader(*bundle, "bundle").accept_all();

    o << "namespace {\n\n";
    o << "gleam::config::Config make_config()\n{\n    gleam::config::Config c;\n" << body << "    return c;\n}\n\n";
    o << bytes_array("tray_rgba", icon.rgba) << "\n}\n\n";
    o << "namespace gleam::embedded {\n\n";
    o << "config::Config const& config()\n{\n    static config::Config const instance = make_config();\n    return instance;\n}\n\n";
    o << "config::Bitmap tray_icon()\n{\n    return { " << icon.width << ", " << icon.height << ", tray_rgba };\n}\n\n}\n";
    return o.str();
}

std::vector<std::uint8_t> compress(std::string const& plain, fs::path const& path)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 16);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<std::uint8_t const*>(plain.data()), &size, out.data()))
        throw Failure("Brotli compression failed for " + path.string());
    out.resize(size);
    return out;
}

// The files that index.html references by a local address must be in the set.
void check_references(fs::path const& dist, std::set<std::string> const& keys)
{
    auto const index = read_file(dist / "index.html");
    static std::regex const attribute(R"re(\b(?:src|href)\s*=\s*(?:"([^"]*)"|'([^']*)'))re", std::regex::icase);
    static std::regex const external(R"re(^(?:[a-zA-Z][a-zA-Z0-9+.-]*:|//|#))re");
    std::vector<std::string> missing;
    for (std::sregex_iterator it(index.begin(), index.end(), attribute), end; it != end; ++it) {
        std::string target = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
        if (target.empty() || std::regex_search(target, external))
            continue;
        target = target.substr(0, target.find_first_of("?#"));
        if (target.rfind("./", 0) == 0)
            target.erase(0, 1);
        if (target.empty() || target[0] != '/')
            target.insert(0, "/");
        if (!keys.count(target))
            missing.push_back(target);
    }
    if (!missing.empty()) {
        std::string message = (dist / "index.html").string() + " references files that are not in the folder:";
        for (auto const& m : missing)
            message += " " + m;
        throw Failure(message);
    }
}

std::string assets_source(fs::path const& dist)
{
    std::error_code ec;
    if (!fs::is_directory(dist, ec))
        throw Failure("page folder " + dist.string() + " does not exist: build the page first (make page) or pass -DGLEAM_DIST_DIR=<folder>");
    if (!fs::is_regular_file(dist / "index.html", ec))
        throw Failure("page folder " + dist.string() + " has no index.html: build the page first (make page) or pass -DGLEAM_DIST_DIR=<folder>");

    std::vector<std::pair<std::string, fs::path>> files;
    for (auto it = fs::recursive_directory_iterator(dist, fs::directory_options::follow_directory_symlink); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file())
            continue;
        files.emplace_back("/" + fs::relative(it->path(), dist).generic_string(), it->path());
    }
    std::sort(files.begin(), files.end());
    std::set<std::string> keys;
    for (auto const& f : files)
        keys.insert(f.first);
    check_references(dist, keys);

    std::ostringstream o;
    o << "// Generated by config/tools/embed from the built page. Do not edit.\n";
    o << "#include \"embedded/embedded.hpp\"\n\n#include <cstdint>\n#include <string_view>\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        o << "// " << files[i].first << "\n";
        o << bytes_array("asset" + std::to_string(i), compress(read_file(files[i].second), files[i].second));
    }
    o << "\nconstexpr gleam::assets::Entry entries[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i)
        o << "    { std::string_view(" << literal(files[i].first) << ", " << files[i].first.size() << "), asset" << i << " },\n";
    o << "};\n\n}\n\n";
    o << "namespace gleam::embedded {\n\nstd::span<assets::Entry const> assets()\n{\n    return entries;\n}\n\n}\n";
    return o.str();
}

std::string script_source(fs::path const& script)
{
    std::ostringstream o;
    o << "// Generated by config/tools/embed from " << script.filename().string() << ". Do not edit.\n";
    o << "#include \"embedded/embedded.hpp\"\n\nnamespace gleam::embedded {\n\nstd::string_view page_script()\n{\n";
    auto const text = read_file(script);
    o << "    return std::string_view(" << literal(text) << ", " << text.size() << ");\n}\n\n}\n";
    return o.str();
}

}

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: embed CONFIG_JSON DIST_DIR OUTPUT_DIR PAGE_SCRIPT\n");
        return 2;
    }
    try {
        fs::path const out = argv[3];
        fs::create_directories(out);
        auto const config = config_source(fs::absolute(argv[1]));
        auto const assets = assets_source(fs::absolute(argv[2]));
        write_if_changed(out / "embedded_config.cpp", config);
        write_if_changed(out / "embedded_assets.cpp", assets);
        write_if_changed(out / "embedded_script.cpp", script_source(fs::absolute(argv[4])));
    } catch (std::exception const& e) {
        std::fprintf(stderr, "embed: error: %s\n", e.what());
        return 1;
    }
    return 0;
}
