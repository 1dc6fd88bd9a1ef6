#pragma once
// Clipboard bytes to the UTF-8 that the page's JSON needs.
#include <string>
#include <string_view>

namespace gleam::clipboard {

// Replaces each maximal ill-formed subsequence with U+FFFD; well-formed text comes back unchanged.
std::string to_valid_utf8(std::string_view bytes);

// X's STRING target carries ISO 8859-1.
std::string latin1_to_utf8(std::string_view bytes);

}
