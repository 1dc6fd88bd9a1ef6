#pragma once
#include <string>
#include <string_view>

namespace gleam {

// Bytes as UTF-8: each maximal ill-formed subsequence becomes U+FFFD; well-formed text comes back
// unchanged. Clipboard texts and request paths can hold any bytes; JSON and the page need UTF-8.
std::string to_valid_utf8(std::string_view bytes);
// The same, keeping the bytes' own buffer when they are well-formed already.
std::string to_valid_utf8(std::string&& bytes);

}
