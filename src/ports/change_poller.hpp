#pragma once
// For a backend whose system gives no notice of clipboard changes and only counts them
// (AppKit's NSPasteboard `changeCount`): it looks at the count on a timer of its own and reports
// every change through the owner-change hook, as a backend with notices does. The timer runs in
// the backend's process, so nothing above it ever polls; a look costs one integer read.
#include "ports/pasteboard.hpp"
#include "ports/platform.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace gleam::ports {

class ChangeCountPoller final : public Pasteboard {
public:
    // A change is reported at most this long after it happened.
    static constexpr std::chrono::milliseconds interval { 250 };

    // `counting` is the system's pasteboard, whose own hook is never called; it must outlive this.
    // Looks every `interval` on one-shot timers of `start_timer`, the platform's own.
    ChangeCountPoller(Pasteboard& counting, StartTimer start_timer);
    ~ChangeCountPoller() override;
    ChangeCountPoller(ChangeCountPoller const&) = delete;
    ChangeCountPoller& operator=(ChangeCountPoller const&) = delete;

    void read_text(std::function<void(Result<std::string>)> done) override { m_counting.read_text(std::move(done)); }
    void read_image(std::function<void(Result<codec::RgbaImage>)> done) override { m_counting.read_image(std::move(done)); }
    Result<void> write_text(SharedText text) override;
    Result<void> write_image(codec::RgbaImage const& image) override;
    Result<void> write_png(SharedText png) override;
    std::uint64_t change_count() const override { return m_counting.change_count(); }

    // One look at the count, as the timer takes it.
    void look();

private:
    void wrote(Result<void> const& written);
    void arm();

    Pasteboard& m_counting;
    std::uint64_t m_seen = 0;
    // The count our last successful write left, while no other change has come after it.
    std::optional<std::uint64_t> m_own_count;
    StartTimer m_start_timer;
    std::unique_ptr<Timer> m_timer; // dropped with the poller, so no look comes after it
};

}
