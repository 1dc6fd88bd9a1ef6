#include "ports/change_poller.hpp"

namespace gleam::ports {

ChangeCountPoller::ChangeCountPoller(Pasteboard& counting, StartTimer start_timer)
    : m_counting(counting)
    , m_seen(counting.change_count())
    , m_start_timer(std::move(start_timer))
{
    arm();
}

void ChangeCountPoller::arm()
{
    if (m_start_timer)
        m_timer = m_start_timer(interval, [this] {
            look();
            arm();
        });
}

ChangeCountPoller::~ChangeCountPoller() = default;

void ChangeCountPoller::look()
{
    auto const count = m_counting.change_count();
    if (count == m_seen)
        return;
    m_seen = count;
    // Several changes between two looks read as one, of the newest content: only that can be read.
    bool const own = m_own_count == count;
    m_own_count.reset();
    notify_owner_change({ count, own });
}

void ChangeCountPoller::wrote(Result<void> const& written)
{
    // The count a write leaves is ours only while nothing else has changed the clipboard since.
    if (written)
        m_own_count = m_counting.change_count();
}

Result<void> ChangeCountPoller::write_text(SharedText text)
{
    auto written = m_counting.write_text(std::move(text));
    wrote(written);
    return written;
}

Result<void> ChangeCountPoller::write_image(codec::RgbaImage const& image)
{
    auto written = m_counting.write_image(image);
    wrote(written);
    return written;
}

Result<void> ChangeCountPoller::write_png(SharedText png)
{
    auto written = m_counting.write_png(std::move(png));
    wrote(written);
    return written;
}

}
