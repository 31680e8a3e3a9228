#pragma once
// The pieces the clients' reachability rules share: reading the address the check requests
// from the places a provider's settings may hold it.

#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::shared {

// "Missing base_url": the settings name no address.
AppError reachability_missing_base_url();
// An official provider talks to its vendor's own service, which the check does not probe.
AppError reachability_official_provider();
// The value at a JSON pointer, or null where there is none (or the pointer is malformed).
const Json* reachability_at(const Json& root, const char* pointer);
// The first listed place holding a string decides, trimmed; blank or none is "Missing base_url".
Result<std::string> reachability_first_string(const Json& root, std::initializer_list<const char*> pointers);
// As above, over the places a client's record names (a null place ends the list).
Result<std::string> reachability_first_string(const Json& root, std::span<const char* const> pointers);
// The trimmed string at `pointer`; none where it is absent, not a string or blank.
std::optional<std::string> reachability_non_blank(const Json& root, const char* pointer);

} // namespace quvix::clients::shared
