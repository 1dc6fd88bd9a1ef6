#pragma once
// Clipboard bytes to the UTF-8 that the page's JSON needs.
#include "common/utf8.hpp"

#include <string>
#include <string_view>

namespace gleam::clipboard {

// X's STRING target carries ISO 8859-1.
std::string latin1_to_utf8(std::string_view bytes);

}
