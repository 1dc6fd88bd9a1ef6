// Kept whole: one selection-protocol state machine (reads, transfers, INCR slices, timers) over its private Transfer.
#include "gtk/x11_selection_reader.hpp"

#include "clipboard/read_caps.hpp"
#include "gtk/main_loop.hpp"
#include "gtk/x11_clipboard_formats.hpp"
#include "gtk/x11_handles.hpp"
#include "gtk/x11_transfer_rule.hpp"

#include <gdk/gdkx.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <utility>

namespace gleam::gtk {

namespace {

// How long an owner may stay silent before its request is given up, and how long a whole read
// may take however busy its owner keeps.
constexpr guint silence_ms = 1000;
constexpr auto read_deadline_ms = guint(clipboard::read_caps.deadline.count());
// How long an abandoned transfer's owner is let finish sending, unread.
constexpr gint64 drain_limit_us = 30 * G_USEC_PER_SEC;

// A part is fetched a slice per main-loop turn, so that the loop keeps turning while tens of
// megabytes come in.
constexpr std::uint64_t slice_bytes = std::uint64_t(1) << 20;

struct Property {
    int status = BadImplementation;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    // What is left past the items returned, in the owner's bytes (4 an item for format 32).
    unsigned long after = 0;
    XDataPtr data;
};

Property get_property(Display* display, Window window, Atom property, long offset, long length, bool remove)
{
    Property got;
    unsigned char* data = nullptr;
    got.status = XGetWindowProperty(display, window, property, offset, length, remove ? True : False, AnyPropertyType,
        &got.type, &got.format, &got.items, &got.after, &data);
    got.data.reset(data);
    return got;
}

// A text of tens of megabytes lands in fresh memory, and taking that in page by page costs far
// more than copying it (200 to 300 ms for 50 MiB here), all of it on the main loop. Asked for, the
// kernel backs the buffer with 2 MiB pages, which cuts that by about a third; where it will not,
// nothing changes. Only a block glibc's malloc surely maps by itself (above its dynamic mmap
// threshold's ceiling) is advised: advice on the heap outlives the block, and the kernel then backs
// the heap's free holes with huge pages, resident for good.
void advise_huge_pages(void* start, std::size_t size)
{
    constexpr std::size_t huge = std::size_t(2) << 20;
    constexpr std::size_t malloc_maps_above = std::size_t(32) << 20;
    if (size <= malloc_maps_above)
        return;
    auto const first = (reinterpret_cast<std::uintptr_t>(start) + huge - 1) & ~(huge - 1);
    auto const end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(huge - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void reserve(std::string& data, std::uint64_t size)
{
    if (size <= data.capacity())
        return;
    data.reserve(static_cast<std::size_t>(size));
    advise_huge_pages(data.data(), data.capacity());
}


}

namespace {

struct DrainTick {
    X11SelectionReader* reader;
    AliveToken::Watch alive;
    Window window;
};

}

struct X11SelectionReader::Transfer {
    enum class Stage {
        Asked,       // waiting for SelectionNotify
        Whole,       // fetching an answer given at once
        Incremental, // taking the parts of an INCR transfer
        Finished,
    };

    X11SelectionReader* reader = nullptr;
    AliveToken::Watch alive;
    Window window = None;
    Atom target = None;
    TransferRule rule;
    Stage stage = Stage::Asked;
    std::string data;
    // The part being fetched: how far into it, and how much more of it is wanted.
    std::uint64_t part_offset = 0;
    std::uint64_t wanted = 0;
    // The owner has put up a part that has not been looked at yet.
    bool part_announced = false;
    // The owner may still send to the window: it has not answered yet, or it sends in parts and
    // has not sent the last one.
    bool owner_busy = true;
    // Counts the signs of an owner at work; the silence timer compares it with what it last saw.
    std::uint64_t activity = 0;
    std::uint64_t seen = 0;
    guint silence_timer = 0;
    guint slice_source = 0;
    std::function<void(Result<std::string>)> done;
    std::optional<Result<std::string>> result;
};

// One read through read_text_from or read_image_from: it is the owner those steps ask, and it
// answers once, with the steps' result or when the deadline passes.
template <class T>
class X11SelectionReader::Read final : public X11Owner, public PendingRead, public std::enable_shared_from_this<Read<T>> {
public:
    using Steps = std::function<void(X11Owner&, std::function<void(Result<T>)>)>;

    Read(X11SelectionReader& reader, std::function<void(Result<T>)> done)
        : m_reader(reader)
        , m_alive(reader.m_alive.watch())
        , m_done(std::move(done))
    {
    }

    void start(Steps steps)
    {
        m_deadline = g_timeout_add_full(G_PRIORITY_DEFAULT, read_deadline_ms, expire, new std::shared_ptr<Read>(this->shared_from_this()),
            delete_holder<std::shared_ptr<Read>>);
        steps(*this, [self = this->shared_from_this()](Result<T> result) { self->settle(std::move(result)); });
    }

    void request_targets(std::function<void(Result<std::vector<std::string>>)> done) override
    {
        if (!wanted())
            return;
        m_current = m_reader.start_transfer(m_reader.m_targets_atom, targets_rule(),
            [self = this->shared_from_this(), done = std::move(done)](Result<std::string> atoms) {
                if (!self->wanted())
                    return;
                if (!atoms)
                    return done(tl::unexpected(atoms.error()));
                done(self->m_reader.name_atoms(*atoms));
            });
    }

    void request_contents(std::string const& target, std::function<void(Result<std::string>)> done) override
    {
        request_under(target, contents_rule(target), std::move(done));
    }

    void request_bytes(std::string const& target, std::uint64_t max_bytes, std::function<void(Result<std::string>)> done) override
    {
        request_under(target, representation_rule(max_bytes), std::move(done));
    }

    void request_under(std::string const& target, TransferRule const& rule, std::function<void(Result<std::string>)> done)
    {
        if (!wanted())
            return;
        // The offered names came from atoms, so none is made here for whatever an owner spells.
        Atom atom = None;
        if (!target.empty()) {
            XErrorTrap trap(m_reader.m_display);
            atom = XInternAtom(GDK_DISPLAY_XDISPLAY(m_reader.m_display), target.c_str(), True);
        }
        if (atom == None)
            return later([self = this->shared_from_this(), done = std::move(done)] {
                if (self->wanted())
                    done(fail(ErrorCode::Failed, "no target to ask for"));
            });
        m_current = m_reader.start_transfer(atom, rule,
            [self = this->shared_from_this(), done = std::move(done)](Result<std::string> bytes) {
                if (self->wanted())
                    done(std::move(bytes));
            });
    }

    void owner_gone() override
    {
        if (!wanted())
            return;
        if (auto current = m_current.lock())
            m_reader.abandon(current);
        // Answered later, once the pasteboard's own handlers have seen the change.
        later([self = this->shared_from_this()] { self->settle(fail(ErrorCode::Failed, "the clipboard got a new owner")); });
    }

private:
    bool wanted() const { return !m_settled && !m_alive.expired(); }

    void settle(Result<T> result)
    {
        if (m_settled)
            return;
        m_settled = true;
        if (m_deadline) {
            g_source_remove(m_deadline);
            m_deadline = 0;
        }
        if (m_alive.expired())
            return;
        auto done = std::move(m_done);
        done(std::move(result));
    }

    static gboolean expire(gpointer holder)
    {
        auto const self = *static_cast<std::shared_ptr<Read>*>(holder);
        self->m_deadline = 0;
        if (!self->wanted())
            return G_SOURCE_REMOVE;
        try {
            if (auto current = self->m_current.lock())
                self->m_reader.abandon(current);
            self->settle(fail(ErrorCode::Failed, "the clipboard owner took more than 5 seconds"));
        } catch (...) {
            report_failure("clipboard read could not be ended", std::current_exception());
        }
        return G_SOURCE_REMOVE;
    }

    X11SelectionReader& m_reader;
    AliveToken::Watch m_alive;
    std::function<void(Result<T>)> m_done;
    // Not owned: the transfer holds this read through its callback.
    std::weak_ptr<Transfer> m_current;
    guint m_deadline = 0;
    bool m_settled = false;
};

X11SelectionReader::X11SelectionReader(GtkClipboard* clipboard)
    : m_clipboard(clipboard)
    , m_display(gtk_clipboard_get_display(clipboard))
{
    m_clipboard_atom = gdk_x11_get_xatom_by_name_for_display(m_display, "CLIPBOARD");
    m_targets_atom = gdk_x11_get_xatom_by_name_for_display(m_display, "TARGETS");
    m_incr_atom = gdk_x11_get_xatom_by_name_for_display(m_display, "INCR");
    m_property_atom = gdk_x11_get_xatom_by_name_for_display(m_display, "_GLEAMBOARD_SELECTION");
    gdk_window_add_filter(nullptr, filter, this);
    m_owner_change_handler = g_signal_connect(m_clipboard, "owner-change", G_CALLBACK(owner_changed), this);
}

X11SelectionReader::~X11SelectionReader()
{
    // Before the transfers are dropped: a dying reader starts no drain.
    m_alive.end();
    g_signal_handler_disconnect(m_clipboard, m_owner_change_handler);
    gdk_window_remove_filter(nullptr, filter, this);
    std::vector<TransferPtr> pending;
    for (auto const& [window, transfer] : m_transfers)
        pending.push_back(transfer);
    for (auto const& transfer : pending)
        drop(*transfer);
    std::vector<unsigned long> draining;
    for (auto const& [window, drain] : m_drains)
        draining.push_back(window);
    for (auto window : draining)
        end_drain(window);
}

void X11SelectionReader::read_text(std::function<void(Result<std::string>)> done)
{
    auto read = std::make_shared<Read<std::string>>(*this, std::move(done));
    track(read);
    read->start(read_text_from);
}

void X11SelectionReader::read_image(std::function<void(Result<codec::RgbaImage>)> done)
{
    auto read = std::make_shared<Read<codec::RgbaImage>>(*this, std::move(done));
    track(read);
    read->start(read_image_from);
}

void X11SelectionReader::read_representations(ports::RepresentationChooser choose, std::uint64_t budget,
    std::function<void(Result<ports::Representations>)> done)
{
    auto read = std::make_shared<Read<ports::Representations>>(*this, std::move(done));
    track(read);
    read->start([choose = std::move(choose), budget](X11Owner& owner, std::function<void(Result<ports::Representations>)> then) {
        read_representations_from(owner, choose, budget, std::move(then));
    });
}

void X11SelectionReader::track(std::shared_ptr<PendingRead> const& read)
{
    std::erase_if(m_reads, [](auto const& pending) { return pending.expired(); });
    m_reads.push_back(read);
}

void X11SelectionReader::owner_changed(GtkClipboard*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<X11SelectionReader*>(data);
    try {
        auto reads = std::move(self->m_reads);
        self->m_reads.clear();
        for (auto const& pending : reads)
            if (auto read = pending.lock())
                read->owner_gone();
    } catch (...) {
        report_failure("clipboard reads could not be ended", std::current_exception());
    }
}

auto X11SelectionReader::start_transfer(unsigned long target, TransferRule const& rule, std::function<void(Result<std::string>)> done)
    -> TransferPtr
{
    auto transfer = std::make_shared<Transfer>();
    transfer->reader = this;
    transfer->alive = m_alive.watch();
    transfer->target = target;
    transfer->rule = rule;
    transfer->done = std::move(done);
    Display* display = GDK_DISPLAY_XDISPLAY(m_display);
    {
        XErrorTrap trap(m_display);
        // A window per request: whatever an abandoned owner still sends lands on a window that is
        // gone, never on the next request's.
        XSetWindowAttributes attributes {};
        attributes.event_mask = PropertyChangeMask;
        transfer->window = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
            CopyFromParent, CWEventMask, &attributes);
        XConvertSelection(display, m_clipboard_atom, target, m_property_atom, transfer->window, CurrentTime);
        XFlush(display);
    }
    m_transfers.emplace(transfer->window, transfer);
    transfer->silence_timer
        = g_timeout_add_full(G_PRIORITY_DEFAULT, silence_ms, check_silence, new TransferPtr(transfer), delete_holder<TransferPtr>);
    return transfer;
}

GdkFilterReturn X11SelectionReader::filter(GdkXEvent* native, GdkEvent*, gpointer data)
{
    auto* self = static_cast<X11SelectionReader*>(data);
    auto const* event = static_cast<XEvent const*>(native);
    Window window = None;
    if (event->type == SelectionNotify)
        window = event->xselection.requestor;
    else if (event->type == PropertyNotify)
        window = event->xproperty.window;
    else
        return GDK_FILTER_CONTINUE;
    if (self->m_drains.contains(window)) {
        try {
            self->on_drain_event(window, event);
        } catch (...) {
            report_failure("clipboard transfer could not be ended", std::current_exception());
        }
        return GDK_FILTER_CONTINUE;
    }
    auto const found = self->m_transfers.find(window);
    if (found == self->m_transfers.end())
        return GDK_FILTER_CONTINUE;
    TransferPtr const transfer = found->second;
    try {
        if (event->type == SelectionNotify) {
            if (event->xselection.selection == self->m_clipboard_atom) {
                ++transfer->activity;
                self->on_selection_notify(transfer, event->xselection.property);
            }
        } else if (event->xproperty.atom == self->m_property_atom && event->xproperty.state == PropertyNewValue) {
            ++transfer->activity;
            // Taken in from the main loop, not here: GDK goes on handling X events for as long as
            // there are any, and a fast owner puts up its next part while this one is read.
            if (transfer->stage == Transfer::Stage::Incremental && transfer->wanted == 0) {
                transfer->part_announced = true;
                self->schedule_slice(transfer);
            }
        }
    } catch (std::exception const& e) {
        self->complete(transfer, fail(ErrorCode::Failed, e.what()));
    } catch (...) {
        self->complete(transfer, fail(ErrorCode::Failed, "the clipboard could not be read"));
    }
    // When this program owns the clipboard, GTK serves the request and needs to see its window's
    // property deletions.
    return GDK_FILTER_CONTINUE;
}

void X11SelectionReader::on_selection_notify(TransferPtr const& transfer, unsigned long property)
{
    if (transfer->stage != Transfer::Stage::Asked)
        return;
    // No owner, and an owner that will not say what it offers, offer nothing until the next one.
    auto const refused = [&] {
        return fail(transfer->rule.payload == Payload::Atoms ? ErrorCode::NotAvailable : ErrorCode::Failed,
            "the clipboard owner sent no data for the target");
    };
    transfer->owner_busy = false;
    if (property != m_property_atom)
        return complete(transfer, refused());
    Display* display = GDK_DISPLAY_XDISPLAY(m_display);
    XErrorTrap trap(m_display);
    auto const peeked = get_property(display, transfer->window, m_property_atom, 0, 0, false);
    if (peeked.status != Success || peeked.type == None)
        return complete(transfer, refused());
    transfer->owner_busy = peeked.type == m_incr_atom;
    if (peeked.type != m_incr_atom) {
        transfer->stage = Transfer::Stage::Whole;
        return begin_part(transfer, peeked.type, peeked.format, peeked.after);
    }
    // INCR: the value is a lower bound of the size, which some owners (xclip) leave out; the parts
    // are held to the cap all the same. Deleting it asks for the first part, so a transfer
    // refused here never sends one.
    auto const announced = get_property(display, transfer->window, m_property_atom, 0, 1, false);
    if (announced.status != Success)
        return complete(transfer, fail(ErrorCode::Failed, "the clipboard owner's answer went away"));
    std::uint32_t const size = announced.format == 32 && announced.items >= 1
        ? static_cast<std::uint32_t>(reinterpret_cast<long const*>(announced.data.get())[0])
        : 0;
    if (auto fits = check_announced(transfer->rule, size); !fits)
        return complete(transfer, tl::unexpected(fits.error()));
    XDeleteProperty(display, transfer->window, m_property_atom);
    XFlush(display);
    // The announced size is only a lower bound. Room up to the cap is address space, not memory,
    // until the parts fill it, and growing the buffer instead would copy and fault in tens of
    // megabytes at a time, stalling the main loop.
    if (transfer->rule.payload != Payload::Atoms)
        reserve(transfer->data, transfer->rule.max_bytes);
    transfer->stage = Transfer::Stage::Incremental;
}

void X11SelectionReader::on_new_part(TransferPtr const& transfer)
{
    Display* display = GDK_DISPLAY_XDISPLAY(m_display);
    XErrorTrap trap(m_display);
    auto const peeked = get_property(display, transfer->window, m_property_atom, 0, 0, false);
    // A late notice of a part already taken.
    if (peeked.status != Success || peeked.type == None)
        return;
    if (peeked.after == 0) {
        // The empty part ends the transfer; deleting it says so to the owner.
        XDeleteProperty(display, transfer->window, m_property_atom);
        XFlush(display);
        transfer->owner_busy = false;
        return complete(transfer, std::move(transfer->data));
    }
    begin_part(transfer, peeked.type, peeked.format, peeked.after);
}

void X11SelectionReader::begin_part(TransferPtr const& transfer, unsigned long type, int format, std::uint64_t size)
{
    if (auto fits = check_part(transfer->rule, type_name(type), format); !fits)
        return complete(transfer, tl::unexpected(fits.error()));
    auto const take = bytes_to_take(transfer->rule, transfer->data.size(), size);
    if (!take)
        return complete(transfer, tl::unexpected(take.error()));
    transfer->part_offset = 0;
    transfer->wanted = *take;
    if (transfer->wanted == 0) {
        // An empty answer, or the first targets are in: the rest is not wanted.
        Display* display = GDK_DISPLAY_XDISPLAY(m_display);
        XDeleteProperty(display, transfer->window, m_property_atom);
        XFlush(display);
        return complete(transfer, std::move(transfer->data));
    }
    if (transfer->stage == Transfer::Stage::Whole && transfer->rule.payload != Payload::Atoms)
        reserve(transfer->data, transfer->wanted);
    schedule_slice(transfer);
}

void X11SelectionReader::take_slice(TransferPtr const& transfer)
{
    Display* display = GDK_DISPLAY_XDISPLAY(m_display);
    XErrorTrap trap(m_display);
    auto const length = static_cast<long>((std::min(transfer->wanted, slice_bytes) + 3) / 4);
    auto const slice
        = get_property(display, transfer->window, m_property_atom, static_cast<long>(transfer->part_offset / 4), length, true);
    if (slice.status != Success || slice.type == None)
        return complete(transfer, fail(ErrorCode::Failed, "the clipboard owner's data went away"));
    if (auto fits = check_part(transfer->rule, type_name(slice.type), slice.format); !fits)
        return complete(transfer, tl::unexpected(fits.error()));
    ++transfer->activity;

    std::uint64_t const item_bytes = slice.format == 32 ? 4 : 1;
    std::uint64_t const returned = std::uint64_t(slice.items) * item_bytes;
    // The owner may have added to the part since it announced it.
    auto const take = bytes_to_take(transfer->rule, transfer->data.size(), returned + slice.after);
    if (!take)
        return complete(transfer, tl::unexpected(take.error()));
    std::uint64_t const kept = std::min(returned, *take);
    if (slice.format == 32) {
        // Xlib hands 32-bit items out as longs.
        auto const* longs = reinterpret_cast<long const*>(slice.data.get());
        for (std::uint64_t i = 0; i < kept / 4; ++i) {
            auto const value = static_cast<std::uint32_t>(longs[i]);
            transfer->data.append(reinterpret_cast<char const*>(&value), 4);
        }
    } else {
        transfer->data.append(reinterpret_cast<char const*>(slice.data.get()), static_cast<std::size_t>(kept));
    }
    transfer->part_offset += returned;
    transfer->wanted = *take - kept;
    if (transfer->wanted > 0)
        return schedule_slice(transfer);
    // All of an answer given at once is in, or the first targets are: what is left is not wanted.
    if (transfer->stage == Transfer::Stage::Whole || kept < returned || slice.after > 0)
        return complete(transfer, std::move(transfer->data));
    // An incremental part read to its end was deleted by that read, which asks for the next one.
    XFlush(display);
}

void X11SelectionReader::schedule_slice(TransferPtr const& transfer)
{
    if (!transfer->slice_source)
        transfer->slice_source
            = g_idle_add_full(G_PRIORITY_DEFAULT, continue_slices, new TransferPtr(transfer), delete_holder<TransferPtr>);
}

gboolean X11SelectionReader::continue_slices(gpointer holder)
{
    auto const transfer = *static_cast<TransferPtr*>(holder);
    transfer->slice_source = 0;
    if (transfer->stage == Transfer::Stage::Finished)
        return G_SOURCE_REMOVE;
    try {
        if (transfer->wanted > 0) {
            transfer->reader->take_slice(transfer);
        } else if (std::exchange(transfer->part_announced, false)) {
            // While a part is being fetched its owner waits for it to be deleted.
            if (transfer->stage == Transfer::Stage::Incremental)
                transfer->reader->on_new_part(transfer);
        }
    } catch (std::exception const& e) {
        transfer->reader->complete(transfer, fail(ErrorCode::Failed, e.what()));
    } catch (...) {
        transfer->reader->complete(transfer, fail(ErrorCode::Failed, "the clipboard could not be read"));
    }
    return G_SOURCE_REMOVE;
}

// Once a second: an owner that has shown no sign of work since the last look is given up. A
// large transfer that keeps sending its parts keeps its request, up to the read's deadline.
gboolean X11SelectionReader::check_silence(gpointer holder)
{
    auto const transfer = *static_cast<TransferPtr*>(holder);
    if (transfer->stage == Transfer::Stage::Finished)
        return G_SOURCE_REMOVE;
    if (transfer->activity != transfer->seen) {
        transfer->seen = transfer->activity;
        return G_SOURCE_CONTINUE;
    }
    transfer->silence_timer = 0; // this source ends with the return below
    try {
        transfer->reader->complete(transfer, fail(ErrorCode::Failed, "the clipboard owner sent nothing for a second"));
    } catch (...) {
        report_failure("clipboard read could not be given up", std::current_exception());
    }
    return G_SOURCE_REMOVE;
}

void X11SelectionReader::complete(TransferPtr const& transfer, Result<std::string> result)
{
    if (transfer->stage == Transfer::Stage::Finished)
        return;
    drop(*transfer);
    // A short text must not keep the room an incremental transfer set aside for a long one.
    if (result && result->size() < result->capacity() / 4)
        result->shrink_to_fit();
    transfer->result = std::move(result);
    // What a refused transfer took in is let go now, not when its answer has been delivered.
    std::string().swap(transfer->data);
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver, new TransferPtr(transfer), delete_holder<TransferPtr>);
}

gboolean X11SelectionReader::deliver(gpointer holder)
{
    auto const& transfer = *static_cast<TransferPtr*>(holder);
    if (transfer->alive.expired() || !transfer->done || !transfer->result)
        return G_SOURCE_REMOVE;
    try {
        auto done = std::move(transfer->done);
        done(std::move(*transfer->result));
    } catch (...) {
        report_failure("clipboard answer failed");
    }
    return G_SOURCE_REMOVE;
}

void X11SelectionReader::drop(Transfer& transfer)
{
    bool const busy = transfer.owner_busy && transfer.stage != Transfer::Stage::Finished && !m_alive.ended();
    bool const incremental = transfer.stage == Transfer::Stage::Incremental;
    transfer.stage = Transfer::Stage::Finished;
    if (transfer.silence_timer) {
        g_source_remove(transfer.silence_timer);
        transfer.silence_timer = 0;
    }
    if (transfer.slice_source) {
        g_source_remove(transfer.slice_source);
        transfer.slice_source = 0;
    }
    if (busy && !gdk_display_is_closed(m_display)) {
        // Erased first: the window is the drain's from here on.
        m_transfers.erase(transfer.window);
        return start_drain(transfer.window, incremental);
    }
    if (!gdk_display_is_closed(m_display)) {
        XErrorTrap trap(m_display);
        XDestroyWindow(GDK_DISPLAY_XDISPLAY(m_display), transfer.window);
        XFlush(GDK_DISPLAY_XDISPLAY(m_display));
    }
    m_transfers.erase(transfer.window);
}

// The protocol has no way to call off a transfer in parts: its owner is freed by taking the
// parts to the end. Each is deleted unread, which asks for the next.
void X11SelectionReader::start_drain(unsigned long window, bool incremental)
{
    Drain drain;
    drain.incremental = incremental;
    drain.until = g_get_monotonic_time() + drain_limit_us;
    {
        Display* display = GDK_DISPLAY_XDISPLAY(m_display);
        XErrorTrap trap(m_display);
        auto const peeked = get_property(display, window, m_property_atom, 0, 0, false);
        if (peeked.status == Success && peeked.type != None) {
            // An announcement refused before any part was asked for, or a part not taken yet.
            bool const last = drain.incremental && peeked.type != m_incr_atom && peeked.after == 0;
            drain.incremental = drain.incremental || peeked.type == m_incr_atom;
            XDeleteProperty(display, window, m_property_atom);
            XFlush(display);
            if (last) {
                XDestroyWindow(display, window);
                XFlush(display);
                return;
            }
        }
    }
    drain.timer = g_timeout_add_full(G_PRIORITY_DEFAULT, silence_ms, check_drain, new DrainTick { this, m_alive.watch(), window },
        delete_holder<DrainTick>);
    m_drains.emplace(window, drain);
}

void X11SelectionReader::on_drain_event(unsigned long window, void const* native)
{
    auto& drain = m_drains.at(window);
    auto const* event = static_cast<XEvent const*>(native);
    Display* display = GDK_DISPLAY_XDISPLAY(m_display);
    if (event->type == SelectionNotify) {
        if (event->xselection.selection != m_clipboard_atom)
            return;
        ++drain.activity;
        // Parts already asked for: the answer's own notice comes after its property.
        if (drain.incremental)
            return;
        if (event->xselection.property == None)
            return end_drain(window);
        XErrorTrap trap(m_display);
        auto const peeked = get_property(display, window, m_property_atom, 0, 0, false);
        if (peeked.status != Success || peeked.type != m_incr_atom)
            return end_drain(window); // an answer given at once: the owner is done with it
        drain.incremental = true;
        XDeleteProperty(display, window, m_property_atom);
        XFlush(display);
        return;
    }
    if (event->xproperty.atom != m_property_atom || event->xproperty.state != PropertyNewValue)
        return;
    ++drain.activity;
    XErrorTrap trap(m_display);
    auto const peeked = get_property(display, window, m_property_atom, 0, 0, false);
    if (peeked.status != Success || peeked.type == None)
        return;
    if (!drain.incremental && peeked.type != m_incr_atom)
        return; // an answer given at once, followed by its notice
    bool const last = drain.incremental && peeked.after == 0;
    drain.incremental = true;
    XDeleteProperty(display, window, m_property_atom);
    XFlush(display);
    if (last)
        end_drain(window);
}

void X11SelectionReader::end_drain(unsigned long window)
{
    auto const found = m_drains.find(window);
    if (found == m_drains.end())
        return;
    if (found->second.timer)
        g_source_remove(found->second.timer);
    m_drains.erase(found);
    if (!gdk_display_is_closed(m_display)) {
        XErrorTrap trap(m_display);
        XDestroyWindow(GDK_DISPLAY_XDISPLAY(m_display), window);
        XFlush(GDK_DISPLAY_XDISPLAY(m_display));
    }
}

gboolean X11SelectionReader::check_drain(gpointer holder)
{
    auto const& tick = *static_cast<DrainTick*>(holder);
    if (tick.alive.expired())
        return G_SOURCE_REMOVE;
    auto const found = tick.reader->m_drains.find(tick.window);
    if (found == tick.reader->m_drains.end())
        return G_SOURCE_REMOVE;
    auto& drain = found->second;
    if (drain.activity != drain.seen && g_get_monotonic_time() < drain.until) {
        drain.seen = drain.activity;
        return G_SOURCE_CONTINUE;
    }
    drain.timer = 0; // this source ends with the return below
    try {
        tick.reader->end_drain(tick.window);
    } catch (...) {
        report_failure("clipboard transfer could not be ended", std::current_exception());
    }
    return G_SOURCE_REMOVE;
}

void X11SelectionReader::abandon(TransferPtr const& transfer)
{
    if (transfer->stage != Transfer::Stage::Finished)
        drop(*transfer);
    transfer->done = nullptr;
    transfer->result.reset();
    std::string().swap(transfer->data);
}

std::vector<std::string> X11SelectionReader::name_atoms(std::string const& atoms)
{
    std::vector<Atom> ids;
    ids.reserve(atoms.size() / 4);
    for (std::size_t at = 0; at + 4 <= atoms.size(); at += 4) {
        std::uint32_t id = 0;
        std::memcpy(&id, atoms.data() + at, 4);
        if (id != None)
            ids.push_back(id);
    }
    std::vector<char*> raw(ids.size(), nullptr);
    if (!ids.empty()) {
        // One round trip for all of them; an atom that names nothing comes back as no name.
        XErrorTrap trap(m_display);
        XGetAtomNames(GDK_DISPLAY_XDISPLAY(m_display), ids.data(), static_cast<int>(ids.size()), raw.data());
    }
    std::vector<XNamePtr> owned;
    owned.reserve(raw.size());
    for (char* name : raw)
        owned.emplace_back(name);
    std::vector<std::string> names;
    names.reserve(owned.size());
    for (auto const& name : owned)
        if (name)
            names.emplace_back(name.get());
    return names;
}

std::string const& X11SelectionReader::type_name(unsigned long atom)
{
    if (auto found = m_type_names.find(atom); found != m_type_names.end())
        return found->second;
    // Owners that invent a type per answer must not grow this without end.
    if (m_type_names.size() >= 256)
        m_type_names.clear();
    std::string name;
    {
        XErrorTrap trap(m_display);
        XNamePtr raw(XGetAtomName(GDK_DISPLAY_XDISPLAY(m_display), atom));
        if (raw)
            name = raw.get();
    }
    return m_type_names.emplace(atom, std::move(name)).first->second;
}

}
