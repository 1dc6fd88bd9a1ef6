#pragma once
// What a clipboard value is. The numbers are the page's history item types and the journal's, so
// they are what the page sees.
#include <array>
#include <cstddef>

namespace gleam {

enum class ContentKind : int { Text = 1, Image = 2 };

inline constexpr std::array content_kinds { ContentKind::Text, ContentKind::Image };

// A kind's place in an array of one slot per kind.
constexpr std::size_t kind_slot(ContentKind kind) { return static_cast<std::size_t>(kind) - 1; }

}
