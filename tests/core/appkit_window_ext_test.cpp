/*
 * Checks that set_transparent_titlebar moves three window properties together: one style mask bit,
 * the title's visibility and the titlebar's transparency. The table test replays a sequence of
 * calls on a fresh NSWindow and compares the state it ends in. The second test takes a snapshot at
 * each on_change, so it pins the order of the writes as well as their result.
 */
#include "appkit/appkit_window_ext.hpp"

#include <gtest/gtest.h>

using namespace gleam;

namespace {

constexpr appkit::NSWindowStyleMask full_size = appkit::NSWindowStyleMaskFullSizeContentView;
// full_size is already set here, so a case about setting that bit has to start from created &
// ~full_size.
constexpr appkit::NSWindowStyleMask created = appkit::NSWindowStyleMaskTitled | appkit::NSWindowStyleMaskClosable
    | appkit::NSWindowStyleMaskMiniaturizable | full_size;

struct Observed {
    appkit::NSWindowStyleMask mask;
    appkit::NSWindowTitleVisibility title;
    bool transparent;
};

Observed observe(appkit::NSWindow const& window)
{
    return { window.style_mask, window.title_visibility, window.titlebar_appears_transparent };
}

}

TEST(AppKitWindowExt, SetTransparentTitlebarTable)
{
    struct Case {
        char const* name;
        appkit::NSWindowStyleMask initial;
        std::vector<bool> calls;
        appkit::NSWindowStyleMask mask;
        bool transparent;
    };
    // Calls run in order and the last one decides: { true, false } ends with the bit clear, {
    // true, false, true } with it set again.
    std::vector<Case> const cases = {
        { "true on the window as created", created, { true }, created, true },
        { "true sets bit 15 when it was clear", created & ~full_size, { true }, created, true },
        { "true twice is the same as once", created, { true, true }, created, true },
        { "false after true clears bit 15", created, { true, false }, created & ~full_size, false },
        { "false on its own clears bit 15", created, { false }, created & ~full_size, false },
        { "other bits are kept, high ones included", 0xF0F0'0000'0000'0005ull, { true, false, true },
            0xF0F0'0000'0000'0005ull | full_size, true },
        { "an empty mask gets only bit 15", 0, { true }, full_size, true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        appkit::NSWindow window;
        window.style_mask = c.initial;
        appkit::AppKitWindowExt ext(window);
        for (bool flag : c.calls)
            ext.set_transparent_titlebar(flag);
        auto seen = observe(window);
        EXPECT_EQ(seen.mask, c.mask);
        EXPECT_EQ(seen.transparent, c.transparent);
        // The title is hidden exactly when the titlebar is transparent, so the table needs no
        // column for it.
        EXPECT_EQ(seen.title, c.transparent ? appkit::NSWindowTitleVisibility::Hidden : appkit::NSWindowTitleVisibility::Visible);
    }
}

TEST(AppKitWindowExt, WritesMaskThenTitleVisibilityThenTransparency)
{
    appkit::NSWindow window;
    window.style_mask = created & ~full_size;
    std::vector<Observed> writes;
    // Installed after the starting mask is assigned, so the setup cannot add a snapshot to the
    // three expected ones.
    window.on_change = [&](appkit::NSWindow const& ns) { writes.push_back(observe(ns)); };
    appkit::AppKitWindowExt(window).set_transparent_titlebar(true);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].mask, created);
    // The new mask with the title still visible shows that the mask was written first.
    EXPECT_EQ(writes[0].title, appkit::NSWindowTitleVisibility::Visible);
    EXPECT_EQ(writes[1].title, appkit::NSWindowTitleVisibility::Hidden);
    EXPECT_FALSE(writes[1].transparent);
    EXPECT_TRUE(writes[2].transparent);
}
