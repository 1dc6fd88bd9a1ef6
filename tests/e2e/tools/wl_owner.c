// A Wayland clipboard owner for the tests, set through data-control so that it needs no focus:
//   wl_owner [--junk N] TYPE=FILE [TYPE=FILE ...]   (split at the last "=")
// offers N made-up types first, then each TYPE with the bytes of its FILE (FILE "-" : never
// answer, holding the pipe open), prints "owned" once the selection is its own and
// "request TYPE" for each type asked for and "sent TYPE" once it has written all of it, and ends when another owner takes over.
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#define MAX_TYPES 16

static int junk;

static struct {
    const char *type;
    const char *file;
} offered[MAX_TYPES];
static int offered_count;
static struct wl_seat *seat;
static struct zwlr_data_control_manager_v1 *manager;
static int done;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    (void)data;
    if (!strcmp(interface, wl_seat_interface.name) && !seat)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (!strcmp(interface, zwlr_data_control_manager_v1_interface.name) && version >= 2)
        manager = wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 2);
}
static void global_remove(void *data, struct wl_registry *registry, uint32_t name) { (void)data, (void)registry, (void)name; }
static const struct wl_registry_listener registry_listener = { global, global_remove };

static void send(void *data, struct zwlr_data_control_source_v1 *source, const char *type, int32_t fd)
{
    (void)data, (void)source;
    printf("request %s\n", type);
    fflush(stdout);
    for (int i = 0; i < offered_count; i++) {
        if (strcmp(offered[i].type, type))
            continue;
        if (!strcmp(offered[i].file, "-"))
            return;
        FILE *in = fopen(offered[i].file, "rb");
        char buffer[65536];
        size_t got;
        while (in && (got = fread(buffer, 1, sizeof buffer, in)) > 0) {
            for (size_t at = 0; at < got;) {
                ssize_t put = write(fd, buffer + at, got - at);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put <= 0)
                    goto end;
                at += (size_t)put;
            }
        }
    end:
        if (in)
            fclose(in);
        break;
    }
    close(fd);
    printf("sent %s\n", type);
    fflush(stdout);
}
static void cancelled(void *data, struct zwlr_data_control_source_v1 *source)
{
    (void)data, (void)source;
    done = 1;
}
static const struct zwlr_data_control_source_v1_listener source_listener = { send, cancelled };

static void data_offer(void *data, struct zwlr_data_control_device_v1 *device, struct zwlr_data_control_offer_v1 *offer)
{
    (void)data, (void)device, (void)offer;
}
// Offers are named before they are given a role; they are let go once they have one.
static void selection(void *data, struct zwlr_data_control_device_v1 *device, struct zwlr_data_control_offer_v1 *offer)
{
    (void)data, (void)device;
    if (offer)
        zwlr_data_control_offer_v1_destroy(offer);
}
static void finished(void *data, struct zwlr_data_control_device_v1 *device)
{
    (void)data, (void)device;
    done = 1;
}
static const struct zwlr_data_control_device_v1_listener device_listener = { data_offer, selection, finished, selection };

int main(int argc, char **argv)
{
    for (int i = 1; i < argc && offered_count < MAX_TYPES; i++) {
        if (!strcmp(argv[i], "--junk") && i + 1 < argc) {
            junk = atoi(argv[++i]);
            continue;
        }
        char *equals = strrchr(argv[i], '=');
        if (!equals) {
            fprintf(stderr, "usage: wl_owner TYPE=FILE ...\n");
            return 2;
        }
        *equals = '\0';
        offered[offered_count].type = argv[i];
        offered[offered_count].file = equals + 1;
        offered_count++;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "wl_owner: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!seat || !manager) {
        fprintf(stderr, "wl_owner: the compositor offers no data-control\n");
        return 1;
    }
    struct zwlr_data_control_device_v1 *device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    zwlr_data_control_device_v1_add_listener(device, &device_listener, NULL);
    struct zwlr_data_control_source_v1 *source = zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_source_v1_add_listener(source, &source_listener, NULL);
    for (int i = 0; i < junk; i++) {
        char name[32];
        snprintf(name, sizeof name, "application/x-junk-%d", i);
        zwlr_data_control_source_v1_offer(source, name);
    }
    for (int i = 0; i < offered_count; i++)
        zwlr_data_control_source_v1_offer(source, offered[i].type);
    zwlr_data_control_device_v1_set_selection(device, source);
    // Once the compositor has answered, the selection is ours.
    wl_display_roundtrip(display);
    printf("owned\n");
    fflush(stdout);
    while (!done && wl_display_dispatch(display) >= 0)
        ;
    return 0;
}
