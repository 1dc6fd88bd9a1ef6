#pragma once
// The X11 CLIPBOARD selection through GtkClipboard. Reads are asynchronous and never block the
// main loop; a request whose owner has sent nothing for a second is given up (GTK alone would
// wait 30 s), while a large transfer that keeps sending its parts goes on. Which targets to ask
// for and how their bytes become text or pixels is x11_clipboard_formats' business.
#include "gtk/gobject_ptr.hpp"
#include "gtk/x11_clipboard_formats.hpp"
#include "shell/pasteboard.hpp"

#include <gtk/gtk.h>
#include <memory>

namespace gleam::gtk {

class Pasteboard final : public shell::Pasteboard, private X11Owner {
public:
    // Needs an initialised GTK.
    Pasteboard();
    ~Pasteboard() override;
    Pasteboard(Pasteboard const&) = delete;
    Pasteboard& operator=(Pasteboard const&) = delete;

    void read_text(std::function<void(Result<std::string>)> done) override;
    void read_image(std::function<void(Result<clipboard::RgbaImage>)> done) override;
    Result<void> write_text(shell::SharedText text) override;
    Result<void> write_image(clipboard::RgbaImage const& image) override;
    std::uint64_t change_count() const override { return m_change_count; }

private:
    void request_targets(std::function<void(Result<std::vector<std::string>>)> done) override;
    void request_contents(std::string const& target, std::function<void(Result<std::string>)> done) override;

    static void owner_changed(GtkClipboard*, GdkEvent*, gpointer self);
    static GdkFilterReturn watch_transfers(GdkXEvent* native, GdkEvent*, gpointer self);

    GObjectPtr<GtkClipboard> m_clipboard;
    gulong m_owner_change_handler = 0;
    std::uint64_t m_change_count = 0;
    // What our last write serves, until the clipboard is taken from us; shared with its data.
    std::shared_ptr<void const*> m_held = std::make_shared<void const*>(nullptr);
    // Counts the X events that show an owner answering; shared with pending requests.
    std::shared_ptr<std::uint64_t> m_activity = std::make_shared<std::uint64_t>(0);
    unsigned long m_clipboard_atom = 0;
    unsigned long m_transfer_atom = 0;
    bool m_watching = false;
    // Shared with pending requests, which may be answered after this object is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}
