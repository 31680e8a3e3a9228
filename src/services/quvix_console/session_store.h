#pragma once
// The signed-in Quvix account: its session, kept only in the system credential store (one
// entry, account "console-session"), never in a file or the database.
//
// Invariants:
//  1. Every read, save and delete of the entry holds quvix_credential_lock, so they never
//     overlap within the process; the last save wins.
//  2. A secret that does not parse is reported, never replaced or removed by a read: the user
//     signs in again and the save overwrites it.
//  3. No session field reaches a log line.

#include <cstdint>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"
#include "network/http_client.h"

namespace quvix::services::quvix_console {

inline constexpr const char* kQuvixCredentialService = "com.quvixhub.desktop";
inline constexpr const char* kQuvixCredentialAccount = "console-session";

struct StoredQuvixSession {
    std::string email;
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::int64_t> access_expires_at;
    std::optional<std::string> session_id;
    std::optional<std::string> refresh_cookie;
    bool personal_access_token = false;

    bool operator==(const StoredQuvixSession&) const = default;
};

// The compact JSON of the secret: every key, in the specified order, absent values as null.
std::string serialize_stored_quvix_session(const StoredQuvixSession& session);
// The reading error (with its line and column) when the text is not such a record.
std::expected<StoredQuvixSession, std::string> parse_stored_quvix_session(std::string_view text);

// {"connected": .., "email": ..}
Json serialize_quvix_account_status(const std::optional<std::string>& email);

// Blocking; failures are message errors with the specified texts.
Result<std::optional<StoredQuvixSession>> read_stored_quvix_session();
Result<void> save_stored_quvix_session(const StoredQuvixSession& session);
Result<void> delete_stored_quvix_session();
// The same three as the blocking task a command runs them on: credential-store work that
// ends by throwing is answered with the task's own text ("读取 / 保存 / 清除 Quvix 会话任务失败:
// {cause}") instead of reaching the page as a bare exception text.
Result<std::optional<StoredQuvixSession>> read_stored_quvix_session_task();
Result<void> save_stored_quvix_session_task(const StoredQuvixSession& session);
Result<void> delete_stored_quvix_session_task();
// A renewal's session, stored only over the session it renewed (the one whose access token
// was `renewed_token`): false, with nothing written, when that one is gone (signed out while
// the renewal waited for the console) or replaced.
Result<bool> save_renewed_quvix_session(const StoredQuvixSession& fresh, std::string_view renewed_token);
Result<bool> save_renewed_quvix_session_task(const StoredQuvixSession& fresh, std::string_view renewed_token);
// "请先登录 Quvix 账号" when none is stored.
Result<StoredQuvixSession> load_required_quvix_session();

// A session from a login or renewal reply; `previous` supplies what the reply leaves out.
Result<StoredQuvixSession> build_quvix_session_from_reply(std::string_view email, const Json& reply,
                                                          const network::HeaderList& headers,
                                                          const std::optional<StoredQuvixSession>& previous);

} // namespace quvix::services::quvix_console
