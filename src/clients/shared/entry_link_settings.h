#pragma once
// The provider link of the clients that keep each provider as one entry of a map (Pi, Oh My Pi,
// OpenClaw, Hermes): the entry's name, address, key and wire, then one model listed by id and
// name. Only the member names and whether blank values are written differ between them.

#include "clients/link_import.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::shared {

struct EntryLinkForm {
    // The client's key in "{key} providers need a model"; none: the model may be left out.
    const char* requires_model_of = nullptr;
    // The member of the entry's name; none: the entry holds no name.
    const char* name_at = nullptr;
    const char* base_url_at = nullptr;
    const char* api_key_at = nullptr;
    const char* wire_at = nullptr;
    // The address and the key are written even when the link gave none ("" then).
    bool writes_blank_address = false;
};

Result<Json> entry_link_settings(const EntryLinkForm& form, const LinkSettingsInput& input);

// The row form: `.settings = shared::entry_link_settings_of<kForm>`.
template <const EntryLinkForm& Form> Result<Json> entry_link_settings_of(const LinkSettingsInput& input) {
    return entry_link_settings(Form, input);
}

} // namespace quvix::clients::shared
