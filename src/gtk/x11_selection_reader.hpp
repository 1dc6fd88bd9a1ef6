#pragma once
// Reads the CLIPBOARD selection by speaking the selection protocol with Xlib (ConvertSelection,
// SelectionNotify, incremental parts announced by PropertyNotify) on a window of its own for each
// request, seen through a GDK event filter. GTK's clipboard takes in whatever an owner sends, for
// as long as it sends; here each part is judged by x11_transfer_rule before it is fetched, and a
// transfer can be dropped at any point. Which targets to ask for and how their bytes become text
// or pixels stays with x11_clipboard_formats.
#include "codec/image.hpp"
#include "common/alive.hpp"
#include "common/result.hpp"
#include "ports/pasteboard.hpp"

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace gleam::gtk {

struct TransferRule;

class X11SelectionReader final {
public:
    // `clipboard` must be the CLIPBOARD of an X11 display. Reads still going when it gets a new
    // owner are ended then: what they would bring is stale, and they would only hold memory.
    explicit X11SelectionReader(GtkClipboard* clipboard);
    ~X11SelectionReader();
    X11SelectionReader(X11SelectionReader const&) = delete;
    X11SelectionReader& operator=(X11SelectionReader const&) = delete;

    // One read: the offered targets, the secret hint, then the chosen target. `done` runs later
    // from the main loop, exactly once, unless the reader is gone by then. A read ends when its
    // owner has sent nothing for a second, and in any case 5 s after it began.
    void read_text(std::function<void(Result<std::string>)> done);
    void read_image(std::function<void(Result<codec::RgbaImage>)> done);
    // The offered targets, the secret hint, then each representation `choose` picks.
    void read_representations(ports::RepresentationChooser choose, std::uint64_t budget,
        std::function<void(Result<ports::Representations>)> done);

private:
    struct Transfer;
    using TransferPtr = std::shared_ptr<Transfer>;
    class PendingRead {
    public:
        virtual ~PendingRead() = default;
        virtual void owner_gone() = 0;
    };
    template <class T>
    class Read;
    void track(std::shared_ptr<PendingRead> const& read);

    // Asks the owner for `target` (an atom) under `rule`; `done` gets the bytes (4 a name for
    // TARGETS), from the main loop.
    TransferPtr start_transfer(unsigned long target, TransferRule const& rule, std::function<void(Result<std::string>)> done);

    void on_selection_notify(TransferPtr const& transfer, unsigned long property);
    void on_new_part(TransferPtr const& transfer);
    void take_slice(TransferPtr const& transfer);
    void schedule_slice(TransferPtr const& transfer);
    void begin_part(TransferPtr const& transfer, unsigned long type, int format, std::uint64_t size);
    void complete(TransferPtr const& transfer, Result<std::string> result);
    void drop(Transfer& transfer);
    // Stops a transfer whose answer nobody wants any more.
    void abandon(TransferPtr const& transfer);

    // A transfer given up while its owner may still send: its window stays and takes whatever
    // comes, unread, until the owner says it is done, falls silent for a second, or 30 s pass.
    // An owner that sends in parts serves one requestor at a time, so leaving it waiting would
    // keep every other program from pasting.
    struct Drain {
        guint timer = 0;
        std::uint64_t activity = 0;
        std::uint64_t seen = 0;
        gint64 until = 0;         // monotonic, in microseconds
        bool incremental = false; // the owner sends in parts, and has been asked for them
    };
    // `incremental`: the parts were asked for.
    void start_drain(unsigned long window, bool incremental);
    void on_drain_event(unsigned long window, void const* event);
    void end_drain(unsigned long window);
    static gboolean check_drain(gpointer holder);

    std::vector<std::string> name_atoms(std::string const& atoms);
    std::string const& type_name(unsigned long atom);

    static void owner_changed(GtkClipboard*, GdkEvent*, gpointer self);
    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self);
    static gboolean continue_slices(gpointer holder);
    static gboolean check_silence(gpointer holder);
    static gboolean deliver(gpointer holder);

    GtkClipboard* m_clipboard;
    GdkDisplay* m_display;
    gulong m_owner_change_handler = 0;
    std::vector<std::weak_ptr<PendingRead>> m_reads;
    unsigned long m_clipboard_atom = 0;
    unsigned long m_targets_atom = 0;
    unsigned long m_incr_atom = 0;
    unsigned long m_property_atom = 0;
    // Transfers in progress, by the window each one asked on.
    std::unordered_map<unsigned long, TransferPtr> m_transfers;
    std::unordered_map<unsigned long, Drain> m_drains;
    std::unordered_map<unsigned long, std::string> m_type_names;
    // Shared with answers still waiting in the main loop, which may run after the reader is gone.
    AliveToken m_alive;
};

}
