#include "bridge/body_store.hpp"
#include "bridge_test_support.hpp"
#include "fake_timers.hpp"
#include "api/context.hpp"

#include <gtest/gtest.h>
#include <set>

using namespace gleam;
using namespace std::chrono_literals;
using gleam::testing::FakeTimers;
using gleam::testing::received;

namespace {

// Names "n1", "n2", ... in turn: addresses a test can write down.
bridge::BodyStore::NameSource counting_names()
{
    return [n = 0]() mutable -> Result<std::string> { return "n" + std::to_string(++n); };
}

std::string origin_path(std::string_view path) { return std::string(api::app_origin) + std::string(path); }

std::shared_ptr<std::string const> text_of(std::size_t size, char fill)
{
    std::string text(size, fill);
    // A mark every 1000 bytes shows which part of the text a piece is.
    for (std::size_t i = 0; i < size; i += 1000)
        text[i] = char('A' + (i / 1000) % 26);
    return std::make_shared<std::string const>(std::move(text));
}

}

// One body of three pieces, asked for in every way a page or a prober might: only its pieces in
// order are served, each once; nothing else is, and nothing else uses the body up.
TEST(BodyStore, ServesEachPieceOnceAndInOrder)
{
    bridge::BodyStore store({}, counting_names());
    auto const piece = bridge::body_piece;
    auto const text = text_of(2 * piece + 5, 'x');
    auto path = store.put("main", "plugin:clipboard|read_text", text);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, "/.bridge/n1");
    auto const address = origin_path(*path);

    struct Step {
        std::string address;
        std::optional<std::size_t> from; // the piece served, by its offset; nothing: 404
    };
    auto const at = [&](std::uint64_t offset) { return address + "?from=" + std::to_string(offset); };
    std::vector<Step> const steps = {
        // Before the first piece: other offsets, and offsets that are not plain decimal.
        { at(1), std::nullopt },
        { at(piece), std::nullopt },
        { address, std::nullopt },
        { address + "?from=", std::nullopt },
        { address + "?from=-1", std::nullopt },
        { address + "?from=+0", std::nullopt },
        { address + "?from=00", std::nullopt },
        { address + "?from=0x0", std::nullopt },
        { address + "?from=0x10", std::nullopt },
        { address + "?from=abc", std::nullopt },
        { address + "?from= 0", std::nullopt },
        { address + "?from=0 ", std::nullopt },
        { address + "?from=0#top", std::nullopt },
        { address + "?from=0&from=0", std::nullopt },
        { address + "?from=0.0", std::nullopt },
        { address + "?from=18446744073709551615", std::nullopt },
        { address + "?from=18446744073709551616", std::nullopt },
        { address + "?from=99999999999999999999999", std::nullopt },
        { address + "?to=0", std::nullopt },
        { address + "/?from=0", std::nullopt },
        { address + "x?from=0", std::nullopt },
        { origin_path("/.bridge/N1?from=0"), std::nullopt },
        { origin_path("/.bridge/?from=0"), std::nullopt },
        { origin_path("/.bridge/n2?from=0"), std::nullopt },
        { std::string(*path) + "?from=0", std::nullopt },
        { "gleam://other" + *path + "?from=0", std::nullopt },
        // The pieces, with a repeat, an earlier and a later offset between them.
        { at(0), 0 },
        { at(0), std::nullopt },
        { at(2 * piece), std::nullopt },
        { at(piece), piece },
        { at(piece), std::nullopt },
        { at(3), std::nullopt },
        { at(2 * piece), 2 * piece },
        // Used up: its name is nothing now.
        { at(2 * piece), std::nullopt },
        { at(2 * piece + 5), std::nullopt },
        { at(0), std::nullopt },
    };
    for (auto const& step : steps) {
        SCOPED_TRACE(step.address);
        auto response = store.take(step.address);
        ASSERT_EQ(response.has_value(), step.from.has_value());
        if (!response)
            continue;
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->media_type, "application/octet-stream");
        EXPECT_EQ(response->shared_body, text);
        EXPECT_EQ(response->bytes(), std::string_view(*text).substr(*step.from, piece));
    }
    EXPECT_EQ(store.size(), 0u);
}

// A page wants only the newest answer of each command: an older one it has not begun to fetch is
// let go, one it is fetching is not; other commands and other windows keep theirs, until their
// page goes.
TEST(BodyStore, KeepsOnlyTheNewestUnfetchedBodyPerWindowAndCommand)
{
    bridge::BodyStore store({}, counting_names());
    auto const text = text_of(bridge::body_piece + 1, 't');
    auto const put = [&](std::string const& window, std::string const& command) { return origin_path(*store.put(window, command, text)); };
    auto const second = "?from=" + std::to_string(bridge::body_piece);
    auto const begun = put("main", "read_text");
    ASSERT_TRUE(store.take(begun + "?from=0"));
    auto const unfetched = put("main", "read_text");
    auto const image = put("main", "read_image");
    auto const other = put("other", "read_text");
    auto const newest = put("main", "read_text");
    EXPECT_EQ(store.size(), 4u);
    EXPECT_FALSE(store.take(unfetched + "?from=0"));
    EXPECT_TRUE(store.take(begun + second));
    for (auto const& kept : { image, other, newest })
        EXPECT_TRUE(store.take(kept + "?from=0")) << kept;

    store.drop_window("main");
    EXPECT_EQ(store.size(), 1u);
    EXPECT_FALSE(store.take(newest + second));
    EXPECT_TRUE(store.take(other + second));
    EXPECT_EQ(store.size(), 0u);
}

// No body outlives its lifetime, fetched in part or not at all, and a timer runs only while a
// body waits.
TEST(BodyStore, BodiesExpireAndNoTimerRunsWhileNoneWaits)
{
    FakeTimers timers;
    bridge::BodyStore store(timers.starter(), counting_names());
    auto const text = text_of(bridge::body_piece + 1, 'e');
    EXPECT_EQ(timers.armed(), 0u);

    auto const begun = origin_path(*store.put("main", "read_text", text));
    ASSERT_TRUE(store.take(begun + "?from=0"));
    timers.advance(bridge::body_lifetime - 1ms);
    auto const later = origin_path(*store.put("main", "read_image", text));
    EXPECT_EQ(timers.armed(), 2u);
    timers.advance(1ms);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_FALSE(store.take(begun + "?from=" + std::to_string(bridge::body_piece)));
    EXPECT_EQ(timers.armed(), 1u);

    // Taken to its end, replaced or dropped with its page: its timer goes with it.
    ASSERT_TRUE(store.take(later + "?from=0"));
    ASSERT_TRUE(store.take(later + "?from=" + std::to_string(bridge::body_piece)));
    EXPECT_EQ(timers.armed(), 0u);
    (void)store.put("main", "read_text", text);
    (void)store.put("main", "read_text", text);
    EXPECT_EQ(timers.armed(), 1u);
    store.drop_window("main");
    EXPECT_EQ(timers.armed(), 0u);
    EXPECT_EQ(store.size(), 0u);

    // The last one waits its whole lifetime and no longer.
    auto const last = origin_path(*store.put("main", "read_text", text));
    timers.advance(bridge::body_lifetime - 1ms);
    EXPECT_EQ(store.size(), 1u);
    timers.advance(1ms);
    EXPECT_EQ(store.size(), 0u);
    EXPECT_FALSE(store.take(last + "?from=0"));
    EXPECT_EQ(timers.armed(), 0u);
}

// 128 bits each, as hex, never the same twice, with every digit in play at every position.
TEST(BodyStore, NamesComeFromTheSystemsRandomSource)
{
    std::set<std::string> seen;
    std::vector<std::set<char>> digits(32);
    for (int i = 0; i < 20000; ++i) {
        auto name = bridge::random_body_name();
        ASSERT_TRUE(name) << name.error().message;
        ASSERT_EQ(name->size(), 32u);
        for (std::size_t at = 0; at < name->size(); ++at) {
            char const c = (*name)[at];
            ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *name;
            digits[at].insert(c);
        }
        EXPECT_TRUE(seen.insert(*name).second) << *name;
    }
    for (auto const& at : digits)
        EXPECT_EQ(at.size(), 16u);
}

// A name that cannot be drawn, or one already taken, keeps nothing; the call is refused, once.
TEST(BodyStore, NoNameNoBodyAndTheCallIsRefused)
{
    bridge::BodyStore failing({}, [] { return Result<std::string>(fail("no random name: Resource temporarily unavailable")); });
    EXPECT_FALSE(failing.put("main", "read_text", text_of(10, 'f')));
    EXPECT_EQ(failing.size(), 0u);

    bridge::BodyStore same({}, [] { return Result<std::string>("same"); });
    auto const first = same.put("main", "read_text", text_of(10, 'a'));
    ASSERT_TRUE(first);
    EXPECT_FALSE(same.put("other", "read_text", text_of(10, 'b')));
    auto kept = same.take(origin_path(*first) + "?from=0");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->bytes()[0], 'A');

    gleam::testing::BridgeFixture bridge;
    auto store = std::make_shared<bridge::BodyStore>(ports::StartTimer {}, [] { return Result<std::string>(fail("no random name: Resource temporarily unavailable")); });
    bridge::Router::Facilities facilities;
    auto facility = std::make_unique<gleam::testing::RecordingFacility>();
    facility->resolve_with = std::string(bridge::body_threshold + 1, 'l');
    facilities.emplace("clipboard", std::move(facility));
    bridge::Router router(bridge.app, std::move(facilities), nullptr, store);
    router.handle_message("main", R"({"id":4,"cmd":"plugin:clipboard|read_text","args":{}})", true);
    ASSERT_EQ(bridge.main.messages.size(), 1u);
    EXPECT_EQ(received(bridge.main.messages[0]),
        (nlohmann::json { { "reply", 4 }, { "ok", false },
            { "value", "the answer could not be kept for the page: no random name: Resource temporarily unavailable" } }));
}

// What lies under the bodies' folder, read as the asset store reads an address.
TEST(BodyStore, TellsWhichRequestsAreTheBodies)
{
    std::vector<std::pair<char const*, bool>> const cases = {
        { "gleam://localhost/.bridge/0123?from=0", true },
        { "gleam://localhost/.bridge/", true },
        { "gleam://localhost/.bridge", true },
        { "gleam://localhost/.bridge?from=0", true },
        { "gleam://localhost/.bridge/a/b", true },
        { "gleam://localhost/%2Ebridge/x", true },
        { "gleam://localhost/%2ebridge%2Fx", true },
        { "gleam://localhost//.bridge/x", true },
        { "gleam://localhost/.bridge#x", true },
        { "gleam://localhost/", false },
        { "gleam://localhost/index.html", false },
        { "gleam://localhost/.bridges/x", false },
        { "gleam://localhost/x/.bridge/y", false },
        { "gleam://localhost/?p=/.bridge/", false },
        { "gleam://other/.bridge/x", false },
        { "", false },
    };
    for (auto const& [address, expected] : cases)
        EXPECT_EQ(bridge::is_body_request(address), expected) << address;
}
