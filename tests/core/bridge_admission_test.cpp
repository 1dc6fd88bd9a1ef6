/*
 * Sends calls from a page through the bridge and checks which ones are admitted, what reply they
 * get and what reaches the window, app or clipboard behind it. A call is first checked against the
 * configured groups and operations, then its fields are parsed, and then it is carried out. Most
 * tests run that whole path through a new BridgeFixture, whose log records the effects. Others
 * call refusal or parse_builtin_request directly to look at one stage.
 */
#include "bridge/admission.hpp"
#include "bridge_test_support.hpp"

#include <gtest/gtest.h>

using namespace gleam;
using gleam::testing::BridgeFixture;
using gleam::testing::Log;
using nlohmann::json;

namespace {

// Must equal the allowlist_docs value of the test configuration, because refusals are compared as
// whole strings.
std::string const docs = "https://docs.example/allowlist";

// Takes the lower-case display name, as in "app > show", and not the group and operation as the
// page sends them.
std::string not_allowed(std::string const& name) { return "'" + name + "' not in the allowlist (" + docs + ")"; }

// Unlike the operation name above, the group is repeated exactly as it was sent, so "window" and
// "Window" give different texts.
std::string not_enabled(std::string const& group)
{
    return "The `" + group + "` module is not enabled. You must enable one of its APIs in the allowlist.";
}

}

TEST(Admission, GroupOperationTable)
{
    std::string const clipboard_empty = "The clipboard contents were not available in the requested format or the clipboard is empty.";
    struct Case {
        char const* group;
        char const* operation;
        json extra;
        bool ok;
        json value;
        // Empty both for refused calls and for those answered without touching a window, such as
        // getAppName.
        Log calls; // what reached the window or the app
    };
    std::vector<Case> const cases = {
        { "App", "getAppVersion", {}, true, "1.0.0", {} },
        { "App", "getAppName", {}, true, "gleamboard", {} },
        { "App", "getShellVersion", {}, true, "test-shell 0.1", {} },
        { "App", "show", {}, false, not_allowed("app > show"), {} },
        { "App", "hide", {}, false, not_allowed("app > hide"), {} },
        { "Window", "startDragging", {}, true, nullptr, { "main.start_dragging" } },
        { "Window", "pasteIntoPrevious", {}, true, nullptr, { "main.paste_into_previous" } },
        { "Window", "innerSize", {}, true, { { "query", "innerSize" } }, { "main.query innerSize" } },
        { "Window", "theme", {}, true, { { "query", "theme" } }, { "main.query theme" } },
        { "Window", "center", {}, false, not_allowed("window > center"), {} },
        { "Window", "setResizable", { { "value", true } }, false, not_allowed("window > setResizable"), {} },
        { "Window", "toggleMaximize", {}, false, not_allowed("window > toggleMaximize"), {} },
        { "Window", "close", {}, false, not_allowed("window > close"), {} },
        { "Window", "create", {}, false, not_allowed("window > create"), {} },
        { "Shell", "open", { { "path", "https://example.org/x" } }, true, nullptr, { "open_url https://example.org/x" } },
        { "Shell", "open", { { "path", "http://example.org" } }, true, nullptr, { "open_url http://example.org" } },
        { "Shell", "open", { { "path", "ftp://example.org" } }, false,
            "Scoped command argument at position 0 was found, but failed regex validation ^https?://", {} },
        { "Shell", "open", { { "path", "javascript:x\nhttps://a" } }, false,
            "Scoped command argument at position 0 was found, but failed regex validation ^https?://", {} },
        { "Shell", "open", { { "path", " https://a" } }, false,
            "Scoped command argument at position 0 was found, but failed regex validation ^https?://", {} },
        { "Shell", "open", {}, false, "missing field `path`", {} },
        { "Shell", "open", { { "path", 3 } }, false, "invalid type: integer `3`, expected a string", {} },
        { "Shell", "execute", {}, false, not_allowed("shell > execute or shell > sidecar"), {} },
        { "Shell", "stdinWrite", {}, false, not_allowed("shell > execute or shell > sidecar"), {} },
        { "Shell", "killChild", {}, false, not_allowed("shell > execute or shell > sidecar"), {} },
        { "Notification", "isNotificationPermissionGranted", {}, true, false, {} },
        { "Notification", "requestNotificationPermission", {}, true, "denied", {} },
        { "Notification", "notification", { { "options", { { "title", "t" } } } }, false, not_allowed("notification > all"), {} },
        { "Fs", "readFile", {}, false, not_enabled("Fs"), {} },
        { "Path", "resolve", {}, false, not_enabled("Path"), {} },
        { "window", "startDragging", {}, false, not_enabled("window"), {} },
        { "Event", "shout", {}, false, "unknown variant `shout`, expected one of `listen`, `unlisten`, `emit`", {} },
        { "Clipboard", "readImage", {}, false, "unknown variant `readImage`, expected one of `writeText`, `readText`", {} },
        { "App", "getappname", {}, false,
            "unknown variant `getappname`, expected one of `getAppVersion`, `getAppName`, `getShellVersion`, `show`, `hide`", {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " " + c.operation + " " + c.extra.dump());
        // A new fixture for each case, so the log holds the effects of this call and no others.
        BridgeFixture bridge;
        // A case that gives {} for extra holds a JSON null, which is turned into an empty object
        // so that the call still has a place for its fields.
        auto reply = bridge.shell(bridge.main, c.group, c.operation, c.extra.is_null() ? json::object() : c.extra);
        ASSERT_TRUE(reply.is_object());
        // Success and failure alike must answer under this number.
        EXPECT_EQ(reply["reply"], 7);
        EXPECT_EQ(reply["ok"], c.ok);
        EXPECT_EQ(reply["value"], c.value);
        EXPECT_EQ(bridge.log, c.calls);
        // No row is a valid clipboard call, so the facility has to stay untouched, also for the
        // rejected readImage.
        EXPECT_TRUE(bridge.clipboard->calls.empty());
    }
}

TEST(Admission, MalformedBuiltinRequests)
{
    struct Case {
        json args;
        std::string text;
    };
    // The order of checks shows in the errors: "Files" is refused as not enabled although the
    // operation is missing too, while an admitted group goes on to ask for the operation. A null
    // operation is reported as a wrong type and not as a missing field.
    std::vector<Case> const cases = {
        { json::object(), "missing field `group`" },
        { { { "group", 1 } }, "invalid type: integer `1`, expected a string" },
        { { { "group", "Window" } }, "missing field `operation`" },
        { { { "group", "Window" }, { "operation", nullptr } }, "invalid type: null, expected variant identifier" },
        { { { "group", "Files" } }, not_enabled("Files") },
        { json::array(), "invalid type: sequence, expected a shell request" },
        { "Window", "invalid type: string \"Window\", expected a shell request" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.args.dump());
        BridgeFixture bridge;
        // Calls the command directly, because the shell helper takes a group and an operation and
        // could not send a request without them.
        auto reply = bridge.call(bridge.main, "__shell", c.args);
        EXPECT_EQ(reply["ok"], false);
        EXPECT_EQ(reply["value"], c.text);
        EXPECT_TRUE(bridge.log.empty());
    }
}

TEST(Admission, DisabledGroupAndOperationFollowTheConfiguration)
{
    auto capabilities = gleam::testing::test_config().capabilities;
    // Removing the group gives the "not enabled" text. A group that is present but lacks the
    // operation gives the allowlist text, as the last check shows.
    capabilities.allowed.erase("Clipboard");
    EXPECT_EQ(bridge::refusal(capabilities, "Clipboard", "readText"), not_enabled("Clipboard"));
    EXPECT_EQ(bridge::refusal(capabilities, "Window", "startDragging"), std::nullopt);
    // This replaces the whole list, so startDragging, admitted one line earlier, is now refused.
    capabilities.allowed["Window"] = { "isVisible" };
    EXPECT_EQ(bridge::refusal(capabilities, "Window", "startDragging"), not_allowed("window > startDragging"));
}

TEST(Admission, WindowOperationsActOnTheSendingWindow)
{
    BridgeFixture bridge;
    // A second window shows that the target is the sender: the log must name "other" although the
    // main window exists as well.
    auto& other = bridge.app.add_window("other");
    auto reply = bridge.shell(other, "Window", "startDragging");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(bridge.log, (Log { "other.start_dragging" }));

    // Makes the window itself fail. The call is still admitted, and the window's own error text
    // reaches the page unchanged.
    other.drag_error = "no pointer press to drag with";
    reply = bridge.shell(other, "Window", "startDragging");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["value"], "no pointer press to drag with");
}

// Escape in the page hides its window, where the configuration admits it.
TEST(Admission, HidingIsAdmittedByTheConfigurationAndHidesTheSendingWindow)
{
    BridgeFixture bridge;
    // The test configuration does not list hide, so the call is refused and the window never hears
    // of it.
    auto reply = bridge.shell(bridge.main, "Window", "hide");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["value"], not_allowed("window > hide"));
    EXPECT_TRUE(bridge.log.empty());

    // The bridge already exists at this point, so the next call succeeds just because capabilities
    // are looked up at the time of the call.
    bridge.config.capabilities.allowed["Window"].push_back("hide");
    auto& other = bridge.app.add_window("other");
    reply = bridge.shell(other, "Window", "hide");
    EXPECT_EQ(reply["ok"], true);
    // One entry in the log confirms that the refused attempt left no trace.
    EXPECT_EQ(bridge.log, (Log { "other.hide" }));

    other.hide_error = "cannot hide";
    reply = bridge.shell(other, "Window", "hide");
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["value"], "cannot hide");

}

TEST(Admission, ClipboardGroupUsesTheClipboardFacility)
{
    struct Case {
        char const* operation;
        json extra;
        // When set, the clipboard fails with this error; otherwise it answers with
        // facility_resolves.
        std::optional<Error> facility_rejects;
        json facility_resolves;
        char const* facility_command;
        bool ok;
        json value;
    };
    // NotAvailable turns a failed read into a success with null, even when the message speaks of a
    // lock. The reverse holds in the last row: the usual "not available" text under the code
    // Failed stays a failure.
    std::vector<Case> const cases = {
        { "writeText", { { "text", "copied" } }, std::nullopt, nullptr, "write_text", true, nullptr },
        { "writeText", { { "text", "copied" } }, Error { "clipboard is locked" }, nullptr, "write_text", false, "clipboard is locked" },
        { "readText", {}, std::nullopt, "on the clipboard", "read_text", true, "on the clipboard" },
        // No text is an answer, whatever the error says: the code tells, not the text.
        { "readText", {}, Error { {}, ErrorCode::NotAvailable }, nullptr, "read_text", true, nullptr },
        { "readText", {}, Error { "the clipboard is locked", ErrorCode::NotAvailable }, nullptr, "read_text", true, nullptr },
        { "readText", {}, Error { "clipboard is locked" }, nullptr, "read_text", false, "clipboard is locked" },
        { "readText", {}, Error { std::string(api::not_available_text), ErrorCode::Failed }, nullptr, "read_text", false,
            std::string(api::not_available_text) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + " " + (c.facility_rejects ? c.facility_rejects->message : "resolves"));
        BridgeFixture bridge;
        bridge.clipboard->reject_with = c.facility_rejects;
        bridge.clipboard->resolve_with = c.facility_resolves;
        auto reply = bridge.shell(bridge.main, "Clipboard", c.operation, c.extra.is_null() ? json::object() : c.extra);
        EXPECT_EQ(reply["ok"], c.ok);
        EXPECT_EQ(reply["value"], c.value);
        // Stops the test before calls[0] is read, and shows that one request leads to exactly one
        // clipboard command.
        ASSERT_EQ(bridge.clipboard->calls.size(), 1u);
        EXPECT_EQ(bridge.clipboard->calls[0].command, c.facility_command);
        // The clipboard receives the text alone; group and operation are not passed on.
        if (std::string(c.operation) == "writeText") {
            EXPECT_EQ(bridge.clipboard->calls[0].args, (json { { "text", "copied" } }));
        }
    }

    BridgeFixture bridge;
    // The wrong type is found while parsing, so the clipboard is never called.
    auto reply = bridge.shell(bridge.main, "Clipboard", "writeText", { { "text", false } });
    EXPECT_EQ(reply["value"], "invalid type: boolean `false`, expected a string");
    EXPECT_TRUE(bridge.clipboard->calls.empty());
}

// A call is parsed once into its typed request, or fails with a code callers can decide on.
TEST(Admission, ParsesIntoTypedRequestsOrCodedErrors)
{
    config::Capabilities capabilities;
    // Small lists chosen for the cases below: App is missing altogether, hide is missing from
    // Window, and setTitle is listed although it parses to Unavailable.
    capabilities.allowed = { { "Window", { "startDragging", "isVisible", "setTitle" } }, { "Event", { "listen", "emit" } },
        { "Clipboard", { "writeText" } } };
    capabilities.allowlist_docs = docs;

    // Takes the capabilities by reference, so each call is judged by the lists set above.
    auto parsed = [&](json args) { return bridge::parse_builtin_request(capabilities, args); };
    auto window = parsed({ { "group", "Window" }, { "operation", "isVisible" } });
    ASSERT_TRUE(window.has_value());
    // Checked before std::get, which throws when the variant holds another request. The several
    // window queries share this one type and differ in the enum value.
    ASSERT_TRUE(std::holds_alternative<bridge::request::QueryWindow>(*window));
    EXPECT_EQ(std::get<bridge::request::QueryWindow>(*window).query, api::WindowQuery::IsVisible);

    auto listen = parsed({ { "group", "Event" }, { "operation", "listen" }, { "event", "e" }, { "handler", 9 } });
    ASSERT_TRUE(listen.has_value());
    EXPECT_EQ(std::get<bridge::request::Listen>(*listen).handler, 9);

    // An admitted operation that cannot be carried out still parses. It comes back as Unavailable
    // with its display name, so a caller must look at the alternative and not just at has_value().
    auto unavailable = parsed({ { "group", "Window" }, { "operation", "setTitle" } });
    ASSERT_TRUE(unavailable.has_value());
    EXPECT_EQ(std::get<bridge::request::Unavailable>(*unavailable).name, "window > setTitle");

    struct Case {
        json args;
        ErrorCode code;
    };
    // A missing field gives NotFound and a field of the wrong type InvalidArgument: listen without
    // a handler is the first, with the handler "h" the second. NotAllowed covers both a group that
    // is not listed and an operation missing from a listed group.
    for (auto const& c : std::vector<Case> {
             { json::array(), ErrorCode::InvalidArgument },
             { { { "group", "Window" } }, ErrorCode::NotFound },
             { { { "group", "App" }, { "operation", "getAppName" } }, ErrorCode::NotAllowed },
             { { { "group", "Window" }, { "operation", "hide" } }, ErrorCode::NotAllowed },
             { { { "group", "Event" }, { "operation", "listen" }, { "event", "e" } }, ErrorCode::NotFound },
             { { { "group", "Event" }, { "operation", "listen" }, { "event", "e" }, { "handler", "h" } }, ErrorCode::InvalidArgument },
             { { { "group", "Clipboard" }, { "operation", "writeText" }, { "text", 1 } }, ErrorCode::InvalidArgument },
         }) {
        SCOPED_TRACE(c.args.dump());
        auto result = parsed(c.args);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().code, c.code);
        // The code is for decisions, but a readable message has to come with it in each case.
        EXPECT_FALSE(result.error().message.empty());
    }
}
