#include "gtk/wayland_offer.hpp"

#include <gtest/gtest.h>

using namespace gleam::gtk;
using Names = std::vector<std::string>;

TEST(WaylandOffer, TextTypeIsChosenByItsOwnOrderNotTheOffers)
{
    struct Case {
        char const* name;
        Names offered;
        std::optional<std::string> chosen;
        TextEncoding encoding = TextEncoding::Utf8;
    };
    Case const cases[] = {
        { "a native client's", { "TEXT", "STRING", "UTF8_STRING", "text/plain", "text/plain;charset=utf-8" }, "text/plain;charset=utf-8" },
        { "another spelling of the charset", { "text/plain", "text/plain;charset=UTF-8" }, "text/plain;charset=UTF-8" },
        { "an X client's, through XWayland", { "TARGETS", "STRING", "UTF8_STRING" }, "UTF8_STRING" },
        { "plain text only", { "image/png", "text/plain" }, "text/plain" },
        { "Latin-1 only", { "STRING" }, "STRING", TextEncoding::Latin1 },
        { "a charset that is not UTF-8", { "text/plain;charset=iso-8859-1" }, std::nullopt },
        { "TEXT alone names no encoding", { "TEXT" }, std::nullopt },
        { "an image", { "image/png" }, std::nullopt },
        { "nothing", {}, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = wayland::choose_text_type(c.offered);
        ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
        if (chosen) {
            EXPECT_EQ(chosen->name, *c.chosen);
            EXPECT_EQ(chosen->encoding, c.encoding);
        }
    }
}

TEST(WaylandOffer, AWrittenTextIsServedUnderEachTypeInItsEncoding)
{
    auto const types = wayland::text_types();
    EXPECT_EQ(types.front(), "text/plain;charset=utf-8");
    // Every type a reader may ask for first is there.
    for (std::string_view wanted : { "UTF8_STRING", "text/plain", "STRING", "TEXT" })
        EXPECT_NE(std::find(types.begin(), types.end(), wanted), types.end()) << wanted;

    std::string const text = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80!";
    EXPECT_EQ(wayland::text_for_type("text/plain;charset=utf-8", text), text);
    EXPECT_EQ(wayland::text_for_type("UTF8_STRING", text), text);
    // ISO 8859-1 holds the é, not the euro sign or the emoji.
    EXPECT_EQ(wayland::text_for_type("STRING", text), "caf\xE9 ? ?!");
    EXPECT_EQ(wayland::text_for_type("STRING", "\xC3"), "?");
}

TEST(WaylandOffer, AnOfferIsJudgedByItsFirstTypesUpToTheCap)
{
    Names kept;
    for (int i = 0; i < 5000; ++i)
        wayland::keep_offered_type(kept, "type/" + std::to_string(i), 1024);
    ASSERT_EQ(kept.size(), 1024u);
    EXPECT_EQ(kept.back(), "type/1023");
}
