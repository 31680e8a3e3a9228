#pragma once
// Creating and changing console keys. Writes are sent once (console_client.h), so every
// command reads the key back and answers what the console now holds. A created key is
// identified from the reply, else as the one key that is new against a listing taken before
// the write; without such a listing a same-name key cannot be told apart from an older one,
// and the creation is reported unconfirmed instead of guessed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "services/quvix_console/groups.h"
#include "services/quvix_console/session_store.h"

namespace quvix::services::quvix_console {

inline constexpr const char* kCreationUnconfirmedText = "访问凭证已提交创建，但暂未出现在账号中，请刷新后确认";

Result<std::string> validate_console_key_name(std::string_view text);
Result<void> ensure_quvix_group_available(const std::vector<QuvixGroup>& groups, std::int64_t group_id);
Result<std::vector<std::string>> validate_console_ip_list(const std::vector<std::string>& list);
std::int64_t convert_console_quota(double value);

// The write body of a new key of `group`.
Json build_quvix_key_create_body(const std::string& name, const QuvixGroup& group);
// The write body of an existing key, moved to `group_name`.
Result<Json> build_console_key_update_body(const Json& record, std::string_view id, const std::string& group_name,
                                           const std::optional<std::string>& name);
// Whether the key record read back carries what the write body set: its group and, for the
// "Codex Auto" group, its preference and cross-group retry.
bool quvix_key_matches_group_settings(const Json& current, const Json& body);
// Writes the body and confirms the group by reading the key back.
Result<void> switch_console_key_group(const StoredQuvixSession& session, std::string_view id, const Json& body);
// The key of this id as the console holds it, with its group completed from `groups`.
Result<Json> fetch_quvix_console_key(const StoredQuvixSession& session, std::string_view id,
                                     const std::vector<QuvixGroup>& groups);

// The `request` of `create_quvix_console_key`. The blacklist and the three rate limits are
// read for their types only: the console's key record has no place for them.
struct QuvixAccountKeyCreateRequest {
    std::string name;
    std::int64_t group_id = 0;
    std::optional<std::string> custom_key;
    std::vector<std::string> ip_whitelist;
    std::vector<std::string> ip_blacklist;
    std::optional<double> quota;
    std::optional<std::int64_t> expires_in_days;
    std::optional<double> rate_limit_5h;
    std::optional<double> rate_limit_1d;
    std::optional<double> rate_limit_7d;
};

// The `request` of `update_quvix_console_key`: every field optional; a list absent or null
// is left as it is, an empty one clears it.
struct QuvixAccountKeyUpdateRequest {
    std::optional<std::string> name;
    std::optional<std::int64_t> group_id;
    std::optional<std::string> status;
    std::optional<std::vector<std::string>> ip_whitelist;
    std::optional<std::vector<std::string>> ip_blacklist;
    std::optional<double> quota;
    std::optional<std::string> expires_at;
    std::optional<double> rate_limit_5h;
    std::optional<double> rate_limit_1d;
    std::optional<double> rate_limit_7d;
    bool reset_quota = false;
    bool reset_rate_limit_usage = false;
};

const core::codec::RecordCodec<QuvixAccountKeyCreateRequest>& quvix_account_key_create_request_codec();
const core::codec::RecordCodec<QuvixAccountKeyUpdateRequest>& quvix_account_key_update_request_codec();

// The commands' bodies, on the request records read before them.
Result<Json> create_quvix_console_key(const QuvixAccountKeyCreateRequest& request);
Result<Json> update_quvix_console_key(std::string_view key_id, const QuvixAccountKeyUpdateRequest& request);

} // namespace quvix::services::quvix_console
