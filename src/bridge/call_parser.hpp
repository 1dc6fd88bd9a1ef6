#pragma once
// Reads one raw message from a page into a typed call, or into a typed rejection that still
// names the call it answers. Nothing here runs anything.
#include "common/result.hpp"
#include "ports/platform.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace gleam::bridge {

// Deeper messages are refused: values this deep are never legitimate and would only cost stack.
inline constexpr std::size_t max_message_depth = 256;

// A call to run: its command and its arguments, an object unless the page sent otherwise.
struct Call {
    nlohmann::json id;
    std::string command;
    nlohmann::json args;
    // What a long answer of the call is kept as (see BodyStore::put).
    std::string keep_as;
};

// A call that is answered with `error` without running.
struct RejectedCall {
    nlohmann::json id;
    std::string keep_as;
    Error error;
};

// A message without a readable integer id: nothing can answer it.
struct Dropped { };

using ParsedMessage = std::variant<Dropped, RejectedCall, Call>;

// `trusted` tells whether the page is of the application's own origin: other pages get only a
// refusal. `strings` become the call's arguments of those names, in place of any the text holds.
ParsedMessage parse_message(std::string_view text, bool trusted, ports::CallStrings strings = {});
// The same for a call posted as the object {call, strings}, whose shape is checked first: `call`
// a string, `strings` an object of strings, none of them holding an unpaired UTF-16 surrogate.
ParsedMessage parse_call_object(ports::CallObject posted, bool trusted);

}
