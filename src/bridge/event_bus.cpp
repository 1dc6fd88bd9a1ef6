/*
 * Keeps one list of page listeners and turns an emitted event into one JSON message per matching
 * listener. Registration and removal edit that list, the queries read it and emit walks it, with
 * one mutex guarding both the list and the id counter. An emit works in two stages: it builds
 * finished messages under the lock, then hands them to the windows with the lock released.
 */
#include "bridge/event_bus.hpp"

#include <algorithm>

namespace gleam::bridge {

std::string to_message_text(nlohmann::json const& value)
{
    // Compact output, with non-ASCII characters left as UTF-8 rather than escaped. Without the
    // replace handler, dump throws on a string that is not valid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::uint64_t EventBus::listen(std::string window_label, std::string event, nlohmann::json handler)
{
    std::lock_guard lock(m_mutex);
    // Ids start at 1 and are not reused after a removal, so a stale id cannot remove a later
    // listener.
    auto id = m_next_id++;
    m_listeners.push_back(Listener { id, std::move(window_label), std::move(event), std::move(handler) });
    return id;
}

bool EventBus::unlisten(std::string_view window_label, std::string_view event, std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    auto found = std::find_if(m_listeners.begin(), m_listeners.end(), [&](Listener const& l) {
        return l.id == id && l.event == event && l.window_label == window_label;
    });
    if (found == m_listeners.end())
        return false;
    m_listeners.erase(found);
    return true;
}

void EventBus::emit(api::App& app, std::string_view source_label, std::string_view event,
    std::optional<std::string> const& target, nlohmann::json const& payload, std::optional<std::uint64_t> echo,
    std::optional<std::int64_t> date)
{
    struct Delivery {
        std::string window_label;
        std::string script;
    };
    // Holds copies of label and text, not references into the list, which may change once the lock
    // is released. A listener removed in between still gets its message.
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_listeners.rbegin(); it != m_listeners.rend(); ++it) {
            if (it->event != event || (target && it->window_label != *target))
                continue;
            bool const echoed = echo && it->window_label == source_label;
            nlohmann::json data = {
                { "event", std::string(event) },
                { "windowLabel", source_label.empty() ? nlohmann::json(nullptr) : nlohmann::json(source_label) },
                { "id", it->id },
            };
            if (!echoed)
                data["payload"] = payload;
            if (date)
                data["date"] = *date;
            deliveries.push_back({ it->window_label, delivery_message(it->handler, data, echoed ? echo : std::nullopt) });
        }
    }
    // Scripts run outside the lock: a backend may answer synchronously and re-enter the bus.
    for (auto& delivery : deliveries) {
        // Looked up for each delivery, since an earlier one may have led to the window being
        // closed; a window that is gone is skipped.
        if (auto* window = app.get_window(delivery.window_label))
            window->deliver(std::move(delivery.script));
    }
}

bool EventBus::reaches_others(std::string_view source_label, std::string_view event, std::optional<std::string> const& target) const
{
    std::lock_guard lock(m_mutex);
    // With `target` equal to the source this is false, since a match must be both the target and
    // another window.
    return std::any_of(m_listeners.begin(), m_listeners.end(), [&](Listener const& l) {
        return l.event == event && (!target || l.window_label == *target) && l.window_label != source_label;
    });
}

bool EventBus::listens(std::string_view window_label, std::string_view event) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_listeners.begin(), m_listeners.end(), [&](Listener const& l) { return l.event == event && l.window_label == window_label; });
}

void EventBus::forget_window(std::string_view window_label)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [&](Listener const& l) { return l.window_label == window_label; });
}

std::size_t EventBus::listener_count() const
{
    std::lock_guard lock(m_mutex);
    return m_listeners.size();
}

std::string EventBus::delivery_message(nlohmann::json const& handler, nlohmann::json const& data, std::optional<std::uint64_t> echo)
{
    nlohmann::json message = { { "event", handler }, { "data", data } };
    if (echo)
        message["echo"] = *echo;
    return to_message_text(message);
}

}
