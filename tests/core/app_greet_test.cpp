/*
 * Sends commands straight to the application's command handler, without a shell, and compares the
 * reply the page would get. One table covers successful greetings, arguments that are missing or
 * of the wrong type, and unknown commands. Each row supplies JSON text, which is parsed into the
 * request, and an Answer records the outcome.
 */
#include "fake_shell.hpp"
#include "main/app.hpp"

#include <gtest/gtest.h>

using namespace gleam;
using gleam::testing::Answer;

namespace {

std::string const closing = "! You've been greeted from the native side!";

// Both a missing key and a wrong type are reported behind this prefix; only the reason differs.
std::string invalid_name(std::string const& reason) { return "invalid args `name` for command `greet`: " + reason; }

}

TEST(Greet, CommandTable)
{
    auto const missing = invalid_name("command greet missing required key name");
    struct Case {
        char const* command;
        char const* args; // JSON text
        bool ok;
        std::string value;
    };
    // The name goes into the greeting unescaped, even when empty, and extra keys are ignored. Keys
    // are case-sensitive, so "Name" counts as missing, as does any argument value that is not an
    // object. A wrong type is named together with its value for booleans and numbers, and 1.0
    // stays a floating point number rather than becoming an integer. Command names must match
    // exactly: "greet " with its trailing space is unknown, which leaves two spaces in the
    // message.
    std::vector<Case> const cases = {
        { "greet", R"({"name":"Ada"})", true, "Hello, Ada" + closing },
        { "greet", R"({"name":""})", true, "Hello, " + closing },
        { "greet", R"({"name":"Zoë \"q\" <b>"})", true, "Hello, Zoë \"q\" <b>" + closing },
        { "greet", R"({"name":"Ada","extra":1,"more":[true]})", true, "Hello, Ada" + closing },
        { "greet", R"({})", false, missing },
        { "greet", R"({"Name":"Ada"})", false, missing },
        { "greet", R"(null)", false, missing },
        { "greet", R"("Ada")", false, missing },
        { "greet", R"(["Ada"])", false, missing },
        { "greet", R"(5)", false, missing },
        { "greet", R"({"name":null})", false, invalid_name("invalid type: null, expected a borrowed string") },
        { "greet", R"({"name":true})", false, invalid_name("invalid type: boolean `true`, expected a borrowed string") },
        { "greet", R"({"name":false})", false, invalid_name("invalid type: boolean `false`, expected a borrowed string") },
        { "greet", R"({"name":5})", false, invalid_name("invalid type: integer `5`, expected a borrowed string") },
        { "greet", R"({"name":-3})", false, invalid_name("invalid type: integer `-3`, expected a borrowed string") },
        { "greet", R"({"name":1.5})", false, invalid_name("invalid type: floating point `1.5`, expected a borrowed string") },
        { "greet", R"({"name":1.0})", false, invalid_name("invalid type: floating point `1.0`, expected a borrowed string") },
        { "greet", R"({"name":[]})", false, invalid_name("invalid type: sequence, expected a borrowed string") },
        { "greet", R"({"name":{}})", false, invalid_name("invalid type: map, expected a borrowed string") },
        { "Greet", R"({"name":"Ada"})", false, "command Greet not found" },
        { "hello", R"({"name":"Ada"})", false, "command hello not found" },
        { "greet ", R"({"name":"Ada"})", false, "command greet  not found" },
        { "", R"({})", false, "command  not found" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        // A fresh answer for each row, so an earlier reply cannot satisfy a later check.
        Answer answer;
        app::command_handler(api::CommandRequest { c.command, nlohmann::json::parse(c.args), answer.reply() });
        // Answered before the handler returns.
        ASSERT_TRUE(answer.answered);
        EXPECT_EQ(answer.ok, c.ok);
        // Wrapped as JSON because greetings and rejection messages both arrive as JSON strings.
        EXPECT_EQ(answer.value, nlohmann::json(c.value));
    }
}
