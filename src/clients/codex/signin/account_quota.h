#pragma once
// The quota of the account a Codex provider is bound to, which the tray asks through the
// module: read with the sign-in's tokens once start-up has pointed the sources at its manager.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "clients/codex/signin/codex_api_client.h"
#include "records/provider.h"
#include "records/usage_result.h"

namespace quvix::clients::codex::signin {
class CodexOAuthManager;
} // namespace quvix::clients::codex::signin

namespace quvix::clients::codex::signin {

// What a bound account's quota asks of the sign-in: its default account, and a token for one
// account. Until start-up points them at the manager they know no account.
struct CodexAccountQuotaSources {
    std::function<std::optional<std::string>()> default_account;
    std::function<std::expected<CodexAccountToken, CodexSignInError>(std::string_view account)> account_token;
};
CodexAccountQuotaSources codex_account_quota_sources();
// Tests put sources of their own in place; an empty value restores the stand-ins.
void set_codex_account_quota_sources(std::optional<CodexAccountQuotaSources> sources);
// The sources ask the manager for the default account and for tokens.
void install_codex_quota_sources(const std::shared_ptr<CodexOAuthManager>& manager);

// The quota of the bound account `account`, trimmed; a blank one is the default account,
// whose id is written back. None when there is no account at all (nothing is cached then).
std::optional<std::expected<SubscriptionQuota, std::string>> query_bound_codex_account_quota(std::string& account);
// The ChatGPT account a card signed in through the ChatGPT sign-in is bound to, whose quota the
// tray shows; none for every other card.
std::optional<std::string> codex_oauth_account_of(const Provider& provider);

} // namespace quvix::clients::codex::signin
