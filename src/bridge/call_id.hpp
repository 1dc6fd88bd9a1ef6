#pragma once
// The call id of a message that the JSON parser refused, so that the call can still be answered.
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace gleam::bridge {

using CallId = std::variant<std::int64_t, std::uint64_t>;

// Reads the top-level object's "id" member, if it is an integer, without validating anything
// else: strings are skipped to their closing quote whatever their escapes hold, values are
// skipped by bracket depth. Stops at the first thing that is not shaped like an object.
std::optional<CallId> find_call_id(std::string_view text);

}
