/* Watches a top-level window's pixels for the webview benchmark and prints when something
 * happened, as CLOCK_MONOTONIC nanoseconds (the clock node's process.hrtime uses).
 *
 *   xprobe painted TITLE X Y RRGGBB TOLERANCE TIMEOUT_MS
 *       waits for a window named TITLE whose pixel (X, Y) has the colour, prints "<ns> <xid>"
 *   xprobe shown TITLE X Y RRGGBB TOLERANCE TIMEOUT_MS
 *       the same, once the window also holds the keyboard focus
 *   xprobe change TITLE X Y W H TIMEOUT_MS
 *       keeps the rectangle's pixels, prints "ready", prints "<ns>" once they differ
 *
 * Pixels are read from the screen (the root window) where the window is: WebKit draws into a
 * child window of its own, whose pixels the top-level window's image does not always hold.
 * Exits 1 on timeout. Polls every 4 ms: cheap next to what is measured. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void nap(void)
{
    struct timespec t = { 0, 4 * 1000000L };
    nanosleep(&t, NULL);
}

/* Windows come and go while we look; their errors mean "not yet". */
static int ignore_errors(Display* d, XErrorEvent* e)
{
    (void)d;
    (void)e;
    return 0;
}

static Window find_named(Display* d, Window w, char const* title, int depth)
{
    char* name = NULL;
    if (XFetchName(d, w, &name) && name) {
        int same = strcmp(name, title) == 0;
        XFree(name);
        if (same) {
            XWindowAttributes a;
            if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
                return w;
        }
    }
    if (depth > 2)
        return 0;
    Window root, parent, *children = NULL;
    unsigned n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && !found; ++i)
            found = find_named(d, children[i], title, depth + 1);
        if (children)
            XFree(children);
    }
    return found;
}

/* The rectangle's pixels as shown on screen. */
static XImage* grab(Display* d, Window w, int x, int y, unsigned width, unsigned height)
{
    int rx = 0, ry = 0;
    Window child;
    Window root = DefaultRootWindow(d);
    if (!XTranslateCoordinates(d, w, root, x, y, &rx, &ry, &child))
        return NULL;
    return XGetImage(d, root, rx, ry, width, height, AllPlanes, ZPixmap);
}

static Window wait_window(Display* d, char const* title, long long deadline)
{
    for (;;) {
        Window w = find_named(d, DefaultRootWindow(d), title, 0);
        if (w)
            return w;
        if (now_ns() > deadline)
            return 0;
        nap();
    }
}

/* Whether the input focus is on the window or inside it. */
static int has_focus(Display* d, Window w)
{
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    while (focus && focus != PointerRoot && focus != DefaultRootWindow(d)) {
        if (focus == w)
            return 1;
        Window root, parent = 0, *children = NULL;
        unsigned n = 0;
        if (!XQueryTree(d, focus, &root, &parent, &children, &n))
            return 0;
        if (children)
            XFree(children);
        focus = parent;
    }
    return 0;
}

int main(int argc, char** argv)
{
    Display* d = XOpenDisplay(NULL);
    if (!d || argc < 3) {
        fprintf(stderr, "usage: see the comment at the top of xprobe.c\n");
        return 2;
    }
    XSetErrorHandler(ignore_errors);
    int const shown = strcmp(argv[1], "shown") == 0;
    if ((shown || strcmp(argv[1], "painted") == 0) && argc == 8) {
        int x = atoi(argv[3]), y = atoi(argv[4]);
        unsigned long want = strtoul(argv[5], NULL, 16);
        int tolerance = atoi(argv[6]);
        long long deadline = now_ns() + atoll(argv[7]) * 1000000LL;
        Window w = wait_window(d, argv[2], deadline);
        while (w && now_ns() < deadline) {
            if (shown && !has_focus(d, w)) {
                nap();
                continue;
            }
            XImage* img = grab(d, w, x, y, 1, 1);
            if (img) {
                unsigned long p = XGetPixel(img, 0, 0);
                XDestroyImage(img);
                int dr = (int)((p >> 16) & 255) - (int)((want >> 16) & 255);
                int dg = (int)((p >> 8) & 255) - (int)((want >> 8) & 255);
                int db = (int)(p & 255) - (int)(want & 255);
                if (abs(dr) <= tolerance && abs(dg) <= tolerance && abs(db) <= tolerance) {
                    printf("%lld %lu\n", now_ns(), (unsigned long)w);
                    return 0;
                }
            }
            nap();
        }
        return 1;
    }
    if (strcmp(argv[1], "change") == 0 && argc == 8) {
        int x = atoi(argv[3]), y = atoi(argv[4]);
        unsigned width = (unsigned)atoi(argv[5]), height = (unsigned)atoi(argv[6]);
        long long deadline = now_ns() + atoll(argv[7]) * 1000000LL;
        Window w = wait_window(d, argv[2], deadline);
        XImage* base = w ? grab(d, w, x, y, width, height) : NULL;
        if (!base)
            return 1;
        size_t size = (size_t)base->bytes_per_line * height;
        printf("ready\n");
        fflush(stdout);
        while (now_ns() < deadline) {
            XImage* img = grab(d, w, x, y, width, height);
            if (img) {
                int differs = memcmp(img->data, base->data, size) != 0;
                XDestroyImage(img);
                if (differs) {
                    printf("%lld\n", now_ns());
                    return 0;
                }
            }
            nap();
        }
        return 1;
    }
    fprintf(stderr, "usage: see the comment at the top of xprobe.c\n");
    return 2;
}
