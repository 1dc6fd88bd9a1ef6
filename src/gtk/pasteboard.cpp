#include "gtk/pasteboard.hpp"

#include <gdk/gdkx.h>

#include <sys/mman.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>

namespace gleam::gtk {

namespace {

// How long an owner may stay silent before its request is given up. GTK itself waits 30 s, and
// the page would wait with it.
constexpr guint silence_ms = 1000;

// One request, shared by GTK's callback and the silence timer: whichever comes first answers.
template <class T>
struct Pending {
    std::shared_ptr<bool> alive;
    std::shared_ptr<std::uint64_t> activity;
    std::uint64_t seen = 0;
    guint timer = 0;
    bool settled = false;
    std::function<void(Result<T>)> done;
    std::optional<Result<T>> result;
};

template <class T>
using PendingPtr = std::shared_ptr<Pending<T>>;

template <class T>
void delete_holder(gpointer data)
{
    delete static_cast<PendingPtr<T>*>(data);
}

template <class T>
gboolean deliver(gpointer data)
{
    PendingPtr<T> const& pending = *static_cast<PendingPtr<T>*>(data);
    // The requester may be gone, and with it whatever its callback refers to.
    if (!*pending->alive || !pending->done || !pending->result)
        return G_SOURCE_REMOVE;
    try {
        auto done = std::move(pending->done);
        done(std::move(*pending->result));
    } catch (std::exception const& e) {
        std::fprintf(stderr, "clipboard callback failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "clipboard callback failed\n");
    }
    return G_SOURCE_REMOVE;
}

// GTK answers synchronously from its target cache or when we own the selection ourselves;
// every answer goes through the main loop so that callers always see it later. Only the first
// answer counts.
template <class T>
void settle(PendingPtr<T> const& pending, Result<T> result)
{
    if (pending->settled)
        return;
    pending->settled = true;
    if (pending->timer) {
        g_source_remove(pending->timer);
        pending->timer = 0;
    }
    pending->result = std::move(result);
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver<T>, new PendingPtr<T>(pending), delete_holder<T>);
}

// Once a second: an owner that has sent nothing since the last look is given up. A large
// transfer that keeps sending its parts keeps its request.
template <class T>
gboolean check_silence(gpointer data)
{
    PendingPtr<T> const& pending = *static_cast<PendingPtr<T>*>(data);
    if (pending->settled)
        return G_SOURCE_REMOVE;
    if (*pending->activity != pending->seen) {
        pending->seen = *pending->activity;
        return G_SOURCE_CONTINUE;
    }
    pending->timer = 0; // this source ends with the return below
    settle<T>(pending, fail(ErrorCode::Failed, "the clipboard owner sent nothing for a second"));
    return G_SOURCE_REMOVE;
}

template <class T>
PendingPtr<T> start_pending(std::shared_ptr<bool> const& alive, std::shared_ptr<std::uint64_t> const& activity, std::function<void(Result<T>)> done)
{
    auto pending = std::make_shared<Pending<T>>();
    pending->alive = alive;
    pending->activity = activity;
    pending->seen = *activity;
    pending->done = std::move(done);
    pending->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, silence_ms, check_silence<T>, new PendingPtr<T>(pending), delete_holder<T>);
    return pending;
}

void targets_received(GtkClipboard*, GdkAtom* atoms, gint n_atoms, gpointer data)
{
    std::unique_ptr<PendingPtr<std::vector<std::string>>> holder(static_cast<PendingPtr<std::vector<std::string>>*>(data));
    try {
        // No owner and an owner that does not answer look alike: both offer nothing.
        std::vector<std::string> names;
        for (gint i = 0; atoms && i < n_atoms; ++i) {
            GCharPtr name(gdk_atom_name(atoms[i]));
            if (name)
                names.emplace_back(name.get());
        }
        settle(*holder, Result<std::vector<std::string>>(std::move(names)));
    } catch (...) {
        std::fprintf(stderr, "clipboard targets could not be delivered\n");
    }
}

// A text of tens of megabytes lands in fresh memory, and taking that in page by page costs far
// more than copying it (200 to 300 ms for 50 MiB here), all of it on the main loop. Asked for, the
// kernel backs the buffer with 2 MiB pages, which cuts that by about a third; where it will not,
// nothing changes.
void advise_huge_pages(void* start, std::size_t size)
{
    constexpr std::size_t huge = std::size_t(2) << 20;
    if (size < 2 * huge)
        return;
    auto const first = (reinterpret_cast<std::uintptr_t>(start) + huge - 1) & ~(huge - 1);
    auto const end = (reinterpret_cast<std::uintptr_t>(start) + size) & ~(huge - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void contents_received(GtkClipboard*, GtkSelectionData* selection, gpointer data)
{
    std::unique_ptr<PendingPtr<std::string>> holder(static_cast<PendingPtr<std::string>*>(data));
    try {
        gint const length = selection ? gtk_selection_data_get_length(selection) : -1;
        guchar const* bytes = selection ? gtk_selection_data_get_data(selection) : nullptr;
        if (length < 0 || (!bytes && length > 0)) {
            settle(*holder, Result<std::string>(fail(ErrorCode::Failed, "the clipboard owner sent no data for the target")));
            return;
        }
        std::string contents;
        contents.reserve(static_cast<std::size_t>(length));
        advise_huge_pages(contents.data(), contents.capacity());
        contents.assign(reinterpret_cast<char const*>(bytes), bytes ? static_cast<std::size_t>(length) : 0);
        settle(*holder, Result<std::string>(std::move(contents)));
    } catch (...) {
        std::fprintf(stderr, "clipboard contents could not be delivered\n");
    }
}

struct TargetTable {
    GtkTargetEntry* entries = nullptr;
    gint count = 0;

    explicit TargetTable(GtkTargetList* list) { entries = gtk_target_table_new_from_list(list, &count); }
    ~TargetTable() { gtk_target_table_free(entries, count); }
    TargetTable(TargetTable const&) = delete;
    TargetTable& operator=(TargetTable const&) = delete;
};

// What a write hands GTK: the content, and where the pasteboard notes that it is still ours.
template <class Content>
struct Held {
    Content content;
    std::shared_ptr<void const*> held;

    Held(Content c, std::shared_ptr<void const*> h)
        : content(std::move(c))
        , held(std::move(h))
    {
    }
    ~Held()
    {
        if (*held == this)
            *held = nullptr;
    }
    Held(Held const&) = delete;
    Held& operator=(Held const&) = delete;
};

using HeldText = Held<shell::SharedText>;
using HeldImage = Held<GObjectPtr<GdkPixbuf>>;

void serve_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data)
{
    auto const& text = *static_cast<HeldText const*>(data)->content;
    // The explicit length keeps bytes after an embedded NUL.
    gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
}

// GTK lets our data go when the clipboard is taken from us, or when we write again.
void clear_text(GtkClipboard*, gpointer data) { delete static_cast<HeldText*>(data); }

void serve_image(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data)
{
    gtk_selection_data_set_pixbuf(selection, static_cast<HeldImage const*>(data)->content.get());
}

void clear_image(GtkClipboard*, gpointer data) { delete static_cast<HeldImage*>(data); }

constexpr char const* refused = "the clipboard could not be taken over";

}

Pasteboard::Pasteboard()
    : m_clipboard(GTK_CLIPBOARD(g_object_ref(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD))))
{
    m_owner_change_handler = g_signal_connect(m_clipboard.get(), "owner-change", G_CALLBACK(owner_changed), this);
    GdkDisplay* display = gtk_clipboard_get_display(m_clipboard.get());
    if (GDK_IS_X11_DISPLAY(display)) {
        m_clipboard_atom = gdk_x11_get_xatom_by_name_for_display(display, "CLIPBOARD");
        m_transfer_atom = gdk_x11_get_xatom_by_name_for_display(display, "GDK_SELECTION");
        gdk_window_add_filter(nullptr, watch_transfers, this);
        m_watching = true;
    }
}

Pasteboard::~Pasteboard()
{
    *m_alive = false;
    if (m_watching)
        gdk_window_remove_filter(nullptr, watch_transfers, this);
    g_signal_handler_disconnect(m_clipboard.get(), m_owner_change_handler);
}

void Pasteboard::owner_changed(GtkClipboard*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<Pasteboard*>(data);
    ++self->m_change_count;
    try {
        // The X server tells the old owner that it lost the selection before it tells anyone of
        // the new owner, so our data is let go before a change that is not ours arrives.
        self->notify_owner_change({ self->m_change_count, *self->m_held != nullptr });
    } catch (std::exception const& e) {
        std::fprintf(stderr, "clipboard owner change failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "clipboard owner change failed\n");
    }
}

// The owner's reply to a request, and each part of a large (INCR) transfer, shows up as an X
// event on our requesting window before GTK handles it: that is how a silent owner is told from
// a slow one.
GdkFilterReturn Pasteboard::watch_transfers(GdkXEvent* native, GdkEvent*, gpointer data)
{
    auto* self = static_cast<Pasteboard*>(data);
    auto const* event = static_cast<XEvent const*>(native);
    if ((event->type == SelectionNotify && event->xselection.selection == self->m_clipboard_atom)
        || (event->type == PropertyNotify && event->xproperty.state == PropertyNewValue && event->xproperty.atom == self->m_transfer_atom))
        ++*self->m_activity;
    return GDK_FILTER_CONTINUE;
}

void Pasteboard::request_targets(std::function<void(Result<std::vector<std::string>>)> done)
{
    auto pending = start_pending(m_alive, m_activity, std::move(done));
    gtk_clipboard_request_targets(m_clipboard.get(), targets_received, new PendingPtr<std::vector<std::string>>(pending));
}

void Pasteboard::request_contents(std::string const& target, std::function<void(Result<std::string>)> done)
{
    auto pending = start_pending(m_alive, m_activity, std::move(done));
    if (target.empty()) {
        settle(pending, Result<std::string>(fail(ErrorCode::Failed, "no target to ask for")));
        return;
    }
    GdkAtom const atom = gdk_atom_intern(target.c_str(), FALSE);
    gtk_clipboard_request_contents(m_clipboard.get(), atom, contents_received, new PendingPtr<std::string>(pending));
}

// Each step runs from the main loop through `deliver`, which drops it once this object is gone.
void Pasteboard::read_text(std::function<void(Result<std::string>)> done) { read_text_from(*this, std::move(done)); }

void Pasteboard::read_image(std::function<void(Result<clipboard::RgbaImage>)> done) { read_image_from(*this, std::move(done)); }

Result<void> Pasteboard::write_text(shell::SharedText text)
{
    if (!text)
        return fail("no text to write");
    if (text->size() > static_cast<std::size_t>(INT_MAX))
        return fail("the text is too long for the clipboard");
    GtkTargetListPtr list(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_text_targets(list.get(), 0);
    TargetTable table(list.get());

    // Shared, not copied: a text can be tens of megabytes.
    auto owned = std::make_unique<HeldText>(std::move(text), m_held);
    if (!gtk_clipboard_set_with_data(m_clipboard.get(), table.entries, static_cast<guint>(table.count), serve_text,
            clear_text, owned.get()))
        return fail(refused);
    *m_held = owned.get();
    owned.release(); // now the clipboard's, freed by clear_text
    return {};
}

Result<void> Pasteboard::write_image(clipboard::RgbaImage const& image)
{
    auto const width = image.width;
    auto const height = image.height;
    if (width == 0 || height == 0)
        return fail("the image has no pixels");
    if (width > static_cast<std::uint32_t>(INT_MAX / 4) || height > static_cast<std::uint32_t>(INT_MAX))
        return fail("the image is too large");
    if (image.pixels.size() != std::uint64_t(width) * height * 4)
        return fail("the pixel data does not match the image size");

    GBytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
    // GdkPixbuf keeps straight alpha, as the pixels come.
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(width), static_cast<int>(height), static_cast<int>(width * 4)));
    if (!pixbuf)
        return fail("the image could not be built");

    GtkTargetListPtr list(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_image_targets(list.get(), 0, TRUE);
    TargetTable table(list.get());
    auto owned = std::make_unique<HeldImage>(std::move(pixbuf), m_held);
    if (!gtk_clipboard_set_with_data(m_clipboard.get(), table.entries, static_cast<guint>(table.count), serve_image,
            clear_image, owned.get()))
        return fail(refused);
    *m_held = owned.get();
    owned.release(); // now the clipboard's, freed by clear_image
    return {};
}

}
