#pragma once
// Named events between pages. Each window's page registers listeners by event name; an emit
// reaches the listeners of one window or of every window, the emitter's own included, most
// recently registered first.
#include "api/interfaces.hpp"

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleam::bridge {

class EventBus {
public:
    // Registers `handler` (the page's callback id) of `window_label` for `event`; returns the
    // listener's id, which deliveries carry and unlisten takes.
    std::uint64_t listen(std::string window_label, std::string event, nlohmann::json handler);

    // Removes a listener of `window_label`; a page cannot remove another window's listeners.
    // Returns whether one was removed.
    bool unlisten(std::string_view window_label, std::string_view event, std::uint64_t id);

    // Delivers to the listeners of `target` (a window label) or, without one, of every window.
    // An empty `source_label` is the native side; deliveries then carry a null `windowLabel`.
    // With an `echo` token, the emitting window's own listeners get the token instead of the
    // payload: that page still holds the payload, and need not get it back across the bridge.
    // `date` (ms since the epoch), for a history entry, is the date its listener gives the entry.
    void emit(api::App& app, std::string_view source_label, std::string_view event,
        std::optional<std::string> const& target, nlohmann::json const& payload,
        std::optional<std::uint64_t> echo = std::nullopt, std::optional<std::int64_t> date = std::nullopt);

    // Whether an emit from `source_label` reaches a listener of another window.
    bool reaches_others(std::string_view source_label, std::string_view event, std::optional<std::string> const& target) const;

    // Whether the page of `window_label` listens for `event`.
    bool listens(std::string_view window_label, std::string_view event) const;

    // Drops every listener of a window, for when its page goes away or reloads.
    void forget_window(std::string_view window_label);

    std::size_t listener_count() const;

    // The script that hands one event to the page's callback `handler`; with `echo`, `data` has
    // no payload and the page takes the one it emitted under that token.
    static std::string delivery_message(nlohmann::json const& handler, nlohmann::json const& data,
        std::optional<std::uint64_t> echo = std::nullopt);

private:
    struct Listener {
        std::uint64_t id;
        std::string window_label;
        std::string event;
        nlohmann::json handler;
    };

    mutable std::mutex m_mutex;
    std::vector<Listener> m_listeners; // in order of registration
    std::uint64_t m_next_id = 1;
};

// A message as the page receives it, JSON text: invalid UTF-8 is replaced rather than thrown on.
std::string to_message_text(nlohmann::json const& value);

}
