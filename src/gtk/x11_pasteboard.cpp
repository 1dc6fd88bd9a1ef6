#include "gtk/x11_pasteboard.hpp"

#include "codec/png.hpp"
#include "gtk/png_pixbuf.hpp"

#include <gdk/gdkx.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string_view>

namespace gleam::gtk {

namespace {

// Answers a read where nothing can be read, later, as every read is answered.
template <class T>
void answer_unsupported(AliveToken::Watch alive, std::function<void(Result<T>)> done)
{
    struct Answer {
        AliveToken::Watch alive;
        std::function<void(Result<T>)> done;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto& answer = *static_cast<Answer*>(data);
            try {
                if (!answer.alive.expired())
                    answer.done(fail(ErrorCode::NotSupported, "the clipboard is read only on X11"));
            } catch (...) {
                std::fprintf(stderr, "clipboard callback failed\n");
            }
            return G_SOURCE_REMOVE;
        },
        new Answer { alive, std::move(done) }, [](gpointer data) { delete static_cast<Answer*>(data); });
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

using HeldText = Held<SharedText>;
using HeldImage = Held<GObjectPtr<GdkPixbuf>>;

void serve_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data)
{
    auto const& text = *static_cast<HeldText const*>(data)->content;
    // The explicit length keeps bytes after an embedded NUL.
    gtk_selection_data_set_text(selection, text.data(), static_cast<gint>(text.size()));
}

// GTK lets our data go when the clipboard is taken from us, or when we write again.
void clear_text(GtkClipboard*, gpointer data) { delete static_cast<HeldText*>(data); }

// A text and its other representations, each offered under its own target: the text's targets
// are numbered 0, the representation i as i + 1.
struct RichText {
    SharedText text;
    ports::Representations representations;
};
using HeldRichText = Held<RichText>;

void serve_rich_text(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data)
{
    auto const& content = static_cast<HeldRichText const*>(data)->content;
    if (info == 0) {
        gtk_selection_data_set_text(selection, content.text->data(), static_cast<gint>(content.text->size()));
        return;
    }
    if (info > content.representations.size())
        return;
    auto const& bytes = *content.representations[info - 1].bytes;
    // GTK sends a long answer in parts (INCR), as it does the text.
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, reinterpret_cast<guchar const*>(bytes.data()),
        static_cast<gint>(bytes.size()));
}

void clear_rich_text(GtkClipboard*, gpointer data) { delete static_cast<HeldRichText*>(data); }

void serve_image(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data)
{
    gtk_selection_data_set_pixbuf(selection, static_cast<HeldImage const*>(data)->content.get());
}

void clear_image(GtkClipboard*, gpointer data) { delete static_cast<HeldImage*>(data); }

using HeldPng = Held<EncodedImage>;

void serve_png(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data)
{
    auto& image = static_cast<HeldPng*>(data)->content;
    GdkAtom const target = gtk_selection_data_get_target(selection);
    GCharPtr name(gdk_atom_name(target));
    if (name && std::string_view(name.get()) == "image/png") {
        gtk_selection_data_set(selection, target, 8, reinterpret_cast<guchar const*>(image.png->data()), static_cast<gint>(image.png->size()));
        return;
    }
    if (auto* pixbuf = pixbuf_of(image))
        gtk_selection_data_set_pixbuf(selection, pixbuf);
}

void clear_png(GtkClipboard*, gpointer data) { delete static_cast<HeldPng*>(data); }

constexpr char const* refused = "the clipboard could not be taken over";

// Makes the clipboard ours, offering `content` under `targets`. From then on GTK owns the
// content and frees it through `clear` once another owner takes over; `held` notes it meanwhile.
template <class Content>
Result<void> take_clipboard(GtkClipboard* clipboard, std::shared_ptr<void const*> const& held, GtkTargetList* targets,
    Content content, GtkClipboardGetFunc serve, GtkClipboardClearFunc clear)
{
    TargetTable table(targets);
    auto owned = std::make_unique<Held<Content>>(std::move(content), held);
    if (!gtk_clipboard_set_with_data(clipboard, table.entries, static_cast<guint>(table.count), serve, clear, owned.get()))
        return fail(refused);
    *held = owned.get();
    owned.release();
    return {};
}

}

X11Pasteboard::X11Pasteboard()
    : m_clipboard(GTK_CLIPBOARD(g_object_ref(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD))))
{
    // First, so that on an owner change the reads of the owner before end before any handler
    // below starts a new one.
    if (GDK_IS_X11_DISPLAY(gtk_clipboard_get_display(m_clipboard.get())))
        m_reader = std::make_unique<X11SelectionReader>(m_clipboard.get());
    m_owner_change_handler = g_signal_connect(m_clipboard.get(), "owner-change", G_CALLBACK(owner_changed), this);
}

X11Pasteboard::~X11Pasteboard()
{
    g_signal_handler_disconnect(m_clipboard.get(), m_owner_change_handler);
}

void X11Pasteboard::owner_changed(GtkClipboard*, GdkEvent*, gpointer data)
{
    auto* self = static_cast<X11Pasteboard*>(data);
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

void X11Pasteboard::read_text(std::function<void(Result<std::string>)> done)
{
    if (!m_reader)
        return answer_unsupported(m_alive.watch(), std::move(done));
    m_reader->read_text(std::move(done));
}

void X11Pasteboard::read_image(std::function<void(Result<codec::RgbaImage>)> done)
{
    if (!m_reader)
        return answer_unsupported(m_alive.watch(), std::move(done));
    m_reader->read_image(std::move(done));
}

Result<void> X11Pasteboard::write_text(SharedText text) { return write_text_with(std::move(text), {}); }

Result<void> X11Pasteboard::write_text_with(SharedText text, ports::Representations const& representations)
{
    if (!text)
        return fail("no text to write");
    if (text->size() > static_cast<std::size_t>(INT_MAX))
        return fail("the text is too long for the clipboard");
    GtkTargetListPtr list(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_text_targets(list.get(), 0);
    std::weak_ptr<std::string const> kept = text;
    Result<void> taken;
    if (representations.empty()) {
        // Shared, not copied: a text can be tens of megabytes.
        taken = take_clipboard(m_clipboard.get(), m_held, list.get(), std::move(text), serve_text, clear_text);
    } else {
        RichText content { text, {} };
        for (auto const& representation : representations) {
            if (!representation.bytes || representation.bytes->size() > static_cast<std::size_t>(INT_MAX) || representation.type.empty())
                continue;
            content.representations.push_back(representation);
            gtk_target_list_add(list.get(), gdk_atom_intern(representation.type.c_str(), FALSE), 0,
                static_cast<guint>(content.representations.size()));
        }
        taken = take_clipboard(m_clipboard.get(), m_held, list.get(), std::move(content), serve_rich_text, clear_rich_text);
    }
    if (taken) {
        m_text_holder = *m_held;
        m_text = std::move(kept);
    }
    return taken;
}

void X11Pasteboard::read_representations(ports::RepresentationChooser choose, std::uint64_t budget,
    std::function<void(Result<ports::Representations>)> done)
{
    if (!m_reader)
        return answer_unsupported(m_alive.watch(), std::move(done));
    m_reader->read_representations(std::move(choose), budget, std::move(done));
}

bool X11Pasteboard::owns_clipboard() const
{
    if (!*m_held)
        return false;
    // Asked of the server, not of what we last heard: an owner may have taken it back just now.
    // GDK names the owner only when it is one of our windows.
    return gdk_selection_owner_get_for_display(gtk_clipboard_get_display(m_clipboard.get()), GDK_SELECTION_CLIPBOARD) != nullptr;
}

bool X11Pasteboard::share_with_primary()
{
    auto text = m_text.lock();
    if (!text || !*m_held || *m_held != m_text_holder)
        return false;
    GtkTargetListPtr list(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_text_targets(list.get(), 0);
    return bool(take_clipboard(gtk_clipboard_get_for_display(gtk_clipboard_get_display(m_clipboard.get()), GDK_SELECTION_PRIMARY),
        m_primary_held, list.get(), SharedText(std::move(text)), serve_text, clear_text));
}

Result<void> X11Pasteboard::write_image(codec::RgbaImage const& image)
{
    m_text.reset();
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
    return take_clipboard(m_clipboard.get(), m_held, list.get(), std::move(pixbuf), serve_image, clear_image);
}

Result<void> X11Pasteboard::write_png(SharedText png)
{
    if (!png)
        return fail("no image to write");
    if (png->size() > static_cast<std::size_t>(INT_MAX))
        return fail("the image is too large");
    if (!codec::png::has_signature(codec::as_bytes(*png)))
        return fail(std::string(codec::unknown_format_text));
    m_text.reset();
    GtkTargetListPtr list(gtk_target_list_new(nullptr, 0));
    gtk_target_list_add_image_targets(list.get(), 0, TRUE);
    return take_clipboard(m_clipboard.get(), m_held, list.get(), EncodedImage { std::move(png), {} }, serve_png, clear_png);
}

}
