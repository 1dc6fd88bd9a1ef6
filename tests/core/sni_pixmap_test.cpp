#include "gtk/sni_pixmap.hpp"

#include <gtest/gtest.h>

using namespace gleam::gtk;

namespace {

std::vector<std::uint8_t> pixel(sni::Pixmap const& p, int x, int y)
{
    auto const at = std::size_t(y * p.width + x) * 4;
    return { p.argb.begin() + long(at), p.argb.begin() + long(at) + 4 };
}

}

TEST(SniPixmap, KeepsColoursInNetworkByteOrderWithoutTheTemplateFlag)
{
    std::vector<std::uint8_t> const rgba { 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xFF };
    auto p = sni::icon_pixmap(2, 1, rgba, false);
    EXPECT_EQ(p.width, 2);
    EXPECT_EQ(p.height, 1);
    EXPECT_EQ(p.argb, (std::vector<std::uint8_t> { 0x44, 0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC }));
}

TEST(SniPixmap, TemplateDrawsTheShapeLightInADarkRimWhateverItsColour)
{
    // One violet pixel in the middle of a clear 5x5 bitmap.
    std::vector<std::uint8_t> rgba(5 * 5 * 4, 0);
    std::uint8_t const violet[] { 0x82, 0x5F, 0xEC, 0xFF };
    std::copy(std::begin(violet), std::end(violet), rgba.begin() + (2 * 5 + 2) * 4);
    auto p = sni::icon_pixmap(5, 5, rgba, true);
    ASSERT_EQ(p.argb.size(), rgba.size());

    EXPECT_EQ(pixel(p, 2, 2), (std::vector<std::uint8_t> { 0xFF, 0xF4, 0xF4, 0xF4 }));
    for (auto [x, y] : { std::pair { 1, 1 }, { 2, 1 }, { 3, 2 }, { 3, 3 } })
        EXPECT_EQ(pixel(p, x, y), (std::vector<std::uint8_t> { 204, 0x1C, 0x1C, 0x1C })) << x << "," << y;
    for (auto [x, y] : { std::pair { 0, 0 }, { 4, 2 }, { 2, 4 } })
        EXPECT_EQ(pixel(p, x, y), (std::vector<std::uint8_t> { 0, 0, 0, 0 })) << x << "," << y;
}

TEST(SniPixmap, ABitmapWhosePixelsDoNotMatchItsSizeGivesNothing)
{
    std::vector<std::uint8_t> const rgba(15, 0xFF);
    for (bool as_template : { false, true }) {
        EXPECT_TRUE(sni::icon_pixmap(2, 2, rgba, as_template).argb.empty());
        EXPECT_TRUE(sni::icon_pixmap(0, 0, {}, as_template).argb.empty());
    }
}

TEST(SniMenuLabel, UnderscoresAreShownNotTakenAsAccessKeys)
{
    struct Case {
        char const* title;
        char const* label;
    } const cases[] {
        { "Quite", "Quite" },
        { "", "" },
        { "_Open", "__Open" },
        { "a__b_", "a____b__" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(sni::menu_label(c.title), c.label) << c.title;
}
