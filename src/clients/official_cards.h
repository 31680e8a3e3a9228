#pragma once
// How a client tells its official cards and the cards the tray must not switch to: one record a
// module states in its rows (`rows.official_cards`), read by the provider facets. A function
// left empty takes the common answer.

#include <string_view>

#include "records/provider.h"

namespace quvix::clients {

struct OfficialCards {
    // Whether the tray must not switch the client to a provider that needs a protocol or a
    // sign-in the client cannot use directly; none: it refuses none.
    bool (*tray_refuses)(const Provider&) = nullptr;
    // Names and classifies the card imported from the client's configuration; none: "custom".
    void (*describe_imported_default)(Provider&) = nullptr;
    // The official card the page may seed on its own (`ensure_<client>_official_provider`);
    // empty: the client has no such command.
    std::string_view card_on_request = {};
    // A stored card the editor shows as the official one whatever its category says.
    bool (*counts_as_official_in_editor)(const Provider&) = nullptr;
};

} // namespace quvix::clients
