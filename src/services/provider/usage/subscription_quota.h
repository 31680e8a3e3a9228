#pragma once
// The subscription quota of a client tool's own sign-in on this computer (Claude Code, the
// Codex CLI, the Gemini CLI, Grok Build, Antigravity): the client's module reads its tool's
// credentials and asks the vendor (clients/sign_in_quota.h). Credential problems are quotas
// that say what is wrong; only a vendor that cannot be reached or read gives an error text.

#include <expected>
#include <string>
#include <string_view>

#include "records/usage_result.h"

namespace quvix::services::provider::usage {

// The quota of the client whose key is exactly `tool`; any other name is a not-found quota
// for it.
std::expected<SubscriptionQuota, std::string> get_subscription_quota_for_tool(std::string_view tool);

} // namespace quvix::services::provider::usage
