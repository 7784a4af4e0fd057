/* xwin: the two window operations of the end-to-end tests that xdotool does not
 * do race-free.
 *
 *   xwin await NAME SECONDS [READY]
 *                             waits until a top-level window titled NAME is
 *                             mapped, prints its id and exits 0; exits 1 when
 *                             none is mapped in time. It creates the file READY
 *                             once it watches: start the program after that,
 *                             and a window that closes again at once is seen.
 *   xwin close WINDOW         asks WINDOW to close the way a window manager
 *                             does for its close box: a WM_PROTOCOLS client
 *                             message carrying WM_DELETE_WINDOW. Exits 1 when
 *                             the window does not take part in that protocol.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

/* Windows may go away while they are looked at; such errors are expected. */
static int ignoreErrors(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

/* 1 when the window's title (EWMH UTF-8 name or WM_NAME) is name. */
static int titled(Display* display, Window window, const char* name)
{
    int match = 0;
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* value = NULL;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count,
                           &after, &value) == Success && value) {
        match = strcmp((const char*)value, name) == 0;
        XFree(value);
    }
    if (!match) {
        char* old = NULL;
        if (XFetchName(display, window, &old) && old) {
            match = strcmp(old, name) == 0;
            XFree(old);
        }
    }
    return match;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

enum { kMaxWindows = 4096 };

static int await(Display* display, const char* name, double seconds, const char* ready)
{
    Window root = DefaultRootWindow(display);
    Window titledWindows[kMaxWindows];
    int titledCount = 0;
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    if (ready) {
        FILE* file = fopen(ready, "w");
        if (file)
            fclose(file);
    }

    /* A window that is already there. */
    Window rootReturn, parent, *children = NULL;
    unsigned int childCount = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &childCount)) {
        for (unsigned int i = 0; i < childCount; ++i) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[i], &attributes) &&
                attributes.map_state == IsViewable && titled(display, children[i], name)) {
                printf("%lu\n", (unsigned long)children[i]);
                XFree(children);
                return 0;
            }
        }
        if (children)
            XFree(children);
    }

    const double deadline = now() + seconds;
    const int fd = ConnectionNumber(display);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            Window window = 0;
            if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
                /* Follow its title from now on; it may be set before the map. */
                window = event.xcreatewindow.window;
                XSelectInput(display, window, PropertyChangeMask);
            } else if (event.type == PropertyNotify) {
                window = event.xproperty.window;
            } else if (event.type == MapNotify && event.xmap.event == root) {
                window = event.xmap.window;
                int seen = titled(display, window, name);
                for (int i = 0; i < titledCount && !seen; ++i)
                    seen = titledWindows[i] == window;
                if (seen) {
                    printf("%lu\n", (unsigned long)window);
                    return 0;
                }
                continue;
            }
            if (window && titledCount < kMaxWindows && titled(display, window, name))
                titledWindows[titledCount++] = window;
        }
        double left = deadline - now();
        if (left <= 0)
            return 1;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        struct timeval wait = {(time_t)left, (suseconds_t)((left - (time_t)left) * 1e6)};
        select(fd + 1, &readable, NULL, NULL, &wait);
    }
}

static int requestClose(Display* display, Window window)
{
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom* supported = NULL;
    int count = 0, takesPart = 0;
    if (XGetWMProtocols(display, window, &supported, &count)) {
        for (int i = 0; i < count; ++i)
            takesPart |= supported[i] == deleteWindow;
        XFree(supported);
    }
    if (!takesPart) {
        fprintf(stderr, "xwin: window %lu does not accept WM_DELETE_WINDOW\n", (unsigned long)window);
        return 1;
    }
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)deleteWindow;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
    return 0;
}

int main(int argc, char** argv)
{
    const int awaiting = (argc == 4 || argc == 5) && strcmp(argv[1], "await") == 0;
    if (!awaiting && !(argc == 3 && strcmp(argv[1], "close") == 0)) {
        fprintf(stderr, "usage: xwin await NAME SECONDS [READY] | xwin close WINDOW\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "xwin: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    int status = awaiting ? await(display, argv[2], atof(argv[3]), argc == 5 ? argv[4] : NULL)
                          : requestClose(display, (Window)strtoul(argv[2], NULL, 0));
    fflush(stdout);
    XCloseDisplay(display);
    return status;
}
