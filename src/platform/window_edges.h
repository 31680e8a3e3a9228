#pragma once
// Where a window drawn without the system's frame can be resized by its edges: the band along
// each side of its content that acts as the missing frame would.

#include <optional>

namespace quvix::platform {

enum class WindowEdge { NorthWest, North, NorthEast, West, East, SouthWest, South, SouthEast };

// The edge or corner at (x, y) in a content area of `width` x `height` logical pixels, or none
// in the middle. The band is 5 device pixels per unit of the screen's scale, which is
// 5 x scale logical pixels: as wide under a high-density screen as a frame would feel there.
inline std::optional<WindowEdge> window_edge_at(double x, double y, int width, int height, int scale) {
    const double band = 5.0 * (scale < 1 ? 1 : scale);
    if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
    const bool left = x < band, right = x >= width - band, top = y < band, bottom = y >= height - band;
    if (top && left) return WindowEdge::NorthWest;
    if (top && right) return WindowEdge::NorthEast;
    if (bottom && left) return WindowEdge::SouthWest;
    if (bottom && right) return WindowEdge::SouthEast;
    if (top) return WindowEdge::North;
    if (bottom) return WindowEdge::South;
    if (left) return WindowEdge::West;
    if (right) return WindowEdge::East;
    return std::nullopt;
}

} // namespace quvix::platform
