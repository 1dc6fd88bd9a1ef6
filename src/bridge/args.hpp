#pragma once
// Argument checks for page calls, with the texts the page sees when a call is refused.
#include "common/result.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace gleam::bridge {

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// "command {command} missing required key {key}"
std::string missing_key(std::string_view command, std::string_view key);

// How a value reads in a type error: "boolean `true`", "integer `5`", "floating point `1.0`",
// "string \"x\"", "sequence", "map", "null".
std::string describe_value(nlohmann::json const& value);

// "invalid type: {described value}, expected {expected}"
std::string invalid_type(nlohmann::json const& value, std::string_view expected);

// What an argument must be, with the words a type error uses for it.
struct Expected {
    bool (*accepts)(nlohmann::json const&);
    std::string_view name;
};
inline constexpr Expected a_string { [](nlohmann::json const& v) { return v.is_string(); }, "a string" };
inline constexpr Expected a_borrowed_string { [](nlohmann::json const& v) { return v.is_string(); }, "a borrowed string" };
inline constexpr Expected an_i64 { [](nlohmann::json const& v) { return v.is_number_integer(); }, "i64" };
inline constexpr Expected a_u64 { [](nlohmann::json const& v) { return v.is_number_unsigned(); }, "u64" };

// The one argument check of every command: the member `key` of `args`, when it is what `expected`
// accepts. Arguments that are not an object have no members. A missing member fails with
// `ErrorCode::NotFound` and "missing field `key`", a mistyped one with
// `ErrorCode::InvalidArgument` and the invalid-type text.
Result<nlohmann::json const*> argument(nlohmann::json const& args, std::string_view key, Expected expected);

// The string member `key` of `args`. Arguments that are not an object have no members. On
// failure the error's message is the complete rejection text for the page.
Result<std::string> required_string(nlohmann::json const& args, std::string_view key, std::string_view command);
// The same, moved out of `args`: a text of tens of megabytes is not copied.
Result<std::string> take_string(nlohmann::json& args, std::string_view key, std::string_view command);

}
