/*
 * Runs small functions over tables of inputs and expected results: which keystroke pastes into a
 * window of a given class, how a configured shortcut is written for the portal and for GTK, and
 * where a window goes to fit a work area. The two shortcut tests first put the text through
 * parse_accelerator and convert what it returns, so a wrong result there can come from either
 * step. The trace or message on each check names the row that failed.
 */
#include "gtk/paste_keys.hpp"
#include "gtk/shortcut_text.hpp"
#include "main/window_placement.hpp"

#include <gtest/gtest.h>

using namespace gleam::gtk;
using gleam::app::fit_into;
using gleam::ports::Rect;

TEST(PasteKeys, TerminalsGetShiftInsertAndEverythingElseCtrlV)
{
    struct Case {
        char const* instance;
        char const* class_name;
        bool terminal;
    };
    for (auto c : {
             Case { "xterm", "XTerm", true },
             Case { "urxvt", "URxvt", true },
             Case { "gnome-terminal-server", "Gnome-terminal", true },
             Case { "konsole", "konsole", true },
             Case { "xfce4-terminal", "Xfce4-terminal", true },
             Case { "Alacritty", "Alacritty", true },
             Case { "kitty", "kitty", true },
             Case { "tilix", "Tilix", true },
             Case { "terminator", "Terminator", true },
             Case { "st-256color", "st-256color", true },
             // Either half names it: some terminals set only one meaningfully.
             Case { "", "XTerm", true },
             Case { "xterm", "", true },
             Case { "gedit", "Gedit", false },
             Case { "Navigator", "firefox-esr", false },
             Case { "mousepad", "Mousepad", false },
             // Only whole names count: an editor whose name contains "term" is no terminal.
             Case { "termite-notes", "Termnotes", false },
             Case { "stacer", "Stacer", false },
             Case { "", "", false },
         }) {
        SCOPED_TRACE(std::string(c.instance) + "/" + c.class_name);
        EXPECT_EQ(is_terminal_class(c.instance, c.class_name), c.terminal);
        // The expected keys come from the same flag as the check above, so the two functions must
        // agree on each row.
        EXPECT_EQ(paste_keys_for(c.instance, c.class_name), c.terminal ? PasteKeys::ShiftInsert : PasteKeys::ControlV);
    }
}

// The configuration's accelerators, parsed by the core, in the portal's form.
TEST(PortalTrigger, GtkAcceleratorsInThePortalsForm)
{
    struct Case {
        char const* accelerator;
        std::optional<std::string> trigger;
    };
    // Modifiers come out once each and in a fixed order, whatever the text does: <Alt><Control>v
    // gives CTRL+ALT+v and <Control><Control>v gives CTRL+v. Super and Mod4 both become LOGO.
    for (auto const& c : {
             Case { "<Control><Alt>v", "CTRL+ALT+v" },
             Case { "<Alt><Control>v", "CTRL+ALT+v" },
             Case { "<Primary><Shift>F12", "CTRL+SHIFT+F12" },
             Case { "<Super>space", "LOGO+space" },
             Case { "<ctrl><mod1>Insert", "CTRL+ALT+Insert" },
             Case { "F9", "F9" },
             Case { "<Control><Control>v", "CTRL+v" },
             Case { "", std::nullopt },
             Case { "<Control>", std::nullopt },
             Case { "<Control><Alt", std::nullopt },
             Case { "<Hyperdrive>v", std::nullopt },
             Case { "Ctrl+Alt+v", std::nullopt },
             Case { "<Hyper>v", std::nullopt },
             Case { "<Mod4><Meta>v", "LOGO+v" },
         }) {
        SCOPED_TRACE(c.accelerator);
        auto const parsed = gleam::config::parse_accelerator(c.accelerator);
        // Text that does not parse and a parsed shortcut without a portal form both count as
        // nullopt here. <Hyper>v is of the second kind, since the GTK test below has the parser
        // accept Hyper.
        EXPECT_EQ(parsed ? portal_trigger(*parsed) : std::nullopt, c.trigger);
    }
}

// What the X key grab is given: GTK's parser reads it as the configuration's text.
TEST(GtkAccelerator, EachModifierByGtksName)
{
    // Super, Meta and Mod4 are each written out here instead of merged, but the order is still
    // fixed: Meta comes before Mod4 although the input has it after.
    for (auto const& [text, written] : {
             std::pair { "<Control><Alt>v", "<Control><Alt>v" },
             std::pair { "<ctrl><mod1>Insert", "<Control><Alt>Insert" },
             std::pair { "<Primary><Super><Mod4><Meta>space", "<Primary><Super><Meta><Mod4>space" },
             std::pair { "<Release><Hyper><Mod2><Mod3><Mod5><Shift>F1", "<Shift><Hyper><Mod2><Mod3><Mod5><Release>F1" },
             std::pair { "F9", "F9" },
         }) {
        SCOPED_TRACE(text);
        auto const parsed = gleam::config::parse_accelerator(text);
        // An assertion, because the next line dereferences the optional.
        ASSERT_TRUE(parsed);
        EXPECT_EQ(gtk_accelerator(*parsed), written);
    }
}

TEST(WorkArea, AWindowIsShrunkAndMovedIntoTheWorkArea)
{
    Rect const screen { 0, 0, 1280, 1024 };
    Rect const low { 0, 32, 1280, 568 }; // 1280x600 less a 32-pixel panel
    struct Case {
        Rect window;
        Rect area;
        Rect fitted;
    };
    // The expected position follows from the size after it was limited. At 1000,900 a 600x800
    // window in 1280x1024 moves to 1280-600=680 and 1024-800=224; in the low area the height drops
    // to 568, which leaves 32 as the one y that fits.
    for (auto c : {
             Case { { 340, 112, 600, 800 }, screen, { 340, 112, 600, 800 } },
             Case { { 340, 0, 600, 800 }, low, { 340, 32, 600, 568 } },
             Case { { 340, 300, 600, 800 }, low, { 340, 32, 600, 568 } },
             Case { { 1000, 900, 600, 800 }, screen, { 680, 224, 600, 800 } },
             Case { { -50, -50, 600, 800 }, screen, { 0, 0, 600, 800 } },
             // A second monitor to the right.
             Case { { 1200, 100, 600, 800 }, { 1280, 0, 1920, 1080 }, { 1280, 100, 600, 800 } },
             Case { { 0, 0, 600, 800 }, { 0, 0, 400, 300 }, { 0, 0, 400, 300 } },
         }) {
        EXPECT_EQ(fit_into(c.window, c.area), c.fitted)
            << c.window.x << "," << c.window.y << " in " << c.area.width << "x" << c.area.height;
    }
}
