#pragma once
// How much of an X selection transfer is taken in, and in what form. Each part of an owner's
// answer is judged by its announced type, format and size before any of its bytes are fetched,
// so that a transfer past its cap is abandoned there instead of being buffered whole. No display
// here: x11_selection_reader applies these rules.
#include "clipboard/read_caps.hpp"
#include "common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace gleam::gtk {

// What an answer must carry.
enum class Payload {
    Atoms, // TARGETS: atoms, format 32
    Text,  // a text target: a text type, format 8
    Bytes, // any other target (images, the secret hint): format 8
};

// What happens to a transfer that would pass its cap.
enum class OverCap {
    Refuse,    // abandoned with the rule's error
    KeepFirst, // the first `max_bytes` are kept and the rest is never fetched
};

struct TransferRule {
    Payload payload = Payload::Bytes;
    // Counted as the owner sends them: 4 bytes an atom.
    std::uint64_t max_bytes = 0;
    OverCap over = OverCap::Refuse;
    Error too_large;
};

// The caps every pasteboard reads under, for targets (4 bytes an atom), texts, images and
// anything else (the secret hint).
inline constexpr std::size_t max_targets = clipboard::read_caps.offered_types;
inline constexpr std::uint64_t max_text_transfer_bytes = clipboard::read_caps.text_bytes;
inline constexpr std::uint64_t max_image_transfer_bytes = clipboard::read_caps.image_bytes;
inline constexpr std::uint64_t max_other_transfer_bytes = clipboard::read_caps.other_bytes;

TransferRule targets_rule();
TransferRule contents_rule(std::string_view target);
// A representation kept beside the text: whole within `budget` bytes, or refused as TooLarge.
TransferRule representation_rule(std::uint64_t budget);

// Whether a part whose type is named `type` and whose items are `format` bits fits the payload.
// A text target answered as INTEGER, ATOM or in 16- or 32-bit items is InvalidArgument (it cannot
// be converted to a text); TARGETS answered as anything but atoms is NotAvailable (nothing
// usable is offered).
Result<void> check_part(TransferRule const& rule, std::string_view type, int format);

// An incremental (INCR) transfer announces a lower bound of its size before its first part: one
// already past the cap is refused at once.
Result<void> check_announced(TransferRule const& rule, std::uint64_t announced);

// How many of the `offered` bytes of a part to fetch when `held` are already in: all of them, or
// for KeepFirst what still fits under the cap (0 once it is full). Refuse rules fail when the
// part would pass the cap.
Result<std::uint64_t> bytes_to_take(TransferRule const& rule, std::uint64_t held, std::uint64_t offered);

}
