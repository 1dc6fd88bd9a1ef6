#pragma once
// Large values pass through this process on their way to the page (an image's PNG and Base64
// text, a restored history), and the allocator keeps in its heap the pages they leave free,
// among the entries that stay: over a day that is tens of megabytes held for nothing. A moment
// after a large value has gone by, the free pages are handed back to the system.
#include "ports/platform.hpp"

#include <chrono>
#include <cstddef>
#include <memory>

namespace gleam {

// Values from this size on are worth a trim once they are let go.
inline constexpr std::size_t heap_trim_from_bytes = std::size_t(256) << 10;
inline constexpr std::chrono::milliseconds heap_trim_delay { 2000 };

class HeapTrim {
public:
    explicit HeapTrim(ports::StartTimer start_timer);

    // A large value went by: the heap is trimmed after `heap_trim_delay`, once for every value
    // that goes by meanwhile.
    void soon();

private:
    ports::StartTimer m_start_timer;
    std::unique_ptr<ports::Timer> m_pending;
};

}
