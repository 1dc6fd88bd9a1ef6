#include "gtk/pasteboard.hpp"

#include "clipboard/facility.hpp"

#include <climits>
#include <cstdio>
#include <exception>
#include <optional>

namespace gleam::gtk {

namespace {


template <class T>
struct Pending {
    std::shared_ptr<bool> alive;
    std::function<void(Result<T>)> done;
    std::optional<Result<T>> result;
};

template <class T>
gboolean deliver(gpointer data)
{
    std::unique_ptr<Pending<T>> pending(static_cast<Pending<T>*>(data));
    // The requester may be gone, and with it whatever its callback refers to.
    if (!*pending->alive || !pending->done || !pending->result)
        return G_SOURCE_REMOVE;
    try {
        pending->done(std::move(*pending->result));
    } catch (std::exception const& e) {
        std::fprintf(stderr, "clipboard callback failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "clipboard callback failed\n");
    }
    return G_SOURCE_REMOVE;
}

// GTK answers synchronously from its target cache or when we own the selection ourselves;
// every answer goes through the main loop so that callers always see it later.
template <class T>
void deliver_later(std::unique_ptr<Pending<T>> pending, Result<T> result)
{
    pending->result = std::move(result);
    g_idle_add_full(G_PRIORITY_DEFAULT, deliver<T>, pending.release(), nullptr);
}

void targets_received(GtkClipboard*, GdkAtom* atoms, gint n_atoms, gpointer data)
{
    std::unique_ptr<Pending<std::vector<std::string>>> pending(static_cast<Pending<std::vector<std::string>>*>(data));
    try {
        // No owner and an owner that does not answer look alike: both offer nothing.
        std::vector<std::string> names;
        for (gint i = 0; atoms && i < n_atoms; ++i) {
            GCharPtr name(gdk_atom_name(atoms[i]));
            if (name)
                names.emplace_back(name.get());
        }
        deliver_later(std::move(pending), Result<std::vector<std::string>>(std::move(names)));
    } catch (...) {
        std::fprintf(stderr, "clipboard targets could not be delivered\n");
    }
}

void contents_received(GtkClipboard*, GtkSelectionData* selection, gpointer data)
{
    std::unique_ptr<Pending<std::string>> pending(static_cast<Pending<std::string>*>(data));
    try {
        gint const length = selection ? gtk_selection_data_get_length(selection) : -1;
        guchar const* bytes = selection ? gtk_selection_data_get_data(selection) : nullptr;
        if (length < 0 || (!bytes && length > 0)) {
            deliver_later(std::move(pending), Result<std::string>(fail(ErrorCode::NotAvailable, std::string(clipboard::not_available_text))));
            return;
        }
        std::string contents(reinterpret_cast<char const*>(bytes), bytes ? static_cast<std::size_t>(length) : 0);
        deliver_later(std::move(pending), Result<std::string>(std::move(contents)));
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

void serve_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data)
{
    auto const* text = static_cast<std::string const*>(data);
    // The explicit length keeps bytes after an embedded NUL.
    gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void clear_text(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

void serve_image(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data)
{
    gtk_selection_data_set_pixbuf(selection, static_cast<GdkPixbuf*>(data));
}

void clear_image(GtkClipboard*, gpointer data) { g_object_unref(data); }

constexpr char const* refused = "the clipboard could not be taken over";

}

Pasteboard::Pasteboard()
    : m_clipboard(GTK_CLIPBOARD(g_object_ref(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD))))
{
    m_owner_change_handler = g_signal_connect(m_clipboard.get(), "owner-change", G_CALLBACK(owner_changed), this);
}

Pasteboard::~Pasteboard()
{
    *m_alive = false;
    g_signal_handler_disconnect(m_clipboard.get(), m_owner_change_handler);
}

void Pasteboard::owner_changed(GtkClipboard*, GdkEvent*, gpointer self)
{
    auto& pasteboard = *static_cast<Pasteboard*>(self);
    ++pasteboard.m_change_count;
    try {
        if (pasteboard.m_on_owner_changed)
            pasteboard.m_on_owner_changed(pasteboard.m_change_count);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "clipboard owner change could not be reported: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "clipboard owner change could not be reported\n");
    }
}

void Pasteboard::request_targets(std::function<void(Result<std::vector<std::string>>)> done)
{
    auto pending = std::make_unique<Pending<std::vector<std::string>>>();
    pending->alive = m_alive;
    pending->done = std::move(done);
    gtk_clipboard_request_targets(m_clipboard.get(), targets_received, pending.release());
}

void Pasteboard::request_contents(std::string const& target, std::function<void(Result<std::string>)> done)
{
    auto pending = std::make_unique<Pending<std::string>>();
    pending->alive = m_alive;
    pending->done = std::move(done);
    if (target.empty()) {
        deliver_later(std::move(pending), Result<std::string>(fail(ErrorCode::NotAvailable, std::string(clipboard::not_available_text))));
        return;
    }
    GdkAtom const atom = gdk_atom_intern(target.c_str(), FALSE);
    gtk_clipboard_request_contents(m_clipboard.get(), atom, contents_received, pending.release());
}

Result<void> Pasteboard::write_text(std::string const& text)
{
    if (text.size() > static_cast<std::size_t>(INT_MAX))
        return fail("the text is too long for the clipboard");
    GtkTargetListPtr list(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_text_targets(list.get(), 0);
    TargetTable table(list.get());

    auto owned = std::make_unique<std::string>(text);
    if (!gtk_clipboard_set_with_data(m_clipboard.get(), table.entries, static_cast<guint>(table.count), serve_text,
            clear_text, owned.get()))
        return fail(refused);
    owned.release(); // now the clipboard's, freed by clear_text
    return {};
}

Result<void> Pasteboard::write_image(std::uint32_t width, std::uint32_t height, std::span<std::uint8_t const> rgba)
{
    if (width == 0 || height == 0)
        return fail("the image has no pixels");
    if (width > static_cast<std::uint32_t>(INT_MAX / 4) || height > static_cast<std::uint32_t>(INT_MAX))
        return fail("the image is too large");
    if (rgba.size() != std::uint64_t(width) * height * 4)
        return fail("the pixel data does not match the image size");

    GBytesPtr bytes(g_bytes_new(rgba.data(), rgba.size()));
    // GdkPixbuf keeps straight alpha, as the pixels come.
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(width), static_cast<int>(height), static_cast<int>(width * 4)));
    if (!pixbuf)
        return fail("the image could not be built");

    GtkTargetListPtr list(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_image_targets(list.get(), 0, TRUE);
    TargetTable table(list.get());
    if (!gtk_clipboard_set_with_data(m_clipboard.get(), table.entries, static_cast<guint>(table.count), serve_image,
            clear_image, pixbuf.get()))
        return fail(refused);
    pixbuf.release(); // now the clipboard's, released by clear_image
    return {};
}

}
