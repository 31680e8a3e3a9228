#pragma once
// A pop-up window (the tray panel) placed and clipped through its native handle, Windows'
// window handle. The page asks for a client area; Windows moves the whole window, frame
// included, and the frame's thickness changes with the monitor's DPI: the frame is measured
// on the window itself, and once more when the move carried it to a monitor of another scale.
// Linux windows have no such handle (the GTK host places and shapes its own windows), so
// there each call answers false.

namespace quvix::platform {

// Moves and sizes `window` so that its client area covers x, y, width, height (physical
// screen pixels), without activating it or changing its z-order. False, with a warning in
// the log, when the window's rectangles cannot be read; it then stays where it was.
bool place_window_client_area(void* window, int x, int y, int width, int height);

// Clips `window` to a rounded rectangle of its client area (physical pixels relative to the
// client origin, right and bottom one past the last pixel, `corner` the corner ellipse's
// width and height) and redraws it. False when the window's rectangles cannot be read (no
// message: a window being destroyed) or the region cannot be made or set (a warning).
bool clip_window_client_area(void* window, int left, int top, int right, int bottom, int corner);

} // namespace quvix::platform
