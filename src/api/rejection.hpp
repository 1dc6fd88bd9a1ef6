#pragma once
// What the page reads when a call is rejected. Errors travel typed up to the reply sent to the
// page; only there does one become text, through `page_text`.
#include "common/result.hpp"

#include <string>
#include <string_view>

namespace gleam::api {

inline constexpr std::string_view not_available_text = "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr std::string_view not_supported_text = "The selected clipboard is not supported with the current system configuration.";
inline constexpr std::string_view text_too_large_text = "The text is larger than 64 MiB, the most that Gleamboard reads or writes at once.";
inline constexpr std::string_view command_failed_text = "the command failed";

inline constexpr std::string_view untrusted_origin_text = "the page's origin may not call native commands";

// The error's message; an error made with its code alone reads as the text that code stands for.
std::string page_text(Error const& error);

// Why the bridge refuses a call itself, before or instead of running it.
enum class Refused {
    UntrustedOrigin, // the page is not of the application's own origin
    InvalidMessage,  // detail: what is wrong with the message
    TooDeep,         // the message nests deeper than any real call
    UnknownCommand,  // detail: the command's whole name
    CommandFailed,   // detail: what the failing command threw, if anything
    Unavailable,     // detail: the operation as the allowlist names it
    NoWindow,        // detail: the label of the window that is gone
    OutOfScope,      // detail: the scope the address had to match
    NotKept,         // detail: why a long answer could not be kept for the page
};

// The rejection for `why`, its code and its page text made here only.
Error refused(Refused why, std::string_view detail = {});

}
