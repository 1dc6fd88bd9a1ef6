#pragma once
// Long answers waiting for their page to fetch them from the private origin: each under a name
// nobody can guess, handed out once, a piece at a time and in order, and kept only while the page
// may still want it.
#include "assets/asset_store.hpp"
#include "common/result.hpp"
#include "ports/platform.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gleam::bridge {

// Where bodies are served; no page file lives under it, and nothing under it falls back to one.
inline constexpr std::string_view body_path = "/.bridge/";
// A body is handed out in pieces of at most this many bytes, one request each ("?from=OFFSET"),
// so that the page takes it in at its own pace: a whole body of tens of megabytes sent at once
// keeps the page from painting while the engine takes it in.
inline constexpr std::size_t body_piece = std::size_t(1) << 20;
// The page fetches a body as soon as it hears of it: one still there after this is not wanted.
inline constexpr std::chrono::milliseconds body_lifetime { 30'000 };

// 128 bits from the system's cryptographic source (getrandom), as 32 lower-case hex digits; an
// error when the source cannot give them now.
Result<std::string> random_body_name();

// Whether a request of the private origin lies under `body_path`, read as the asset store reads
// addresses (percent escapes, a final "/"): such a request is answered by the bodies or not at all.
bool is_body_request(std::string_view address);

class BodyStore {
public:
    using NameSource = std::function<Result<std::string>()>;

    // Without `start_timer` bodies never expire (tests that look at other things).
    explicit BodyStore(ports::StartTimer start_timer = {}, NameSource names = random_body_name);
    BodyStore(BodyStore const&) = delete;
    BodyStore& operator=(BodyStore const&) = delete;

    // Keeps `text` as the answer to `command` for the page of `window_label`, for at most
    // `body_lifetime`, and returns the path its page fetches it from ("/.bridge/NAME"). An older
    // body of the same window and command that the page has not begun to fetch is let go: it
    // wants only the newest answer. Fails, keeping nothing, when no fresh name can be drawn.
    Result<std::string> put(std::string const& window_label, std::string const& command, std::shared_ptr<std::string const> text);

    // The next piece of a body, for the whole address of a request: the origin, the body's path,
    // then "?from=OFFSET", OFFSET in plain decimal and exactly where the piece before ended (0
    // first). The body is let go with its last piece. Nothing for any other address: a repeat,
    // another offset, an unknown or used name, anything more.
    std::optional<assets::Response> take(std::string_view address);

    // The page of `window_label` is gone or reloading: nothing of it is wanted any more.
    void drop_window(std::string_view window_label);

    std::size_t size() const { return m_bodies.size(); }

private:
    struct Body {
        std::string window_label;
        std::string command;
        std::shared_ptr<std::string const> text;
        std::size_t next = 0; // where the next piece starts
        std::unique_ptr<ports::Timer> expiry;
    };

    ports::StartTimer m_start_timer;
    NameSource m_names;
    std::map<std::string, Body, std::less<>> m_bodies;
};

}
