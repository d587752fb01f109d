// Asks a window to close as a window manager's close button does. Apart from
// the tests so that Xlib's macros (None, Bool, Status) stay out of them.
#pragma once

#include <string>

namespace quen::player::test {

// Sends a WM_DELETE_WINDOW client message to the window with the given
// decimal id on the given display; false when the display cannot be opened.
bool send_close_request(const std::string& display_name, const std::string& window_id);

}  // namespace quen::player::test
