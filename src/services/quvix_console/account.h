#pragma once
// Signing the Quvix account in and out: e-mail and password, or a pasted personal access
// token; the password-reset mail; the account status. The session lands only in the
// credential store (session_store.h).

#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::services::quvix_console {

// Each answers QuvixAccountStatus ({"connected", "email"}) or the message to show.
Result<Json> login_quvix_account(std::string_view email, std::string_view password,
                                 std::optional<std::string_view> turnstile_token);
Result<Json> connect_quvix_access_token(std::string_view access_token);
Result<Json> get_quvix_account_status();
// Invalidates a password session at the console (best effort), then forgets it.
Result<void> logout_quvix_account();
Result<void> request_quvix_password_reset(std::string_view email);

} // namespace quvix::services::quvix_console
