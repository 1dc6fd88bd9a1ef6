#include "bridge/router.hpp"
#include "codec/base64.hpp"
#include "clipboard/facility.hpp"
#include "gtk/x11_clipboard_formats.hpp"
#include "codec/image.hpp"
#include "codec/png.hpp"
#include "ports/change_poller.hpp"
#include "fake_timers.hpp"

#include "../support/fake_pasteboard.hpp"

#include <gtest/gtest.h>

#include <utility>

using namespace gleam;
using namespace gleam::clipboard;
using namespace gleam::api;
using namespace gleam::codec;
using nlohmann::json;

namespace {

using gleam::testing::FakePasteboard;

struct Outcome {
    bool answered = false;
    bool ok = false;
    json value;
    // The owner generation the answer holds for, when it holds until the next owner.
    std::optional<std::uint64_t> generation;
};

std::string as_text(std::vector<std::uint8_t> const& bytes) { return { bytes.begin(), bytes.end() }; }

RgbaImage sample_image()
{
    RgbaImage image { 5, 3, std::vector<std::uint8_t>(5 * 3 * 4) };
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] = std::uint8_t(i * 11);
    return image;
}

// The same pixels as a PNG that the facility would not write itself.
std::string foreign_png(RgbaImage const& image)
{
    return as_text(png::encode(image, { 9, png::Filters::All, png::Strategy::Filtered }).value());
}

class ClipboardFacility : public ::testing::Test {
protected:
    FakePasteboard board;
    std::vector<api::Pushed> pushes;
    std::unique_ptr<api::Facility> facility = make_facility(board, [this](api::Pushed const& pushed) { pushes.push_back(pushed); });

    // The pushes since the last look, as the page would receive them.
    std::vector<json> pushed()
    {
        std::vector<json> out;
        for (auto const& one : std::exchange(pushes, {}))
            out.push_back(bridge::push_message(one));
        return out;
    }

    std::shared_ptr<Outcome> call(std::string_view command, json args = json::object())
    {
        auto outcome = std::make_shared<Outcome>();
        facility->invoke(command, args, api::Reply([outcome](api::Reply::Answer answer, std::optional<std::uint64_t> generation) {
            outcome->answered = true;
            outcome->ok = answer.has_value();
            // As the page reads it.
            outcome->value = answer ? std::move(*answer) : json(api::page_text(answer.error()));
            outcome->generation = generation;
        }));
        return outcome;
    }
};

void expect_resolved(Outcome const& outcome, json const& value)
{
    ASSERT_TRUE(outcome.answered);
    EXPECT_TRUE(outcome.ok) << outcome.value;
    EXPECT_EQ(outcome.value, value);
}

void expect_rejected(Outcome const& outcome, std::string_view text)
{
    ASSERT_TRUE(outcome.answered);
    EXPECT_FALSE(outcome.ok) << outcome.value;
    EXPECT_EQ(outcome.value, json(std::string(text)));
}

}

TEST_F(ClipboardFacility, TextsAndImagesAreAnsweredAsThePageExpects)
{
    board.own(std::string("line 1\nh\xC3\xA9llo\n"));
    expect_resolved(*call("read_text"), "line 1\nh\xC3\xA9llo\n");
    board.own(std::string());
    expect_resolved(*call("read_text"), "");

    // An image is answered as our own PNG of its pixels, in Base64.
    auto const image = sample_image();
    board.own(fail(ErrorCode::NotAvailable, "no text"), image);
    auto outcome = call("read_image");
    expect_resolved(*outcome, base64::encode(png::encode(image, png::clipboard_settings).value()));
    auto decoded = png::decode(base64::decode(outcome->value.get<std::string>()).value());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, image.width);
    EXPECT_EQ(decoded->pixels, image.pixels);
}

TEST_F(ClipboardFacility, ReadFailuresAreAnsweredByTheirCode)
{
    struct Case {
        char const* name;
        ErrorCode code;
        std::string_view text;
        bool holds_until_next_owner;
    };
    Case const cases[] = {
        { "nothing of that kind", ErrorCode::NotAvailable, not_available_text, true },
        // A password manager's copy is never recorded, for as long as it is on the clipboard.
        { "content its owner conceals", ErrorCode::Concealed, not_available_text, true },
        { "an image that cannot be turned into pixels", ErrorCode::InvalidArgument, conversion_failed_text, true },
        { "no clipboard at all", ErrorCode::NotSupported, not_supported_text, false },
        { "more than is read at once", ErrorCode::TooLarge, text_too_large_text, true },
        { "a silent owner", ErrorCode::Failed, not_available_text, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        board.own(fail(c.code, "text"), fail(c.code, "image"));
        // Each new owner is read once, and the answer goes to the pages; a failure that may pass
        // tells them to ask again.
        auto const pushes_now = pushed();
        ASSERT_EQ(pushes_now.size(), 2u);
        for (auto const& push : pushes_now) {
            EXPECT_EQ(push["value"], std::string(c.text));
            EXPECT_EQ(push.contains("retry"), !c.holds_until_next_owner);
        }
        int const reads = board.reads;
        for (auto command : { "read_text", "read_image" }) {
            auto first = call(command);
            expect_rejected(*first, c.text);
            EXPECT_EQ(first->generation.has_value(), c.holds_until_next_owner);
            expect_rejected(*call(command), c.text);
        }
        // What holds is not fetched again.
        EXPECT_EQ(board.reads - reads, c.holds_until_next_owner ? 0 : 4);
    }
}

TEST_F(ClipboardFacility, EachNewOwnerIsReadOnceAndPushed)
{
    auto const image = sample_image();
    auto const image_text = base64::encode(png::encode(image, png::clipboard_settings).value());
    board.own(std::string("text"), image);
    EXPECT_EQ(board.reads, 2);
    EXPECT_EQ(pushed(), (std::vector<json> {
        { { "push", read_text_command }, { "generation", board.count }, { "ok", true }, { "value", "text" } },
        { { "push", read_image_command }, { "generation", board.count }, { "ok", true }, { "value", image_text } },
    }));

    // The page's reads are answered from what was read, and hold for that owner.
    auto text = call("read_text");
    expect_resolved(*text, "text");
    EXPECT_EQ(text->generation, board.count);
    expect_resolved(*call("read_image"), image_text);
    EXPECT_EQ(board.reads, 2);

    // A new owner, even with the same content, is read afresh.
    board.own(board.text, board.image);
    EXPECT_EQ(board.reads, 4);
    EXPECT_EQ(pushed().size(), 2u);

    // A read the page asks for without a new owner (a failure that may pass) is answered to that
    // page alone.
    board.own(fail(ErrorCode::Failed, "timed out"));
    pushed();
    board.text = std::string("x");
    expect_resolved(*call("read_text"), "x");
    EXPECT_TRUE(pushed().empty());
}

// A page's emit may name a value instead of carrying it back: each kind's answer is found by the
// owner it was read from, never the other kind's, and an earlier owner's is no longer held.
TEST_F(ClipboardFacility, HeldValuesAreFoundByKindAndOwner)
{
    auto const image = sample_image();
    auto const image_text = base64::encode(png::encode(image, png::clipboard_settings).value());
    board.own(std::string("text"), image);
    auto const both = board.count;
    board.own(fail(ErrorCode::NotAvailable, "no text"), image);
    auto const image_only = board.count;
    struct Case {
        char const* name;
        std::string_view command;
        std::uint64_t generation;
        std::optional<std::string> held;
    };
    Case const cases[] = {
        { "the image of the owner now", read_image_command, image_only, image_text },
        { "no text of the owner now", read_text_command, image_only, std::nullopt },
        { "the text of the owner before", read_text_command, both, std::nullopt },
        { "the image of the owner before", read_image_command, both, std::nullopt },
        { "an owner not yet seen", read_image_command, image_only + 1, std::nullopt },
        { "not a read", "plugin:clipboard|write_image", image_only, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto held = facility->held_value(c.command, c.generation);
        ASSERT_EQ(held != nullptr, c.held.has_value());
        if (held) {
            EXPECT_EQ(*held, *c.held);
        }
    }
    board.own(std::string("text"), image);
    EXPECT_EQ(*facility->held_value(read_text_command, board.count), "text");
    EXPECT_EQ(*facility->held_value(read_image_command, board.count), image_text);
}

// The kept result, the answers and the pushes share one buffer: a long text is held once.
TEST_F(ClipboardFacility, AnswersShareTheKeptText)
{
    board.own(std::string(3 << 20, 't'));
    ASSERT_FALSE(pushes.empty());
    auto const pushed_text = pushes.front().text;
    std::vector<std::pair<SharedText, std::uint64_t>> texts;
    auto read = [&] {
        facility->invoke("read_text", json::object(),
            api::Reply([](api::Reply::Answer, std::optional<std::uint64_t>) { ADD_FAILURE() << "not answered as shared text"; },
                [&](SharedText text, std::uint64_t generation) { texts.emplace_back(std::move(text), generation); }));
    };
    read();
    read();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(*texts[0].first, std::string(3 << 20, 't'));
    EXPECT_EQ(texts[0].first, pushed_text);
    EXPECT_EQ(texts[1].first, pushed_text);
    EXPECT_EQ(texts[0].second, board.count);
}

// Owners that come faster than a read finishes cost one more read, of the newest.
TEST_F(ClipboardFacility, OwnerChangesDuringASlowReadAreFoldedIntoOneRead)
{
    board.deferred = true;
    board.own(std::string("a"));
    EXPECT_EQ(board.in_flight(), 1);
    for (auto const* text : { "b", "c", "d", "e" })
        board.own(std::string(text), sample_image());
    auto waiting = call("read_text");
    EXPECT_EQ(board.reads, 1);

    board.flush_one(); // the slow read of "a" ends: too late to count
    EXPECT_TRUE(pushes.empty());
    EXPECT_FALSE(waiting->answered);
    board.flush();
    EXPECT_EQ(board.reads, 3); // "a", then the text and the image of the newest owner
    EXPECT_EQ(board.most_in_flight, 1);
    expect_resolved(*waiting, "e");
    EXPECT_EQ(waiting->generation, board.count);
    auto const pushes_now = pushed();
    ASSERT_EQ(pushes_now.size(), 2u);
    EXPECT_EQ(pushes_now[0]["value"], "e");
    EXPECT_EQ(pushes_now[0]["generation"], board.count);
    EXPECT_EQ(pushes_now[1]["push"], read_image_command);
}

TEST_F(ClipboardFacility, ReadsRunOneAtATime)
{
    board.deferred = true;
    board.text = std::string("a");
    board.image = sample_image();
    auto text = call("read_text");
    auto image = call("read_image");
    auto again = call("read_text");

    EXPECT_EQ(board.in_flight(), 1);
    board.flush_one();
    expect_resolved(*text, "a");
    expect_resolved(*again, "a");
    EXPECT_FALSE(image->answered);
    board.flush();
    EXPECT_EQ(board.most_in_flight, 1);
    EXPECT_EQ(board.reads, 2);
    ASSERT_TRUE(image->answered && image->ok);
    // Asked for, not pushed: no other page waits for these.
    EXPECT_TRUE(pushes.empty());
}

// An image put back from the history goes to the pasteboard as the bytes held, and a read of it
// is answered from them without asking the system; the page, which does not hold them, is sent them.
TEST_F(ClipboardFacility, HeldPngsAreWrittenAsTheyAre)
{
    auto& clipboard = dynamic_cast<api::Clipboard&>(*facility);
    board.own(std::string("old"));
    pushed();
    int const reads = board.reads;
    auto const held = std::make_shared<std::string const>(as_text(png::encode(sample_image(), png::clipboard_settings).value()));
    ASSERT_TRUE(clipboard.write_held_png(held));
    ASSERT_EQ(board.written_pngs.size(), 1u);
    EXPECT_EQ(board.written_pngs[0], held);
    EXPECT_TRUE(board.written_images.empty());
    board.report_own_write();
    auto const encoded = base64::encode(gleam::codec::as_bytes(*held));
    auto const pushes_now = pushed();
    ASSERT_EQ(pushes_now.size(), 2u);
    EXPECT_EQ(pushes_now[1]["value"], encoded);
    expect_resolved(*call("read_image"), encoded);
    EXPECT_EQ(board.reads, reads);

    for (auto const& bad : { std::string("not a png"), std::string() }) {
        auto refused = clipboard.write_held_png(std::make_shared<std::string const>(bad));
        ASSERT_FALSE(refused);
        EXPECT_EQ(api::page_text(refused.error()), gleam::codec::unknown_format_text);
    }
    board.write_error = Error { "refused" };
    auto refused = clipboard.write_held_png(held);
    ASSERT_FALSE(refused);
    EXPECT_EQ(api::page_text(refused.error()), write_image_failed_text);
    EXPECT_EQ(board.written_pngs.size(), 1u);
}

// What we wrote is what a read would find: the clipboard is not read back, and the page that
// wrote it is not sent its own text again.
TEST_F(ClipboardFacility, OwnWritesAreAnsweredFromWhatWasWritten)
{
    board.own(std::string("old"));
    pushed();
    int const reads = board.reads;
    expect_resolved(*call("write_text", { { "text", "new" } }), nullptr);
    board.report_own_write();
    EXPECT_EQ(board.reads, reads);
    EXPECT_EQ(pushed(), (std::vector<json> {
        { { "push", read_text_command }, { "generation", board.count }, { "ok", true }, { "own", true } },
        { { "push", read_image_command }, { "generation", board.count }, { "ok", false }, { "value", not_available_text } },
    }));
    expect_resolved(*call("read_text"), "new");
    EXPECT_EQ(board.reads, reads);

    // An image the page read comes back byte for byte: the page holds it already.
    auto const image = sample_image();
    auto const ours = base64::encode(png::encode(image, png::clipboard_settings).value());
    expect_resolved(*call("write_image", { { "base64Image", ours } }), nullptr);
    board.report_own_write();
    auto pushes_now = pushed();
    ASSERT_EQ(pushes_now.size(), 2u);
    EXPECT_EQ(pushes_now[0]["value"], not_available_text);
    EXPECT_EQ(pushes_now[1], (json { { "push", read_image_command }, { "generation", board.count }, { "ok", true }, { "own", true } }));
    expect_resolved(*call("read_image"), ours);

    // Any other PNG of it is answered as our own encoding, which the page does not hold.
    expect_resolved(*call("write_image", { { "base64Image", base64::encode(gleam::codec::as_bytes(foreign_png(image))) } }), nullptr);
    board.report_own_write();
    pushes_now = pushed();
    ASSERT_EQ(pushes_now.size(), 2u);
    EXPECT_EQ(pushes_now[1]["value"], ours);
    EXPECT_EQ(board.reads, reads);

    // Once another program takes the clipboard, it is read again.
    board.own(std::string("theirs"));
    EXPECT_EQ(board.reads, reads + 2);
    EXPECT_EQ(pushed()[0]["value"], "theirs");
}

// An owner that never answers must cost neither a copy-back nor the answer to the page's next read.
TEST_F(ClipboardFacility, AWriteIsAnsweredAtOnceWhileAReadIsStuck)
{
    board.deferred = true;
    board.own(std::string("silent"));
    auto stuck = call("read_text");
    ASSERT_EQ(board.in_flight(), 1);

    auto write = call("write_text", { { "text", "b" } });
    expect_resolved(*write, nullptr);
    EXPECT_EQ(board.written_texts, std::vector<std::string> { "b" });
    board.report_own_write();
    expect_resolved(*stuck, "b");
    // The silent owner's late answer changes nothing.
    board.flush();
    EXPECT_EQ(board.reads, 1);
    expect_resolved(*call("read_text"), "b");
}

TEST_F(ClipboardFacility, AChangeNotOfOurWriteIsRead)
{
    // A write that failed leaves nothing of ours to answer from.
    board.write_error = Error { "refused" };
    expect_rejected(*call("write_text", { { "text", "lost" } }), write_text_failed_text);
    board.write_error.reset();
    board.text = std::string("still theirs");
    board.report_own_write();
    EXPECT_EQ(board.reads, 2);
    EXPECT_EQ(pushed()[0]["value"], "still theirs");
}

TEST_F(ClipboardFacility, AFailedReadRejectsOnlyItsCall)
{
    board.deferred = true;
    board.text = fail(ErrorCode::Failed, "timed out");
    board.image = fail(ErrorCode::NotSupported, "no clipboard");
    auto first = call("read_text");
    auto second = call("read_image");
    board.flush_one();
    expect_rejected(*first, not_available_text);
    board.flush();
    expect_rejected(*second, not_supported_text);

    board.text = std::string("a");
    auto third = call("read_text");
    board.flush();
    expect_resolved(*third, "a");
}

// A backend without change notices: its count alone, looked at on a timer, gives the same pushes.
TEST(ClipboardPolling, ACountingPasteboardThroughThePollerGivesTheSameCaptures)
{
    FakePasteboard counting;
    counting.text = std::string("first");
    counting.count = 7;
    counting.writes_change_count = true;

    gleam::testing::FakeTimers timers;
    ports::ChangeCountPoller poller(counting, timers.starter());
    EXPECT_LE(ports::ChangeCountPoller::interval.count(), 250);
    EXPECT_EQ(timers.armed(), 1u);
    // One look per interval, on the platform's one-shot timers.
    auto const tick = [&] {
        timers.advance(ports::ChangeCountPoller::interval);
        return timers.armed() == 1;
    };
    std::vector<json> texts;
    auto facility = make_facility(poller, [&](api::Pushed const& pushed) {
        if (pushed.command == read_text_command)
            texts.push_back(bridge::push_message(pushed));
    });

    ASSERT_TRUE(tick());
    EXPECT_EQ(counting.reads, 0); // nothing changed, nothing read
    counting.text = "second";
    ++counting.count;
    ASSERT_TRUE(tick());
    ASSERT_TRUE(tick());
    // Two changes between looks read as one, of the newest.
    counting.text = "third";
    counting.count += 2;
    ASSERT_TRUE(tick());
    // Our own write is known by its count.
    facility->invoke("write_text", { { "text", "mine" } }, api::Reply([](api::Reply::Answer answer) { EXPECT_TRUE(answer); }));
    ASSERT_TRUE(tick());
    EXPECT_EQ(counting.reads, 4);
    EXPECT_EQ(texts, (std::vector<json> {
        { { "push", read_text_command }, { "generation", 8 }, { "ok", true }, { "value", "second" } },
        { { "push", read_text_command }, { "generation", 10 }, { "ok", true }, { "value", "third" } },
        { { "push", read_text_command }, { "generation", 11 }, { "ok", true }, { "own", true } },
    }));
}

TEST_F(ClipboardFacility, WriteImageDecodesEverythingBeforeTouchingTheClipboard)
{
    std::string damaged = foreign_png(sample_image());
    damaged.resize(60);
    struct Case {
        std::string input;
        std::string_view error;
    };
    Case const cases[] = {
        { "Zg==", "Invalid padding" },
        { "iVBOR w0KGgo", "Invalid byte 32, offset 5." },
        { "iVBORw0KG", "Encoded text cannot have a 6-bit remainder." },
        { "iVBORw0KGh", "Invalid last symbol 104, offset 9." },
        { base64::encode(gleam::codec::as_bytes("hello")), unknown_format_text },
        { "", unknown_format_text },
        { base64::encode(gleam::codec::as_bytes(damaged)), conversion_failed_text },
    };
    std::uint64_t const before = board.count;
    for (auto const& c : cases)
        expect_rejected(*call("write_image", { { "base64Image", c.input } }), c.error);
    EXPECT_TRUE(board.written_images.empty());
    EXPECT_EQ(board.count, before);

    auto const image = sample_image();
    expect_resolved(*call("write_image", { { "base64Image", base64::encode(png::encode(image).value()) } }), nullptr);
    ASSERT_EQ(board.written_images.size(), 1u);
    EXPECT_EQ(board.written_images[0].width, image.width);
    EXPECT_EQ(board.written_images[0].height, image.height);
    EXPECT_EQ(board.written_images[0].pixels, image.pixels);
}

// Only PNG comes back from the page: a bitmap, even one an owner offered, is refused untouched.
TEST(ClipboardFacilityDecoder, WriteImageRefusesAnythingButPng)
{
    // 1x1, 24 bits, bottom-up, one blue-green-red pixel and the row's padding.
    std::string bmp = "BM";
    auto put = [&bmp](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            bmp.push_back(char((value >> (8 * i)) & 0xff));
    };
    put(14 + 40 + 4, 4), put(0, 4), put(14 + 40, 4);
    put(40, 4), put(1, 4), put(1, 4), put(1, 2), put(24, 2), put(0, 4), put(4, 4), put(0, 4), put(0, 4), put(0, 4), put(0, 4);
    put(0x00302010, 4);
    auto const argument = json { { "base64Image", base64::encode(gleam::codec::as_bytes(bmp)) } };

    FakePasteboard board;
    auto png_only = make_facility(board, {});
    std::optional<json> refusal;
    png_only->invoke("write_image", argument, api::Reply([&](api::Reply::Answer answer, auto) { refusal = answer ? json() : json(api::page_text(answer.error())); }));
    EXPECT_EQ(refusal, json(std::string(unknown_format_text)));

}

TEST_F(ClipboardFacility, RefusedWritesCarryTheirTexts)
{
    auto const png_text = base64::encode(png::encode(sample_image()).value());
    board.write_error = Error { "gtk_clipboard_set_with_data failed" };
    expect_rejected(*call("write_text", { { "text", "x" } }), write_text_failed_text);
    expect_rejected(*call("write_image", { { "base64Image", png_text } }), write_image_failed_text);

    board.write_error = Error { "no clipboard", ErrorCode::NotSupported };
    expect_rejected(*call("write_text", { { "text", "x" } }), not_supported_text);
    expect_rejected(*call("write_image", { { "base64Image", png_text } }), not_supported_text);

    board.write_error.reset();
    expect_resolved(*call("write_text", { { "text", "" } }), nullptr);
    EXPECT_EQ(board.written_texts, std::vector<std::string> { "" });
}

TEST_F(ClipboardFacility, ArgumentsAndCommandNamesAreChecked)
{
    struct Case {
        std::string_view command;
        json args;
        std::string_view error;
    };
    Case const cases[] = {
        { "write_text", json::object(), "invalid args `text` for command `write_text`: command write_text missing required key text" },
        { "write_text", nullptr, "invalid args `text` for command `write_text`: command write_text missing required key text" },
        { "write_text", { { "value", "x" } }, "invalid args `text` for command `write_text`: command write_text missing required key text" },
        { "write_text", { { "text", 5 } }, "invalid args `text` for command `write_text`: invalid type: integer `5`, expected a borrowed string" },
        { "write_text", { { "text", nullptr } }, "invalid args `text` for command `write_text`: invalid type: null, expected a borrowed string" },
        { "write_image", { { "base64Image", true } }, "invalid args `base64Image` for command `write_image`: invalid type: boolean `true`, expected a borrowed string" },
        { "write_image", { { "base64Image", 1.5 } }, "invalid args `base64Image` for command `write_image`: invalid type: floating point `1.5`, expected a borrowed string" },
        { "write_image", { { "base64Image", json::array() } }, "invalid args `base64Image` for command `write_image`: invalid type: sequence, expected a borrowed string" },
        { "write_image", { { "base64Image", json::object() } }, "invalid args `base64Image` for command `write_image`: invalid type: map, expected a borrowed string" },
        { "write_image", { { "text", "iVBOR" } }, "invalid args `base64Image` for command `write_image`: command write_image missing required key base64Image" },
        { "read_html", json::object(), "command read_html not found" },
        { "READ_TEXT", json::object(), "command READ_TEXT not found" },
        { "", json::object(), "command  not found" },
    };
    for (auto const& c : cases)
        expect_rejected(*call(c.command, c.args), c.error);
    EXPECT_TRUE(board.written_texts.empty());
    EXPECT_TRUE(board.written_images.empty());
    EXPECT_EQ(board.reads, 0);
}

TEST_F(ClipboardFacility, CallsLeftPendingAreRejectedWhenTheFacilityGoes)
{
    board.deferred = true;
    board.own(std::string("a"));
    auto first = call("read_text");
    auto second = call("read_text");
    facility.reset();
    board.flush();
    ASSERT_TRUE(second->answered);
    EXPECT_FALSE(second->ok);
    ASSERT_TRUE(first->answered);
    EXPECT_FALSE(first->ok);
}

// That a 50 MB text passes is shown end to end.
TEST_F(ClipboardFacility, TextsOverTheCapAreRefusedOnce)
{
    std::string const over_cap(max_text_bytes + 1, 'y');
    board.own(over_cap);
    expect_rejected(*call("read_text"), text_too_large_text);
    // The refusal holds until the owner changes: the text is not fetched again.
    expect_rejected(*call("read_text"), text_too_large_text);
    EXPECT_EQ(board.reads, 2); // the text and the image of that owner

    board.own(std::string(max_text_bytes, 'y'));
    auto at_cap = call("read_text");
    ASSERT_TRUE(at_cap->answered);
    EXPECT_TRUE(at_cap->ok);

    expect_rejected(*call("write_text", { { "text", over_cap } }), text_too_large_text);
    EXPECT_TRUE(board.written_texts.empty());
}

namespace {

// A pasteboard whose owner offers `offered` types beside its text, and answers a read of them with
// `representations`. Every read waits for `flush_one`.
class RepresentingPasteboard final : public ports::Pasteboard {
public:
    Result<std::string> text = fail(ErrorCode::NotAvailable, "no text");
    std::vector<std::string> offered;
    ports::Representations representations;
    std::vector<std::vector<std::string>> representation_reads;
    std::vector<std::pair<std::string, std::size_t>> written; // each text, with how many beside it
    std::uint64_t count = 1;
    int in_flight = 0;
    int most_in_flight = 0;

    void read_text(std::function<void(Result<std::string>)> done) override
    {
        later([this, done] { done(text); });
    }
    void read_image(std::function<void(Result<RgbaImage>)> done) override
    {
        later([done] { done(fail(ErrorCode::NotAvailable, "no image")); });
    }
    void read_representations(ports::RepresentationChooser choose, std::uint64_t,
        std::function<void(Result<ports::Representations>)> done) override
    {
        representation_reads.push_back(choose(offered));
        later([this, done] { done(representations); });
    }
    Result<void> write_text(SharedText value) override { return write_text_with(std::move(value), {}); }
    Result<void> write_text_with(SharedText value, ports::Representations const& beside) override
    {
        written.emplace_back(*value, beside.size());
        return {};
    }
    Result<void> write_image(RgbaImage const&) override { return fail("no images here"); }
    std::uint64_t change_count() const override { return count; }

    void own(Result<std::string> new_text)
    {
        text = std::move(new_text);
        notify_owner_change({ ++count, false });
    }
    void report_own_write() { notify_owner_change({ ++count, true }); }
    bool flush_one()
    {
        if (m_pending.empty())
            return false;
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        --in_flight;
        next();
        return true;
    }

private:
    void later(std::function<void()> answer)
    {
        most_in_flight = std::max(most_in_flight, ++in_flight);
        m_pending.push_back(std::move(answer));
    }
    std::deque<std::function<void()>> m_pending;
};

}

// The text's other representations are read after the text and the image were answered and
// pushed, so the card never waits for them; they are filled in where the recorded text finds them.
TEST(ClipboardFacilityRepresentations, AreReadAfterTheTextIsPushed)
{
    RepresentingPasteboard board;
    std::vector<api::Pushed> pushes;
    auto facility = make_facility(board, [&](api::Pushed const& pushed) { pushes.push_back(pushed); });
    auto& clipboard = dynamic_cast<api::Clipboard&>(*facility);
    std::string const office = "application/x-openoffice-embed-source-xml;windows_formats=\"Star Embed Source (XML)\"";
    board.offered = { "UTF8_STRING", office, "text/html", "x-special/gnome-copied-files", "TEXT/URI-LIST", "image/bmp" };
    board.representations = { { "text/html", std::make_shared<std::string const>("<b>rich</b>") } };
    board.own(std::string("rich"));
    ASSERT_TRUE(board.flush_one());
    ASSERT_EQ(pushes.size(), 1u);
    EXPECT_EQ(pushes[0].command, read_text_command);
    EXPECT_TRUE(board.representation_reads.empty());
    // Found before they are read, and filled in once they are.
    auto const text = std::make_shared<std::string const>("rich");
    auto const held = clipboard.held_representations(text);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->items.empty());
    ASSERT_TRUE(board.flush_one());
    ASSERT_EQ(board.representation_reads.size(), 1u);
    // Rich text first, the office suite's own last: the first left out when the budget runs short.
    EXPECT_EQ(board.representation_reads[0], (std::vector<std::string> { "text/html", "TEXT/URI-LIST", "x-special/gnome-copied-files", office }));
    ASSERT_TRUE(board.flush_one());
    EXPECT_FALSE(board.flush_one());
    ASSERT_EQ(held->items.size(), 1u);
    EXPECT_EQ(*held->items[0].bytes, "<b>rich</b>");
    EXPECT_EQ(board.most_in_flight, 1);
    EXPECT_FALSE(clipboard.held_representations(std::make_shared<std::string const>("another text")));

    // Written back beside the text, and found again for the write's own entry.
    ASSERT_TRUE(clipboard.write_held_text_with(text, held));
    board.report_own_write();
    EXPECT_EQ(clipboard.held_representations(text), held);
    // A text written alone is written as before.
    ASSERT_TRUE(clipboard.write_held_text(std::make_shared<std::string const>("plain")));
    EXPECT_EQ(board.written, (std::vector<std::pair<std::string, std::size_t>> { { "rich", 1 }, { "plain", 0 } }));
}

// Nothing else of a secret text's owner is read, nor of an owner whose text could not be read.
TEST(ClipboardFacilityRepresentations, AreReadOnlyBesideARecordedText)
{
    RepresentingPasteboard board;
    auto facility = make_facility(board, {});
    board.offered = { "UTF8_STRING", "text/html" };
    for (auto const& failure : { fail(ErrorCode::Concealed, "secret"), fail(ErrorCode::TooLarge, "too long"), fail(ErrorCode::Failed, "silent") }) {
        board.own(Result<std::string>(failure));
        while (board.flush_one()) { }
    }
    EXPECT_TRUE(board.representation_reads.empty());
    board.own(std::string("open"));
    while (board.flush_one()) { }
    EXPECT_EQ(board.representation_reads.size(), 1u);
}
