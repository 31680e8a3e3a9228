#pragma once
// The page's guarded way to the console: one call at a time, with the stored session, only for
// the fixed allow-list of method and path pairs, the path checked before it is matched; and the
// address lookup the page shows beside a login record.

#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::services::quvix_console {

// True when the allow-list admits the (upper-case) method and the checked path (below /api).
bool is_quvix_console_path_allowed(std::string_view method, std::string_view path);

// `request`: {method, path, query?, body?}. The console's JSON reply as it came.
Result<Json> quvix_console_request(const Json& request);

// The geolocation service's reply for one public address.
Result<Json> lookup_quvix_ip_location(std::string_view ip);

} // namespace quvix::services::quvix_console
