// The GTK window host places and shapes its windows itself: no native handle reaches here.

#include "platform/panel_window.h"

namespace quvix::platform {

bool place_window_client_area(void*, int, int, int, int) { return false; }

bool clip_window_client_area(void*, int, int, int, int, int) { return false; }

} // namespace quvix::platform
