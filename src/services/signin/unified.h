#pragma once
// The unified sign-in commands' bodies: the provider id check, the records the page receives
// (`ManagedAuthStatus`, `ManagedAuthAccount`, `ManagedAuthDeviceCode`, snake_case keys) and
// the dispatch to each vendor's arm. The Codex arms are here; the other vendors' are the call
// points of unified_arms.h.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "services/signin/codex/codex_oauth_store.h"
#include "services/signin/unified_arms.h"

namespace quvix::services::signin {

// The canonical provider id, or "Unsupported auth provider: " and the text as received.
std::expected<std::string, std::string> parse_managed_auth_provider(std::string_view text);

Json managed_account_from_summary(std::string_view provider, const codex::CodexAccountSummary& summary,
                                  const std::optional<std::string>& default_account_id);

struct ManagedAuthDeviceCode {
    std::string provider;
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
    bool browser_opened = false;
};
Json managed_device_code_json(const ManagedAuthDeviceCode& code);

SignInReply auth_get_status(app::Application& app, const UnifiedSignInArgs& args);
SignInReply auth_list_accounts(app::Application& app, const UnifiedSignInArgs& args);
SignInReply auth_start_login(app::Application& app, const UnifiedSignInArgs& args, bool target_given);
SignInReply auth_poll_for_account(app::Application& app, const UnifiedSignInArgs& args);
SignInReply auth_cancel_login(app::Application& app, const UnifiedSignInArgs& args);
SignInReply auth_set_default_account(app::Application& app, const UnifiedSignInArgs& args);
SignInReply auth_logout(app::Application& app, const UnifiedSignInArgs& args);
SignInReply auth_remove_account(app::Application& app, const UnifiedSignInArgs& args);

} // namespace quvix::services::signin
