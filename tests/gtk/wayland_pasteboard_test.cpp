// The Wayland pasteboard against a fake compositor in the same process: a seat and the
// data-control manager, whose selection the test sets and whose pipes the test answers, so that
// the order of what the pasteboard asks is seen exactly.
#include "gtk/wayland_pasteboard.hpp"

#include "wlr-data-control-unstable-v1-server-protocol.h"

#include <glib-unix.h>
#include <gtest/gtest.h>
#include <wayland-server.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <optional>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace gleam;

namespace {

// Turns the main loop until `done` holds, or fails after a generous deadline.
bool spin_until(std::function<bool()> const& done)
{
    // The monotonic clock counts microseconds, so this is 20 seconds from now and does not move
    // with the wall clock.
    auto const deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!done()) {
        if (g_get_monotonic_time() > deadline)
            return false;
        // This may block, but the compositor's idle source is ready on every turn, so the deadline
        // is still checked when no event arrives.
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

// Outside serve_during, the compositor and the pasteboard share the main thread, so the fields
// need no lock. Client requests come in through the static handlers, which find the fake through
// each resource's user data; tests push events out with set_selection and answer.
class FakeCompositor {
public:
    // One request for the selection's data. The fd is the end to write to; the fake owns it until
    // answer closes it and puts -1 in its place.
    struct Receive {
        std::string type;
        int fd;
    };
    std::vector<Receive> receives;
    std::vector<std::string> set_types; // what the client's last source offered
    // The source that holds the clipboard for the client, or null while the client owns nothing.
    wl_resource* client_source = nullptr;
    int selections_set = 0;

    FakeCompositor()
    {
        // libwayland creates its socket in this directory, so a machine without a session needs a
        // temporary one.
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            gchar* dir = g_dir_make_tmp("gleam-wayland-XXXXXX", nullptr);
            setenv("XDG_RUNTIME_DIR", dir, 1);
            g_free(dir);
        }
        m_display = wl_display_create();
        auto const* name = wl_display_add_socket_auto(m_display);
        // The client finds the socket through this variable, so the fake must be constructed
        // before the pasteboard connects.
        setenv("WAYLAND_DISPLAY", name, 1);
        wl_global_create(m_display, &wl_seat_interface, 1, this, bind_seat);
        // Version 2 of the manager is the one that brings the primary selection, which the tests
        // send.
        wl_global_create(m_display, &zwlr_data_control_manager_v1_interface, 2, this, bind_manager);
        auto* loop = wl_display_get_event_loop(m_display);
        // The event loop's descriptor turns readable when any client has something to say, which
        // lets GLib drive the whole compositor from one watch.
        m_watch = g_unix_fd_add(wl_event_loop_get_fd(loop), G_IO_IN, dispatch, this);
        m_flush = g_idle_add(flush, this);
    }
    ~FakeCompositor()
    {
        // Both sources use the display, so they go before it does.
        g_source_remove(m_watch);
        g_source_remove(m_flush);
        for (auto const& r : receives)
            close(r.fd);
        // Destroying the clients runs the resource destructors below, which still touch m_devices
        // and client_source; both members are alive until this body ends.
        wl_display_destroy_clients(m_display);
        wl_display_destroy(m_display);
    }

    // Runs `client` while a thread of its own serves the compositor: a client that connects waits
    // for the compositor's answers. Everything else runs on the main loop.
    void serve_during(std::function<void()> const& client)
    {
        std::atomic<bool> stop = false;
        std::thread server([&] {
            auto* loop = wl_display_get_event_loop(m_display);
            while (!stop) {
                // The 10 ms timeout bounds how long the thread takes to notice the stop flag when
                // no traffic wakes it.
                wl_event_loop_dispatch(loop, 10);
                wl_display_flush_clients(m_display);
            }
        });
        client();
        stop = true;
        // Once joined, the display is back in the hands of one thread.
        server.join();
    }

    // A new clipboard (or primary) owner offering `types`; an empty list clears it.
    void set_selection(std::vector<std::string> const& types, bool primary = false)
    {
        for (auto* device : m_devices) {
            // A null offer is how the protocol says that the selection is empty.
            wl_resource* offer = nullptr;
            if (!types.empty()) {
                // An offer belongs to one client, so each device gets its own. Id 0 lets the
                // server allocate the id.
                offer = wl_resource_create(wl_resource_get_client(device), &zwlr_data_control_offer_v1_interface, 1, 0);
                static constexpr struct zwlr_data_control_offer_v1_interface offer_impl { receive, destroy };
                wl_resource_set_implementation(offer, &offer_impl, this, nullptr);
                // The order is the protocol's: the offer is introduced, then its types are listed,
                // and only then does a selection event refer to it.
                zwlr_data_control_device_v1_send_data_offer(device, offer);
                for (auto const& type : types)
                    zwlr_data_control_offer_v1_send_offer(offer, type.c_str());
            }
            if (primary)
                zwlr_data_control_device_v1_send_primary_selection(device, offer);
            else
                zwlr_data_control_device_v1_send_selection(device, offer);
        }
        // A new clipboard owner displaces the client's source, which is told so. A change of the
        // primary selection leaves it in place.
        if (client_source && !primary) {
            zwlr_data_control_source_v1_send_cancelled(client_source);
            client_source = nullptr;
        }
        wl_display_flush_clients(m_display);
    }

    void flush_now() { wl_display_flush_clients(m_display); }

    // Answers the `index`th receive with `bytes`.
    void answer(std::size_t index, std::string const& bytes)
    {
        auto& r = receives.at(index);
        EXPECT_EQ(write(r.fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Closing the pipe is what tells the reader that the data is complete. The -1 keeps the
        // destructor from closing a descriptor number that may since have been reused.
        close(r.fd);
        r.fd = -1;
    }

private:
    static FakeCompositor* self(wl_resource* resource) { return static_cast<FakeCompositor*>(wl_resource_get_user_data(resource)); }
    static void destroy(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

    static void bind_seat(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        auto* seat = wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
        // The nulls stand for the pointer, keyboard and touch requests; the seat is here just to
        // be named in get_device.
        static constexpr struct wl_seat_interface seat_impl { nullptr, nullptr, nullptr, destroy };
        wl_resource_set_implementation(seat, &seat_impl, data, nullptr);
    }

    static void bind_manager(wl_client* client, void* data, uint32_t version, uint32_t id)
    {
        auto* manager = wl_resource_create(client, &zwlr_data_control_manager_v1_interface, static_cast<int>(version), id);
        static constexpr struct zwlr_data_control_manager_v1_interface manager_impl { create_source, get_device, destroy };
        wl_resource_set_implementation(manager, &manager_impl, data, nullptr);
    }

    static void create_source(wl_client* client, wl_resource* manager, uint32_t id)
    {
        auto* source = wl_resource_create(client, &zwlr_data_control_source_v1_interface, 1, id);
        static constexpr struct zwlr_data_control_source_v1_interface source_impl { offer_type, destroy };
        // Types are gathered in the fake, not per source, so a new source starts the list afresh
        // and its offers must arrive before another source is created.
        self(manager)->m_pending_types.clear();
        wl_resource_set_implementation(source, &source_impl, self(manager), [](wl_resource* r) {
            // This runs on a destroy request and on disconnect alike. The comparison matters
            // because an old source may be destroyed after a newer one has taken the clipboard.
            if (self(r)->client_source == r)
                self(r)->client_source = nullptr;
        });
    }

    static void offer_type(wl_client*, wl_resource* source, char const* type) { self(source)->m_pending_types.push_back(type); }

    static void get_device(wl_client* client, wl_resource* manager, uint32_t id, wl_resource*)
    {
        // The device takes the manager's version, since primary selection events need version 2.
        auto* device = wl_resource_create(client, &zwlr_data_control_device_v1_interface, wl_resource_get_version(manager), id);
        static constexpr struct zwlr_data_control_device_v1_interface device_impl { set_device_selection, destroy, set_device_primary };
        // Without the erase, set_selection would send events to a device that is gone.
        wl_resource_set_implementation(device, &device_impl, self(manager), [](wl_resource* r) { std::erase(self(r)->m_devices, r); });
        self(manager)->m_devices.push_back(device);
        // A new device is told the current selection at once, and here that is an empty one.
        zwlr_data_control_device_v1_send_selection(device, nullptr);
    }

    static void set_device_selection(wl_client*, wl_resource* device, wl_resource* source)
    {
        auto* fake = self(device);
        ++fake->selections_set;
        fake->set_types = fake->m_pending_types;
        auto types = fake->m_pending_types;
        // The client's own selection is announced back to it as an offer, so the pasteboard has to
        // recognise it as its own. The previous source is cancelled in this call, which is why
        // client_source takes the new one only afterwards.
        fake->set_selection(types);
        fake->client_source = source;
    }
    static void set_device_primary(wl_client*, wl_resource*, wl_resource*) { }

    // The type is copied because the pointer belongs to the message; the descriptor is now the
    // fake's to close.
    static void receive(wl_client*, wl_resource* offer, char const* type, int32_t fd) { self(offer)->receives.push_back({ type, fd }); }

    static gboolean dispatch(gint, GIOCondition, gpointer data)
    {
        auto* fake = static_cast<FakeCompositor*>(data);
        // A zero timeout handles what is ready and never holds up the main loop.
        wl_event_loop_dispatch(wl_display_get_event_loop(fake->m_display), 0);
        wl_display_flush_clients(fake->m_display);
        return G_SOURCE_CONTINUE;
    }
    static gboolean flush(gpointer data)
    {
        // Events that a test queues are sent on the next turn of the loop without an explicit
        // flush.
        wl_display_flush_clients(static_cast<FakeCompositor*>(data)->m_display);
        return G_SOURCE_CONTINUE;
    }

    wl_display* m_display = nullptr;
    std::vector<wl_resource*> m_devices;
    std::vector<std::string> m_pending_types;
    guint m_watch = 0;
    guint m_flush = 0;
};

class WaylandPasteboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Connecting waits for replies, and the main loop cannot give them while this thread
        // waits, so a second thread serves the compositor.
        compositor.serve_during([&] { board = gtk::WaylandPasteboard::connect(clipboard::read_caps); });
        ASSERT_TRUE(board);
        board->add_owner_change_handler([this](ports::OwnerChange const& change) { changes.push_back(change); });
    }

    // Declared before the board, so it is destroyed after it and the client leaves while the
    // display still exists.
    FakeCompositor compositor;
    std::unique_ptr<gtk::WaylandPasteboard> board;
    std::vector<ports::OwnerChange> changes;
};

}

TEST_F(WaylandPasteboard, TheHintIsReadFirstAndAConcealedOfferIsNeverRead)
{
    // The hint is listed after the text, so reading it first cannot come from following the order
    // of the offer.
    compositor.set_selection({ "text/plain;charset=utf-8", "x-kde-passwordManagerHint" });
    ASSERT_TRUE(spin_until([&] { return changes.size() == 1; }));
    EXPECT_FALSE(changes[0].own);

    std::optional<Result<std::string>> text;
    board->read_text([&](Result<std::string> t) { text = std::move(t); });
    ASSERT_TRUE(spin_until([&] { return compositor.receives.size() == 1; }));
    EXPECT_EQ(compositor.receives[0].type, "x-kde-passwordManagerHint");
    compositor.answer(0, "secret");
    ASSERT_TRUE(spin_until([&] { return text.has_value(); }));
    ASSERT_FALSE(*text);
    EXPECT_EQ(text->error().code, ErrorCode::Concealed);
    // The one pipe was the hint's: the text was never asked for, not merely withheld from the
    // caller.
    EXPECT_EQ(compositor.receives.size(), 1u);

    // Another hint value conceals nothing.
    compositor.set_selection({ "x-kde-passwordManagerHint", "UTF8_STRING", "text/plain;charset=utf-8" });
    ASSERT_TRUE(spin_until([&] { return changes.size() == 2; }));
    // Emptied so that the wait below cannot be satisfied by the earlier result.
    text.reset();
    board->read_text([&](Result<std::string> t) { text = std::move(t); });
    ASSERT_TRUE(spin_until([&] { return compositor.receives.size() == 2; }));
    compositor.answer(1, "other");
    ASSERT_TRUE(spin_until([&] { return compositor.receives.size() == 3; }));
    // UTF8_STRING came earlier in the offer, so the type is chosen by preference and not by
    // position.
    EXPECT_EQ(compositor.receives[2].type, "text/plain;charset=utf-8");
    compositor.answer(2, "plain");
    ASSERT_TRUE(spin_until([&] { return text.has_value(); }));
    ASSERT_TRUE(*text);
    EXPECT_EQ(**text, "plain");
}

TEST_F(WaylandPasteboard, ANewOwnerEndsTheReadOfTheOneBefore)
{
    compositor.set_selection({ "text/plain" });
    std::optional<Result<std::string>> text;
    ASSERT_TRUE(spin_until([&] { return changes.size() == 1; }));
    board->read_text([&](Result<std::string> t) { text = std::move(t); });
    // Once the request has arrived the read is under way, so the next owner interrupts it instead
    // of preceding it.
    ASSERT_TRUE(spin_until([&] { return compositor.receives.size() == 1; }));
    // The owner never answers; a new one arrives meanwhile.
    compositor.set_selection({ "text/plain" });
    ASSERT_TRUE(spin_until([&] { return text.has_value(); }));
    ASSERT_FALSE(*text);
    // The fake still holds the first pipe open, so the failure comes from the change of owner and
    // not from an end of data.
    EXPECT_EQ(text->error().code, ErrorCode::Failed);
    EXPECT_EQ(board->change_count(), changes.back().change_count);
}

TEST_F(WaylandPasteboard, OurOwnWriteIsReportedAsOursAndServedFromMemory)
{
    ASSERT_TRUE(board->write_text(std::make_shared<std::string const>("caf\xC3\xA9")));
    ASSERT_TRUE(spin_until([&] { return !changes.empty(); }));
    EXPECT_TRUE(changes.back().own);
    EXPECT_EQ(compositor.set_types.front(), "text/plain;charset=utf-8");
    // The announcement of our own text must not make the pasteboard ask for it back through a
    // pipe.
    EXPECT_TRUE(compositor.receives.empty());

    // A reader asking for STRING gets the text in ISO 8859-1.
    int fds[2];
    // The pasteboard writes from this same thread, so a blocking read would stop the loop that has
    // to produce the data.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_TRUE(compositor.client_source);
    zwlr_data_control_source_v1_send_send(compositor.client_source, "STRING", fds[1]);
    // The event carries a duplicate of the descriptor. This copy has to be closed, or the read
    // below would never reach the end of the data.
    close(fds[1]);
    compositor.flush_now();
    std::string served;
    ASSERT_TRUE(spin_until([&] {
        char buffer[64];
        auto const got = read(fds[0], buffer, sizeof buffer);
        if (got > 0)
            served.append(buffer, static_cast<std::size_t>(got));
        // Nothing to read yet gives -1 and the wait goes on; 0 comes only when every writing end
        // is closed.
        return got == 0;
    }));
    close(fds[0]);
    // The é shrinks from the two bytes C3 A9 to the single byte E9, so five bytes were written and
    // four are served.
    EXPECT_EQ(served, "caf\xE9");

    // Another owner takes over: ours is let go, and the change is not ours.
    compositor.set_selection({ "text/plain" });
    ASSERT_TRUE(spin_until([&] { return changes.size() == 2; }));
    EXPECT_FALSE(changes.back().own);
}

TEST_F(WaylandPasteboard, ThePrimarySelectionAndAClearedClipboardAreNoText)
{
    ASSERT_TRUE(spin_until([&] { return board->change_count() >= 1; }));
    // Taken as a baseline, because the empty selection sent when the device was created may or may
    // not have reached the handler.
    auto const before = changes.size();
    compositor.set_selection({ "text/plain" }, true);
    compositor.set_selection({});
    ASSERT_TRUE(spin_until([&] { return changes.size() == before + 1; }));
    std::optional<Result<std::string>> text;
    board->read_text([&](Result<std::string> t) { text = std::move(t); });
    ASSERT_TRUE(spin_until([&] { return text.has_value(); }));
    ASSERT_FALSE(*text);
    EXPECT_EQ(text->error().code, ErrorCode::NotAvailable);
    // No pipe was requested, so the text offered as the primary selection was not used in place of
    // the empty clipboard.
    EXPECT_TRUE(compositor.receives.empty());
}
