#pragma once
// What an X11 clipboard owner offers, turned into what the pasteboard hands out: which target to
// ask for, its bytes as UTF-8 text or RGBA pixels, and whether the owner marks its content
// secret. Pure functions, no display: the GTK pasteboard does the asking.
#include "clipboard/image.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::gtk {

enum class TextEncoding { Utf8, Latin1 };

struct TextTarget {
    std::string name; // as the owner spells it
    TextEncoding encoding = TextEncoding::Utf8;
};

// The best text target among those offered, or none when the owner offers no text. Names are
// compared without regard to case; the result keeps the owner's spelling.
std::optional<TextTarget> choose_text_target(std::span<std::string const> offered);

// The best image target (PNG before the bitmaps), or none.
std::optional<std::string> choose_image_target(std::span<std::string const> offered);

// The offered target through which password managers mark what they copy, if offered.
std::optional<std::string> find_secret_hint_target(std::span<std::string const> offered);

// Whether the hint target's bytes mark the content as never to be read.
bool hint_marks_secret(std::string_view hint);

// A text target's bytes as UTF-8: STRING carries ISO 8859-1, the others UTF-8, whose broken
// sequences become U+FFFD.
std::string text_from_target(std::string_view bytes, TextEncoding encoding);

// An image target's bytes as pixels: PNG or an uncompressed Windows bitmap, told apart by their
// signatures. Unknown bytes give `unknown_format_text`, an image over `limit` or one whose
// declared size its bytes cannot back gives `conversion_failed_text`, a damaged one the
// decoder's description of the damage.
Result<clipboard::RgbaImage> decode_image_target(std::span<std::uint8_t const> bytes,
    std::size_t limit = clipboard::max_decoded_bytes, clipboard::DecodeCost* cost = nullptr);

namespace bmp {

bool has_signature(std::span<std::uint8_t const> bytes);

// Uncompressed 24- and 32-bit bitmaps, as some owners offer them (image/bmp).
Result<clipboard::RgbaImage> decode(std::span<std::uint8_t const> bytes, std::size_t limit = clipboard::max_decoded_bytes,
    clipboard::DecodeCost* cost = nullptr);

}

}
