/*
 * Drives the bridge router the way a page does, handing it JSON texts or posted call objects for a
 * named window and reading back the scripts the fake window collected. A call goes through the
 * origin check and shape checks, then to a facility when its name has the `plugin:` form or else
 * to the app's handler, and its answer returns to the window that sent it under the same id. Short
 * answers travel inside the script, while long texts wait in the router under an address that is
 * read piece by piece. The later tests cover what a page load or a closed window must discard, so
 * their steps depend on order: calls are left pending first, the page goes away, and the answers
 * come afterwards.
 */
#include "bridge_test_support.hpp"
#include "api/context.hpp"

#include "api/rejection.hpp"

#include <gtest/gtest.h>

using namespace gleam;
using gleam::testing::BridgeFixture;
using gleam::testing::FakeWindow;
using gleam::testing::received;
using nlohmann::json;

// Separates messages that can be answered from those that cannot. A rejection needs an integer id
// to go to, so a text with a missing, quoted, null or fractional id is dropped, as is one whose
// outermost value is no object. With a usable id, the page gets exactly one rejection that says
// what is wrong.
TEST(Router, MalformedMessagesTable)
{
    struct Case {
        std::string text;
        std::optional<std::string> rejection; // nothing: dropped without an answer
    };
    // 300 levels are already past the nesting limit. The 200000 levels of the next text would also
    // exhaust the stack of a parser that recursed once per level, so that row checks that the
    // depth is refused without descending to the end.
    std::string const deep = std::string(300, '[') + std::string(300, ']');
    std::string const very_deep = std::string(200000, '[') + std::string(200000, ']');
    // Byte positions count from 1. The cut-off text `{"id": 1, "cmd": ` has 17 bytes, so its error
    // is at 18, one past the end. A lone high surrogate is noticed at the character after its
    // escape (byte 68 is the closing quote), a lone low one at the last digit of the escape itself
    // (byte 14). The id must still be found when it follows the bad string, even past brackets
    // that stand inside strings, but `1.0` and `01` do not count as ids.
    std::vector<Case> const cases = {
        { "", std::nullopt },
        { "not json", std::nullopt },
        { "{\"id\": 1, \"cmd\": ", "invalid message: not valid JSON at byte 18" },
        // What JSON.stringify writes for a string that ends in half a surrogate pair.
        { R"({"id":1,"cmd":"plugin:clipboard|write_text","args":{"text":"a\ud83d"}})",
            "invalid message: not valid JSON at byte 68: a string holds an unpaired UTF-16 surrogate" },
        { R"({"cmd":"\udc00","args":{"x":[{"}":"]"}]},"id":1})", "invalid message: not valid JSON at byte 14: a string holds an unpaired UTF-16 surrogate" },
        { "{\"id\":1,\"cmd\":\"greet\",\"args\":" + std::string(1000, '[') + "\"\\udfff\"", "invalid message: not valid JSON at byte 1036: a string holds an unpaired UTF-16 surrogate" },
        { "{\"id\":1.0,\"cmd\":\"\\ud800\"}", std::nullopt },
        { "{\"id\":01,\"cmd\":\"\\ud800\"}", std::nullopt },
        { "{\"args\":\"\\ud800\"}", std::nullopt },
        { "[{\"id\":1,\"cmd\":\"\\ud800\"}]", std::nullopt },
        { "[1, \"greet\"]", std::nullopt },
        { "42", std::nullopt },
        { "{\"cmd\":\"greet\",\"args\":{}}", std::nullopt },
        { "{\"id\":\"1\",\"cmd\":\"greet\"}", std::nullopt },
        { "{\"id\":1.5,\"cmd\":\"greet\"}", std::nullopt },
        { "{\"id\":null,\"cmd\":\"greet\"}", std::nullopt },
        { very_deep, std::nullopt },
        { "{\"id\":1}", "invalid message: missing field `cmd`" },
        { "{\"id\":1,\"cmd\":5}", "invalid message: invalid type: integer `5`, expected a string" },
        { "{\"id\":1,\"cmd\":null,\"args\":{}}", "invalid message: invalid type: null, expected a string" },
        { "{\"id\":1,\"cmd\":\"greet\",\"args\":" + deep + "}", "the message is nested too deeply" },
        { "{\"id\":1,\"cmd\":\"greet\",\"args\":" + very_deep + "}", "the message is nested too deeply" },
        { "{\"id\":1,\"cmd\":\"plugin:nothing|read_text\",\"args\":{}}", "command plugin:nothing|read_text not found" },
        { "{\"id\":1,\"cmd\":\"plugin:clipboard\",\"args\":{}}", "command plugin:clipboard not found" },
        { "{\"id\":1,\"cmd\":\"plugin:\",\"args\":{}}", "command plugin: not found" },
        { "{\"id\":1,\"cmd\":\"greet\",\"args\":{}}", "command greet not found" },
    };
    for (auto const& c : cases) {
        // The longest rows run to more than 400000 characters, so the trace shows only the first
        // 80.
        SCOPED_TRACE(c.text.substr(0, 80));
        BridgeFixture bridge;
        bridge.router.handle_message("main", c.text, true);
        if (!c.rejection) {
            EXPECT_TRUE(bridge.main.messages.empty());
            continue;
        }
        // Must be an assertion that stops, since the next line indexes the first message. It
        // leaves the whole test, so the rows after a failing one are not run.
        ASSERT_EQ(bridge.main.messages.size(), 1u);
        // Each row that expects an answer uses id 1. Comparing the whole object also shows that a
        // plain rejection carries no further fields, such as a generation.
        EXPECT_EQ(received(bridge.main.messages[0]), (json { { "reply", 1 }, { "ok", false }, { "value", *c.rejection } }));
        EXPECT_TRUE(bridge.clipboard->calls.empty());
    }
}

TEST(Router, RoutesByCommandName)
{
    BridgeFixture bridge;
    std::vector<std::string> handled;
    // A second router over the same app and facilities, so its answers still land in the fixture's
    // windows while the test supplies its own handler. The lambda holds `handled` by reference,
    // which therefore has to be declared before the router.
    bridge::Router router(bridge.app, bridge.facilities(), [&](api::CommandRequest request) {
        handled.push_back(request.command);
        // Echoes the arguments, so the replies checked at the end show what the handler was given.
        request.reply.resolve(request.args);
    });

    router.handle_message("main", R"({"id":1,"cmd":"plugin:clipboard|read_text","args":{"a":1}})", true);
    // The facility sees only what follows the bar: `plugin:clipboard|read_text` arrives as
    // `read_text`, with the arguments unchanged.
    ASSERT_EQ(bridge.clipboard->calls.size(), 1u);
    EXPECT_EQ(bridge.clipboard->calls[0].command, "read_text");
    EXPECT_EQ(bridge.clipboard->calls[0].args, (json { { "a", 1 } }));

    // A command name after the bar that holds another bar is the facility's to judge.
    router.handle_message("main", R"({"id":2,"cmd":"plugin:clipboard|x|y","args":{}})", true);
    // The name is split at the first bar after the facility, so `clipboard|x|y` gives the command
    // `x|y`. Splitting at the last bar would look for a facility called `clipboard|x` instead.
    EXPECT_EQ(bridge.clipboard->calls.at(1).command, "x|y");

    // Ids may be negative, and without strings sent beside the call the arguments need not be an
    // object: the list `[1]` reaches the handler as it is.
    router.handle_message("main", R"({"id":-3,"cmd":"greet","args":[1]})", true);
    // The prefix is matched by case, so `Plugin:` is an ordinary command name and goes to the
    // handler whole, bar included.
    router.handle_message("main", R"({"id":4,"cmd":"Plugin:clipboard|read_text"})", true);
    EXPECT_EQ(handled, (std::vector<std::string> { "greet", "Plugin:clipboard|read_text" }));

    // The two clipboard calls were answered as well, which puts the handler's answers at index 2
    // and 3.
    ASSERT_EQ(bridge.main.messages.size(), 4u);
    EXPECT_EQ(received(bridge.main.messages[2]), (json { { "reply", -3 }, { "ok", true }, { "value", json::array({ 1 }) } }));
    // Missing args reach the handler as an empty object.
    EXPECT_EQ(received(bridge.main.messages[3]), (json { { "reply", 4 }, { "ok", true }, { "value", json::object() } }));
}

TEST(Router, UntrustedOriginIsRefusedBeforeAnythingRuns)
{
    BridgeFixture bridge;
    bool handler_called = false;
    bridge::Router router(bridge.app, bridge.facilities(), [&](api::CommandRequest request) {
        handler_called = true;
        request.reply.resolve(nullptr);
    });
    // One call for each way in: a facility, the app's handler, and two built-in shell operations.
    // All are well formed, so the origin flag passed as false is the only ground for refusing
    // them.
    for (auto const* text : { R"({"id":1,"cmd":"plugin:clipboard|write_text","args":{"text":"x"}})",
             R"({"id":1,"cmd":"greet","args":{"name":"x"}})",
             R"({"id":1,"cmd":"__shell","args":{"group":"Shell","operation":"open","path":"https://a"}})",
             R"({"id":1,"cmd":"__shell","args":{"group":"Event","operation":"listen","event":"e","handler":1}})" }) {
        SCOPED_TRACE(text);
        bridge.main.messages.clear();
        router.handle_message("main", text, false);
        ASSERT_EQ(bridge.main.messages.size(), 1u);
        EXPECT_EQ(received(bridge.main.messages[0]),
            (json { { "reply", 1 }, { "ok", false }, { "value", "the page's origin may not call native commands" } }));
    }
    // Without an id there is nobody to refuse, so an unreadable text from such a page is dropped.
    // The one message still counted is the refusal from the last round of the loop.
    router.handle_message("main", "garbage", false);
    EXPECT_EQ(bridge.main.messages.size(), 1u);
    EXPECT_TRUE(bridge.clipboard->calls.empty());
    EXPECT_FALSE(handler_called);
    EXPECT_TRUE(bridge.log.empty());
    // The last call in the loop tried to listen for `e`. Zero listeners means the refusal came
    // before the registration, not merely before the answer.
    EXPECT_EQ(gleam::testing::listeners_hearing(router, bridge.main, "e", { &bridge.main }), 0u);
}

TEST(Router, AnswersGoToTheSendingWindowWhenTheyArrive)
{
    BridgeFixture bridge;
    auto& other = bridge.app.add_window("other");
    // Makes the fake clipboard hold its replies in `pending`, in the order of the calls, so the
    // test decides when each one is answered.
    bridge.clipboard->keep_replies = true;
    bridge.router.handle_message("other", R"({"id":5,"cmd":"plugin:clipboard|read_text","args":{}})", true);
    bridge.router.handle_message("other", R"({"id":6,"cmd":"plugin:clipboard|read_text","args":{}})", true);
    EXPECT_TRUE(other.messages.empty());

    bridge.clipboard->pending[0].resolve("late");
    // A reply takes one answer. The rejection that follows is ignored, and the count of one below
    // would be two if it went out.
    bridge.clipboard->pending[0].reject(Error { "twice" });
    ASSERT_EQ(other.messages.size(), 1u);
    EXPECT_EQ(received(other.messages[0]), (json { { "reply", 5 }, { "ok", true }, { "value", "late" } }));
    EXPECT_TRUE(bridge.main.messages.empty());

    // A window gone by answer time gets nothing, and nothing breaks.
    bridge.app.remove_window("other");
    // This reply was taken while the window existed and outlives it, so the window has to be
    // looked up when the answer arrives. A pointer kept from the time of the call would dangle
    // here.
    bridge.clipboard->pending[1].resolve("too late");
    EXPECT_TRUE(bridge.main.messages.empty());
}

TEST(Router, ExceptionsBecomeRejections)
{
    BridgeFixture bridge;
    bridge.clipboard->throws = true;
    auto reply = bridge.call(bridge.main, "plugin:clipboard|read_text", json::object());
    // An exception thrown by a facility ends up as the rejection of the call that caused it, with
    // the exception's text after a fixed prefix. Here 7 is the id the fixture's `call` uses when
    // none is given.
    EXPECT_EQ(reply, (json { { "reply", 7 }, { "ok", false }, { "value", "the command failed: facility exploded" } }));

    // An `int` has no `what()` to quote, so the rejection is the bare sentence. Catching only
    // `std::exception` would let this one escape through `handle_message`.
    bridge::Router throwing(bridge.app, {}, [](api::CommandRequest) { throw 42; });
    throwing.handle_message("main", R"({"id":8,"cmd":"greet"})", true);
    EXPECT_EQ(received(bridge.main.messages.back()), (json { { "reply", 8 }, { "ok", false }, { "value", "the command failed" } }));
}

TEST(Router, DroppedRepliesAreStillAnswered)
{
    BridgeFixture bridge;
    // The handler takes the request by value and returns, which destroys the only reply without an
    // answer. The call must then be rejected, or the page would wait for id 9 for good.
    bridge::Router silent(bridge.app, {}, [](api::CommandRequest) {});
    silent.handle_message("main", R"({"id":9,"cmd":"greet"})", true);
    ASSERT_EQ(bridge.main.messages.size(), 1u);
    // Only the id and the failure are checked, so the wording of this rejection may change without
    // touching the test.
    auto reply = received(bridge.main.messages[0]);
    EXPECT_EQ(reply["reply"], 9);
    EXPECT_EQ(reply["ok"], false);
}

TEST(Router, RepliesAreSafeScriptsForAnyText)
{
    // Invalid UTF-8 from the clipboard must not throw while making the script, and quotes or
    // "</script>" cannot end the argument early.
    BridgeFixture bridge;
    // U+2028 is in the text because it is a line terminator in JavaScript, and older engines do
    // not accept it raw inside a string literal. It has to come back unchanged like the quote and
    // the tag.
    bridge.clipboard->resolve_with = std::string("a\xFF\"b</script>\u2028");
    auto reply = bridge.call(bridge.main, "plugin:clipboard|read_text", json::object());
    ASSERT_TRUE(reply.is_object());
    EXPECT_EQ(reply["ok"], true);
    // The stray byte FF becomes U+FFFD, written here as its three UTF-8 bytes EF BF BD. Everything
    // around it survives.
    EXPECT_EQ(reply["value"], "a\xEF\xBF\xBD\"b</script>\u2028");
}

TEST(Router, PageLoadDropsTheOldPagesListenersAndAnswers)
{
    BridgeFixture bridge;
    auto& other = bridge.app.add_window("other");
    auto listen = [&](FakeWindow& window, int handler) {
        return bridge.shell(window, "Event", "listen", { { "event", "text_changed" }, { "handler", handler } });
    };
    ASSERT_EQ(listen(bridge.main, 1)["ok"], true);
    // Both windows use handler number 1 on purpose: the numbers belong to a page, so dropping one
    // page's listeners by number alone would also hit the other window.
    ASSERT_EQ(listen(other, 1)["ok"], true);
    bridge.clipboard->keep_replies = true;
    // The two calls share id 5 as well, so a router that tracked unanswered calls by id without
    // the window would mix them up. The returned values are not looked at, because the replies are
    // being held.
    bridge.call(bridge.main, "plugin:clipboard|read_text", json::object(), 5);
    bridge.call(other, "plugin:clipboard|read_text", json::object(), 5);
    ASSERT_EQ(bridge.clipboard->pending.size(), 2u);

    bridge.router.page_load_started("main");
    bridge.router.page_load_started("main"); // a second reload changes nothing more

    // The new page numbers its calls from the start again: the old page's answer must not reach it.
    auto main_before = bridge.main.messages.size();
    auto other_before = other.messages.size();
    // Index 0 is the call from main and index 1 the one from the other window, in the order they
    // were made. Only main has loaded a new page since, so only its answer is discarded.
    bridge.clipboard->pending[0].resolve("stale");
    bridge.clipboard->pending[1].resolve("fresh");
    EXPECT_EQ(bridge.main.messages.size(), main_before);
    ASSERT_EQ(other.messages.size(), other_before + 1);
    EXPECT_EQ(received(other.messages.back()), (json { { "reply", 5 }, { "ok", true }, { "value", "fresh" } }));

    // Only the other window's listener is left; a listener of the new page is delivered once.
    bridge.clipboard->keep_replies = false;
    // Registers the same event and handler number as before the reload. Had the old registration
    // survived, main could hear the event twice, which the count of one below rules out.
    ASSERT_EQ(listen(bridge.main, 1)["ok"], true);
    main_before = bridge.main.messages.size();
    other_before = other.messages.size();
    bridge.shell(other, "Event", "emit", { { "event", "text_changed" }, { "payload", { { "value", "x" } } } });
    // Counts only scripts that hold an `event` field, starting from a given position. The sender's
    // window also receives the reply to its own emit, which a plain count of messages would
    // include.
    auto delivered = [](FakeWindow const& window, std::size_t from) {
        std::size_t count = 0;
        for (auto i = from; i < window.messages.size(); ++i)
            count += received(window.messages[i]).contains("event");
        return count;
    };
    EXPECT_EQ(delivered(bridge.main, main_before), 1u);
    EXPECT_EQ(delivered(other, other_before), 1u);

    // Answers made after the reload reach the new page.
    EXPECT_EQ(bridge.call(bridge.main, "greet", json::object(), 5)["reply"], 5);
}

// Closing is final: the page's unanswered calls, its listeners and its history all go, even
// when its process had ended and a new page was to get the history back.
TEST(Router, AClosedWindowsPageIsForgotten)
{
    BridgeFixture bridge;
    auto& other = bridge.app.add_window("other");
    ASSERT_EQ(bridge.shell(bridge.main, "Event", "listen", { { "event", "text_changed" }, { "handler", 1 } })["ok"], true);
    ASSERT_EQ(bridge.shell(other, "Event", "listen", { { "event", "text_changed" }, { "handler", 2 } })["ok"], true);
    bridge.shell(bridge.main, "Event", "emit", { { "event", "text_changed" }, { "payload", { { "value", "x" } } } });
    // Shows that the history holds something before the window closes. Otherwise the check for an
    // empty one at the end would prove nothing.
    ASSERT_EQ(bridge.router.journal("main").entries().size(), 1u);
    bridge.clipboard->keep_replies = true;
    bridge.call(bridge.main, "plugin:clipboard|read_text", json::object(), 5);
    ASSERT_EQ(bridge.clipboard->pending.size(), 1u);

    bridge.router.page_process_ended("main");
    // Only the router is told of the closing, and the test does not call `remove_window` as an
    // earlier one does. `bridge.main` can still be read, so its silence below shows that the
    // router has forgotten the page.
    bridge.router.window_closed("main");

    // Taken after both notices, so anything they might send themselves is not mistaken for the
    // late answer.
    auto const main_before = bridge.main.messages.size();
    bridge.clipboard->pending[0].resolve("late");
    EXPECT_EQ(bridge.main.messages.size(), main_before);
    bridge.clipboard->keep_replies = false;
    EXPECT_EQ(gleam::testing::listeners_hearing(bridge.router, other, "e", { &bridge.main, &other }), 0u);
    bridge.shell(other, "Event", "emit", { { "event", "text_changed" }, { "payload", { { "value", "y" } } } });
    EXPECT_EQ(bridge.main.messages.size(), main_before);
    EXPECT_TRUE(bridge.router.journal("main").entries().empty());
}

TEST(Router, ClipboardAnswersCarryTheOwnerGeneration)
{
    // The generation is a field only when there is one. Without it the key is left out, not
    // written as null, which the comparison of whole objects would catch.
    EXPECT_EQ(json::parse(bridge::reply_message(3, true, "x", 42)),
        (json { { "reply", 3 }, { "ok", true }, { "value", "x" }, { "generation", 42 } }));
    EXPECT_EQ(json::parse(bridge::reply_message(4, false, "no", std::nullopt)),
        (json { { "reply", 4 }, { "ok", false }, { "value", "no" } }));

    // The router passes a facility's tag on to the page that asked.
    BridgeFixture bridge;
    bridge.clipboard->keep_replies = true;
    bridge.router.handle_message("main", R"({"id":5,"cmd":"plugin:clipboard|read_text","args":{}})", true);
    // A failure carries the tag too, so the page can tell which owner the rejection was about.
    bridge.clipboard->pending[0].answer_for_owner(tl::unexpected(Error { "not available" }), 9);
    ASSERT_EQ(bridge.main.messages.size(), 1u);
    EXPECT_EQ(received(bridge.main.messages[0]), (json { { "reply", 5 }, { "ok", false }, { "value", "not available" }, { "generation", 9 } }));
}

// The rest of a waiting body from `from` on, piece after piece as the page asks for it.
static std::string read_body(bridge::Router& router, std::string const& address, std::size_t from = 0)
{
    std::string all;
    // Each request starts where the bytes received so far end, because a body is only served in
    // order. A text of two pieces is asked for at 0 and at `body_piece`; the third request finds
    // the body gone, and that ends the loop.
    while (auto piece = router.take_body(address + "?from=" + std::to_string(from + all.size()))) {
        // An empty piece would not move the offset, and the loop would repeat the same request
        // without end.
        if (piece->bytes().empty())
            break;
        all += piece->bytes();
    }
    return all;
}

TEST(Router, LongTextAnswersWaitAsOneTimeBodiesOfTheirPage)
{
    BridgeFixture bridge;
    auto& other = bridge.app.add_window("other");
    // Seven bytes over the threshold: three for the byte order mark and four for the quote and
    // `end`. The mark shows that the bytes are passed on as they are, since a decoding step might
    // swallow it.
    std::string const text = "\xEF\xBB\xBF" + std::string(bridge::body_threshold, 'x') + "\"end";
    bridge.clipboard->keep_replies = true;
    bridge.router.handle_message("main", R"({"id":5,"cmd":"plugin:clipboard|read_text","args":{}})", true);
    // The same id and command from another window: the two addresses must still differ, so neither
    // can be made from the id and command alone.
    bridge.router.handle_message("other", R"({"id":5,"cmd":"plugin:clipboard|read_text","args":{}})", true);
    bridge.clipboard->pending[0].answer_for_owner(text, 4);
    bridge.clipboard->pending[1].resolve(text);

    // The page gets a short script naming where the text waits, under a name of its own.
    ASSERT_EQ(bridge.main.messages.size(), 1u);
    EXPECT_LT(bridge.main.messages[0].size(), 200u);
    auto reply = received(bridge.main.messages[0]);
    EXPECT_EQ(reply["reply"], 5);
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["generation"], 4);
    EXPECT_FALSE(reply.contains("value"));
    auto address = std::string(api::app_origin) + reply["body"].get<std::string>();
    auto other_address = std::string(api::app_origin) + received(other.messages.at(0))["body"].get<std::string>();
    EXPECT_TRUE(address.starts_with(std::string(api::app_origin) + std::string(bridge::body_path)));
    EXPECT_NE(address, other_address);
    EXPECT_EQ(bridge.router.waiting_bodies(), 2u);

    // The size is in bytes of UTF-8, not characters, like the `from` offsets.
    EXPECT_EQ(reply["size"], text.size());

    // Served in pieces, each once and in order, kept by no cache; let go after its last piece
    // (the store's own table has the other cases).
    auto first = bridge.router.take_body(address + "?from=0");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->media_type, "application/octet-stream");
    EXPECT_EQ(first->headers, (std::vector<std::pair<std::string, std::string>> { { "Cache-Control", "no-store" } }));
    EXPECT_EQ(first->bytes(), text.substr(0, bridge::body_piece));
    // After the first piece only the offset right behind it is accepted. A repeat from 0 and a
    // start inside the piece already served both get nothing, yet the body stays for the proper
    // next request.
    for (auto const* again : { "?from=0", "?from=3" })
        EXPECT_FALSE(bridge.router.take_body(address + again)) << again;
    EXPECT_EQ(bridge.router.waiting_bodies(), 2u);
    // The rest of the text fits in this one piece, so serving it releases the body and the count
    // drops from two to one.
    EXPECT_EQ(bridge.router.take_body(address + "?from=" + std::to_string(bridge::body_piece))->bytes(), text.substr(bridge::body_piece));
    EXPECT_EQ(bridge.router.waiting_bodies(), 1u);
    EXPECT_FALSE(bridge.router.take_body(address + "?from=0"));
    // An empty name, an unknown name, a path outside the bodies and an empty address all give no
    // result instead of an error.
    for (auto const* unknown : { "gleam://localhost/.bridge/?from=0", "gleam://localhost/.bridge/nothing?from=0", "gleam://localhost/index.html", "" })
        EXPECT_FALSE(bridge.router.take_body(unknown)) << unknown;
    EXPECT_EQ(read_body(bridge.router, other_address), text);
    EXPECT_EQ(bridge.router.waiting_bodies(), 0u);

    // A reload drops what its old page never fetched; other windows keep theirs.
    bridge.router.page_load_started("main");
    bridge.router.handle_message("main", R"({"id":6,"cmd":"plugin:clipboard|read_text","args":{}})", true);
    // Answered replies stay in `pending`, so the calls made after the first two are found at index
    // 2 and 3.
    bridge.clipboard->pending[2].resolve(text);
    bridge.router.handle_message("other", R"({"id":6,"cmd":"plugin:clipboard|read_text","args":{}})", true);
    bridge.clipboard->pending[3].resolve(text);
    EXPECT_EQ(bridge.router.waiting_bodies(), 2u);
    bridge.router.page_load_started("main");
    EXPECT_EQ(bridge.router.waiting_bodies(), 1u);
    EXPECT_EQ(read_body(bridge.router, std::string(api::app_origin) + received(other.messages.back())["body"].get<std::string>()), text);

    // Up to the limit, and every rejection, the answer stays in the script.
    bridge.clipboard->keep_replies = false;
    // Exactly the threshold still goes inline. The limit is inclusive, and the first size to
    // become a body is one byte more.
    bridge.clipboard->resolve_with = std::string(bridge::body_threshold, 'y');
    EXPECT_EQ(bridge.call(bridge.main, "plugin:clipboard|read_text", json::object())["value"], bridge.clipboard->resolve_with);
    bridge.clipboard->keep_replies = true;
    bridge.router.handle_message("main", R"({"id":8,"cmd":"plugin:clipboard|read_text","args":{}})", true);
    // The same text became a body when it was a result. As a rejection it is sent whole in the
    // script, so code that handles failures never has to fetch anything.
    bridge.clipboard->pending.back().reject(Error { text });
    EXPECT_EQ(received(bridge.main.messages.back())["value"], text);
    EXPECT_EQ(bridge.router.waiting_bodies(), 0u);
}

// A facility that keeps its result (a cache) shares it with the reply: a long text is served
// from that very buffer, a short one goes in the script, both tagged.
TEST(Router, SharedTextAnswersAreServedFromTheSameBuffer)
{
    BridgeFixture bridge;
    bridge.clipboard->keep_replies = true;
    // One byte over the threshold, the smallest text that is served as a body.
    auto const long_text = std::make_shared<std::string const>(std::string(bridge::body_threshold + 1, 'z'));
    auto const short_text = std::make_shared<std::string const>("short \"text\"");
    bridge.router.handle_message("main", R"({"id":5,"cmd":"plugin:clipboard|read_text","args":{}})", true);
    bridge.router.handle_message("main", R"({"id":6,"cmd":"plugin:clipboard|read_text","args":{}})", true);
    bridge.clipboard->pending[0].resolve_text_for_owner(long_text, 3);
    bridge.clipboard->pending[1].resolve_text_for_owner(short_text, 3);

    ASSERT_EQ(bridge.main.messages.size(), 2u);
    auto reply = received(bridge.main.messages[0]);
    EXPECT_EQ(reply["generation"], 3);
    auto body = bridge.router.take_body(std::string(api::app_origin) + reply["body"].get<std::string>() + "?from=0");
    ASSERT_TRUE(body);
    // Compares the pointers, not the characters: the response shares ownership of the facility's
    // buffer. The next check shows that its bytes also start at the same place in memory, so
    // nothing was copied.
    EXPECT_EQ(body->shared_body, long_text);
    EXPECT_EQ(body->bytes().data(), long_text->data());
    EXPECT_EQ(received(bridge.main.messages[1]), (json { { "reply", 6 }, { "ok", true }, { "value", *short_text }, { "generation", 3 } }));

    // A reply without a text sink gets the text as a JSON string.
    std::optional<json> plain;
    api::Reply([&](api::Reply::Answer answer, std::optional<std::uint64_t> generation) {
        // A failure here leaves only the lambda, not the test. `plain` then stays empty, and the
        // comparison after the call fails as well.
        ASSERT_TRUE(answer);
        EXPECT_EQ(generation, 3u);
        plain = std::move(*answer);
    }).resolve_text_for_owner(short_text, 3);
    EXPECT_EQ(plain, json(*short_text));
}

// Long strings a page sends beside its call become the arguments of their names.
TEST(Router, StringsSentBesideACallAreItsArguments)
{
    BridgeFixture bridge;
    // A character outside the basic plane, quotes, a backslash and a further 1048576 bytes: text
    // that would show any slip in escaping or any length limit on this path.
    std::string const text = "\xF0\x9F\x98\x80 \"quoted\" \\ " + std::string(1 << 20, 'x');
    // A string sent beside the call wins over an argument of the same name, so `old` is replaced.
    // `keep` stays as it was and `extra` is added.
    bridge.router.handle_message("main", R"({"id":3,"cmd":"plugin:clipboard|write_text","args":{"text":"old","keep":1}})", true,
        { { "text", text }, { "extra", "e" } });
    // A call with no arguments at all starts from an empty object, so the strings alone become its
    // arguments.
    bridge.router.handle_message("main", R"({"id":4,"cmd":"plugin:clipboard|write_text"})", true, { { "text", "t" } });
    ASSERT_EQ(bridge.clipboard->calls.size(), 2u);
    EXPECT_EQ(bridge.clipboard->calls[0].args, (json { { "text", text }, { "keep", 1 }, { "extra", "e" } }));
    EXPECT_EQ(bridge.clipboard->calls[1].args, (json { { "text", "t" } }));

    // Arguments that are no object take none; an untrusted page's call is refused as ever.
    bridge.router.handle_message("main", R"({"id":5,"cmd":"plugin:clipboard|write_text","args":[1]})", true, { { "text", "t" } });
    EXPECT_EQ(received(bridge.main.messages.back())["value"], "invalid message: invalid type: sequence, expected an object");
    bridge.router.handle_message("main", R"({"id":6,"cmd":"plugin:clipboard|write_text","args":{}})", false, { { "text", "t" } });
    EXPECT_EQ(received(bridge.main.messages.back())["value"], std::string(api::untrusted_origin_text));
    EXPECT_EQ(bridge.clipboard->calls.size(), 2u);
}

// What the clipboard pushes for a new owner: inline, as a body of the shared text, or, for the
// page's own write, the generation alone.
TEST(Router, PushedAnswersReachThePageInOneMessage)
{
    BridgeFixture bridge;
    api::Pushed pushed;
    pushed.command = "plugin:clipboard|read_text";
    pushed.generation = 7;
    pushed.ok = true;
    pushed.text = std::make_shared<std::string const>("short");
    bridge.router.push("main", pushed);
    EXPECT_EQ(received(bridge.main.messages.back()),
        (json { { "push", "plugin:clipboard|read_text" }, { "generation", 7 }, { "ok", true }, { "value", "short" } }));

    // The text is still set, but `own` takes precedence: the message has neither a value nor a
    // body.
    pushed.own = true;
    bridge.router.push("main", pushed);
    EXPECT_EQ(received(bridge.main.messages.back()), (json { { "push", "plugin:clipboard|read_text" }, { "generation", 7 }, { "ok", true }, { "own", true } }));

    api::Pushed failed;
    failed.command = "plugin:clipboard|read_image";
    failed.generation = 8;
    failed.rejection = Error { "no answer" };
    // A failure that is not lasting is sent with `retry` set to true, which tells the page that
    // asking again may help.
    failed.lasting = false;
    bridge.router.push("main", failed);
    EXPECT_EQ(received(bridge.main.messages.back()),
        (json { { "push", "plugin:clipboard|read_image" }, { "generation", 8 }, { "ok", false }, { "value", "no answer" }, { "retry", true } }));

    // Has to be switched back, because the same object is pushed again and an own write would
    // leave its text out.
    pushed.own = false;
    pushed.text = std::make_shared<std::string const>(std::string(bridge::body_threshold + 1, 'q'));
    bridge.router.push("main", pushed);
    auto const message = received(bridge.main.messages.back());
    EXPECT_LT(bridge.main.messages.back().size(), 200u);
    EXPECT_EQ(message["size"], pushed.text->size());
    EXPECT_EQ(message["generation"], 7);
    EXPECT_EQ(read_body(bridge.router, std::string(api::app_origin) + message["body"].get<std::string>()), *pushed.text);

    // Nothing for a window that is not there.
    bridge.router.push("gone", pushed);
    // The text pushed to the missing window is long enough to become a body, and the earlier one
    // has been read to its end. Zero shows that nothing was stored that no page could ever fetch.
    EXPECT_EQ(bridge.router.waiting_bodies(), 0u);
}

// A call posted as {call, strings}: every shape that is not a JSON text beside an object of
// well-formed strings is refused once, with what is wrong, before anything runs; without an id to
// answer to, it is dropped.
TEST(Router, CallObjectShapesTable)
{
    using K = ports::ValueKind;
    using Member = ports::CallObject::Member;
    auto const a_string = [](std::string value, bool well_formed = true) { return Member { K::String, std::move(value), well_formed }; };
    // `as_json` carries the JSON form of an object or list, which is where the id comes from when
    // `call` was posted as an object instead of a text.
    auto const of_kind = [](K kind, std::string as_json = {}) { return Member { kind, std::move(as_json), true }; };
    std::string const write = R"({"id":9,"cmd":"plugin:clipboard|write_text","args":{}})";
    auto const posted = [&](Member call, K strings_kind, std::vector<std::pair<std::string, Member>> strings = {}) {
        return ports::CallObject { std::move(call), strings_kind, std::move(strings) };
    };
    auto const text_is = [&](Member member) { return posted(a_string(write), K::Object, { { "text", std::move(member) } }); };

    struct Case {
        char const* what;
        ports::CallObject posted;
        std::optional<std::string> rejection; // nothing: runs, or dropped when `answered` is false
        bool answered = true;
        bool trusted = true;
    };
    // The rows also fix the order of the checks. The origin comes first, so a wrong shape from an
    // untrusted page gets only the usual refusal. A `call` that yields no id is dropped even if
    // `strings` is wrong too. Each rejection names the member at fault, and for `{"id":9,"cmd":`
    // with its 14 bytes the error is at byte 15, one past the end.
    std::vector<Case> const cases = {
        { "well formed", text_is(a_string("long \xF0\x9F\x98\x80 text")), std::nullopt },
        { "no strings given", posted(a_string(write), K::Object), std::nullopt },
        { "strings a string", posted(a_string(write), K::String), "invalid message: `strings`: invalid type: string, expected an object" },
        { "strings a number", posted(a_string(write), K::Number), "invalid message: `strings`: invalid type: number, expected an object" },
        { "strings null", posted(a_string(write), K::Null), "invalid message: `strings`: invalid type: null, expected an object" },
        { "strings a list", posted(a_string(write), K::Array), "invalid message: `strings`: invalid type: sequence, expected an object" },
        { "strings absent", posted(a_string(write), K::Undefined), "invalid message: missing field `strings`" },
        { "a string a number", text_is(of_kind(K::Number)), "invalid message: `strings.text`: invalid type: number, expected a string" },
        { "a string null", text_is(of_kind(K::Null)), "invalid message: `strings.text`: invalid type: null, expected a string" },
        { "a string an object", text_is(of_kind(K::Object, "{}")), "invalid message: `strings.text`: invalid type: map, expected a string" },
        { "a lone surrogate after a good string",
            posted(a_string(write), K::Object, { { "a", a_string("fine") }, { "text", a_string("a", false) } }),
            "invalid message: `strings.text`: a string holds an unpaired UTF-16 surrogate" },
        { "a name with a lone surrogate", [&] {
             auto named = text_is(a_string("t"));
             // One flag covers all the names together, so the rejection can only speak of
             // `strings` and not say which name is broken.
             named.names_well_formed = false;
             return named;
         }(),
            "invalid message: `strings`: a name holds an unpaired UTF-16 surrogate" },
        { "call an object with an id", posted(of_kind(K::Object, R"({"id":9,"cmd":"greet"})"), K::Object),
            "invalid message: `call`: invalid type: map, expected a string" },
        { "call cut at a lone surrogate", posted(a_string(R"({"id":9,"cmd":"plugin:clipboard|write_text","args":{"x":"a)", false), K::Object),
            "invalid message: `call`: a string holds an unpaired UTF-16 surrogate" },
        { "call not JSON", posted(a_string(R"({"id":9,"cmd":)"), K::Object, { { "text", a_string("t") } }),
            "invalid message: not valid JSON at byte 15" },
        { "call with arguments that are no object", posted(a_string(R"({"id":9,"cmd":"plugin:clipboard|write_text","args":[1]})"), K::Object, { { "text", a_string("t") } }),
            "invalid message: invalid type: sequence, expected an object" },
        // Nobody to answer: dropped.
        { "call a number", posted(of_kind(K::Number), K::Object), std::nullopt, false },
        { "call null", posted(of_kind(K::Null), K::String), std::nullopt, false },
        { "call absent", posted(of_kind(K::Undefined), K::Undefined), std::nullopt, false },
        { "call a list", posted(of_kind(K::Array, "[9]"), K::Object), std::nullopt, false },
        { "call without an id", posted(a_string(R"({"cmd":"greet"})"), K::Number), std::nullopt, false },
        // Another origin's page learns nothing of the shape.
        { "untrusted, wrong shape", posted(a_string(write), K::Number), std::string(api::untrusted_origin_text), true, false },
        { "untrusted, right shape", text_is(a_string("t")), std::string(api::untrusted_origin_text), true, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeFixture bridge;
        bridge.router.handle_call_object("main", c.posted, c.trusted);
        std::vector<json> replies;
        for (auto const& script : bridge.main.messages)
            replies.push_back(received(script));
        // A row runs when it is neither dropped nor rejected. Those rows all call `write_text`, so
        // one clipboard call is expected for them and none for the others.
        bool const runs = c.answered && !c.rejection;
        ASSERT_EQ(replies.size(), c.answered ? 1u : 0u);
        EXPECT_EQ(bridge.clipboard->calls.size(), runs ? 1u : 0u);
        if (!c.answered)
            continue;
        EXPECT_EQ(replies[0]["reply"], 9);
        EXPECT_EQ(replies[0]["ok"], runs);
        if (c.rejection) {
            EXPECT_EQ(replies[0]["value"], *c.rejection);
        }
    }

    // The strings become the call's arguments, as they are.
    BridgeFixture bridge;
    // The length is given because the text holds a zero byte; without it the string would end
    // after `a`. All three bytes must reach the clipboard.
    bridge.router.handle_call_object("main", text_is(a_string(std::string("a\0b", 3))), true);
    ASSERT_EQ(bridge.clipboard->calls.size(), 1u);
    EXPECT_EQ(bridge.clipboard->calls[0].args, (json { { "text", std::string("a\0b", 3) } }));
}

// A newer long answer to the same command replaces the one its page has not fetched; another
// command's stays.
TEST(Router, ALongAnswerReplacesTheUnfetchedOneOfItsCommand)
{
    BridgeFixture bridge;
    bridge.clipboard->keep_replies = true;
    std::string const text(bridge::body_threshold + 1, 'r');
    // Another command's call stands between the two `read_text` calls, so replacing simply the
    // latest waiting body would remove the wrong one.
    for (auto const* message : { R"({"id":1,"cmd":"plugin:clipboard|read_text"})", R"({"id":2,"cmd":"plugin:clipboard|read_image"})",
             R"({"id":3,"cmd":"plugin:clipboard|read_text"})" })
        bridge.router.handle_message("main", message, true);
    // Answered in the order of the calls, so message 0 and message 2 are the two `read_text`
    // answers. The third answer pushes out the body of the first, which leaves two waiting.
    for (auto& reply : bridge.clipboard->pending)
        reply.resolve(text);
    ASSERT_EQ(bridge.main.messages.size(), 3u);
    auto const address = [&](std::size_t i) { return std::string(api::app_origin) + received(bridge.main.messages[i])["body"].get<std::string>(); };
    EXPECT_EQ(bridge.router.waiting_bodies(), 2u);
    // The script with this address has already gone to the page, so a page that fetches late must
    // expect to find nothing there.
    EXPECT_FALSE(bridge.router.take_body(address(0) + "?from=0"));
    EXPECT_EQ(read_body(bridge.router, address(1)), text);
    EXPECT_EQ(read_body(bridge.router, address(2)), text);
}
