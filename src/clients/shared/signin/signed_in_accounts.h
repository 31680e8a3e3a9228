#pragma once
// The GitHub Copilot and xAI accounts signed in here, as the areas above the clients read them
// without holding the sign-ins' managed states: the provider usage queries (the premium
// requests of a Copilot account, the access token of an xAI account) and the stream check (the
// Copilot API base). Each sign-in lives in its client's folder and registers its readers as
// managed state at start, beside its own; set-up hands them to those areas.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/codec/json.h"

namespace quvix::clients::shared::signin {

// The Copilot premium-request quota of one signed-in GitHub account.
struct CopilotUsage {
    std::string copilot_plan;
    std::string quota_reset_date;
    std::int64_t premium_entitlement = 0;
    std::int64_t premium_remaining = 0;
};

struct CopilotAccountReaders {
    // The sign-in manager's read/write lock; the usage query holds its read side around the
    // account lookup and the usage request.
    std::shared_ptr<std::shared_mutex> lock;
    std::function<std::optional<std::string>()> default_account;
    // The error is the display text of the Copilot sign-in error.
    std::function<std::expected<CopilotUsage, std::string>(std::string_view account)> usage;
    // The Copilot API base for a provider's stream check: the account the provider binds, else
    // the default account, else the public Copilot API base. Takes the lock itself.
    std::function<std::string(const Json& provider_meta)> stream_check_api_base;
    // The GitHub token and host of one stored account, for a card's terminal; none when the
    // account is not stored. Takes the lock itself.
    std::function<std::optional<std::pair<std::string, std::string>>(std::string_view account)> github_credentials;
};

struct XaiAccountReaders {
    // As above: the usage query holds its read side until the answer is built.
    std::shared_ptr<std::shared_mutex> lock;
    std::function<std::optional<std::string>()> default_account;
    // A usable access token of the account; the error is the xAI sign-in error's display text.
    std::function<std::expected<std::string, std::string>(std::string_view account)> access_token;
};

} // namespace quvix::clients::shared::signin
