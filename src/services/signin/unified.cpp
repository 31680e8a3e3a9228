#include "services/signin/unified.h"

#include "clients/sign_in_vendors.h"

namespace quvix::services::signin {

namespace {

SignInReply unified_fail(std::string text) { return std::unexpected(std::move(text)); }

// The vendor of the arguments' provider, or the refusal of an id no vendor has.
std::expected<const clients::SignInVendor*, std::string> unified_vendor(const UnifiedSignInArgs& args) {
    const auto* vendor = find_unified_sign_in_vendor(args.auth_provider);
    if (!vendor) return std::unexpected("Unsupported auth provider: " + args.auth_provider);
    return vendor;
}

using VendorCommand = SignInReply (clients::SignInVendor::*)(app::Application&, const UnifiedSignInArgs&) const;

SignInReply run_unified(app::Application& app, const UnifiedSignInArgs& args, VendorCommand command) {
    auto vendor = unified_vendor(args);
    if (!vendor) return unified_fail(vendor.error());
    return ((*vendor)->*command)(app, args);
}

} // namespace

const clients::SignInVendor* find_unified_sign_in_vendor(std::string_view auth_provider) {
    return clients::find_sign_in_vendor(auth_provider);
}

SignInReply auth_get_status(app::Application& app, const UnifiedSignInArgs& args) {
    return run_unified(app, args, &clients::SignInVendor::status);
}

SignInReply auth_list_accounts(app::Application& app, const UnifiedSignInArgs& args) {
    return run_unified(app, args, &clients::SignInVendor::accounts);
}

SignInReply auth_start_login(app::Application& app, const UnifiedSignInArgs& args, bool target_given) {
    auto vendor = unified_vendor(args);
    if (!vendor) return unified_fail(vendor.error());
    if (!(*vendor)->accepts_login_method(args.login_method.value_or("device_code")))
        return unified_fail("Unsupported login method for this auth provider");
    if (target_given && !(*vendor)->accepts_reauth_target())
        return unified_fail("Targeted re-authentication is only supported for Codex OAuth");
    return (*vendor)->start(app, args);
}

SignInReply auth_poll_for_account(app::Application& app, const UnifiedSignInArgs& args) {
    return run_unified(app, args, &clients::SignInVendor::poll);
}

SignInReply auth_cancel_login(app::Application& app, const UnifiedSignInArgs& args) {
    return run_unified(app, args, &clients::SignInVendor::cancel);
}

SignInReply auth_set_default_account(app::Application& app, const UnifiedSignInArgs& args) {
    return run_unified(app, args, &clients::SignInVendor::set_default);
}

SignInReply auth_logout(app::Application& app, const UnifiedSignInArgs& args) {
    return run_unified(app, args, &clients::SignInVendor::log_out);
}

SignInReply auth_remove_account(app::Application& app, const UnifiedSignInArgs& args) {
    return run_unified(app, args, &clients::SignInVendor::remove);
}

} // namespace quvix::services::signin
