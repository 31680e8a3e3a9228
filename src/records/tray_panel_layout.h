#pragma once
// The layout the tray panel's page reports after it has drawn itself: the window size it
// wants around the placement's anchor, the rectangles of its visible cards, and its theme.
// Only read (the argument `layout` of `tray_panel_layout`).

#include <cstdint>
#include <optional>
#include <vector>

#include "core/codec/json.h"

namespace quvix {

// Logical pixels, relative to the window's client area.
struct CardRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const CardRect&) const = default;
};

struct PanelLayout {
    std::uint64_t seq = 0;
    double width = 0;
    double height = 0;
    double offsetX = 0;
    double offsetY = 0;
    std::vector<CardRect> cards;
    std::optional<bool> dark;
    bool operator==(const PanelLayout&) const = default;
};

} // namespace quvix

namespace quvix::core::codec {

ReadResult<CardRect> read_card_rect(const Json& v);
ReadResult<PanelLayout> read_panel_layout(const Json& v);

template <> struct Codec<CardRect> {
    static ReadResult<CardRect> read(const Json& v) { return read_card_rect(v); }
    static Json write(const CardRect& r);
};
template <> struct Codec<PanelLayout> {
    static ReadResult<PanelLayout> read(const Json& v) { return read_panel_layout(v); }
    static Json write(const PanelLayout& l);
};

} // namespace quvix::core::codec
