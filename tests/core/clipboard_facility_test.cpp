#include "clipboard/base64.hpp"
#include "clipboard/facility.hpp"
#include "clipboard/image.hpp"
#include "clipboard/png.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <zlib.h>

using namespace gleam;
using namespace gleam::clipboard;
using nlohmann::json;

namespace {

// A clipboard owner held in memory. `answer_any` makes it behave like xclip, which hands its data
// out for whatever target is asked for. With `deferred`, answers wait for `flush`.
class FakePasteboard final : public shell::Pasteboard {
public:
    std::vector<std::string> offered;
    std::map<std::string, std::string> contents;
    std::optional<std::string> answer_any;
    std::optional<std::string> targets_error;
    std::optional<std::string> contents_error;
    std::optional<std::string> write_error;
    bool deferred = false;

    int targets_requests = 0;
    std::vector<std::string> contents_requests;
    int most_in_flight = 0;
    std::vector<std::string> written_texts;
    std::vector<RgbaImage> written_images;
    std::uint64_t count = 1;

    void request_targets(std::function<void(Result<std::vector<std::string>>)> done) override
    {
        ++targets_requests;
        start([this, done] {
            if (targets_error)
                return done(fail(*targets_error));
            done(offered);
        });
    }

    void request_contents(std::string const& target, std::function<void(Result<std::string>)> done) override
    {
        contents_requests.push_back(target);
        start([this, target, done] {
            if (contents_error)
                return done(fail(*contents_error));
            if (answer_any)
                return done(*answer_any);
            auto found = contents.find(target);
            if (found == contents.end())
                return done(fail("no data for " + target));
            done(found->second);
        });
    }

    Result<void> write_text(std::string const& text) override
    {
        ++count;
        if (write_error)
            return fail(*write_error);
        written_texts.push_back(text);
        return {};
    }

    Result<void> write_image(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t const> rgba) override
    {
        ++count;
        if (write_error)
            return fail(*write_error);
        written_images.push_back({ width, height, { rgba.begin(), rgba.end() } });
        return {};
    }

    std::uint64_t change_count() const override { return count; }
    void set_owner_change_handler(std::function<void()> handler) override { owner_changed = std::move(handler); }

    // A new owner, announced as the backend does.
    void own(std::vector<std::string> targets, std::map<std::string, std::string> data)
    {
        offered = std::move(targets);
        contents = std::move(data);
        ++count;
        if (owner_changed)
            owner_changed();
    }

    std::function<void()> owner_changed;

    bool flush_one()
    {
        if (m_pending.empty())
            return false;
        auto next = std::move(m_pending.front());
        m_pending.pop_front();
        next();
        return true;
    }
    void flush()
    {
        while (flush_one()) { }
    }
    int in_flight() const { return m_in_flight; }

private:
    void start(std::function<void()> answer)
    {
        most_in_flight = std::max(most_in_flight, ++m_in_flight);
        auto run = [this, answer] {
            --m_in_flight;
            answer();
        };
        if (deferred)
            m_pending.push_back(run);
        else
            run();
    }

    std::deque<std::function<void()>> m_pending;
    int m_in_flight = 0;
};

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

class ClipboardFacility : public testing::Test {
protected:
    FakePasteboard board;
    std::unique_ptr<shell::Facility> facility = make_facility(board);

    std::shared_ptr<Outcome> call(std::string_view command, json args = json::object())
    {
        auto outcome = std::make_shared<Outcome>();
        facility->invoke(command, args, shell::Reply([outcome](bool ok, json value, std::optional<std::uint64_t> generation) {
            outcome->answered = true;
            outcome->ok = ok;
            outcome->value = std::move(value);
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

TEST_F(ClipboardFacility, ReadTextTakesTheBestOfferedTextTarget)
{
    struct Case {
        char const* name;
        std::vector<std::string> offered;
        std::map<std::string, std::string> contents;
        std::string read; // the target that must be asked for
        std::string text;
    };
    Case const cases[] = {
        { "UTF-8 before Latin-1", { "TARGETS", "STRING", "UTF8_STRING" }, { { "UTF8_STRING", "h\xC3\xA9llo" }, { "STRING", "h\xE9llo" } }, "UTF8_STRING", "h\xC3\xA9llo" },
        { "Latin-1 converted", { "STRING" }, { { "STRING", "caf\xE9" } }, "STRING", "caf\xC3\xA9" },
        { "MIME name in the owner's spelling", { "text/plain;charset=UTF-8", "text/plain" }, { { "text/plain;charset=UTF-8", "\xC3\xBC" } }, "text/plain;charset=UTF-8", "\xC3\xBC" },
        { "plain text", { "text/plain" }, { { "text/plain", "line 1\nline 2\n" } }, "text/plain", "line 1\nline 2\n" },
        { "broken UTF-8 replaced", { "UTF8_STRING" }, { { "UTF8_STRING", "a\xFF" "b\xE2\x82" } }, "UTF8_STRING", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" },
        { "empty text", { "UTF8_STRING" }, { { "UTF8_STRING", "" } }, "UTF8_STRING", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        board.own(c.offered, c.contents);
        board.contents_requests.clear();
        auto outcome = call("read_text");
        expect_resolved(*outcome, c.text);
        EXPECT_EQ(board.contents_requests, std::vector<std::string> { c.read });
    }
}

TEST_F(ClipboardFacility, OnlyOfferedTargetsAreRead)
{
    // Like xclip: any target would be answered, but only an image is offered.
    board.own({ "TARGETS", "image/png" }, {});
    board.answer_any = foreign_png(sample_image());
    expect_rejected(*call("read_text"), not_available_text);

    board.own({ "TARGETS", "UTF8_STRING" }, {});
    board.answer_any = "just text";
    expect_rejected(*call("read_image"), not_available_text);
    EXPECT_TRUE(board.contents_requests.empty());

    board.own({}, {});
    expect_rejected(*call("read_text"), not_available_text);
    expect_rejected(*call("read_image"), not_available_text);
}

TEST_F(ClipboardFacility, ReadImageAnswersTheImageAsItsOwnPngInBase64)
{
    auto const image = sample_image();
    auto const expected = base64::encode(png::encode(image).value());
    board.own({ "image/jpeg", "image/png" }, { { "image/png", foreign_png(image) } });
    auto outcome = call("read_image");
    expect_resolved(*outcome, expected);
    EXPECT_EQ(board.contents_requests, std::vector<std::string> { "image/png" });

    auto decoded = png::decode(base64::decode(outcome->value.get<std::string>()).value());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, image.pixels);

    // A bitmap of the same pixels gives the same text.
    std::string bmp = { 'B', 'M' };
    auto le = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            bmp.push_back(char(v >> (8 * i)));
    };
    le(0, 4), le(0, 4), le(54, 4), le(40, 4), le(5, 4), le(std::uint32_t(-3), 4), le(1, 2), le(32, 2), le(0, 4);
    le(0, 4), le(0, 4), le(0, 4), le(0, 4), le(0, 4);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4)
        bmp += { char(image.pixels[i + 2]), char(image.pixels[i + 1]), char(image.pixels[i]), char(image.pixels[i + 3]) };
    board.own({ "image/bmp" }, { { "image/bmp", bmp } });
    expect_resolved(*call("read_image"), expected);
}

TEST_F(ClipboardFacility, ImagesThatCannotBeConvertedAreRejected)
{
    std::string huge_header = foreign_png(sample_image());
    // Width and height in the header become 20000 x 20000, with a correct checksum.
    std::string_view const dims("\x00\x00\x4E\x20\x00\x00\x4E\x20", 8);
    huge_header.replace(16, 8, dims);
    auto const crc = crc32(0, reinterpret_cast<unsigned char const*>(huge_header.data()) + 12, 17);
    for (int i = 0; i < 4; ++i)
        huge_header[29 + i] = char(crc >> (24 - 8 * i));

    for (std::string const& bytes : { std::string("GIF89a..."), std::string("\x89PNG\r\n\x1A\n broken"), huge_header }) {
        board.own({ "image/png" }, { { "image/png", bytes } });
        expect_rejected(*call("read_image"), conversion_failed_text);
    }
}

TEST_F(ClipboardFacility, UnchangedClipboardIsAnsweredFromTheLastRead)
{
    board.own({ "image/png", "UTF8_STRING" }, { { "image/png", foreign_png(sample_image()) }, { "UTF8_STRING", "text" } });
    auto first = call("read_image");
    auto first_text = call("read_text");
    EXPECT_EQ(board.targets_requests, 2);
    EXPECT_EQ(board.contents_requests.size(), 2u);

    auto second = call("read_image");
    auto second_text = call("read_text");
    EXPECT_EQ(board.targets_requests, 2);
    EXPECT_EQ(board.contents_requests.size(), 2u);
    expect_resolved(*second, first->value);
    expect_resolved(*second_text, "text");

    // A new owner, even with the same content, is read afresh, and gives the same text.
    board.own(board.offered, board.contents);
    expect_resolved(*call("read_image"), first->value);
    EXPECT_EQ(board.targets_requests, 3);

    // "Not available" holds until the owner changes too.
    board.own({}, {});
    expect_rejected(*call("read_text"), not_available_text);
    expect_rejected(*call("read_text"), not_available_text);
    EXPECT_EQ(board.targets_requests, 4);

    // A failed request is not remembered.
    board.own({ "UTF8_STRING" }, { { "UTF8_STRING", "x" } });
    board.contents_error = "timed out";
    expect_rejected(*call("read_text"), "timed out");
    board.contents_error.reset();
    expect_resolved(*call("read_text"), "x");
}

TEST_F(ClipboardFacility, AnswersThatHoldUntilTheNextOwnerNameThatOwner)
{
    // What the page may repeat without asking: answers that depend on the content alone, tagged
    // with the owner generation they were read at, whether read afresh or remembered.
    board.own({ "UTF8_STRING" }, { { "UTF8_STRING", "a" } });
    auto const first_owner = board.count;
    auto fresh = call("read_text");
    auto remembered = call("read_text");
    expect_resolved(*remembered, "a");
    EXPECT_EQ(fresh->generation, first_owner);
    EXPECT_EQ(remembered->generation, first_owner);
    auto no_image = call("read_image");
    expect_rejected(*no_image, not_available_text);
    EXPECT_EQ(no_image->generation, first_owner);

    // Read while a new owner arrives: tagged with the owner the read began at, which the page
    // has already heard is replaced.
    board.deferred = true;
    auto racing = call("read_text");
    board.own({ "UTF8_STRING" }, { { "UTF8_STRING", "b" } });
    board.flush();
    EXPECT_EQ(racing->generation, first_owner);
    board.deferred = false;
    auto next = call("read_text");
    expect_resolved(*next, "b");
    EXPECT_EQ(next->generation, board.count);

    // Failures that may pass carry no generation, so they are asked again.
    board.own({ "UTF8_STRING" }, { { "UTF8_STRING", "c" } });
    board.contents_error = "timed out";
    auto failed = call("read_text");
    expect_rejected(*failed, "timed out");
    EXPECT_FALSE(failed->generation);
}

TEST_F(ClipboardFacility, WritesForgetEarlierReads)
{
    board.own({ "UTF8_STRING" }, { { "UTF8_STRING", "old" } });
    expect_resolved(*call("read_text"), "old");
    std::uint64_t const before = board.count;
    // A backend that reports its own new ownership late: the count has not moved yet.
    auto write = call("write_text", { { "text", "new" } });
    expect_resolved(*write, nullptr);
    board.count = before;
    board.contents["UTF8_STRING"] = "new";
    expect_resolved(*call("read_text"), "new");
}

TEST_F(ClipboardFacility, ReadsRunOneAtATimeInArrivalOrder)
{
    board.deferred = true;
    board.own({ "UTF8_STRING", "image/png" }, { { "UTF8_STRING", "a" }, { "image/png", foreign_png(sample_image()) } });
    auto text = call("read_text");
    auto image = call("read_image");
    auto again = call("read_text");

    EXPECT_EQ(board.in_flight(), 1);
    EXPECT_EQ(board.targets_requests, 1);
    board.flush_one(); // targets of the first read
    board.flush_one(); // its contents
    expect_resolved(*text, "a");
    EXPECT_FALSE(image->answered);
    board.flush();

    EXPECT_EQ(board.most_in_flight, 1);
    ASSERT_TRUE(image->answered && image->ok);
    expect_resolved(*again, "a");
}

// An owner that never answers must cost neither a copy-back nor the next owner's content.
TEST_F(ClipboardFacility, AWriteIsAnsweredAtOnceAndEndsTheReadInFlight)
{
    board.deferred = true;
    board.own({ "UTF8_STRING" }, { { "UTF8_STRING", "silent" } });
    auto stuck = call("read_text");
    auto queued = call("read_image");
    ASSERT_EQ(board.in_flight(), 1);

    auto write = call("write_text", { { "text", "b" } });
    expect_resolved(*write, nullptr);
    EXPECT_EQ(board.written_texts, std::vector<std::string> { "b" });
    expect_rejected(*stuck, not_available_text);
    // The queued read now asks the new owner; the silent owner's late answer changes nothing.
    EXPECT_EQ(board.targets_requests, 2);
    board.offered = { "UTF8_STRING" };
    board.contents = { { "UTF8_STRING", "b" } };
    board.flush();
    expect_rejected(*stuck, not_available_text);
    expect_rejected(*queued, not_available_text);
    auto after = call("read_text");
    board.flush();
    expect_resolved(*after, "b");

    // Image writes too.
    ++board.count;
    auto stuck_again = call("read_text");
    ASSERT_FALSE(stuck_again->answered);
    expect_resolved(*call("write_image", { { "base64Image", base64::encode(png::encode(sample_image()).value()) } }), nullptr);
    expect_rejected(*stuck_again, not_available_text);
}

TEST_F(ClipboardFacility, ANewOwnerEndsTheWaitForTheOldOne)
{
    board.deferred = true;
    board.own({ "UTF8_STRING" }, { { "UTF8_STRING", "silent" } });
    auto stuck = call("read_text");
    board.flush_one(); // the targets come; the contents never do
    EXPECT_FALSE(stuck->answered);

    board.own({ "UTF8_STRING" }, { { "UTF8_STRING", "next" } });
    expect_rejected(*stuck, not_available_text);
    auto next = call("read_text");
    // The silent owner's request is still pending in the backend; a new one starts beside it.
    board.flush();
    expect_resolved(*next, "next");
    expect_rejected(*stuck, not_available_text);

    // Without a new owner nothing is given up.
    ++board.count; // unannounced, so that the read is not answered from the last one
    auto waiting = call("read_text");
    board.owner_changed();
    EXPECT_FALSE(waiting->answered);
    board.flush();
    expect_resolved(*waiting, "next");
}

TEST_F(ClipboardFacility, AFailedRequestRejectsOnlyItsCall)
{
    board.deferred = true;
    board.own({ "UTF8_STRING" }, { { "UTF8_STRING", "a" } });
    board.targets_error = "timed out";
    auto first = call("read_text");
    auto second = call("read_image");
    board.flush_one();
    expect_rejected(*first, "timed out");
    board.targets_error = std::string(not_supported_text);
    board.flush();
    expect_rejected(*second, not_supported_text);

    board.targets_error.reset();
    auto third = call("read_text");
    board.flush();
    expect_resolved(*third, "a");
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
        { base64::encode(gleam::clipboard::as_bytes("hello")), unknown_format_text },
        { "", unknown_format_text },
        { base64::encode(gleam::clipboard::as_bytes(damaged)), conversion_failed_text },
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

TEST_F(ClipboardFacility, RefusedWritesCarryTheirTexts)
{
    auto const png_text = base64::encode(png::encode(sample_image()).value());
    board.write_error = "gtk_clipboard_set_with_data failed";
    expect_rejected(*call("write_text", { { "text", "x" } }), write_text_failed_text);
    expect_rejected(*call("write_image", { { "base64Image", png_text } }), write_image_failed_text);

    board.write_error = std::string(not_supported_text);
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
    EXPECT_EQ(board.targets_requests, 0);
}

TEST_F(ClipboardFacility, CallsLeftPendingAreRejectedWhenTheFacilityGoes)
{
    board.deferred = true;
    board.own({ "UTF8_STRING" }, { { "UTF8_STRING", "a" } });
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
    board.own({ "UTF8_STRING" }, { { "UTF8_STRING", over_cap } });
    expect_rejected(*call("read_text"), text_too_large_text);
    // The refusal holds until the owner changes: the text is not fetched again every tick.
    expect_rejected(*call("read_text"), text_too_large_text);
    EXPECT_EQ(board.contents_requests.size(), 1u);

    // Latin-1 doubles in size on the way to UTF-8.
    board.own({ "STRING" }, { { "STRING", std::string(max_text_bytes / 2 + 1, '\xE9') } });
    expect_rejected(*call("read_text"), text_too_large_text);

    expect_rejected(*call("write_text", { { "text", over_cap } }), text_too_large_text);
    EXPECT_TRUE(board.written_texts.empty());
}

TEST_F(ClipboardFacility, ContentMarkedSecretIsNeverRead)
{
    std::string const png = foreign_png(sample_image());
    struct Case {
        char const* name;
        std::string hint;
        bool secret;
    };
    Case const cases[] = {
        { "secret", "secret", true },
        { "another hint value", "other", false },
        { "secret with a line end", "secret\n", false },
        { "empty hint", "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        board.own({ "UTF8_STRING", "image/png", "x-kde-passwordManagerHint" },
            { { "UTF8_STRING", "hunter2" }, { "image/png", png }, { "x-kde-passwordManagerHint", c.hint } });
        board.contents_requests.clear();
        auto text = call("read_text");
        auto image = call("read_image");
        if (c.secret) {
            expect_rejected(*text, not_available_text);
            expect_rejected(*image, not_available_text);
            // Only the hint was asked for.
            EXPECT_EQ(board.contents_requests, std::vector<std::string>(2, "x-kde-passwordManagerHint"));
        } else {
            expect_resolved(*text, "hunter2");
            EXPECT_TRUE(image->answered && image->ok);
        }
    }

    // A hint that cannot be read does not hide the content.
    board.own({ "UTF8_STRING", "x-kde-passwordManagerHint" }, { { "UTF8_STRING", "plain" } });
    expect_resolved(*call("read_text"), "plain");
}
