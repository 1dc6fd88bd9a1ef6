#pragma once
// How much of the clipboard a read takes in before it gives up, for every pasteboard. The
// backends are handed these; none keeps limits of its own.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace gleam::clipboard {

// The largest single text read or written: far beyond any real copy, small enough that the page
// can hold and paint it. Beyond it a read or a write is rejected with ErrorCode::TooLarge.
inline constexpr std::size_t max_text_bytes = std::size_t(64) << 20;

struct ReadCaps {
    // The text's bytes as the owner sends them: neither Latin-1 nor U+FFFD in place of broken
    // bytes ever makes a text shorter, so this is also the recorded text's cap.
    std::uint64_t text_bytes = max_text_bytes;
    // The biggest images owners offer uncompressed are screen captures as 32-bit bitmaps, 127 MiB
    // for an 8K screen; a PNG holds far fewer bytes than its pixels. The whole transfer is held
    // before the decoder can judge it, so every MiB allowed here is one a hostile owner can make
    // the program hold.
    std::uint64_t image_bytes = std::uint64_t(128) << 20;
    // Anything else read is a marker such as the password managers' hint: one short word.
    std::uint64_t other_bytes = std::uint64_t(64) << 10;
    // The owner's other representations of a text (rich text, file lists, an office suite's own
    // formats), read after the text: at most this many bytes for one entry, all of them together.
    // One that does not fit is left out; the text is kept.
    std::uint64_t representation_bytes = std::uint64_t(4) << 20;
    // Owners that offer more types than this are judged by the first ones.
    std::size_t offered_types = 1024;
    // However busy its owner keeps, a read ends this long after it began.
    std::chrono::milliseconds deadline { 5000 };
};

inline constexpr ReadCaps read_caps {};

// What the native history keeps of representations across all its entries. Past it, the oldest
// entries' representations are let go first; their texts stay.
inline constexpr std::uint64_t kept_representations_bytes = std::uint64_t(64) << 20;

}
