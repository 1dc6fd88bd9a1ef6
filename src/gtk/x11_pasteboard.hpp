#pragma once
// The X11 CLIPBOARD selection: written and watched through GtkClipboard, read through
// x11_selection_reader, which bounds every read before it is taken. Reads are asynchronous and
// never block the main loop.
#include "common/alive.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/x11_selection_reader.hpp"
#include "ports/pasteboard.hpp"

#include <gtk/gtk.h>
#include <memory>

namespace gleam::gtk {

class X11Pasteboard final : public ports::Pasteboard {
public:
    // Needs an initialised GTK.
    X11Pasteboard();
    ~X11Pasteboard() override;
    X11Pasteboard(X11Pasteboard const&) = delete;
    X11Pasteboard& operator=(X11Pasteboard const&) = delete;

    void read_text(std::function<void(Result<std::string>)> done) override;
    void read_image(std::function<void(Result<codec::RgbaImage>)> done) override;
    Result<void> write_text(SharedText text) override;
    Result<void> write_image(codec::RgbaImage const& image) override;
    Result<void> write_png(SharedText png) override;
    void read_representations(ports::RepresentationChooser choose, std::uint64_t budget,
        std::function<void(Result<ports::Representations>)> done) override;
    Result<void> write_text_with(SharedText text, ports::Representations const& representations) override;
    std::uint64_t change_count() const override { return m_change_count; }

    // Whether the X server names us the clipboard's owner, with our last write.
    bool owns_clipboard() const;
    // Puts the text of our last write, while the clipboard still holds it, on the PRIMARY
    // selection as well, for a paste that reads PRIMARY; false when there is no such text.
    bool share_with_primary();

private:
    static void owner_changed(GtkClipboard*, GdkEvent*, gpointer self);

    GObjectPtr<GtkClipboard> m_clipboard;
    gulong m_owner_change_handler = 0;
    std::uint64_t m_change_count = 0;
    // What our last write serves, until the clipboard is taken from us; shared with its data.
    std::shared_ptr<void const*> m_held = std::make_shared<void const*>(nullptr);
    // The last text written, and what held it.
    void const* m_text_holder = nullptr;
    std::weak_ptr<std::string const> m_text;
    std::shared_ptr<void const*> m_primary_held = std::make_shared<void const*>(nullptr);
    // None where the display is not X11.
    std::unique_ptr<X11SelectionReader> m_reader;
    // Shared with pending requests, which may be answered after this object is gone.
    AliveToken m_alive;
};

}
