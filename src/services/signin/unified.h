#pragma once
// The unified sign-in commands' bodies: the provider id, the login method and a
// re-authentication target are checked here, then the vendor the id names answers
// (clients/sign_in_vendor.h). The records the page receives are clients/shared/signin's.

#include <expected>
#include <string>
#include <string_view>

#include "app/application.h"
#include "clients/sign_in_vendor.h"

namespace quvix::services::signin {

// The reply and the page's arguments are the sign-in vendors' own.
using SignInReply = clients::SignInReply;
using UnifiedSignInArgs = clients::UnifiedSignInArgs;

// The vendor an auth provider id names, or null.
const clients::SignInVendor* find_unified_sign_in_vendor(std::string_view auth_provider);

SignInReply auth_get_status(app::Application& app, const UnifiedSignInArgs& args);
SignInReply auth_list_accounts(app::Application& app, const UnifiedSignInArgs& args);
SignInReply auth_start_login(app::Application& app, const UnifiedSignInArgs& args, bool target_given);
SignInReply auth_poll_for_account(app::Application& app, const UnifiedSignInArgs& args);
SignInReply auth_cancel_login(app::Application& app, const UnifiedSignInArgs& args);
SignInReply auth_set_default_account(app::Application& app, const UnifiedSignInArgs& args);
SignInReply auth_logout(app::Application& app, const UnifiedSignInArgs& args);
SignInReply auth_remove_account(app::Application& app, const UnifiedSignInArgs& args);

} // namespace quvix::services::signin
