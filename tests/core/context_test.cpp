/*
 * Tests version parsing, the package details given to the page, window labels and start addresses.
 * Versions are parsed into numbers and text parts, and the same parser supplies the configuration
 * from which a context is made. The remaining tests go through accepted and refused labels, and
 * check that a window's configured address is turned into one that is recognised as the
 * application's own origin or left as an outside one.
 */
#include "common/semver.hpp"
#include "api/context.hpp"

#include <gtest/gtest.h>


using gleam::SemVer;

namespace {

TEST(SemVer, ParsesStrictVersions)
{
    struct Case {
        std::string_view text;
        std::uint64_t major, minor, patch;
        std::string_view pre, build;
    };
    // Leading zeros are allowed in build metadata, as in "build.007", and a lone 0 is a valid
    // pre-release part. The last case is the largest value that fits in 64 bits.
    Case const cases[] = {
        { "1.0.0", 1, 0, 0, "", "" },
        { "0.0.0", 0, 0, 0, "", "" },
        { "10.20.30", 10, 20, 30, "", "" },
        { "1.2.3-alpha.1", 1, 2, 3, "alpha.1", "" },
        { "1.2.3-0.3.7", 1, 2, 3, "0.3.7", "" },
        { "1.2.3-x-y.-", 1, 2, 3, "x-y.-", "" },
        { "1.2.3+build.007", 1, 2, 3, "", "build.007" },
        { "1.2.3-rc.1+sha.5114f85", 1, 2, 3, "rc.1", "sha.5114f85" },
        { "18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const v = SemVer::parse(c.text);
        ASSERT_TRUE(v.has_value()) << v.error().message;
        EXPECT_EQ(v->major, c.major);
        EXPECT_EQ(v->minor, c.minor);
        EXPECT_EQ(v->patch, c.patch);
        EXPECT_EQ(v->pre, c.pre);
        EXPECT_EQ(v->build, c.build);
    }
}

TEST(SemVer, RefusesAnythingElse)
{
    // Several entries are near misses of accepted ones: "1.0.0-01" fails because a numeric
    // pre-release part may not start with 0, and 18446744073709551616 is one more than 64 bits can
    // hold, so it must be refused rather than wrap to 0.
    for (std::string_view text : { "", "1", "1.0", "1.0.", ".0.0", "1..0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.01",
             "v1.0.0", " 1.0.0", "1.0.0 ", "1.0.0-", "1.0.0+", "1.0.0-a..b", "1.0.0-01", "1.0.0-a_b", "1.0.0+a..b",
             "1.0.0+a+b", "-1.0.0", "1.0.x", "18446744073709551616.0.0", "1.0.0-é" }) {
        auto const v = SemVer::parse(text);
        ASSERT_FALSE(v.has_value()) << '"' << text << '"';
        EXPECT_FALSE(v.error().message.empty());
    }
}

gleam::config::Config sample_config(SemVer version)
{
    gleam::config::Config config;
    config.identity.product_name = "gleamboard";
    config.identity.version = std::move(version);
    config.identity.authors = "you";
    config.identity.description = "a clipboard history";
    config.capabilities.shell_open_scope = "^https?://";
    return config;
}

// The page asks for the application's name and version: the product name, and the version as
// parsed, pre-release and build included.
TEST(MakeContext, ThePackageIsTheProductWithItsVersionParsed)
{
    struct Case {
        char const* text;
        std::uint64_t major, minor, patch;
        std::string_view pre, build;
    };
    gleam::assets::AssetStore const store({});
    for (auto const& c : { Case { "1.0.0", 1, 0, 0, "", "" }, Case { "2.17.300-rc.1+b.5", 2, 17, 300, "rc.1", "b.5" } }) {
        SCOPED_TRACE(c.text);
        auto config = sample_config(SemVer::parse(c.text).value());
        // Set to something other than the product name, so a context that took its name from the
        // identifier would fail below.
        config.identity.identifier = "org.example.other";
        auto const context = gleam::api::make_context(config, store, {});
        EXPECT_EQ(context.package.name, "gleamboard");
        EXPECT_EQ(context.package.version.major, c.major);
        EXPECT_EQ(context.package.version.minor, c.minor);
        EXPECT_EQ(context.package.version.patch, c.patch);
        EXPECT_EQ(context.package.version.pre, c.pre);
        EXPECT_EQ(context.package.version.build, c.build);
    }
}

TEST(WindowLabel, OnlyLettersDigitsAndFourMarks)
{
    for (std::string_view label : { "main", "Main2", "a-b_c:d/e", "0", "settings/general:1" })
        EXPECT_TRUE(gleam::api::is_valid_window_label(label)) << label;
    // The label with a zero byte needs its length spelled out, since a plain literal would be read
    // as just "a", which contains only permitted characters.
    for (std::string_view label : std::initializer_list<std::string_view> { "", "main window", "main.1", "a?b", "tab\t", "#x", "ma\xC3\xAFn", "a\\b", std::string_view("a\0b", 3) })
        EXPECT_FALSE(gleam::api::is_valid_window_label(label)) << label;
}

// Which addresses are the private origin is tested with the answers that rest on it (web_policy_test).
TEST(PrivateOrigin, StartUrlOfAWindow)
{
    struct Case {
        std::string url;
        std::string start;
    };
    for (auto const& c : std::vector<Case> { { "index.html", "gleam://localhost/" }, { "other.html", "gleam://localhost/other.html" },
             { "sub/page.html", "gleam://localhost/sub/page.html" }, { "https://example.org/x", "https://example.org/x" } }) {
        gleam::config::WindowConfig window;
        window.url = c.url;
        // "index.html" stands for the root and disappears from the address, other relative paths
        // are appended to the origin, and a full https address is kept as written.
        EXPECT_EQ(gleam::api::start_url(window), c.start) << c.url;
        // Ties the two functions together: what start_url builds from a relative path must be
        // recognised by is_own_origin, and the outside address must not be.
        EXPECT_EQ(gleam::api::is_own_origin(gleam::api::start_url(window)), !c.url.starts_with("https:")) << c.url;
    }
}

}
