/* A CLIPBOARD owner that misbehaves on purpose, for end-to-end tests.
 *   x11_owner silent                  owns the selection and never answers a request
 *   x11_owner secret TEXT             offers TEXT as UTF8_STRING, marked x-kde-passwordManagerHint = secret
 *   x11_owner retake TEXT             offers TEXT as UTF8_STRING and takes the selection back at once
 *                                     whenever another program takes it, printing "retaken"
 *   x11_owner file TARGET PATH        offers the bytes of PATH as TARGET
 *   x11_owner offer TARGET PATH [TARGET PATH]...
 *                                     offers the bytes of each PATH as its TARGET, all at once, and
 *                                     prints "taken NAME" once a requestor has deleted an answer
 *   x11_owner incr TARGET ANNOUNCED PART TOTAL INTERVAL_MS
 *                                     offers TARGET through an incremental (INCR) transfer that
 *                                     announces ANNOUNCED bytes, then sends TOTAL bytes (0: without
 *                                     end) in parts of PART bytes, each INTERVAL_MS after the
 *                                     requestor took the one before; nothing is held but one part
 *   x11_owner typed TYPE FORMAT TEXT  answers UTF8_STRING with TEXT as type TYPE in FORMAT-bit items
 *   x11_owner targets COUNT           answers TARGETS with COUNT atoms that name nothing, then
 *                                     UTF8_STRING
 * Prints "owned" once it owns the selection, "request NAME" for every request it sees and "part"
 * for every INCR part it sends; exits when another program takes the selection (but retake). */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Display* display;

static void answer(XSelectionRequestEvent const* request, Atom type, int format, void const* data, int count)
{
    Atom property = request->property == None ? request->target : request->property;
    XChangeProperty(display, request->requestor, property, type, format, PropModeReplace, (unsigned char const*)data, count);
    XEvent reply = { 0 };
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    reply.xselection.property = property;
    reply.xselection.time = request->time;
    XSendEvent(display, request->requestor, False, NoEventMask, &reply);
}

static void refuse(XSelectionRequestEvent const* request)
{
    XEvent reply = { 0 };
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request->requestor;
    reply.xselection.selection = request->selection;
    reply.xselection.target = request->target;
    reply.xselection.property = None;
    reply.xselection.time = request->time;
    XSendEvent(display, request->requestor, False, NoEventMask, &reply);
}

static char* read_all(char const* path, long* size)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    char* data = malloc(*size ? *size : 1);
    if (data && fread(data, 1, *size, f) != (size_t)*size) {
        free(data);
        data = NULL;
    }
    fclose(f);
    return data;
}

/* An INCR transfer in progress: one requestor at a time, the newest request replacing any other. */
static struct {
    int active;
    Window requestor;
    Atom property;
    Atom type;
    unsigned long long sent;
    int waiting;     /* for the requestor to delete the part before */
    long long due_ms; /* when the next part goes, once the part before was taken */
} incr;

/* offer: answers waiting for their requestor to take them. */
static struct {
    Window requestor;
    Atom property;
    Atom target;
} handed[64];

static long long now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* A requestor that abandons a transfer may destroy its window: that is no reason to end. */
static int ignore_errors(Display* d, XErrorEvent* e)
{
    (void)d;
    (void)e;
    return 0;
}

static int usage(void)
{
    fprintf(stderr, "usage: x11_owner silent | secret TEXT | retake TEXT | file TARGET PATH | incr TARGET ANNOUNCED PART TOTAL INTERVAL_MS\n"
                    "       | typed TYPE FORMAT TEXT | targets COUNT | offer TARGET PATH [TARGET PATH]...\n");
    return 2;
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    char const* mode = argv[1];
    int const arity = !strcmp(mode, "silent") ? 2 : !strcmp(mode, "secret") || !strcmp(mode, "retake") ? 3 : !strcmp(mode, "file") ? 4
        : !strcmp(mode, "incr") ? 7 : !strcmp(mode, "typed") ? 5 : !strcmp(mode, "targets") ? 3
        : !strcmp(mode, "offer") && argc >= 4 && argc % 2 == 0 ? argc : 0;
    if (!arity || argc != arity)
        return usage();
    display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x11_owner: cannot open display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom targets = XInternAtom(display, "TARGETS", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom hint = XInternAtom(display, "x-kde-passwordManagerHint", False);
    Atom incr_atom = XInternAtom(display, "INCR", False);
    Atom file_target = !strcmp(mode, "file") || !strcmp(mode, "incr") ? XInternAtom(display, argv[2], False) : None;
    char const* text = !strcmp(mode, "secret") || !strcmp(mode, "retake") ? argv[2] : NULL;
    int const secret = !strcmp(mode, "secret");
    long file_size = 0;
    char* file_data = NULL;
    if (!strcmp(mode, "file") && !(file_data = read_all(argv[3], &file_size))) {
        fprintf(stderr, "x11_owner: cannot read %s\n", argv[3]);
        return 1;
    }

    unsigned long long announced = 0, part = 0, total = 0;
    long long interval = 0;
    char* part_data = NULL;
    if (!strcmp(mode, "incr")) {
        announced = strtoull(argv[3], NULL, 10);
        part = strtoull(argv[4], NULL, 10);
        total = strtoull(argv[5], NULL, 10);
        interval = strtoll(argv[6], NULL, 10);
        if (!part || part > (1u << 24) || !(part_data = malloc(part)))
            return usage();
        for (unsigned long long i = 0; i < part; ++i)
            part_data[i] = i % 64 == 63 ? '\n' : (char)('a' + i % 26);
    }

    Atom typed_type = None;
    int typed_format = 8;
    char const* typed_text = NULL;
    if (!strcmp(mode, "typed")) {
        typed_type = XInternAtom(display, argv[2], False);
        typed_format = atoi(argv[3]);
        typed_text = argv[4];
        if (typed_format != 8 && typed_format != 16 && typed_format != 32)
            return usage();
    }

    long garbage_count = !strcmp(mode, "targets") ? atol(argv[2]) : 0;
    Atom* garbage = NULL;
    if (garbage_count > 0) {
        garbage = malloc(sizeof(Atom) * (garbage_count + 1));
        /* High atom numbers that no server hands out this early. */
        for (long i = 0; i < garbage_count; ++i)
            garbage[i] = 0x1FFF0000 - i;
        garbage[garbage_count] = utf8;
    }

    /* offer: the targets and their bytes, TARGETS first. */
    int offer_count = !strcmp(mode, "offer") ? (argc - 2) / 2 : 0;
    Atom* offer_atoms = offer_count ? malloc(sizeof(Atom) * (offer_count + 1)) : NULL;
    char** offer_data = offer_count ? calloc(offer_count, sizeof(char*)) : NULL;
    long* offer_sizes = offer_count ? calloc(offer_count, sizeof(long)) : NULL;
    if (offer_count) {
        offer_atoms[0] = targets;
        for (int i = 0; i < offer_count; ++i) {
            offer_atoms[i + 1] = XInternAtom(display, argv[2 + 2 * i], False);
            if (!(offer_data[i] = read_all(argv[3 + 2 * i], &offer_sizes[i]))) {
                fprintf(stderr, "x11_owner: cannot read %s\n", argv[3 + 2 * i]);
                return 1;
            }
        }
    }

    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    if (XGetSelectionOwner(display, clipboard) != window) {
        fprintf(stderr, "x11_owner: could not own the clipboard\n");
        return 1;
    }
    printf("owned\n");
    fflush(stdout);

    for (;;) {
        /* The next INCR part goes when its time has come; meanwhile wait for events. */
        if (incr.active && !incr.waiting && incr.due_ms >= 0 && !XPending(display)) {
            long long const wait = incr.due_ms - now_ms();
            if (wait > 0) {
                struct pollfd fd = { ConnectionNumber(display), POLLIN, 0 };
                poll(&fd, 1, (int)wait);
                if (!XPending(display))
                    continue;
            } else {
                unsigned long long left = total ? total - incr.sent : part;
                unsigned long long size = left < part ? left : part;
                XChangeProperty(display, incr.requestor, incr.property, incr.type, 8, PropModeReplace,
                    (unsigned char const*)part_data, (int)size);
                incr.sent += size;
                incr.waiting = 1;
                if (size == 0)
                    incr.active = 0;
                else {
                    printf("part\n");
                    fflush(stdout);
                }
                XFlush(display);
                continue;
            }
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionClear && !strcmp(mode, "retake")) {
            XSetSelectionOwner(display, clipboard, window, CurrentTime);
            XFlush(display);
            printf("retaken\n");
            fflush(stdout);
            continue;
        }
        if (event.type == SelectionClear)
            break;
        /* A requestor's window that goes away takes its property with it: that deletion asks for nothing. */
        if (event.type == DestroyNotify) {
            if (incr.active && event.xdestroywindow.window == incr.requestor)
                incr.active = 0;
            continue;
        }
        if (event.type == PropertyNotify && offer_count && event.xproperty.state == PropertyDelete) {
            for (int i = 0; i < 64; ++i)
                if (handed[i].requestor == event.xproperty.window && handed[i].property == event.xproperty.atom) {
                    char* taken = XGetAtomName(display, handed[i].target);
                    printf("taken %s\n", taken ? taken : "?");
                    fflush(stdout);
                    XFree(taken);
                    handed[i].requestor = None;
                }
            continue;
        }
        if (event.type == PropertyNotify) {
            if (incr.active && event.xproperty.window == incr.requestor && event.xproperty.atom == incr.property
                && event.xproperty.state == PropertyDelete && incr.waiting) {
                incr.waiting = 0;
                incr.due_ms = now_ms() + interval;
            }
            continue;
        }
        if (event.type != SelectionRequest)
            continue;
        XSelectionRequestEvent const* request = &event.xselectionrequest;
        char* name = XGetAtomName(display, request->target);
        printf("request %s\n", name ? name : "?");
        fflush(stdout);
        XFree(name);
        if (!strcmp(mode, "silent"))
            continue;
        int offered_index = -1;
        for (int i = 0; i < offer_count; ++i)
            if (request->target == offer_atoms[i + 1])
                offered_index = i;
        if (offer_count && request->target == targets) {
            answer(request, XA_ATOM, 32, offer_atoms, offer_count + 1);
        } else if (offered_index >= 0) {
            XSelectInput(display, request->requestor, PropertyChangeMask);
            for (int i = 0; i < 64; ++i)
                if (handed[i].requestor == None) {
                    handed[i].requestor = request->requestor;
                    handed[i].property = request->property == None ? request->target : request->property;
                    handed[i].target = request->target;
                    break;
                }
            answer(request, request->target, 8, offer_data[offered_index], (int)offer_sizes[offered_index]);
        } else if (request->target == targets && garbage) {
            answer(request, XA_ATOM, 32, garbage, (int)garbage_count + 1);
        } else if (request->target == targets) {
            Atom offered[3] = { targets, text ? utf8 : typed_text ? utf8 : file_target, hint };
            answer(request, XA_ATOM, 32, offered, secret ? 3 : 2);
        } else if (text && request->target == utf8) {
            answer(request, utf8, 8, text, (int)strlen(text));
        } else if (secret && request->target == hint) {
            answer(request, utf8, 8, "secret", 6);
        } else if (typed_text && request->target == utf8) {
            int const bytes = (int)strlen(typed_text);
            if (typed_format == 32) {
                long items[64] = { 0 };
                int const count = bytes / 4 < 64 ? bytes / 4 : 64;
                memcpy(items, typed_text, (size_t)count * 4);
                answer(request, typed_type, 32, items, count);
            } else {
                answer(request, typed_type, typed_format, typed_text, bytes / (typed_format / 8));
            }
        } else if (garbage && request->target == utf8) {
            answer(request, utf8, 8, "beyond the first targets", 24);
        } else if (file_data && request->target == file_target) {
            answer(request, file_target, 8, file_data, (int)file_size);
        } else if (part_data && request->target == file_target) {
            Atom property = request->property == None ? request->target : request->property;
            XSelectInput(display, request->requestor, PropertyChangeMask | StructureNotifyMask);
            long size = (long)announced;
            incr.active = 1;
            incr.requestor = request->requestor;
            incr.property = property;
            incr.type = file_target;
            incr.sent = 0;
            incr.waiting = 1;
            incr.due_ms = -1;
            answer(request, incr_atom, 32, &size, 1);
        } else {
            refuse(request);
        }
        XFlush(display);
    }
    free(file_data);
    free(part_data);
    free(garbage);
    XCloseDisplay(display);
    return 0;
}
