#include "main/web_policy.hpp"
#include "api/context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace gleam;
using ports::MenuAction;

namespace {

// Addresses on the private origin and off it: one table for the origin rule and for each answer
// that rests on it.
struct Address {
    std::string_view address;
    bool own;
};
constexpr Address addresses[] {
    { "gleam://localhost", true },
    { "gleam://localhost/", true },
    { "gleam://localhost/assets/a.js", true },
    { "gleam://localhost/?q", true },
    { "gleam://localhost/sub/page.html#top", true },
    { "", false },
    { "gleam://localhost.evil/", false },
    { "gleam://localhostx", false },
    { "gleam://localhost#top", false },
    { "gleam://localhost:80/", false },
    { "gleam://user@localhost/", false },
    { "gleam://other/", false },
    { "gleam:/localhost/", false },
    { " gleam://localhost/", false },
    { "GLEAM://localhost/", false },
    { "gleam://LOCALHOST/", false },
    { "http://localhost/", false },
    { "https://example.org/", false },
    { "https://gleam://localhost/", false },
    { "about:blank", false },
    { "about:srcdoc", false },
    { "data:text/html,<p>x</p>", false },
    { "javascript:alert(1)", false },
    { "file:///etc/passwd", false },
    { "blob:gleam://localhost/5f0c", false },
    { "%", false },
};

TEST(WebPolicy, OnlyTheOwnOriginIsShownAndTrusted)
{
    for (auto const& [address, own] : addresses) {
        SCOPED_TRACE(std::string(address));
        EXPECT_EQ(api::is_own_origin(address), own);
        EXPECT_EQ(app::allow_navigation({ std::string(address), false }), own);
        EXPECT_EQ(app::trusted_message(address), own);
        // No address opens a window of its own, not even the page's.
        EXPECT_FALSE(app::allow_navigation({ std::string(address), true }));
    }
}

TEST(WebPolicy, OnlyATextFieldKeepsCopyAndSelectAll)
{
    std::vector<MenuAction> const editing { MenuAction::Cut, MenuAction::Copy, MenuAction::Paste, MenuAction::Delete,
        MenuAction::SelectAll, MenuAction::Other };
    struct Case {
        char const* what;
        ports::ContextMenuRequest request;
        std::vector<bool> kept;
    };
    for (auto const& c : std::vector<Case> {
             { "a text field's editing menu", { true, editing }, { false, true, false, false, true, false } },
             { "the same off a text field", { false, editing }, std::vector<bool>(editing.size(), false) },
             { "a text field's menu of other items", { true, { MenuAction::Other, MenuAction::Other } }, { false, false } },
             { "copy twice, in another order", { true, { MenuAction::SelectAll, MenuAction::Other, MenuAction::Copy, MenuAction::Copy } },
                 { true, false, true, true } },
             { "an empty menu", { true, {} }, {} },
         }) {
        EXPECT_EQ(app::kept_menu_items(c.request), c.kept) << c.what;
    }
}

}
