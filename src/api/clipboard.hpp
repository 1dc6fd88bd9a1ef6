#pragma once
// The clipboard as the built-in requests use it: typed, so that a caller learns what
// happened from the error's code, never from its text.
#include "common/result.hpp"
#include "common/shared_text.hpp"
#include "ports/pasteboard.hpp"

#include <functional>
#include <memory>
#include <string>

namespace gleam::api {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // The clipboard's text, given to `done` once read (perhaps before this returns). An empty
    // clipboard, or one without text, fails with ErrorCode::NotAvailable.
    virtual void read_text(std::function<void(Result<SharedText>)> done) = 0;
    // Puts `text` on the clipboard.
    virtual Result<void> write_text(std::string text) = 0;
    // Puts back a value this program already holds, without copying it: a text, or an image as
    // the PNG bytes a read of it answered, neither decoded nor encoded again.
    virtual Result<void> write_held_text(SharedText text) = 0;
    virtual Result<void> write_held_png(SharedText png) = 0;

    using Representations = std::shared_ptr<ports::HeldRepresentations const>;
    // The representations read beside `text` when it is the clipboard's current text or our own
    // last write, perhaps still to be filled in; none otherwise.
    virtual Representations held_representations(SharedText const& text) const
    {
        (void)text;
        return nullptr;
    }
    // Puts back a held text with the representations kept beside it.
    virtual Result<void> write_held_text_with(SharedText text, Representations representations)
    {
        (void)representations;
        return write_held_text(std::move(text));
    }
};

}
