/*
 * Maps the panel's layout and its card rectangles to and from JSON through one field table per
 * record. Each table is built on the first call, inside a function-local static, and shared by the
 * read and write functions at the end.
 */
#include "records/tray_panel_layout.h"

namespace quvix::core::codec {
namespace {

const RecordCodec<CardRect>& card_rect_codec() {
    static const RecordCodec<CardRect> codec = [] {
        RecordCodec<CardRect> c("CardRect");
        c.required("x", &CardRect::x)
            .required("y", &CardRect::y)
            .required("width", &CardRect::width)
            .required("height", &CardRect::height);
        return c;
    }();
    return codec;
}

const RecordCodec<PanelLayout>& panel_layout_codec() {
    static const RecordCodec<PanelLayout> codec = [] {
        RecordCodec<PanelLayout> c("PanelLayout");
        // `dark` is the one key not marked required: an unset theme stays distinct from false, and
        // on writing the key is left out. `cards` has its elements handled through
        // `Codec<CardRect>`.
        c.required("seq", &PanelLayout::seq)
            .required("width", &PanelLayout::width)
            .required("height", &PanelLayout::height)
            .required("offsetX", &PanelLayout::offsetX)
            .required("offsetY", &PanelLayout::offsetY)
            .required("cards", &PanelLayout::cards)
            .optional("dark", &PanelLayout::dark, Omit::IfNone);
        return c;
    }();
    return codec;
}

} // namespace

ReadResult<CardRect> read_card_rect(const Json& v) { return card_rect_codec().read(v); }
ReadResult<PanelLayout> read_panel_layout(const Json& v) { return panel_layout_codec().read(v); }
Json Codec<CardRect>::write(const CardRect& r) { return card_rect_codec().write(r); }
Json Codec<PanelLayout>::write(const PanelLayout& l) { return panel_layout_codec().write(l); }

} // namespace quvix::core::codec
