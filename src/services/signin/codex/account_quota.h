#pragma once
// The Codex usage quota of a ChatGPT account stored here (`get_codex_oauth_quota`), and the
// token hooks the provider quota sources use for Codex providers bound to an account.

#include <expected>
#include <optional>
#include <string>

#include "app/usage_cache.h"
#include "services/signin/codex/codex_oauth_manager.h"

namespace quvix::services::signin::codex {

struct CodexAccountQuotaAnswer {
    quvix::SubscriptionQuota quota;
    bool stored = false; // put into the usage cache: the caller asks for a tray refresh
};

// None of `account_id`: the default account. An error text for the failures that leave the
// cache alone.
std::expected<CodexAccountQuotaAnswer, std::string>
get_codex_oauth_quota(CodexOAuthManager& manager, app::UsageCache& cache, const std::optional<std::string>& account_id);

// The provider quota sources ask the manager for the default account and for tokens.
void install_codex_quota_sources(const std::shared_ptr<CodexOAuthManager>& manager);

} // namespace quvix::services::signin::codex
