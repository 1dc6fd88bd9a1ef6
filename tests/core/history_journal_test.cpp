#include "bridge/history_journal.hpp"
#include "codec/base64.hpp"
#include "codec/image.hpp"

#include <gtest/gtest.h>

using namespace gleam;
using bridge::HistoryJournal;
using nlohmann::json;

namespace {

// Values the clipboard still holds: the text of owner 7, and the page's own last write.
std::shared_ptr<std::string const> const held_text = std::make_shared<std::string const>("held by the clipboard");
std::shared_ptr<std::string const> const own_write = std::make_shared<std::string const>("written by the page");

std::shared_ptr<std::string const> lookup(std::string_view command, std::optional<std::uint64_t> generation)
{
    if (command != "plugin:clipboard|read_text")
        return nullptr;
    if (!generation)
        return own_write;
    return *generation == 7 ? held_text : nullptr;
}

}

TEST(HistoryJournal, KeepsWhatTheEmitCarriesOrNames)
{
    struct Case {
        char const* name;
        json payload;
        json clip;
        std::optional<std::string> kept; // nothing: the page is asked for the payload
    };
    Case const cases[] = {
        { "a payload sent", { { "value", "sent" } }, nullptr, "sent" },
        { "an empty text", { { "value", "" } }, nullptr, "" },
        { "held, named by its owner", nullptr, { { "cmd", "plugin:clipboard|read_text" }, { "generation", 7 } }, *held_text },
        { "held, the page's own write", nullptr, { { "cmd", "plugin:clipboard|read_text" }, { "own", true } }, *own_write },
        { "held, an owner no longer kept", nullptr, { { "cmd", "plugin:clipboard|read_text" }, { "generation", 6 } }, std::nullopt },
        { "held, named nowhere", nullptr, nullptr, std::nullopt },
        { "held, a malformed name", nullptr, { { "cmd", 5 }, { "generation", 7 } }, std::nullopt },
        { "a value that is not text", { { "value", 5 } }, nullptr, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        HistoryJournal journal;
        auto date = journal.record(HistoryJournal::Kind::Text, c.payload, c.clip, lookup);
        EXPECT_EQ(date.has_value(), c.kept.has_value());
        if (!c.kept)
            continue;
        ASSERT_EQ(journal.entries().size(), 1u);
        EXPECT_EQ(*journal.entries()[0].value, *c.kept);
        EXPECT_EQ(journal.entries()[0].date, *date);
    }
}

TEST(HistoryJournal, SharesHeldTextsAndKeepsImagesAsTheirBytes)
{
    HistoryJournal journal;
    ASSERT_TRUE(journal.record(HistoryJournal::Kind::Text, nullptr, { { "cmd", "plugin:clipboard|read_text" }, { "generation", 7 } }, lookup));
    EXPECT_EQ(journal.entries()[0].value, held_text);

    std::string const png = "\x89PNG\r\n\x1a\n some bytes";
    auto const base64 = codec::base64::encode(std::span(reinterpret_cast<std::uint8_t const*>(png.data()), png.size()));
    ASSERT_TRUE(journal.record(HistoryJournal::Kind::Image, { { "value", base64 } }, nullptr, lookup));
    EXPECT_EQ(*journal.entries()[1].value, png);
    EXPECT_EQ(journal.page_value(1), base64);
    EXPECT_FALSE(journal.record(HistoryJournal::Kind::Image, { { "value", "not base64!" } }, nullptr, lookup));
    EXPECT_FALSE(journal.page_value(2));
}

TEST(HistoryJournal, ThePageGetsEntriesBackInOrderShortValuesInline)
{
    HistoryJournal journal;
    std::string const long_text(20000, 'l');
    journal.record(HistoryJournal::Kind::Text, { { "value", "short" } }, nullptr, lookup);
    journal.record(HistoryJournal::Kind::Text, { { "value", long_text } }, nullptr, lookup);
    json answer;
    bridge::answer_history(journal, "entries", json::object(), api::Reply([&](api::Reply::Answer given) { answer = given ? *given : json(); }));
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0]["value"], "short");
    EXPECT_EQ(answer[0]["type"], 1);
    EXPECT_EQ(answer[0]["date"], journal.entries()[0].date);
    EXPECT_FALSE(answer[1].contains("value"));
    bridge::answer_history(journal, "value", { { "index", 1 } }, api::Reply([&](api::Reply::Answer given) { answer = given ? *given : json(); }));
    EXPECT_EQ(answer, long_text);
    for (auto const& bad : { json { { "index", 2 } }, json { { "index", -1 } }, json::object() }) {
        bool rejected = false;
        bridge::answer_history(journal, "value", bad, api::Reply([&](api::Reply::Answer given) { rejected = !given; }));
        EXPECT_TRUE(rejected) << bad;
    }
}

namespace {

// Takes what a copy-back hands the clipboard, as it is handed.
struct HeldWrites final : api::Clipboard {
    std::vector<std::pair<char const*, SharedText>> writes;
    void read_text(std::function<void(Result<SharedText>)>) override { }
    Result<void> write_text(std::string) override { return fail("not this way"); }
    Result<void> write_held_text(SharedText text) override
    {
        writes.emplace_back("text", std::move(text));
        return {};
    }
    Result<void> write_held_png(SharedText png) override
    {
        writes.emplace_back("png", std::move(png));
        return {};
    }
};

}

TEST(HistoryJournal, WritesBackEachEntryAsItHoldsIt)
{
    HistoryJournal journal;
    std::string const png = "\x89PNG\r\n\x1a\n the stored bytes";
    journal.record(HistoryJournal::Kind::Text, nullptr, { { "cmd", "plugin:clipboard|read_text" }, { "generation", 7 } }, lookup);
    journal.record(HistoryJournal::Kind::Image, { { "value", codec::base64::encode(codec::as_bytes(png)) } }, nullptr, lookup);

    HeldWrites clipboard;
    struct Case {
        json args;
        char const* written; // nothing: rejected with `error`
        char const* error;
    };
    Case const cases[] = {
        { { { "index", 0 } }, "text", nullptr },
        { { { "index", 1 } }, "png", nullptr },
        { { { "index", 2 } }, nullptr, "no history entry 2" },
        { { { "index", "1" } }, nullptr, "invalid args `index` for command `write`: expected an unsigned integer" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.dump());
        clipboard.writes.clear();
        std::optional<json> resolved;
        std::string rejected;
        bridge::answer_history(journal, "write", c.args, api::Reply([&](api::Reply::Answer given) {
            if (given)
                resolved = *given;
            else
                rejected = given.error().message;
        }),
            &clipboard);
        if (!c.written) {
            EXPECT_EQ(rejected, c.error);
            EXPECT_TRUE(clipboard.writes.empty());
            continue;
        }
        EXPECT_EQ(resolved, json(nullptr));
        ASSERT_EQ(clipboard.writes.size(), 1u);
        EXPECT_STREQ(clipboard.writes[0].first, c.written);
        auto const& entry = journal.entries()[c.args["index"].get<std::size_t>()];
        // The very value held, neither copied nor converted.
        EXPECT_EQ(clipboard.writes[0].second, entry.value);
    }
    EXPECT_EQ(*journal.entries()[0].value, *held_text);
    EXPECT_EQ(*journal.entries()[1].value, png);
}
