#pragma once
// The subscription quota of a client tool's own sign-in on this computer (Claude Code, the
// Codex CLI, the Gemini CLI, Grok Build, Antigravity): the tool's credentials read and
// judged, the vendor asked, one quota answered. Credential problems are quotas that say
// what is wrong; only a vendor that cannot be reached or read gives an error text.

#include <expected>
#include <string>
#include <string_view>

#include "records/usage_result.h"

namespace quvix::services::provider::usage {

// The Codex CLI branch: its `auth.json` and the ChatGPT usage.
std::expected<SubscriptionQuota, std::string> query_codex_cli_quota();
// The Claude Code branch, with the usage Claude Code cached itself standing in for a
// refused or expired sign-in.
std::expected<SubscriptionQuota, std::string> query_claude_code_quota();

// The per-tool dispatch on the exact tool name; any other name is a not-found quota for it.
std::expected<SubscriptionQuota, std::string> get_subscription_quota_for_tool(std::string_view tool);

} // namespace quvix::services::provider::usage
