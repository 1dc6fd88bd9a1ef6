#pragma once
// The CLIPBOARD selection of a Wayland compositor that lets a client watch and set it without
// having the focus (the data-control protocol: ext_data_control_manager_v1, else
// zwlr_data_control_manager_v1 version 2). Offers are read through pipes on the main loop, as
// the display's own events are; nothing here blocks the loop. The window stays on XWayland.
#include "clipboard/read_caps.hpp"
#include "ports/pasteboard.hpp"

#include <memory>

namespace gleam::gtk {

class WaylandPasteboard final : public ports::Pasteboard {
public:
    // None when the session has no Wayland display or its compositor offers no data-control.
    static std::unique_ptr<WaylandPasteboard> connect(clipboard::ReadCaps const& caps);
    ~WaylandPasteboard() override;
    WaylandPasteboard(WaylandPasteboard const&) = delete;
    WaylandPasteboard& operator=(WaylandPasteboard const&) = delete;

    void read_text(std::function<void(Result<std::string>)> done) override;
    void read_image(std::function<void(Result<codec::RgbaImage>)> done) override;
    Result<void> write_text(SharedText text) override;
    Result<void> write_image(codec::RgbaImage const& image) override;
    Result<void> write_png(SharedText png) override;
    void read_representations(ports::RepresentationChooser choose, std::uint64_t budget,
        std::function<void(Result<ports::Representations>)> done) override;
    Result<void> write_text_with(SharedText text, ports::Representations const& representations) override;
    std::uint64_t change_count() const override;

    struct Connection;

private:
    explicit WaylandPasteboard(std::unique_ptr<Connection> connection);
    std::unique_ptr<Connection> m_connection;
};

}
