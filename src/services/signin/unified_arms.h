#pragma once
// The call points of the unified sign-in commands for the vendors whose sign-in lives in its
// own service folder: GitHub Copilot (services/signin/copilot/), xAI (services/signin/xai/)
// and Antigravity. One function per command; each answers for the three providers (Antigravity
// with its refusal on this platform).

#include "app/application.h"
#include "clients/sign_in_vendor.h"

namespace quvix::services::signin {

// The reply and the page's arguments are the sign-in vendors' own.
using SignInReply = clients::SignInReply;
using UnifiedSignInArgs = clients::UnifiedSignInArgs;

SignInReply other_vendor_get_status(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_list_accounts(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_start_login(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_poll_for_account(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_cancel_login(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_set_default_account(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_logout(app::Application& app, const UnifiedSignInArgs& args);
SignInReply other_vendor_remove_account(app::Application& app, const UnifiedSignInArgs& args);

} // namespace quvix::services::signin
