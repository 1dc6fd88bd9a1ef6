#pragma once
// Base64 with the standard alphabet and no padding: the form the page sends and receives images in.
#include "common/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::codec::base64 {

std::string encode(std::span<std::uint8_t const> bytes);

// Rejects padding, bytes outside the alphabet, trailing bits in the last symbol and a length that
// leaves a lone symbol, each with its own text.
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}
