/*
 * Exercises the passing of events between windows: pages register handlers, one emits, and each
 * matching listener gets a message with its handler number and data. Most tests go through the
 * bridge with `Event` calls, as a page would, while the last two drive an event bus directly. An
 * emitting window may keep its payload and send a token for it, so several tests check when the
 * payload must still cross. Messages pile up in the fake windows, which is why several tests clear
 * them between registering and emitting.
 */
#include "bridge_test_support.hpp"

#include <gtest/gtest.h>

using namespace gleam;
using gleam::testing::BridgeFixture;
using gleam::testing::FakeApp;
using gleam::testing::FakeWindow;
using gleam::testing::listeners_hearing;
using gleam::testing::Log;
using gleam::testing::received;
using nlohmann::json;

namespace {

// Registers a handler as the window's page would and returns the listener id, which `unlisten`
// takes and deliveries carry as `data.id`. The handler number is the caller's own choice and comes
// back as the outer `event` of a delivery.
json listen(BridgeFixture& bridge, FakeWindow& window, std::string const& event, int handler)
{
    auto reply = bridge.shell(window, "Event", "listen", { { "event", event }, { "handler", handler } });
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    return reply["value"];
}

// Event deliveries a window got since `from`, as (handler, data) pairs.
std::vector<json> deliveries(FakeWindow const& window, std::size_t from = 0)
{
    std::vector<json> got;
    for (auto i = from; i < window.messages.size(); ++i) {
        auto message = received(window.messages[i]);
        // Replies to calls land in the same list but carry `reply` rather than `event`, so they
        // are passed over. The whole message is kept, which lets a test look for `echo` beside
        // `data`.
        if (message.contains("event"))
            got.push_back(message);
    }
    return got;
}

}

TEST(EventBus, EmitReachesEveryWindowMostRecentFirstWithPayloadUnchanged)
{
    BridgeFixture bridge;
    auto& other = bridge.app.add_window("other");
    auto first = listen(bridge, bridge.main, "note_changed", 1);
    auto second = listen(bridge, other, "note_changed", 2);
    auto third = listen(bridge, bridge.main, "note_changed", 3);
    listen(bridge, bridge.main, "image_changed", 4);
    // Ids differ between windows as well as within one: `first` belongs to main, `second` to
    // other.
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);

    for (auto* window : { &bridge.main, &other })
        window->messages.clear();

    // A non-ASCII letter, quotes, a newline, a fraction, null and a nested list would each show
    // damage done by escaping or conversion on the way.
    json const payload = { { "value", "caf\u00e9 \"x\"\n" }, { "n", 1.5 }, { "list", { 1, nullptr, false } } };
    auto reply = bridge.shell(bridge.main, "Event", "emit", { { "event", "note_changed" }, { "payload", payload } });
    EXPECT_EQ(reply["ok"], true);

    auto in_main = deliveries(bridge.main);
    auto in_other = deliveries(other);
    ASSERT_EQ(in_main.size(), 2u);
    ASSERT_EQ(in_other.size(), 1u);
    // Handler 3 registered later, so it comes before handler 1. The outer `event` is the handler
    // number and the inner one the event's name; `windowLabel` names the emitter, not the
    // receiver.
    EXPECT_EQ(in_main[0], (json { { "event", 3 }, { "data", { { "event", "note_changed" }, { "windowLabel", "main" }, { "payload", payload }, { "id", third } } } }));
    EXPECT_EQ(in_main[1]["event"], 1);
    EXPECT_EQ(in_main[1]["data"]["id"], first);
    EXPECT_EQ(in_other[0]["event"], 2);
    EXPECT_EQ(in_other[0]["data"]["payload"], payload);
}

TEST(EventBus, AnEchoTokenStandsForThePayloadOnlyInTheEmittingWindow)
{
    BridgeFixture bridge;
    auto& other = bridge.app.add_window("other");
    auto mine = listen(bridge, bridge.main, "note_changed", 1);
    listen(bridge, other, "note_changed", 2);
    for (auto* window : { &bridge.main, &other })
        window->messages.clear();

    json const payload = { { "value", std::string(1000, 'x') } };
    auto reply = bridge.shell(bridge.main, "Event", "emit", { { "event", "note_changed" }, { "payload", payload }, { "echo", 12 } });
    EXPECT_EQ(reply["ok"], true);

    auto in_main = deliveries(bridge.main);
    auto in_other = deliveries(other);
    ASSERT_EQ(in_main.size(), 1u);
    ASSERT_EQ(in_other.size(), 1u);
    // There is no `payload` key at all: token 12 stands in its place, beside `data` rather than
    // inside it.
    EXPECT_EQ(in_main[0], (json { { "event", 1 }, { "data", { { "event", "note_changed" }, { "windowLabel", "main" }, { "id", mine } } }, { "echo", 12 } }));
    // The payload's text alone is 1000 characters, so a message under 200 cannot be carrying it.
    EXPECT_LT(bridge.main.messages[0].size(), 200u);
    // The token has meaning only in the window that issued it, so the other window gets the full
    // payload and no `echo`.
    EXPECT_EQ(in_other[0]["data"]["payload"], payload);
    EXPECT_FALSE(in_other[0].contains("echo"));
}

TEST(EventBus, AHeldPayloadIsAskedForOnlyWhenAnotherWindowListens)
{
    BridgeFixture bridge;
    auto& other = bridge.app.add_window("other");
    auto mine = listen(bridge, bridge.main, "note_changed", 1);
    listen(bridge, other, "elsewhere", 2);
    for (auto* window : { &bridge.main, &other })
        window->messages.clear();
    // With `held` the page sends its token but keeps the payload back; the answer tells it whether
    // the payload is needed after all.
    json const held = { { "event", "note_changed" }, { "echo", 12 }, { "held", true } };

    // Only the emitting window listens: its echo is delivered, and no payload is wanted.
    EXPECT_EQ(bridge.shell(bridge.main, "Event", "emit", held), (json { { "reply", 7 }, { "ok", true }, { "value", nullptr } }));
    auto in_main = deliveries(bridge.main);
    ASSERT_EQ(in_main.size(), 1u);
    EXPECT_EQ(in_main[0], (json { { "event", 1 }, { "data", { { "event", "note_changed" }, { "windowLabel", "main" }, { "id", mine } } }, { "echo", 12 } }));
    EXPECT_TRUE(other.messages.empty());

    // A listener elsewhere, or a target window that is not the emitter: the payload is asked
    // for and nothing is delivered until it comes.
    for (auto const& extra : { json::object(), json { { "windowLabel", "other" } } }) {
        SCOPED_TRACE(extra.dump());
        // Each case gets a fresh bridge, so neither listeners nor messages carry over from the one
        // before.
        BridgeFixture again;
        auto& second = again.app.add_window("other");
        listen(again, again.main, "note_changed", 1);
        listen(again, second, "note_changed", 2);
        again.main.messages.clear();
        second.messages.clear();
        auto request = held;
        request.update(extra);
        // The answer is this object instead of null. Nothing goes out, not even the echo to main,
        // so sending the full payload afterwards does not reach main's listener twice.
        EXPECT_EQ(again.shell(again.main, "Event", "emit", request)["value"], (json { { "payloadWanted", true } }));
        EXPECT_TRUE(deliveries(again.main).empty());
        EXPECT_TRUE(deliveries(second).empty());
    }
}

// A history entry is kept on the native side: a held change that names no value the native side
// holds must come across once, even when only its own window listens.
TEST(EventBus, AHeldChangeTheNativeSideDoesNotHoldIsAskedFor)
{
    BridgeFixture bridge;
    listen(bridge, bridge.main, "text_changed", 1);
    bridge.main.messages.clear();
    // Main is the only listener, which by itself would let the echo go out at once. The `clip`
    // entry changes that: no clipboard text was read through this bridge, so generation 4 names
    // nothing held here.
    json const held = { { "event", "text_changed" }, { "echo", 3 }, { "held", true }, { "clip", { { "cmd", "plugin:clipboard|read_text" }, { "generation", 4 } } } };
    EXPECT_EQ(bridge.shell(bridge.main, "Event", "emit", held)["value"], (json { { "payloadWanted", true } }));
    EXPECT_TRUE(deliveries(bridge.main).empty());
    // The second attempt is the same request with the payload in place of `held`; the token and
    // `clip` stay.
    auto sent = held;
    sent.erase("held");
    sent["payload"] = { { "value", "the text" } };
    EXPECT_EQ(bridge.shell(bridge.main, "Event", "emit", sent)["value"], nullptr);
    auto const in_main = deliveries(bridge.main);
    ASSERT_EQ(in_main.size(), 1u);
    // The delivered change carries a numeric `date`. One journal entry after two emits shows that
    // asking for the payload does not get the change recorded twice.
    EXPECT_TRUE(in_main[0]["data"]["date"].is_number());
    EXPECT_EQ(bridge.router.journal("main").entries().size(), 1u);
}

TEST(EventBus, DeliveryOrderAcrossWindowsIsMostRecentFirst)
{
    BridgeFixture bridge;
    auto& other = bridge.app.add_window("other");
    listen(bridge, bridge.main, "e", 1);
    listen(bridge, other, "e", 2);
    listen(bridge, bridge.main, "e", 3);

    std::vector<std::pair<std::string, int>> order;
    // Each window keeps its own message list, so the order between windows shows only through a
    // callback that both share. Replies reach it too and are skipped.
    auto record = [&](std::string const& label, std::string const& script) {
        auto message = received(script);
        if (message.contains("event"))
            order.emplace_back(label, message["event"].get<int>());
    };
    bridge.main.on_delivery = record;
    other.on_delivery = record;
    bridge.shell(other, "Event", "emit", { { "event", "e" } });
    // Newest first holds across windows: grouping the deliveries by window would give 3, 1, 2
    // instead.
    EXPECT_EQ(order, (std::vector<std::pair<std::string, int>> { { "main", 3 }, { "other", 2 }, { "main", 1 } }));
}

TEST(EventBus, EmitWithoutPayloadAndToOneWindow)
{
    BridgeFixture bridge;
    auto& other = bridge.app.add_window("other");
    listen(bridge, bridge.main, "e", 1);
    listen(bridge, other, "e", 2);
    bridge.main.messages.clear();
    other.messages.clear();

    bridge.shell(bridge.main, "Event", "emit", { { "event", "e" }, { "windowLabel", "other" } });
    EXPECT_TRUE(deliveries(bridge.main).empty());
    auto got = deliveries(other);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["data"]["payload"], nullptr);
    EXPECT_EQ(got[0]["data"]["windowLabel"], "main");

    // A null label counts as none given, so both windows hear this emit. The messages of other
    // were not cleared since the last one, so its count goes from 1 to 2.
    bridge.shell(bridge.main, "Event", "emit", { { "event", "e" }, { "windowLabel", nullptr } });
    EXPECT_EQ(deliveries(bridge.main).size(), 1u);
    EXPECT_EQ(deliveries(other).size(), 2u);
}

TEST(EventBus, UnlistenStopsDelivery)
{
    BridgeFixture bridge;
    auto& other = bridge.app.add_window("other");
    auto id = listen(bridge, bridge.main, "e", 1);
    listen(bridge, bridge.main, "e", 2);

    // Another window cannot remove this window's listener.
    EXPECT_EQ(bridge.shell(other, "Event", "unlisten", { { "event", "e" }, { "eventId", id } })["ok"], true);
    // Nor can the listener be removed under another event name.
    bridge.shell(bridge.main, "Event", "unlisten", { { "event", "f" }, { "eventId", id } });
    // Both calls above removed nothing, though the one from other was answered with ok. An id
    // counts only together with its own window and event name.
    EXPECT_EQ(listeners_hearing(bridge.router, other, "e", { &bridge.main, &other }), 2u);

    EXPECT_EQ(bridge.shell(bridge.main, "Event", "unlisten", { { "event", "e" }, { "eventId", id } }), (json { { "reply", 7 }, { "ok", true }, { "value", nullptr } }));
    EXPECT_EQ(listeners_hearing(bridge.router, other, "e", { &bridge.main, &other }), 1u);

    bridge.main.messages.clear();
    bridge.shell(bridge.main, "Event", "emit", { { "event", "e" }, { "payload", 1 } });
    auto got = deliveries(bridge.main);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["event"], 2);
}

TEST(EventBus, BadEventRequestsAreRejected)
{
    struct Case {
        char const* operation;
        json args;
        char const* text;
    };
    // Missing fields, wrong types and one bad combination. `eventId` is unsigned, so -1 is refused
    // as a wrong type, while `handler` is read as a signed number. `held` needs `echo` because the
    // token is what stands for the payload kept back.
    std::vector<Case> const cases = {
        { "listen", { { "handler", 1 } }, "missing field `event`" },
        { "listen", { { "event", "e" } }, "missing field `handler`" },
        { "listen", { { "event", "e" }, { "handler", "1" } }, "invalid type: string \"1\", expected i64" },
        { "listen", { { "event", 3 }, { "handler", 1 } }, "invalid type: integer `3`, expected a string" },
        { "unlisten", { { "event", "e" } }, "missing field `eventId`" },
        { "unlisten", { { "event", "e" }, { "eventId", -1 } }, "invalid type: integer `-1`, expected u64" },
        { "emit", { { "event", "e" }, { "windowLabel", 1 } }, "invalid type: integer `1`, expected a string" },
        { "emit", { { "event", "e" }, { "echo", "1" } }, "invalid type: string \"1\", expected u64" },
        { "emit", { { "event", "e" }, { "echo", 1 }, { "held", 1 } }, "invalid type: integer `1`, expected a boolean" },
        { "emit", { { "event", "e" }, { "held", true } }, "a held payload needs an echo token" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.dump());
        BridgeFixture bridge;
        auto reply = bridge.shell(bridge.main, "Event", c.operation, c.args);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["value"], c.text);
        // A refused `listen` must leave no listener behind, even when the event name was valid and
        // only the handler was wrong.
        EXPECT_EQ(listeners_hearing(bridge.router, bridge.main, "e", { &bridge.main }), 0u);
    }
}

TEST(EventBus, ForgettingAWindowDropsItsListeners)
{
    Log log;
    FakeApp app(log);
    auto& main = app.add_window("main");
    auto& other = app.add_window("other");
    bridge::EventBus bus;
    bus.listen("main", "e", 1);
    bus.listen("other", "e", 2);
    bus.forget_window("main");
    // The window itself stays in the app, so main's silence comes from the bus having dropped its
    // listener. No target is given, so the emit is open to both windows.
    bus.emit(app, "other", "e", std::nullopt, nullptr);
    EXPECT_TRUE(deliveries(main).empty());
    EXPECT_EQ(deliveries(other).size(), 1u);
    EXPECT_EQ(bus.listener_count(), 1u);
}

TEST(EventBus, ANativeEmitReachesEveryWindowFromNoWindow)
{
    Log log;
    FakeApp app(log);
    auto& main = app.add_window("main");
    auto& other = app.add_window("other");
    bridge::EventBus bus;
    auto main_id = bus.listen("main", "owner_changed", 1);
    auto other_id = bus.listen("other", "owner_changed", 2);
    bus.listen("other", "text_changed", 3);
    // The empty second argument stands for no emitting window, and listeners then see a null
    // `windowLabel`. With no emitter to hold the value, both windows get the payload itself.
    bus.emit(app, {}, "owner_changed", std::nullopt, { { "count", 4 } });
    auto to_main = deliveries(main);
    auto to_other = deliveries(other);
    ASSERT_EQ(to_main.size(), 1u);
    ASSERT_EQ(to_other.size(), 1u);
    EXPECT_EQ(to_main[0], (json { { "event", 1 }, { "data", { { "event", "owner_changed" }, { "windowLabel", nullptr }, { "payload", { { "count", 4 } } }, { "id", main_id } } } }));
    EXPECT_EQ(to_other[0]["data"]["id"], other_id);
    EXPECT_EQ(to_other[0]["event"], 2);
}
