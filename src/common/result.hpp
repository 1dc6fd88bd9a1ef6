#pragma once
// One error type for the whole program: expected failures travel as values.
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace gleam {

enum class ErrorCode {
    Failed,          // anything else
    NotAvailable,    // nothing there to take, e.g. no text on the clipboard
    NotSupported,    // the platform or the program does not offer it
    NotFound,        // a command, window, file or argument that does not exist
    InvalidArgument, // an argument of the wrong type or value
    NotAllowed,      // refused by the configuration or the origin
    TooLarge,        // more than the program takes in at once
    Concealed,       // its owner marks the content as not to be kept (a password manager's)
};

// The code is what callers decide on; the message is the text a user or the page sees.
struct Error {
    std::string message;
    ErrorCode code = ErrorCode::Failed;
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message)
{
    return tl::unexpected<Error>(Error { std::move(message) });
}

inline tl::unexpected<Error> fail(ErrorCode code, std::string message)
{
    return tl::unexpected<Error>(Error { std::move(message), code });
}

// Ends the process at once with a diagnostic on standard error. `expectation` is the text the
// failing call site expected ("winvis", "Error while building Gleamboard application"); empty
// means the generic failed-expectation message. Used only where the program cannot go on.
[[noreturn]] void fatal(std::string_view expectation, std::optional<std::string_view> description = std::nullopt);

// Exit status of a fatal end; distinct from 0 (quit item) and 1 (no display).
inline constexpr int fatal_exit_status = 101;

}
