/* Exits 0 when the named X selection has an owner (for example _NET_WM_CM_S0, taken by a
 * compositing manager), 1 otherwise. */
#include <X11/Xlib.h>
#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: x11_selection_owner SELECTION\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x11_selection_owner: cannot open display\n");
        return 2;
    }
    Window owner = XGetSelectionOwner(display, XInternAtom(display, argv[1], False));
    XCloseDisplay(display);
    return owner != None ? 0 : 1;
}
