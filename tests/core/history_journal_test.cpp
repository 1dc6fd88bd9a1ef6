/*
 * Checks the journal that keeps clipboard history on the program's side: what it records from the
 * page's emits, how it serves entries back, and what it hands the clipboard when one is copied
 * again. An emit either carries its value or names one the clipboard still holds, which record
 * finds through the lookup passed in. Requests for entries go through answer_history, whose
 * replies are read on the lines after the call, so it has to answer before it returns. The later
 * tests cover captures made while the page is away and the budget for formats kept beside a text.
 */
#include "bridge/history_journal.hpp"
#include "clipboard/read_caps.hpp"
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

// Plays the clipboard for record. Without a generation it gives the page's own write; of the
// numbered owners only 7 is still held, so 6 means a value that is gone.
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
    // One emit: payload is what it carried, clip is how it names a value held by the clipboard.
    // Either may be null.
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
        // The date comes back only when the value was kept. An empty result tells the caller that
        // the payload is still needed.
        auto date = journal.record(HistoryJournal::Kind::Text, c.payload, c.clip, lookup);
        EXPECT_EQ(date.has_value(), c.kept.has_value());
        if (!c.kept)
            continue;
        // Stops here on a wrong count, since the next checks read the first entry.
        ASSERT_EQ(journal.entries().size(), 1u);
        EXPECT_EQ(*journal.entries()[0].value, *c.kept);
        EXPECT_EQ(journal.entries()[0].date, *date);
    }
}

TEST(HistoryJournal, SharesHeldTextsAndKeepsImagesAsTheirBytes)
{
    HistoryJournal journal;
    ASSERT_TRUE(journal.record(HistoryJournal::Kind::Text, nullptr, { { "cmd", "plugin:clipboard|read_text" }, { "generation", 7 } }, lookup));
    // Compares the pointers, not the characters: the entry must share the clipboard's value
    // instead of copying it.
    EXPECT_EQ(journal.entries()[0].value, held_text);

    std::string const png = "\x89PNG\r\n\x1a\n some bytes";
    auto const base64 = codec::base64::encode(std::span(reinterpret_cast<std::uint8_t const*>(png.data()), png.size()));
    ASSERT_TRUE(journal.record(HistoryJournal::Kind::Image, { { "value", base64 } }, nullptr, lookup));
    // The journal holds the decoded bytes, and page_value encodes them again when the page asks.
    EXPECT_EQ(*journal.entries()[1].value, png);
    EXPECT_EQ(journal.page_value(1), base64);
    // Base64 that does not decode is refused and adds no entry, so index 2 below lies past the
    // end.
    EXPECT_FALSE(journal.record(HistoryJournal::Kind::Image, { { "value", "not base64!" } }, nullptr, lookup));
    EXPECT_FALSE(journal.page_value(2));
}

TEST(HistoryJournal, ThePageGetsEntriesBackInOrderShortValuesInline)
{
    HistoryJournal journal;
    // Long enough to be left out of the list; the page has to fetch it by index.
    std::string const long_text(20000, 'l');
    journal.record(HistoryJournal::Kind::Text, { { "value", "short" } }, nullptr, lookup);
    journal.record(HistoryJournal::Kind::Text, { { "value", long_text } }, nullptr, lookup);
    json answer;
    bridge::answer_history(journal, "entries", json::object(), api::Reply([&](api::Reply::Answer given) { answer = given ? *given : json(); }));
    ASSERT_EQ(answer.size(), 2u);
    EXPECT_EQ(answer[0]["value"], "short");
    EXPECT_EQ(answer[0]["type"], 1);
    EXPECT_EQ(answer[0]["date"], journal.entries()[0].date);
    // The entry is still listed, and the missing value is the page's cue to ask for it with the
    // "value" command.
    EXPECT_FALSE(answer[1].contains("value"));
    bridge::answer_history(journal, "value", { { "index", 1 } }, api::Reply([&](api::Reply::Answer given) { answer = given ? *given : json(); }));
    EXPECT_EQ(answer, long_text);
    // With two entries, 2 is the first index past the end; -1 is not an unsigned number, and the
    // last request has no index at all.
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
    std::vector<Representations> representations;
    void read_text(std::function<void(Result<SharedText>)>) override { }
    // Fails on purpose, so a copy-back that passed a plain string instead of the held value would
    // be rejected and noticed.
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
    Result<void> write_held_text_with(SharedText text, Representations kept) override
    {
        // Recorded even when null, then passed to the plain write. One call therefore adds an item
        // to both lists.
        representations.push_back(std::move(kept));
        return write_held_text(std::move(text));
    }
};

// Builds the set of formats kept beside a text, each a type with its bytes. The list is taken by
// value so the bytes can be moved out of it.
std::shared_ptr<ports::HeldRepresentations> representations_of(std::vector<std::pair<std::string, std::string>> items)
{
    auto held = std::make_shared<ports::HeldRepresentations>();
    for (auto& [type, bytes] : items)
        held->items.push_back({ type, std::make_shared<std::string const>(std::move(bytes)) });
    return held;
}

}

TEST(HistoryJournal, WritesBackEachEntryAsItHoldsIt)
{
    HistoryJournal journal;
    std::string const png = "\x89PNG\r\n\x1a\n the stored bytes";
    // The clipboard read an html and a file list beside its own text, and nothing beside others.
    auto const rich = representations_of({ { "text/html", "<b>held</b>" }, { "text/uri-list", "file:///tmp/held\r\n" } });
    // Matches by pointer, so only the entry that shares held_text gets the formats; another text
    // finds none even if it reads the same.
    auto const beside = [&](std::shared_ptr<std::string const> const& text) { return text == held_text ? rich : nullptr; };
    journal.record(HistoryJournal::Kind::Text, nullptr, { { "cmd", "plugin:clipboard|read_text" }, { "generation", 7 } }, lookup, beside);
    journal.record(HistoryJournal::Kind::Image, { { "value", codec::base64::encode(codec::as_bytes(png)) } }, nullptr, lookup, beside);
    journal.record(HistoryJournal::Kind::Text, { { "value", "typed" } }, nullptr, lookup, beside);

    HeldWrites clipboard;
    struct Case {
        json args;
        char const* written; // nothing: rejected with `error`
        char const* error;
        // Null where nothing was read beside the text; the write must then carry a null pointer.
        api::Clipboard::Representations representations = nullptr;
    };
    // Indexes 0 to 2 match the three entries recorded above in that order. Index 3 is one past the
    // end, and "1" as a string is refused although it looks like a number.
    Case const cases[] = {
        { { { "index", 0 } }, "text", nullptr, rich },
        { { { "index", 1 } }, "png", nullptr },
        { { { "index", 2 } }, "text", nullptr },
        { { { "index", 3 } }, nullptr, "no history entry 3" },
        { { { "index", "1" } }, nullptr, "invalid args `index` for command `write`: expected an unsigned integer" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // The clipboard is shared by the rows, so it is emptied to make the count below concern
        // this row alone.
        clipboard.writes.clear();
        // Optional, because success resolves with null: an unset value means no success, a JSON
        // null means the write went through.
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
        // Only texts go through write_held_text_with. An image row leaves the representations list
        // empty, which the next text row depends on for its count of one.
        if (std::string_view(c.written) == "text") {
            ASSERT_EQ(clipboard.representations.size(), 1u);
            EXPECT_EQ(clipboard.representations[0], c.representations);
            clipboard.representations.clear();
        }
    }
    // Copying back must leave the entries as they were, since the same values are now shared with
    // the clipboard.
    EXPECT_EQ(*journal.entries()[0].value, *held_text);
    EXPECT_EQ(*journal.entries()[1].value, png);
}

// While the page is started again, the clipboard's answers it captures keep what was read beside
// them as its own emits would, read after the text, and a copy-back of one puts them back.
TEST(HistoryJournal, ACaptureWhileThePageIsAwayKeepsItsRepresentations)
{
    HistoryJournal journal;
    journal.record(HistoryJournal::Kind::Text, { { "value", "before" } }, nullptr, lookup);
    // From here on captures stand in the journal for changes the page has not reported itself.
    journal.begin_catch_up();
    // Still empty when the capture is made and filled only afterwards. The journal must hold this
    // very object, as a copy taken at capture time would stay empty.
    auto const late = std::make_shared<ports::HeldRepresentations>();
    auto const beside = [&](std::shared_ptr<std::string const> const& text) { return text == held_text ? late : nullptr; };
    auto const index = journal.capture(HistoryJournal::Kind::Text, held_text, beside);
    // The entry recorded before the restart has index 0, so the capture gets 1. The assertion also
    // guards the dereference of index below.
    ASSERT_EQ(index, 1u);
    late->items = representations_of({ { "text/html", "<i>away</i>" }, { "x-special/gnome-copied-files", "copy\nfile:///tmp/away" } })->items;

    HeldWrites clipboard;
    bool written = false;
    bridge::answer_history(journal, "write", { { "index", *index } }, api::Reply([&](api::Reply::Answer given) { written = given.has_value(); }),
        &clipboard);
    ASSERT_TRUE(written);
    ASSERT_EQ(clipboard.writes.size(), 1u);
    EXPECT_EQ(clipboard.writes[0].second, held_text);
    ASSERT_EQ(clipboard.representations.size(), 1u);
    // Pointer equality again: the copy-back hands over the object that was filled late, with both
    // formats in it.
    ASSERT_EQ(clipboard.representations[0], late);
    ASSERT_EQ(late->items.size(), 2u);
    EXPECT_EQ(*late->items[0].bytes, "<i>away</i>");
}

// The restarted page's watcher may name a captured value after the clipboard has moved on: the
// page is asked for it, and what it then sends is known as the capture, not recorded twice.
TEST(HistoryJournal, AnEmitNamingAValueNoLongerHeldIsJudgedOnWhatItCarries)
{
    using Kind = HistoryJournal::Kind;
    HistoryJournal journal;
    journal.record(Kind::Text, { { "value", "before" } }, nullptr, lookup);
    journal.begin_catch_up();
    ASSERT_EQ(journal.capture(Kind::Text, held_text), 1u);
    // Owner 6 is one that lookup no longer knows.
    json const gone = { { "cmd", "plugin:clipboard|read_text" }, { "generation", 6 } };
    // Without a payload or a held value there is nothing to compare, so the emit cannot be taken
    // for the capture.
    EXPECT_FALSE(journal.repeats_capture(Kind::Text, nullptr, gone, lookup));
    EXPECT_FALSE(journal.record(Kind::Text, nullptr, gone, lookup)); // the payload, please
    // The payload has the same text as the capture, so it is recognised as a repeat and needs no
    // second entry, even though it is a different string object.
    EXPECT_TRUE(journal.repeats_capture(Kind::Text, { { "value", *held_text } }, nullptr, lookup));
    // Caught up: the next change is the page's own.
    ASSERT_FALSE(journal.repeats_capture(Kind::Text, { { "value", "after" } }, nullptr, lookup));
    journal.record(Kind::Text, { { "value", "after" } }, nullptr, lookup);
    std::vector<std::string> texts;
    for (auto const& entry : journal.entries())
        texts.push_back(*entry.value);
    EXPECT_EQ(texts, (std::vector<std::string> { "before", *held_text, "after" }));
}

// Past the budget the oldest entries' representations go, never a text; representations shared by
// entries (a copy-back and its original) count once, and those filled in after their entry was
// recorded count from the next entry on.
TEST(HistoryJournal, KeepsRepresentationsWithinTheirBudget)
{
    // Each set of formats weighs a quarter of the budget, so four different sets fit exactly and a
    // fifth is one too many.
    auto const quarter = std::make_shared<std::string const>(clipboard::kept_representations_bytes / 4, 'h');
    auto const filled = [&] {
        auto held = std::make_shared<ports::HeldRepresentations>();
        held->items.push_back({ "text/html", quarter });
        return held;
    };
    HistoryJournal journal;
    std::vector<std::shared_ptr<ports::HeldRepresentations>> given;
    auto const record = [&](std::string text, std::shared_ptr<ports::HeldRepresentations> held) {
        // Keeps what was handed over, so the next call can pass the same object again as a
        // copy-back would.
        given.push_back(held);
        journal.record(HistoryJournal::Kind::Text, { { "value", std::move(text) } }, nullptr, lookup,
            [held](std::shared_ptr<std::string const> const&) { return held; });
    };
    record("a", filled());
    record("b", filled());
    // Shares its set with "b". Counted twice, it would later push "b" out as well, and the
    // expected list below would not hold.
    record("b again", given.back());
    record("c", filled());
    // Read after its entry was recorded.
    auto const late = std::make_shared<ports::HeldRepresentations>();
    record("d", late);
    // Brings the total to four quarters (a, b, c, d) without the journal being told, so nothing is
    // dropped at this point.
    late->items.push_back({ "text/html", quarter });
    for (std::size_t i = 0; i < journal.entries().size(); ++i)
        EXPECT_TRUE(journal.entries()[i].representations) << i;

    // A fifth quarter: dropping the set of "a" alone brings the total back to four.
    record("e", filled());
    std::vector<bool> kept;
    std::string texts;
    for (auto const& entry : journal.entries()) {
        kept.push_back(entry.representations != nullptr);
        texts += *entry.value + "|";
    }
    // Only the first entry lost its formats, while the next check finds all six texts in place.
    EXPECT_EQ(kept, (std::vector<bool> { false, true, true, true, true, true }));
    EXPECT_EQ(texts, "a|b|b again|c|d|e|");

    // One quarter too many again, and "b" is now the oldest. Its set is shared with "b again", so
    // room is made only when both let go of it; "c" then stays within the budget.
    record("f", filled());
    EXPECT_FALSE(journal.entries()[1].representations);
    EXPECT_FALSE(journal.entries()[2].representations);
    EXPECT_TRUE(journal.entries()[3].representations);
}
