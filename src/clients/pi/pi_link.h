#pragma once
// A provider link for Pi: one entry of its models file, and which of the link's values Pi
// would expand rather than read as written.

#include <string_view>

#include "clients/shared/entry_link_settings.h"

namespace quvix::clients::pi {

// The entry: its name, address and key as the link gave them, one model required.
inline constexpr shared::EntryLinkForm kPiLinkForm{
    .requires_model_of = "pi", .name_at = "name", .base_url_at = "baseUrl", .api_key_at = "apiKey", .wire_at = "api"};

// Pi runs an `apiKey` that begins with "!" as a command, and expands "$NAME" as a shell does.
bool pi_expands_link_value(std::string_view field, std::string_view value);

} // namespace quvix::clients::pi
