#include "common/heap_trim.hpp"

#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace gleam {

HeapTrim::HeapTrim(ports::StartTimer start_timer)
    : m_start_timer(std::move(start_timer))
{
}

void HeapTrim::soon()
{
    if (m_pending || !m_start_timer)
        return;
    // Under a millisecond with a few hundred megabytes of history.
    m_pending = m_start_timer(heap_trim_delay, [this] {
        m_pending.reset();
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    });
}

}
