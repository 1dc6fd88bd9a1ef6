/*
 * Each timer is an entry shared by the list and by the handle its owner holds. An empty callback
 * marks an entry as dead, whether it fired or its handle was destroyed, and advance clears such
 * entries out as it goes.
 */
#pragma once
// One-shot timers on a clock that moves only when a test says so.
#include "ports/platform.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace gleam::testing {

class FakeTimers {
public:
    std::unique_ptr<ports::Timer> start(std::chrono::milliseconds delay, std::function<void()> callback)
    {
        auto entry = std::make_shared<Entry>(Entry { m_now + delay, std::move(callback) });
        m_entries.push_back(entry);
        return std::make_unique<Handle>(entry);
    }

    ports::StartTimer starter()
    {
        // Captures this, so the starter must not outlive the timers.
        return [this](std::chrono::milliseconds delay, std::function<void()> callback) { return start(delay, std::move(callback)); };
    }

    // Moves the clock on, firing every timer that falls due on the way, earliest first.
    void advance(std::chrono::milliseconds by)
    {
        auto const until = m_now + by;
        for (;;) {
            // Swept on each round, because the callback just run may have dropped other timers.
            std::erase_if(m_entries, [](auto const& e) { return !e->callback; });
            std::shared_ptr<Entry> next;
            for (auto const& e : m_entries)
                if (e->due <= until && (!next || e->due < next->due))
                    next = e;
            if (!next)
                break;
            // The clock stands at the due time while the callback runs. In advance(100), a timer
            // due at 30 that starts one of 50 makes it due at 80, so that one fires in the same
            // call.
            m_now = next->due;
            auto callback = std::move(next->callback);
            // A moved-from std::function is not guaranteed to be empty, so it is cleared by hand;
            // otherwise the entry could be picked again.
            next->callback = nullptr;
            callback();
        }
        m_now = until;
    }

    // Timers started and neither fired nor dropped.
    std::size_t armed() const
    {
        std::size_t n = 0;
        for (auto const& e : m_entries)
            n += e->callback ? 1 : 0;
        return n;
    }

private:
    struct Entry {
        std::chrono::milliseconds due;
        std::function<void()> callback;
    };
    struct Handle final : ports::Timer {
        explicit Handle(std::shared_ptr<Entry> e)
            : entry(std::move(e))
        {
        }
        ~Handle() override { entry->callback = nullptr; }
        std::shared_ptr<Entry> entry;
    };

    std::chrono::milliseconds m_now { 0 };
    std::vector<std::shared_ptr<Entry>> m_entries;
};

}
