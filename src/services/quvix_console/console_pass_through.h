#pragma once
// The page's guarded way to the console: one call at a time, with the stored session, only for
// the fixed allow-list of method and path pairs, the path checked before it is matched; and the
// address lookup the page shows beside a login record.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::services::quvix_console {

// True when the allow-list admits the (upper-case) method and the checked path (below /api).
bool is_quvix_console_path_allowed(std::string_view method, std::string_view path);

// The `request` of `quvix_console_request`, read for shapes and types only: the method and
// the path are judged by the call itself.
struct QuvixConsoleRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::optional<Json> body;
};

const core::codec::RecordCodec<QuvixConsoleRequest>& quvix_console_request_codec();

// The console's JSON reply as it came.
Result<Json> quvix_console_request(const QuvixConsoleRequest& request);

// The geolocation service's reply for one public address.
Result<Json> lookup_quvix_ip_location(std::string_view ip);

} // namespace quvix::services::quvix_console
