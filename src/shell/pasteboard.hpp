#pragma once
// The system clipboard as a backend offers it: the first text, the first image as 8-bit RGBA,
// writes that replace everything on it, and a count of its owners.
//
// Reads are asynchronous so that a hung owner never blocks the event loop; `done` runs later on
// the main thread, exactly once, unless the pasteboard is gone by then. A backend gives a read up
// when its owner has sent nothing for a second. Several reads may be pending at once. Writes are
// synchronous and never wait behind a read.
//
// Errors carry a code; their messages are only for diagnostics:
// - NotAvailable: the clipboard offers nothing of that kind, or its owner marks the content as
//   secret. This holds until the clipboard gets a new owner.
// - InvalidArgument (images): the owner's image cannot be turned into pixels, for instance
//   because it would need more than `clipboard::max_decoded_bytes`. This holds until the next
//   owner too.
// - NotSupported: the clipboard cannot be used at all.
// - Failed: anything that asking again may cure, such as an owner that fell silent.
#include "clipboard/image.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gleam::shell {

class Pasteboard {
public:
    using OwnerChangeHandler = std::function<void(std::uint64_t change_count)>;

    virtual ~Pasteboard() = default;

    // The text as UTF-8.
    virtual void read_text(std::function<void(Result<std::string>)> done) = 0;
    virtual void read_image(std::function<void(Result<clipboard::RgbaImage>)> done) = 0;
    // Clear the clipboard, then own it with exactly this one object.
    virtual Result<void> write_text(std::string text) = 0;
    virtual Result<void> write_image(clipboard::RgbaImage const& image) = 0;
    // Goes up each time the clipboard gets a new owner, our own writes included.
    virtual std::uint64_t change_count() const = 0;

    // The one hook on owner changes: each handler runs on the main thread, in the order they were
    // added, right after `change_count` goes up, and stays for the pasteboard's life.
    void add_owner_change_handler(OwnerChangeHandler handler) { m_owner_change_handlers.push_back(std::move(handler)); }

protected:
    // For backends, once the count has gone up.
    void notify_owner_change(std::uint64_t change_count)
    {
        // By index and by copy: a handler may add another.
        for (std::size_t i = 0; i < m_owner_change_handlers.size(); ++i)
            if (auto handler = m_owner_change_handlers[i])
                handler(change_count);
    }

private:
    std::vector<OwnerChangeHandler> m_owner_change_handlers;
};

}
