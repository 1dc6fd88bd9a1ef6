#include "gtk/title_button_layout.hpp"

#include <gtest/gtest.h>

using namespace gleam::gtk;
using enum TitleButton;

TEST(TitleButtonLayout, FollowsTheDesktopsSidesAndOrder)
{
    struct Case {
        char const* layout;
        std::vector<TitleButton> start;
        std::vector<TitleButton> end;
    } const cases[] {
        { "menu:minimize,maximize,close", {}, { Minimize, Close } },
        { "close,minimize,maximize:", { Close, Minimize }, {} },
        { "close:minimize", { Close }, { Minimize } },
        { "appmenu:close", {}, { Close } },
        { "icon,menu:", {}, { Minimize, Close } },
        { "", {}, { Minimize, Close } },
        { " minimize , close ", { Minimize, Close }, {} },
        { "close:close,minimize,minimize", { Close }, { Minimize } },
        { "menu:spacer,close:minimize", {}, { Minimize, Close } },
        { "maximize:", {}, { Minimize, Close } },
    };
    for (auto const& c : cases) {
        auto layout = parse_title_button_layout(c.layout);
        EXPECT_EQ(layout.start, c.start) << '"' << c.layout << '"';
        EXPECT_EQ(layout.end, c.end) << '"' << c.layout << '"';
    }
}
