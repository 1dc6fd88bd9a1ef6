/* A CLIPBOARD owner that misbehaves on purpose, for end-to-end tests.
 *   x11_owner silent                  owns the selection and never answers a request
 *   x11_owner secret TEXT             offers TEXT as UTF8_STRING, marked x-kde-passwordManagerHint = secret
 *   x11_owner file TARGET PATH        offers the bytes of PATH as TARGET
 * Prints "owned" once it owns the selection and "request NAME" for every request it sees; exits
 * when another program takes the selection. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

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

int main(int argc, char** argv)
{
    if (argc < 2 || (strcmp(argv[1], "silent") && strcmp(argv[1], "secret") && strcmp(argv[1], "file"))
        || (!strcmp(argv[1], "secret") && argc != 3) || (!strcmp(argv[1], "file") && argc != 4)) {
        fprintf(stderr, "usage: x11_owner silent | secret TEXT | file TARGET PATH\n");
        return 2;
    }
    display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "x11_owner: cannot open display\n");
        return 1;
    }
    char const* mode = argv[1];
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Atom targets = XInternAtom(display, "TARGETS", False);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom hint = XInternAtom(display, "x-kde-passwordManagerHint", False);
    Atom file_target = !strcmp(mode, "file") ? XInternAtom(display, argv[2], False) : None;
    char const* text = !strcmp(mode, "secret") ? argv[2] : NULL;
    long file_size = 0;
    char* file_data = NULL;
    if (file_target != None && !(file_data = read_all(argv[3], &file_size))) {
        fprintf(stderr, "x11_owner: cannot read %s\n", argv[3]);
        return 1;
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
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionClear)
            break;
        if (event.type != SelectionRequest)
            continue;
        XSelectionRequestEvent const* request = &event.xselectionrequest;
        char* name = XGetAtomName(display, request->target);
        printf("request %s\n", name ? name : "?");
        fflush(stdout);
        XFree(name);
        if (!strcmp(mode, "silent"))
            continue;
        if (request->target == targets) {
            Atom offered[3] = { targets, text ? utf8 : file_target, hint };
            answer(request, XA_ATOM, 32, offered, text ? 3 : 2);
        } else if (text && request->target == utf8) {
            answer(request, utf8, 8, text, (int)strlen(text));
        } else if (text && request->target == hint) {
            answer(request, utf8, 8, "secret", 6);
        } else if (file_target != None && request->target == file_target) {
            answer(request, file_target, 8, file_data, (int)file_size);
        } else {
            refuse(request);
        }
        XFlush(display);
    }
    free(file_data);
    XCloseDisplay(display);
    return 0;
}
