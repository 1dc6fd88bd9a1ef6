#pragma once
// What the page reads when a call is rejected. Errors travel typed up to the reply sent to the
// page; only there does one become text, through `page_text`.
#include "common/result.hpp"

#include <string>
#include <string_view>

namespace gleam::shell {

inline constexpr std::string_view not_available_text = "The clipboard contents were not available in the requested format or the clipboard is empty.";
inline constexpr std::string_view not_supported_text = "The selected clipboard is not supported with the current system configuration.";
inline constexpr std::string_view text_too_large_text = "The text is larger than 64 MiB, the most that Gleamboard reads or writes at once.";
inline constexpr std::string_view command_failed_text = "the command failed";

// The error's message; an error made with its code alone reads as the text that code stands for.
std::string page_text(Error const& error);

}
