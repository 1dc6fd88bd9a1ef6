/* Holds a key combination on the root window, as another program's global shortcut would:
 * x11_grab_key KEYSYM [control] [alt] [shift]; or, with x11_grab_key keyboard, the whole
 * keyboard, as a password prompt does, printing "key KEYSYM" for each key pressed. Prints
 * "grabbed" once the server accepted the grab, then waits until it is killed. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <string.h>

static int failed;
static int on_error(Display* dpy, XErrorEvent* e)
{
    (void)dpy;
    (void)e;
    failed = 1;
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: x11_grab_key KEYSYM [control] [alt] [shift] | keyboard\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy)
        return 1;
    if (!strcmp(argv[1], "keyboard")) {
        if (XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime) != GrabSuccess) {
            fprintf(stderr, "x11_grab_key: the keyboard grab was refused\n");
            return 1;
        }
        XSync(dpy, False);
        printf("grabbed\n");
        fflush(stdout);
        for (;;) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == KeyPress) {
                char const* name = XKeysymToString(XLookupKeysym(&event.xkey, 0));
                printf("key %s\n", name ? name : "?");
                fflush(stdout);
            }
        }
    }
    unsigned modifiers = 0;
    for (int i = 2; i < argc; i++) {
        if (!strcmp(argv[i], "control"))
            modifiers |= ControlMask;
        else if (!strcmp(argv[i], "alt"))
            modifiers |= Mod1Mask;
        else if (!strcmp(argv[i], "shift"))
            modifiers |= ShiftMask;
    }
    KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(argv[1]));
    if (!code)
        return 1;
    XSetErrorHandler(on_error);
    XGrabKey(dpy, code, modifiers, DefaultRootWindow(dpy), True, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    if (failed) {
        fprintf(stderr, "x11_grab_key: the grab was refused\n");
        return 1;
    }
    printf("grabbed\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(dpy, &event);
    }
}
