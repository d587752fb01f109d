/*
 * Delivers one hand-built client message over a display connection opened and closed within the
 * call.
 */
#include "close_request.h"

#include <X11/Xlib.h>

namespace quen::player::test {

bool send_close_request(const std::string& display_name, const std::string& window_id) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(std::stoul(window_id));
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask, the server sends the event to the client that created the window.
    const int sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XCloseDisplay(display);  // flushes the request
    // Nonzero means only that Xlib could encode the event, not that the window exists.
    return sent != 0;
}

}  // namespace quen::player::test
