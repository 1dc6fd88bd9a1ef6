#pragma once
// One error type for the whole program: expected failures travel as values.
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace gleam {

struct Error {
    std::string message;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message)
{
    return tl::unexpected<Error>(Error { std::move(message) });
}

// Ends the process at once with a diagnostic on standard error. `expectation` is the text the
// failing call site expected ("winvis", "Error while building Gleamboard application"); empty
// means the generic failed-expectation message. Used only where the program cannot go on.
[[noreturn]] void fatal(std::string_view expectation, std::optional<std::string_view> description = std::nullopt);

// Exit status of a fatal end; distinct from 0 (quit item) and 1 (no display).
inline constexpr int fatal_exit_status = 101;

}
