/*
 * Checks how JSON arguments are described in error messages and how string arguments are read out
 * of them. Descriptions are tested alone first, then inside the refusals that reading and taking a
 * string share, so a change to the wording for integers shows in both tests.
 */
#include "bridge/args.hpp"

#include <gtest/gtest.h>

using namespace gleam;

TEST(BridgeArgs, ValueDescriptions)
{
    struct Case {
        char const* json;
        char const* description;
    };
    // The two long integers are the largest unsigned and the smallest signed 64-bit values, which
    // must not turn into floating point. The way a number is written decides its kind: 1.0 stays
    // floating point, and 1e3 becomes `1000.0`.
    std::vector<Case> const cases = {
        { "null", "null" },
        { "true", "boolean `true`" },
        { "false", "boolean `false`" },
        { "0", "integer `0`" },
        { "5", "integer `5`" },
        { "-3", "integer `-3`" },
        { "18446744073709551615", "integer `18446744073709551615`" },
        { "-9223372036854775808", "integer `-9223372036854775808`" },
        { "1.5", "floating point `1.5`" },
        { "1.0", "floating point `1.0`" },
        { "-0.25", "floating point `-0.25`" },
        { "1e3", "floating point `1000.0`" },
        { "1e-7", "floating point `0.0000001`" },
        { "0.1", "floating point `0.1`" },
        { "\"x\"", "string \"x\"" },
        { "[]", "sequence" },
        { "[1,2]", "sequence" },
        { "{}", "map" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(bridge::describe_value(nlohmann::json::parse(c.json)), c.description) << c.json;
}

TEST(BridgeArgs, RequiredStringTexts)
{
    auto text = bridge::required_string(nlohmann::json { { "text", "hi" } }, "text", "write_text");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "hi");

    auto missing = bridge::required_string(nlohmann::json::object(), "text", "write_text");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "invalid args `text` for command `write_text`: command write_text missing required key text");

    auto wrong = bridge::required_string(nlohmann::json { { "text", 12 } }, "text", "write_text");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "invalid args `text` for command `write_text`: invalid type: integer `12`, expected a borrowed string");

    // Taken, the string leaves its buffer to the caller and the same refusals stand.
    nlohmann::json args { { "text", std::string(1000, 'l') } };
    // A thousand characters are too many for a string's inline buffer, so they lie on the heap and
    // a move hands over the same pointer. A short text could sit inside the string object, and its
    // address would change even when moved.
    auto const* buffer = args["text"].get_ref<std::string const&>().data();
    auto taken = bridge::take_string(args, "text", "write_text");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->data(), buffer);
    EXPECT_EQ(*taken, std::string(1000, 'l'));
    nlohmann::json mistyped { { "text", 12 } };
    EXPECT_EQ(bridge::take_string(mistyped, "text", "write_text").error().message, wrong.error().message);
}
