#pragma once
// Which route group served the latest logged request of a client's device key in the group
// "Codex Auto", when, and at what multiplier; null when the client has no device key, its key
// is in another group, or the first log page shows nothing usable. Reads only.

#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::services::quvix_groups {

std::optional<Json> read_quvix_route_from_logs(const Json& reply, std::string_view key_id);
// application/x-www-form-urlencoded, a space as "+".
std::string form_encode_component(std::string_view text);
// get_quvix_recent_device_route: the route object or null.
Result<Json> get_quvix_recent_device_route(std::string_view app_id);

} // namespace quvix::services::quvix_groups
