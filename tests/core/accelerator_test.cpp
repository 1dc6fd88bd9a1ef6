/*
 * Checks the text form of keyboard shortcuts in both directions: bracketed modifier names followed
 * by one key are parsed into an Accelerator, and an Accelerator is written back in one fixed
 * spelling.
 */
#include "config/accelerator.hpp"

#include <gtest/gtest.h>

using namespace gleam::config;

TEST(Accelerator, ParsesModifiersAndOneKey)
{
    struct Case {
        char const* text;
        std::optional<Accelerator> parsed;
    };
    for (auto const& c : {
             // Modifier order, letter case and repeats make no difference: "<ctrl><SHFT><ctl>x"
             // equals Control and Shift with "x". A key alone is valid, but modifiers alone are
             // not. An unclosed bracket, an unknown name or stray whitespace rejects the whole
             // text, and "<Hyperdrive>" shows that a known name as a mere prefix is not enough.
             Case { "<Control><Alt>v", Accelerator { { Modifier::Control, Modifier::Alt }, "v" } },
             Case { "<Alt><Control>v", Accelerator { { Modifier::Control, Modifier::Alt }, "v" } },
             Case { "<Super>F12", Accelerator { { Modifier::Super }, "F12" } },
             Case { "<Primary><Shift>space", Accelerator { { Modifier::Primary, Modifier::Shift }, "space" } },
             Case { "<Ctrl><Mod1>Insert", Accelerator { { Modifier::Control, Modifier::Alt }, "Insert" } },
             Case { "<ctrl><SHFT><ctl>x", Accelerator { { Modifier::Control, Modifier::Shift }, "x" } },
             Case { "<Mod4><Hyper><Meta><Release>a", Accelerator { { Modifier::Hyper, Modifier::Meta, Modifier::Mod4, Modifier::Release }, "a" } },
             Case { "F9", Accelerator { {}, "F9" } },
             Case { "", std::nullopt },
             Case { "<Control>", std::nullopt },
             Case { "<Control><Alt>", std::nullopt },
             Case { "<Control><Alt", std::nullopt },
             Case { "<Contrl>v", std::nullopt },
             Case { "<Hyperdrive>v", std::nullopt },
             Case { "Ctrl+Alt+v", std::nullopt },
             Case { "<Control><Alt>v ", std::nullopt },
             Case { "<Control>\tv", std::nullopt },
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_accelerator(c.text), c.parsed);
    }
}

TEST(Accelerator, WrittenWithEachModifiersFirstNameAndReadBackAlike)
{
    for (auto const& [text, written] : {
             // Aliases and order are normalised, so "<mod1><ctrl>Insert" comes back as
             // "<Control><Alt>Insert".
             std::pair { "<Control><Alt>v", "<Control><Alt>v" },
             std::pair { "<mod1><ctrl>Insert", "<Control><Alt>Insert" },
             std::pair { "<Shft><Primary><Mod5>F1", "<Primary><Shift><Mod5>F1" },
             std::pair { "F9", "F9" },
         }) {
        SCOPED_TRACE(text);
        auto const parsed = parse_accelerator(text);
        // Must stop here on failure, as the next line dereferences the result.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(to_text(*parsed), written);
        // The written form has to parse to the same value, or saving and reloading would change
        // the shortcut.
        EXPECT_EQ(parse_accelerator(written), parsed);
    }
}
