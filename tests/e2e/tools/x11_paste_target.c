/* A small text-entry window standing for the window a user pastes into:
 * x11_paste_target INSTANCE CLASS [unfocused] sets WM_CLASS to those two strings (a terminal's
 * class makes it one for the paster); with "unfocused" it asks the window manager not to give it
 * the focus when it appears. Prints "ready XID" once mapped; on Ctrl+V or Ctrl+Shift+V it reads
 * the CLIPBOARD, on Shift+Insert the PRIMARY selection, as UTF-8, and prints the keys, a tab and
 * the text on one line. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: x11_paste_target INSTANCE CLASS [unfocused]\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy)
        return 1;
    Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 20, 20, 300, 120, 0, 0, 0xffffff);
    XClassHint hint = { argv[1], argv[2] };
    XSetClassHint(dpy, window, &hint);
    XWMHints wm_hints = { .flags = InputHint, .input = True };
    XSetWMHints(dpy, window, &wm_hints);
    XStoreName(dpy, window, "paste target");
    XSelectInput(dpy, window, KeyPressMask | StructureNotifyMask);
    if (argc > 3 && !strcmp(argv[3], "unfocused")) {
        long never = 0;
        XChangeProperty(dpy, window, XInternAtom(dpy, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
            (unsigned char*)&never, 1);
    }
    XMapWindow(dpy, window);
    Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    Atom primary = XA_PRIMARY;
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom into = XInternAtom(dpy, "PASTE_TARGET", False);
    char const* keys = "";
    for (;;) {
        XEvent event;
        XNextEvent(dpy, &event);
        if (event.type == MapNotify) {
            printf("ready %lu\n", window);
            fflush(stdout);
        } else if (event.type == KeyPress) {
            KeySym sym = XLookupKeysym(&event.xkey, 0);
            unsigned state = event.xkey.state & (ControlMask | ShiftMask | Mod1Mask);
            if (sym == XK_Insert && state == ShiftMask) {
                keys = "shift+insert";
                XConvertSelection(dpy, primary, utf8, into, window, event.xkey.time);
                continue;
            }
            if (sym != XK_v || !(state & ControlMask) || (state & Mod1Mask))
                continue;
            keys = (state & ShiftMask) ? "ctrl+shift+v" : "ctrl+v";
            XConvertSelection(dpy, clipboard, utf8, into, window, event.xkey.time);
        } else if (event.type == SelectionNotify) {
            if (event.xselection.property == None) {
                printf("%s\t(nothing)\n", keys);
                fflush(stdout);
                continue;
            }
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = NULL;
            XGetWindowProperty(dpy, window, into, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after, &data);
            printf("%s\t%.*s\n", keys, (int)count, data ? (char const*)data : "");
            fflush(stdout);
            if (data)
                XFree(data);
        }
    }
}
