#pragma once
// Batch image jobs: the page's one guarded way to the service's batch API under
// /v1/images/batches, with a console key of the account that the user picked (enabled, of a
// group that allows batch images) as the credential instead of the console session.
//
// Invariants:
//  1. Only the allow-list's method and path pairs are sent, and a new job only after its body
//     passed every limit of the service; nothing is sent before these checks pass.
//  2. Every request is sent once, on a connection of its own, with no retry: a job created
//     twice would be paid twice. A lost reply says the result is unconfirmed.
//  3. A reply is read up to kMaxBatchImageReplyBytes; the key travels only to the console base.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"
#include "network/http_client.h"
#include "services/quvix_console/session_store.h"

namespace quvix::services::quvix_console {

inline constexpr std::uint64_t kMaxBatchImageReplyBytes = 64ull << 20;

struct QuvixBatchImageRequest {
    std::string key_id;
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;
    std::optional<Json> body;
};

const core::codec::RecordCodec<QuvixBatchImageRequest>& quvix_batch_image_request_codec();

// 1 to 128 ASCII letters, digits, '_' or '-'.
bool is_safe_batch_id(std::string_view text);
// `method` upper-case, `path` trimmed.
bool is_allowed_batch_image_path(std::string_view method, std::string_view path);
// A new job's body against the service's limits; the message of the first failure.
std::optional<std::string> validate_batch_image_task(const Json& body);
// The full text of the chosen key, looked up with the session.
Result<std::string> resolve_batch_image_key(const StoredQuvixSession& session, std::string_view key_id);

// A request to the batch service as the HTTP layer takes it: the key as bearer token, sent
// once on a fresh connection, never redirected.
network::HttpRequest batch_service_request(std::string method, std::string url, const std::string& key);
// The transport's text, with the note that the result is unconfirmed when the request may
// have arrived.
std::string batch_transport_text(const network::TransportError& error);

// quvix_batch_image_request: the service's JSON reply ({} for an empty body).
Result<Json> quvix_batch_image_request(const QuvixBatchImageRequest& request);

} // namespace quvix::services::quvix_console
