#pragma once
// The system clipboard as a backend offers it: the first text, the first image as 8-bit RGBA,
// writes that replace everything on it, a count of its owners, and a hook on every change.
//
// Reads are asynchronous so that a hung owner never blocks the event loop; `done` runs later on
// the main thread, exactly once, unless the pasteboard is gone by then. A backend gives a read up
// when its owner has sent nothing for a second. Callers start one read at a time. Writes are
// synchronous and never wait behind a read.
//
// Change notices. Nothing above a backend ever polls: the program reads the clipboard only when
// the backend reports a change, so a backend reports every change of the clipboard's content
// through the owner-change hook, our own writes included, each with a count that has gone up.
// Where the system sends a notice (X11: XFixes selection-owner events), the backend passes it on.
// Where it sends none, the backend watches for itself, in its own process and at 250 ms or
// faster, and calls the same hook: AppKit's NSPasteboard only counts its changes (`changeCount`),
// so that backend wraps its counting pasteboard in a `ChangeCountPoller` (change_poller.hpp).
//
// Errors carry a code; their messages are only for diagnostics:
// - NotAvailable: the clipboard offers nothing of that kind. This holds until the clipboard gets a
//   new owner.
// - Concealed: its owner marks the content secret (password managers' `x-kde-passwordManagerHint`
//   of `secret`); nothing of it was read. Whether that is kept is the caller's business.
// - InvalidArgument (images): the owner's image cannot be turned into pixels, for instance
//   because it would need more than `codec::max_decoded_bytes`. This holds until the next
//   owner too.
// - TooLarge (texts): the owner's text passes the text cap it was given (clipboard/read_caps.hpp); the read stops there.
//   This holds until the next owner.
// - NotSupported: the clipboard cannot be used at all.
// - Failed: anything that asking again may cure, such as an owner that fell silent.
#include "codec/image.hpp"
#include "common/result.hpp"
#include "common/shared_text.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gleam::ports {

// One more form of the clipboard's text that its owner offered, under the type it offered it as
// (rich text, a file list, an office suite's own format): its bytes as they came.
struct Representation {
    std::string type;
    SharedText bytes;
};
using Representations = std::vector<Representation>;

// Picks, from the types an owner offers, those to keep beside its text, in the order to read them.
using RepresentationChooser = std::function<std::vector<std::string>(std::vector<std::string> const& offered)>;

// The representations read beside one text, filled in once read, which may be after the text is
// recorded: shared by whoever keeps that text.
struct HeldRepresentations {
    Representations items;

    std::uint64_t bytes() const
    {
        std::uint64_t total = 0;
        for (auto const& item : items)
            total += item.bytes ? item.bytes->size() : 0;
        return total;
    }
};

struct OwnerChange {
    // The pasteboard's `change_count` after the change.
    std::uint64_t change_count = 0;
    // The new content is what this program's last write put there, still held by it: it need not
    // be read back.
    bool own = false;
};

class Pasteboard {
public:
    using OwnerChangeHandler = std::function<void(OwnerChange const&)>;

    virtual ~Pasteboard() = default;

    // The text as UTF-8.
    virtual void read_text(std::function<void(Result<std::string>)> done) = 0;
    virtual void read_image(std::function<void(Result<codec::RgbaImage>)> done) = 0;
    // Clear the clipboard, then own it with exactly this one object. The text is kept, not
    // copied, for as long as the clipboard is ours.
    virtual Result<void> write_text(SharedText text) = 0;
    virtual Result<void> write_image(codec::RgbaImage const& image) = 0;
    // An image already encoded as PNG, kept as it is: served as image/png byte for byte, and
    // turned into any other image type only when a reader asks for one. A backend that cannot
    // serve encoded bytes writes the decoded pixels.
    virtual Result<void> write_png(SharedText png)
    {
        if (!png)
            return fail("no image to write");
        auto image = codec::decode_image(codec::as_bytes(*png));
        if (!image)
            return tl::unexpected(image.error());
        return write_image(*image);
    }
    // The owner's other representations beside its text: those `choose` picks from its offered
    // types, each read whole, in that order, while they fit in `budget` bytes together; one that
    // does not fit is left out and the next still read. Concealed, with nothing read, when the
    // owner marks its content secret. A backend that cannot read them answers NotSupported at once.
    virtual void read_representations(RepresentationChooser choose, std::uint64_t budget,
        std::function<void(Result<Representations>)> done)
    {
        (void)choose;
        (void)budget;
        done(fail(ErrorCode::NotSupported, "this clipboard keeps only the text"));
    }
    // Like `write_text`, and beside the text each representation under its own type. A text-only
    // reader gets exactly what `write_text` would give it. A backend that cannot offer them writes
    // the text alone.
    virtual Result<void> write_text_with(SharedText text, Representations const& representations)
    {
        (void)representations;
        return write_text(std::move(text));
    }
    // Goes up each time the clipboard gets a new owner, our own writes included.
    virtual std::uint64_t change_count() const = 0;

    // The one hook on changes: each handler runs on the main thread, in the order they were
    // added, right after `change_count` goes up, and stays for the pasteboard's life.
    void add_owner_change_handler(OwnerChangeHandler handler) { m_owner_change_handlers.push_back(std::move(handler)); }

protected:
    // For backends, once the count has gone up.
    void notify_owner_change(OwnerChange const& change)
    {
        // By index and by copy: a handler may add another.
        for (std::size_t i = 0; i < m_owner_change_handlers.size(); ++i)
            if (auto handler = m_owner_change_handlers[i])
                handler(change);
    }

private:
    std::vector<OwnerChangeHandler> m_owner_change_handlers;
};

}
