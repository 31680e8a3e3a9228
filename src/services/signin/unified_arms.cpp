#include "services/signin/unified_arms.h"

namespace quvix::services::signin {

namespace {

SignInReply unified_arm_not_built(const UnifiedSignInArgs& args) {
    if (args.auth_provider == "github_copilot") return std::unexpected(std::string("Copilot sign-in is not built yet"));
    if (args.auth_provider == "xai_oauth") return std::unexpected(std::string("xAI sign-in is not built yet"));
    return std::unexpected(std::string("Antigravity sign-in is not built yet"));
}

} // namespace

SignInReply other_vendor_get_status(Application&, const UnifiedSignInArgs& args) { return unified_arm_not_built(args); }
SignInReply other_vendor_list_accounts(Application&, const UnifiedSignInArgs& args) {
    return unified_arm_not_built(args);
}
SignInReply other_vendor_start_login(Application&, const UnifiedSignInArgs& args) {
    return unified_arm_not_built(args);
}
SignInReply other_vendor_poll_for_account(Application&, const UnifiedSignInArgs& args) {
    return unified_arm_not_built(args);
}
SignInReply other_vendor_cancel_login(Application&, const UnifiedSignInArgs& args) {
    return unified_arm_not_built(args);
}
SignInReply other_vendor_set_default_account(Application&, const UnifiedSignInArgs& args) {
    return unified_arm_not_built(args);
}
SignInReply other_vendor_logout(Application&, const UnifiedSignInArgs& args) { return unified_arm_not_built(args); }
SignInReply other_vendor_remove_account(Application&, const UnifiedSignInArgs& args) {
    return unified_arm_not_built(args);
}

} // namespace quvix::services::signin
