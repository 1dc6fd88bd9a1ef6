#pragma once
// The system clipboard as a backend offers it. Reads are asynchronous so that a hung owner never
// blocks the event loop; callbacks run later on the main thread, exactly once. A backend gives a
// request up with the "not available" text when its owner has sent nothing for a second.
#include "common/result.hpp"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace gleam::shell {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // The targets (MIME types and X atoms such as "UTF8_STRING") the current owner offers.
    virtual void request_targets(std::function<void(Result<std::vector<std::string>>)> done) = 0;
    // The owner's bytes for one target. Callers never start a second request while one is pending.
    virtual void request_contents(std::string const& target, std::function<void(Result<std::string>)> done) = 0;
    // Clear the clipboard, then own it with exactly this one object.
    virtual Result<void> write_text(std::string const& text) = 0;
    virtual Result<void> write_image(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t const> rgba) = 0;
    // Goes up each time the clipboard gets a new owner, our own writes included.
    virtual std::uint64_t change_count() const = 0;
    // Called on the main thread right after change_count goes up; an empty handler removes it.
    // A pending request whose owner is gone need not wait for its answer.
    virtual void set_owner_change_handler(std::function<void()> handler) { (void)handler; }
};

}
