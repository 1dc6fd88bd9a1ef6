// Kept whole: one protocol client (globals, device, offers, sources) with its pipe transfers.
#include "gtk/wayland_pasteboard.hpp"

#include "codec/png.hpp"
#include "common/alive.hpp"
#include "gtk/gobject_ptr.hpp"
#include "gtk/main_loop.hpp"
#include "gtk/png_pixbuf.hpp"
#include "gtk/wayland_offer.hpp"
#include "gtk/x11_clipboard_formats.hpp"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <wayland-client.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace gleam::gtk {

namespace {

// The two protocols are the same protocol under two names: the same requests and events in the
// same order. One client speaks both through the interfaces of whichever the compositor offers.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION == ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);

struct DeviceListener {
    void (*data_offer)(void* data, void* device, wl_proxy* offer);
    void (*selection)(void* data, void* device, wl_proxy* offer);
    void (*finished)(void* data, void* device);
    void (*primary_selection)(void* data, void* device, wl_proxy* offer);
};
static_assert(sizeof(DeviceListener) == sizeof(ext_data_control_device_v1_listener));
static_assert(sizeof(DeviceListener) == sizeof(zwlr_data_control_device_v1_listener));

struct OfferListener {
    void (*offer)(void* data, void* offer, char const* mime_type);
};
static_assert(sizeof(OfferListener) == sizeof(ext_data_control_offer_v1_listener));

struct SourceListener {
    void (*send)(void* data, void* source, char const* mime_type, int32_t fd);
    void (*cancelled)(void* data, void* source);
};
static_assert(sizeof(SourceListener) == sizeof(ext_data_control_source_v1_listener));

struct Protocol {
    wl_interface const* manager;
    wl_interface const* device;
    wl_interface const* source;
    wl_interface const* offer;
    std::uint32_t version;
};

constexpr Protocol ext_protocol { &ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
    &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface, 1 };
// Version 2 is the first that keeps the primary selection apart from the clipboard.
constexpr Protocol wlr_protocol { &zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
    &zwlr_data_control_source_v1_interface, &zwlr_data_control_offer_v1_interface, 2 };

void add_listener(wl_proxy* proxy, void const* listener, void* data)
{
    wl_proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<void*>(listener)), data);
}

void destroy_request(wl_proxy* proxy, std::uint32_t opcode)
{
    wl_proxy_marshal_flags(proxy, opcode, nullptr, wl_proxy_get_version(proxy), WL_MARSHAL_FLAG_DESTROY);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1)
        : m_fd(fd)
    {
    }
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// Each main-loop turn moves at most this much through one pipe, so the loop keeps turning while
// tens of megabytes pass.
constexpr std::size_t turn_bytes = std::size_t(4) << 20;
constexpr std::size_t chunk_bytes = std::size_t(1) << 20;

// A selection offer: its object and the types it announced, the first ones up to the cap.
struct Offer {
    wl_proxy* proxy = nullptr;
    std::vector<std::string> types;

    explicit Offer(wl_proxy* p)
        : proxy(p)
    {
    }
    ~Offer() { destroy_request(proxy, EXT_DATA_CONTROL_OFFER_V1_DESTROY); }
    Offer(Offer const&) = delete;
    Offer& operator=(Offer const&) = delete;
};

// What our own selection serves, from memory.
struct TextContent {
    SharedText text;
    // Each offered under its own type beside the text's.
    ports::Representations representations {};
};
// Its pixbuf is made from the PNG when a reader first asks for another type, unless written as pixels.
struct ImageContent : EncodedImage {
    // Every other type GdkPixbuf can write, by the name of its writer.
    std::vector<std::pair<std::string, std::string>> others;
};

struct Source {
    wl_proxy* proxy = nullptr;
    std::variant<TextContent, ImageContent> content;
};

// Pixbuf's writable formats as MIME types, PNG first: the same list an X11 write offers.
std::vector<std::pair<std::string, std::string>> image_writers()
{
    std::vector<std::pair<std::string, std::string>> writers;
    GSList* formats = gdk_pixbuf_get_formats();
    for (GSList* f = formats; f; f = f->next) {
        auto* format = static_cast<GdkPixbufFormat*>(f->data);
        if (!gdk_pixbuf_format_is_writable(format))
            continue;
        GCharPtr name(gdk_pixbuf_format_get_name(format));
        GStrvPtr types(gdk_pixbuf_format_get_mime_types(format));
        for (auto** type = types.get(); type && *type; ++type)
            if (std::string_view(*type) != "image/png")
                writers.emplace_back(*type, name.get());
    }
    g_slist_free(formats);
    return writers;
}

}

struct WaylandPasteboard::Connection {
    class Read;

    WaylandPasteboard* board = nullptr;
    clipboard::ReadCaps caps;
    Protocol const* protocol = nullptr;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_proxy* seat = nullptr;
    wl_proxy* manager = nullptr;
    wl_proxy* device = nullptr;
    guint watch = 0;
    bool lost = false;
    std::uint64_t change_count = 0;
    // Counts the selections named, reported or not.
    std::uint64_t selections = 0;
    // Offers announced whose role (clipboard or primary) is not known yet.
    std::unordered_map<wl_proxy*, std::unique_ptr<Offer>> announced;
    std::shared_ptr<Offer> selection;
    std::unique_ptr<Source> source;
    std::vector<std::weak_ptr<Read>> reads;
    AliveToken alive;

    // What the registry lists.
    struct Global {
        std::uint32_t name = 0;
        std::uint32_t version = 0;
    };
    Global ext_manager, wlr_manager, first_seat;

    ~Connection();

    void flush()
    {
        if (!lost && wl_display_flush(display) < 0 && errno != EAGAIN)
            lose();
    }

    void lose()
    {
        lost = true;
        if (watch)
            g_source_remove(watch);
        watch = 0;
    }

    static gboolean on_display(gint, GIOCondition condition, gpointer data)
    {
        auto* self = static_cast<Connection*>(data);
        try {
            if ((condition & (G_IO_ERR | G_IO_HUP)) || wl_display_dispatch(self->display) < 0) {
                self->watch = 0;
                self->lost = true;
                return G_SOURCE_REMOVE;
            }
        } catch (...) {
            report_failure("clipboard event failed");
        }
        return G_SOURCE_CONTINUE;
    }

    static void on_global(void* data, wl_registry*, std::uint32_t name, char const* interface, std::uint32_t version)
    {
        auto* self = static_cast<Connection*>(data);
        std::string_view const which(interface);
        if (which == ext_data_control_manager_v1_interface.name)
            self->ext_manager = { name, version };
        else if (which == zwlr_data_control_manager_v1_interface.name)
            self->wlr_manager = { name, version };
        else if (which == wl_seat_interface.name && !self->first_seat.name)
            self->first_seat = { name, version };
    }
    static void on_global_remove(void*, wl_registry*, std::uint32_t) { }

    static void on_data_offer(void* data, void*, wl_proxy* offer)
    {
        auto* self = static_cast<Connection*>(data);
        static constexpr OfferListener listener { on_offer_type };
        add_listener(offer, &listener, self);
        try {
            self->announced[offer] = std::make_unique<Offer>(offer);
        } catch (...) {
            report_failure("clipboard offer failed");
        }
    }

    static void on_offer_type(void* data, void* offer, char const* type)
    {
        auto* self = static_cast<Connection*>(data);
        auto found = self->announced.find(static_cast<wl_proxy*>(offer));
        if (found == self->announced.end() || !type)
            return;
        try {
            wayland::keep_offered_type(found->second->types, type, self->caps.offered_types);
        } catch (...) {
            report_failure("clipboard offer failed");
        }
    }

    static void on_selection(void* data, void*, wl_proxy* offer)
    {
        auto* self = static_cast<Connection*>(data);
        try {
            self->selection.reset();
            if (auto found = self->announced.find(offer); found != self->announced.end()) {
                self->selection = std::move(found->second);
                self->announced.erase(found);
            }
            auto const serial = ++self->selections;
            if (!self->source)
                return self->owner_changed();
            // Our source's own offer, or the next owner's? A compositor may cancel our source
            // just after it names the next owner: once a round trip has passed, it has.
            auto* callback = wl_display_sync(self->display);
            static constexpr wl_callback_listener listener { on_settled };
            wl_callback_add_listener(callback, &listener, new SettleCheck { self, serial });
            self->flush();
        } catch (...) {
            report_failure("clipboard owner change failed");
        }
    }

    struct SettleCheck {
        Connection* connection;
        std::uint64_t serial;
    };
    static void on_settled(void* data, wl_callback* callback, std::uint32_t)
    {
        std::unique_ptr<SettleCheck> check(static_cast<SettleCheck*>(data));
        wl_callback_destroy(callback);
        // A later selection has been or will be reported in its place.
        if (check->serial != check->connection->selections)
            return;
        try {
            check->connection->owner_changed();
        } catch (...) {
            report_failure("clipboard owner change failed");
        }
    }

    // The primary selection is never watched: its offers are let go as soon as they are named.
    static void on_primary_selection(void* data, void*, wl_proxy* offer)
    {
        static_cast<Connection*>(data)->announced.erase(offer);
    }

    static void on_finished(void* data, void*)
    {
        auto* self = static_cast<Connection*>(data);
        destroy_request(self->device, EXT_DATA_CONTROL_DEVICE_V1_DESTROY);
        self->device = nullptr;
    }

    void owner_changed();

    static void on_send(void* data, void* proxy, char const* type, std::int32_t fd)
    {
        FileDescriptor target(fd);
        try {
            static_cast<Connection*>(data)->serve(static_cast<wl_proxy*>(proxy), type, std::move(target));
        } catch (...) {
            report_failure("clipboard answer failed");
        }
    }
    void serve(wl_proxy* proxy, char const* type, FileDescriptor target);
    static void on_cancelled(void* data, void* proxy)
    {
        auto* self = static_cast<Connection*>(data);
        // Taken over: what we served is let go.
        if (self->source && self->source->proxy == static_cast<wl_proxy*>(proxy))
            self->drop_source();
    }

    void drop_source()
    {
        if (!source)
            return;
        destroy_request(source->proxy, EXT_DATA_CONTROL_SOURCE_V1_DESTROY);
        source.reset();
    }

    Result<void> own(std::variant<TextContent, ImageContent> content, std::vector<std::string> const& types);

    void track(std::shared_ptr<Read> const& read)
    {
        std::erase_if(reads, [](auto const& r) { return r.expired(); });
        reads.push_back(read);
    }
    void read(std::string type, std::uint64_t cap, Error too_large, std::function<void(Result<std::string>)> done);
    void read_representations(std::vector<std::string> types, std::uint64_t budget, std::function<void(Result<ports::Representations>)> done);
    std::optional<Error> unreadable() const;
};

// One read of the current offer: the secret hint when it is offered, then the chosen type, each
// through a pipe of its own, watched on the main loop. It answers once: with the bytes, at the
// first failure, when its deadline passes, or when the clipboard gets a new owner.
class WaylandPasteboard::Connection::Read final : public std::enable_shared_from_this<Read> {
public:
    Read(Connection& connection, std::function<void(Result<std::string>)> done)
        : m_connection(connection)
        , m_alive(connection.alive.watch())
        , m_offer(connection.selection)
        , m_done(std::move(done))
    {
    }

    ~Read() { stop(); }

    void start()
    {
        auto const ms = static_cast<guint>(m_connection.caps.deadline.count());
        // The deadline and the pipe's watch hold the read while it runs.
        m_deadline = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, expire, new std::shared_ptr<Read>(shared_from_this()),
            delete_holder<std::shared_ptr<Read>>);
    }

    std::vector<std::string> const& types() const { return m_offer->types; }

    // The offer's bytes for `type`, at most `cap` of them. A failure settles the read, unless
    // `then` takes failures too.
    void fetch(std::string const& type, std::uint64_t cap, Error too_large, std::function<void(Result<std::string>)> then,
        bool then_takes_failures = false)
    {
        if (m_settled)
            return;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return settle(fail(std::string("no pipe for the clipboard: ") + std::strerror(errno)));
        m_pipe = FileDescriptor(fds[0]);
        FileDescriptor write_end(fds[1]);
        wl_proxy_marshal_flags(m_offer->proxy, EXT_DATA_CONTROL_OFFER_V1_RECEIVE, nullptr, wl_proxy_get_version(m_offer->proxy), 0,
            type.c_str(), write_end.get());
        m_connection.flush();
        // Ours is closed, so the pipe ends when the owner's copy does.
        write_end.reset();
        m_data.clear();
        m_cap = cap;
        m_too_large = std::move(too_large);
        m_then = std::move(then);
        m_then_takes_failures = then_takes_failures;
        m_watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, m_pipe.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), readable,
            new std::shared_ptr<Read>(shared_from_this()), delete_holder<std::shared_ptr<Read>>);
    }

    void settle(Result<std::string> result)
    {
        if (m_settled)
            return;
        m_settled = true;
        stop();
        later([done = std::move(m_done), alive = m_alive, result = std::move(result)]() mutable {
            if (!alive.expired())
                done(std::move(result));
        });
    }

    void owner_gone() { settle(fail(ErrorCode::Failed, "the clipboard got a new owner")); }

    // The connection is going: nothing more is asked or answered.
    void abandon()
    {
        m_settled = true;
        stop();
        m_offer.reset();
    }

private:
    void stop()
    {
        if (m_watch)
            g_source_remove(m_watch);
        m_watch = 0;
        if (m_deadline)
            g_source_remove(m_deadline);
        m_deadline = 0;
        m_pipe.reset();
        // Steps still to come hold the read; it ends here.
        m_then = nullptr;
    }

    // Grows the buffer in steps that never pass the cap, so a refused transfer never holds more
    // than the cap.
    void make_room()
    {
        if (m_data.size() < m_data.capacity())
            return;
        std::uint64_t const grown = std::max<std::uint64_t>(chunk_bytes, std::uint64_t(m_data.capacity()) * 2);
        m_data.reserve(static_cast<std::size_t>(std::min(grown, m_cap)));
    }

    // Takes what the pipe holds now; the answer once it ends.
    std::optional<Result<std::string>> take()
    {
        std::size_t moved = 0;
        while (moved < turn_bytes) {
            ssize_t got = 0;
            if (m_data.size() >= m_cap) {
                // Full: one more byte is one too many.
                char probe;
                got = ::read(m_pipe.get(), &probe, 1);
                if (got > 0)
                    return Result<std::string>(tl::unexpected(m_too_large));
            } else {
                make_room();
                auto const old = m_data.size();
                auto const room = std::min<std::size_t>({ m_data.capacity() - old, chunk_bytes, static_cast<std::size_t>(m_cap - old) });
                m_data.resize(old + room);
                got = ::read(m_pipe.get(), m_data.data() + old, room);
                m_data.resize(old + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
            }
            if (got == 0)
                return Result<std::string>(std::move(m_data));
            if (got < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    return std::nullopt;
                return Result<std::string>(fail(std::string("the clipboard owner's pipe failed: ") + std::strerror(errno)));
            }
            moved += static_cast<std::size_t>(got);
        }
        return std::nullopt;
    }

    static gboolean readable(gint, GIOCondition, gpointer data)
    {
        auto self = *static_cast<std::shared_ptr<Read>*>(data);
        if (self->m_alive.expired())
            return G_SOURCE_REMOVE;
        try {
            auto result = self->take();
            if (!result)
                return G_SOURCE_CONTINUE;
            self->m_watch = 0;
            self->m_pipe.reset();
            auto then = std::move(self->m_then);
            if (!*result && !self->m_then_takes_failures)
                self->settle(std::move(*result));
            else
                then(std::move(*result));
        } catch (...) {
            self->m_watch = 0;
            self->settle(fail("the clipboard could not be read"));
        }
        return G_SOURCE_REMOVE;
    }

    static gboolean expire(gpointer data)
    {
        auto self = *static_cast<std::shared_ptr<Read>*>(data);
        if (!self->m_alive.expired()) {
            self->m_deadline = 0;
            self->settle(fail(ErrorCode::Failed, "the clipboard owner took more than 5 seconds"));
        }
        return G_SOURCE_REMOVE;
    }

    Connection& m_connection;
    AliveToken::Watch m_alive;
    std::shared_ptr<Offer> m_offer;
    std::function<void(Result<std::string>)> m_done;
    FileDescriptor m_pipe;
    guint m_watch = 0;
    guint m_deadline = 0;
    bool m_settled = false;
    std::string m_data;
    std::uint64_t m_cap = 0;
    Error m_too_large;
    std::function<void(Result<std::string>)> m_then;
    bool m_then_takes_failures = false;
};

WaylandPasteboard::Connection::~Connection()
{
    if (watch)
        g_source_remove(watch);
    for (auto const& weak : reads)
        if (auto read = weak.lock())
            read->abandon();
    drop_source();
    announced.clear();
    selection.reset();
    if (device)
        destroy_request(device, EXT_DATA_CONTROL_DEVICE_V1_DESTROY);
    if (manager)
        destroy_request(manager, EXT_DATA_CONTROL_MANAGER_V1_DESTROY);
    if (seat)
        wl_proxy_destroy(seat);
    if (registry)
        wl_registry_destroy(registry);
    if (display)
        wl_display_disconnect(display);
}

void WaylandPasteboard::Connection::owner_changed()
{
    ++change_count;
    // What was being read belongs to the owner before: it would only hold memory.
    auto pending = std::exchange(reads, {});
    for (auto const& weak : pending)
        if (auto read = weak.lock())
            read->owner_gone();
    // Any cancel of our source has come by now, so a source still held is the one just named.
    bool const ours = source != nullptr && selection != nullptr;
    board->notify_owner_change({ change_count, ours });
}

// Serves our selection to one reader, from memory.
void WaylandPasteboard::Connection::serve(wl_proxy* proxy, char const* type, FileDescriptor target)
{
    if (!source || source->proxy != proxy || !type)
        return;
    std::shared_ptr<std::string const> bytes;
    std::string_view const wanted(type);
    if (auto const* text = std::get_if<TextContent>(&source->content)) {
        auto const other = std::find_if(text->representations.begin(), text->representations.end(),
            [&](auto const& representation) { return representation.type == wanted; });
        if (other != text->representations.end())
            bytes = other->bytes;
        else if (wanted == "STRING")
            bytes = std::make_shared<std::string const>(wayland::text_for_type(wanted, *text->text));
        else
            bytes = text->text;
    } else {
        auto& image = std::get<ImageContent>(source->content);
        if (wanted == "image/png") {
            bytes = image.png;
        } else {
            auto writer = std::find_if(image.others.begin(), image.others.end(), [&](auto const& w) { return w.first == wanted; });
            if (writer == image.others.end())
                return;
            gchar* buffer = nullptr;
            gsize size = 0;
            auto* pixbuf = pixbuf_of(image);
            if (!pixbuf || !gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, writer->second.c_str(), nullptr, nullptr))
                return;
            GCharPtr owned(buffer);
            bytes = std::make_shared<std::string const>(buffer, size);
        }
    }
    if (!bytes)
        return;

    // Written a piece at a time as the reader takes it, so a slow reader never holds the loop.
    struct Writer {
        FileDescriptor fd;
        std::shared_ptr<std::string const> bytes;
        std::size_t done = 0;
    };
    int const flags = fcntl(target.get(), F_GETFL);
    fcntl(target.get(), F_SETFL, flags | O_NONBLOCK);
    int const raw = target.get();
    auto* writer = new Writer { std::move(target), std::move(bytes), 0 };
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, raw, GIOCondition(G_IO_OUT | G_IO_ERR | G_IO_HUP),
        [](gint, GIOCondition condition, gpointer held) -> gboolean {
            auto& w = *static_cast<Writer*>(held);
            if (condition & (G_IO_ERR | G_IO_HUP))
                return G_SOURCE_REMOVE;
            std::size_t moved = 0;
            while (w.done < w.bytes->size() && moved < turn_bytes) {
                auto const piece = std::min(chunk_bytes, w.bytes->size() - w.done);
                ssize_t const put = ::write(w.fd.get(), w.bytes->data() + w.done, piece);
                if (put < 0)
                    return errno == EAGAIN || errno == EINTR ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
                w.done += static_cast<std::size_t>(put);
                moved += static_cast<std::size_t>(put);
            }
            return w.done < w.bytes->size() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        writer, delete_holder<Writer>);
}

Result<void> WaylandPasteboard::Connection::own(std::variant<TextContent, ImageContent> content, std::vector<std::string> const& types)
{
    if (lost || !device)
        return fail(ErrorCode::NotSupported, "the compositor no longer lets the clipboard be set");
    auto* proxy = wl_proxy_marshal_flags(manager, EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE, protocol->source,
        wl_proxy_get_version(manager), 0, nullptr);
    if (!proxy)
        return fail("the clipboard could not be taken over");
    static constexpr SourceListener listener { on_send, on_cancelled };
    add_listener(proxy, &listener, this);
    for (auto const& type : types)
        wl_proxy_marshal_flags(proxy, EXT_DATA_CONTROL_SOURCE_V1_OFFER, nullptr, wl_proxy_get_version(proxy), 0, type.c_str());
    wl_proxy_marshal_flags(device, EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr, wl_proxy_get_version(device), 0, proxy);
    // The source before is no longer the selection: it serves nothing more.
    drop_source();
    source = std::make_unique<Source>(Source { proxy, std::move(content) });
    flush();
    return {};
}

WaylandPasteboard::WaylandPasteboard(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection))
{
    m_connection->board = this;
}

WaylandPasteboard::~WaylandPasteboard() = default;

std::unique_ptr<WaylandPasteboard> WaylandPasteboard::connect(clipboard::ReadCaps const& caps)
{
    // Without a named display there is no Wayland session: libwayland would guess one.
    char const* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name)
        return nullptr;
    auto connection = std::make_unique<Connection>();
    connection->caps = caps;
    connection->display = wl_display_connect(nullptr);
    if (!connection->display)
        return nullptr;
    connection->registry = wl_display_get_registry(connection->display);
    static constexpr wl_registry_listener registry_listener { Connection::on_global, Connection::on_global_remove };
    wl_registry_add_listener(connection->registry, &registry_listener, connection.get());
    if (wl_display_roundtrip(connection->display) < 0)
        return nullptr;

    Connection::Global manager;
    if (connection->ext_manager.name) {
        connection->protocol = &ext_protocol;
        manager = connection->ext_manager;
    } else if (connection->wlr_manager.name && connection->wlr_manager.version >= wlr_protocol.version) {
        connection->protocol = &wlr_protocol;
        manager = connection->wlr_manager;
    }
    if (!connection->protocol || !connection->first_seat.name)
        return nullptr;

    auto const* protocol = connection->protocol;
    connection->seat = static_cast<wl_proxy*>(wl_registry_bind(connection->registry, connection->first_seat.name, &wl_seat_interface, 1));
    connection->manager = static_cast<wl_proxy*>(wl_registry_bind(connection->registry, manager.name, protocol->manager, protocol->version));
    connection->device = wl_proxy_marshal_flags(connection->manager, EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE, protocol->device,
        wl_proxy_get_version(connection->manager), 0, nullptr, connection->seat);
    static constexpr DeviceListener device_listener { Connection::on_data_offer, Connection::on_selection, Connection::on_finished,
        Connection::on_primary_selection };
    add_listener(connection->device, &device_listener, connection.get());

    // A reader that goes away mid-write must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<WaylandPasteboard> board(new WaylandPasteboard(std::move(connection)));
    auto& c = *board->m_connection;
    // The clipboard as it is now arrives as the device's first selection.
    if (wl_display_roundtrip(c.display) < 0)
        return nullptr;
    c.watch = g_unix_fd_add(wl_display_get_fd(c.display), GIOCondition(G_IO_IN | G_IO_ERR | G_IO_HUP), Connection::on_display, &c);
    return board;
}

std::uint64_t WaylandPasteboard::change_count() const { return m_connection->change_count; }

namespace {

template <class T>
void answer_later(AliveToken::Watch alive, std::function<void(Result<T>)> done, Error error)
{
    later([alive, done = std::move(done), error = std::move(error)] {
        if (!alive.expired())
            done(tl::unexpected(error));
    });
}

}

// Reads `type` of the current offer, at most `cap` bytes of it, once the offer's secret hint (when
// it carries one) has been read and does not conceal it.
void WaylandPasteboard::Connection::read(std::string type, std::uint64_t cap, Error too_large, std::function<void(Result<std::string>)> done)
{
    auto read = std::make_shared<Read>(*this, std::move(done));
    track(read);
    read->start();
    auto fetch = [read, type = std::move(type), cap, too_large = std::move(too_large)] {
        read->fetch(type, cap, too_large, [read](Result<std::string> bytes) { read->settle(std::move(bytes)); });
    };
    auto const hint = find_secret_hint_target(read->types());
    if (!hint)
        return fetch();
    read->fetch(*hint, caps.other_bytes, Error { "the hint is too long", ErrorCode::Failed }, [read, fetch](Result<std::string> value) {
        if (value && hint_marks_secret(*value))
            return read->settle(fail(ErrorCode::Concealed, "the clipboard's content is marked secret"));
        fetch();
    });
}

// Each of `types` in turn while they fit in `budget` together, once the secret hint, when offered,
// does not conceal the offer. One that does not fit or fails is left out.
void WaylandPasteboard::Connection::read_representations(std::vector<std::string> types, std::uint64_t budget,
    std::function<void(Result<ports::Representations>)> done)
{
    struct State {
        std::vector<std::string> types;
        std::size_t next = 0;
        std::uint64_t left = 0;
        ports::Representations read;
    };
    auto state = std::make_shared<State>(State { std::move(types), 0, budget, {} });
    auto read = std::make_shared<Read>(*this, [state, done = std::move(done)](Result<std::string> finished) {
        if (!finished)
            return done(tl::unexpected(finished.error()));
        done(std::move(state->read));
    });
    track(read);
    read->start();
    // Held by the fetch under way; each step asks for the next.
    auto next = std::make_shared<std::function<void()>>();
    *next = [read, state, weak = std::weak_ptr<std::function<void()>>(next)] {
        if (state->next == state->types.size() || state->left == 0)
            return read->settle(std::string());
        auto type = state->types[state->next++];
        read->fetch(
            type, state->left, Error { "the representation does not fit in what is left of its budget", ErrorCode::TooLarge },
            [state, type, step = weak.lock()](Result<std::string> bytes) {
                if (bytes && bytes->size() <= state->left) {
                    state->left -= bytes->size();
                    state->read.push_back({ type, std::make_shared<std::string const>(std::move(*bytes)) });
                }
                if (step)
                    (*step)();
            },
            true);
    };
    auto const hint = find_secret_hint_target(read->types());
    if (!hint)
        return (*next)();
    read->fetch(*hint, caps.other_bytes, Error { "the hint is too long", ErrorCode::Failed }, [read, next](Result<std::string> value) {
        if (value && hint_marks_secret(*value))
            return read->settle(fail(ErrorCode::Concealed, "the clipboard's content is marked secret"));
        (*next)();
    });
}

std::optional<Error> WaylandPasteboard::Connection::unreadable() const
{
    if (lost || !device)
        return Error { "the compositor no longer shows the clipboard", ErrorCode::NotSupported };
    if (!selection)
        return Error { "the clipboard is empty", ErrorCode::NotAvailable };
    return std::nullopt;
}

void WaylandPasteboard::read_text(std::function<void(Result<std::string>)> done)
{
    auto& c = *m_connection;
    if (auto error = c.unreadable())
        return answer_later(c.alive.watch(), std::move(done), std::move(*error));
    auto target = wayland::choose_text_type(c.selection->types);
    if (!target)
        return answer_later(c.alive.watch(), std::move(done), Error { "the clipboard offers no text", ErrorCode::NotAvailable });
    c.read(target->name, c.caps.text_bytes, Error { "the text is larger than its cap", ErrorCode::TooLarge },
        [done = std::move(done), encoding = target->encoding](Result<std::string> bytes) {
            if (!bytes)
                return done(tl::unexpected(bytes.error()));
            done(text_from_target(std::move(*bytes), encoding));
        });
}

void WaylandPasteboard::read_image(std::function<void(Result<codec::RgbaImage>)> done)
{
    auto& c = *m_connection;
    if (auto error = c.unreadable())
        return answer_later(c.alive.watch(), std::move(done), std::move(*error));
    auto target = choose_image_target(c.selection->types);
    if (!target)
        return answer_later(c.alive.watch(), std::move(done), Error { "the clipboard offers no image", ErrorCode::NotAvailable });
    // Decoded only once the bytes are all in.
    c.read(*target, c.caps.image_bytes, Error { "the image is larger than its cap", ErrorCode::InvalidArgument },
        [done = std::move(done)](Result<std::string> bytes) {
            if (!bytes)
                return done(tl::unexpected(bytes.error()));
            if (bytes->empty())
                return done(fail(ErrorCode::NotAvailable, "the clipboard's image is empty"));
            auto image = decode_image_target(codec::as_bytes(*bytes));
            if (!image)
                return done(fail(ErrorCode::InvalidArgument, image.error().message));
            done(std::move(*image));
        });
}

Result<void> WaylandPasteboard::write_text(SharedText text)
{
    if (!text)
        return fail("no text to write");
    std::vector<std::string> types;
    for (auto type : wayland::text_types())
        types.emplace_back(type);
    return m_connection->own(TextContent { std::move(text) }, types);
}

void WaylandPasteboard::read_representations(ports::RepresentationChooser choose, std::uint64_t budget,
    std::function<void(Result<ports::Representations>)> done)
{
    auto& c = *m_connection;
    if (auto error = c.unreadable())
        return answer_later(c.alive.watch(), std::move(done), std::move(*error));
    auto types = choose ? choose(c.selection->types) : std::vector<std::string>();
    if (types.empty())
        return later([alive = c.alive.watch(), done = std::move(done)] {
            if (!alive.expired())
                done(ports::Representations());
        });
    c.read_representations(std::move(types), budget, std::move(done));
}

Result<void> WaylandPasteboard::write_text_with(SharedText text, ports::Representations const& representations)
{
    if (!text)
        return fail("no text to write");
    std::vector<std::string> types;
    for (auto type : wayland::text_types())
        types.emplace_back(type);
    TextContent content { std::move(text), {} };
    for (auto const& representation : representations) {
        if (!representation.bytes || representation.type.empty() || std::ranges::find(types, representation.type) != types.end())
            continue;
        types.push_back(representation.type);
        content.representations.push_back(representation);
    }
    return m_connection->own(std::move(content), types);
}

Result<void> WaylandPasteboard::write_image(codec::RgbaImage const& image)
{
    auto const width = image.width;
    auto const height = image.height;
    if (width == 0 || height == 0)
        return fail("the image has no pixels");
    if (width > static_cast<std::uint32_t>(G_MAXINT / 4) || height > static_cast<std::uint32_t>(G_MAXINT))
        return fail("the image is too large");
    if (image.pixels.size() != std::uint64_t(width) * height * 4)
        return fail("the pixel data does not match the image size");
    // PNG, what nearly every reader asks for, is encoded once, as a read of it would answer.
    auto png = codec::png::encode(image, codec::png::clipboard_settings);
    if (!png)
        return tl::unexpected(png.error());
    GBytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
        static_cast<int>(height), static_cast<int>(width * 4)));
    if (!pixbuf)
        return fail("the image could not be built");
    ImageContent content { { std::make_shared<std::string const>(png->begin(), png->end()), std::move(pixbuf) }, image_writers() };
    std::vector<std::string> types { "image/png" };
    for (auto const& writer : content.others)
        types.push_back(writer.first);
    return m_connection->own(std::move(content), types);
}

Result<void> WaylandPasteboard::write_png(SharedText png)
{
    if (!png)
        return fail("no image to write");
    if (!codec::png::has_signature(codec::as_bytes(*png)))
        return fail(std::string(codec::unknown_format_text));
    ImageContent content { { std::move(png), {} }, image_writers() };
    std::vector<std::string> types { "image/png" };
    for (auto const& writer : content.others)
        types.push_back(writer.first);
    return m_connection->own(std::move(content), types);
}

}
