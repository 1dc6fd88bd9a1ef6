#pragma once
// The X11 CLIPBOARD selection through GtkClipboard. Reads are asynchronous: a hung owner only
// delays its own answer (GTK gives up after about 30 s) and never blocks the main loop.
#include "gtk/gobject_ptr.hpp"
#include "shell/pasteboard.hpp"

#include <gtk/gtk.h>
#include <memory>

namespace gleam::gtk {

class Pasteboard final : public shell::Pasteboard {
public:
    // Needs an initialised GTK.
    Pasteboard();
    ~Pasteboard() override;
    Pasteboard(Pasteboard const&) = delete;
    Pasteboard& operator=(Pasteboard const&) = delete;

    void request_targets(std::function<void(Result<std::vector<std::string>>)> done) override;
    void request_contents(std::string const& target, std::function<void(Result<std::string>)> done) override;
    Result<void> write_text(std::string const& text) override;
    Result<void> write_image(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t const> rgba) override;
    std::uint64_t change_count() const override { return m_change_count; }
    // Called with the new count each time the clipboard gets a new owner.
    void on_owner_changed(std::function<void(std::uint64_t)> callback) { m_on_owner_changed = std::move(callback); }

private:
    static void owner_changed(GtkClipboard*, GdkEvent*, gpointer self);

    GObjectPtr<GtkClipboard> m_clipboard;
    gulong m_owner_change_handler = 0;
    std::uint64_t m_change_count = 0;
    std::function<void(std::uint64_t)> m_on_owner_changed;
    // Shared with pending requests, which may be answered after this object is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}
