#pragma once
// The call points of the unified sign-in commands for the vendors whose sign-in lives in its
// own service folder: GitHub Copilot (services/signin/copilot/), xAI (services/signin/xai/)
// and Antigravity. One function per command; each answers for the three providers (Antigravity
// with its refusal on this platform).

#include <expected>
#include <optional>
#include <string>

#include "app/application.h"
#include "core/codec/json.h"

namespace quvix::services::signin {

// The reply of a unified sign-in command: its JSON value, or its error text.
using SignInReply = std::expected<Json, std::string>;

// The page's arguments, as read by the command (absent where the command has none).
struct UnifiedSignInArgs {
    std::string auth_provider; // one of github_copilot, xai_oauth, agy_oauth
    std::optional<std::string> github_domain;
    std::optional<std::string> device_code;
    std::optional<std::string> account_id;
    std::optional<std::string> login_method;
};

SignInReply other_vendor_get_status(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_list_accounts(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_start_login(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_poll_for_account(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_cancel_login(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_set_default_account(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_logout(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_remove_account(app::Application& app, const UnifiedSignInArgs& args);

} // namespace quvix::services::signin
