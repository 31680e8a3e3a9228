#include "clients/grokbuild/signin/sign_in_vendor.h"

#include <shared_mutex>

#include "clients/grokbuild/signin/xai_oauth.h"
#include "clients/shared/signin/managed_auth.h"

namespace quvix::clients::grokbuild::signin {

namespace {

using clients::SignInReply;
using clients::UnifiedSignInArgs;

XaiOAuthState* xai_vendor_state(app::Application& app) {
    auto* state = app.try_state<XaiOAuthState>();
    return state && state->manager ? state : nullptr;
}
SignInReply xai_unavailable() { return std::unexpected(std::string("xAI sign-in is not available")); }

class XaiSignInVendor final : public clients::SignInVendor {
  public:
    std::string_view auth_provider() const override { return "xai_oauth"; }

    SignInReply status(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = xai_vendor_state(app);
        if (!state) return xai_unavailable();
        std::shared_lock lock(*state->lock);
        const auto status = state->manager->store().xai_oauth_status();
        Json accounts = Json::array();
        for (const auto& account : status.accounts)
            accounts.push_back(xai_managed_account_json(account, status.default_account_id));
        return clients::shared::signin::managed_status_json(
            args.auth_provider, status.authenticated, status.default_account_id, std::nullopt, std::move(accounts));
    }
    SignInReply start(app::Application& app, const UnifiedSignInArgs&) const override {
        auto* state = xai_vendor_state(app);
        if (!state) return xai_unavailable();
        auto code = xai_login_start(*state);
        if (!code) return std::unexpected(code.error());
        return clients::shared::signin::managed_device_code_json(*code);
    }
    SignInReply poll(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = xai_vendor_state(app);
        if (!state) return xai_unavailable();
        return xai_poll_for_account(*state, args.device_code.value_or(""));
    }
    SignInReply cancel(app::Application&, const UnifiedSignInArgs&) const override {
        return shared::signin::device_sign_in_cancel_refusal();
    }
    SignInReply set_default(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = xai_vendor_state(app);
        if (!state) return xai_unavailable();
        return shared::signin::sign_in_outcome(xai_set_default_account_arm(*state, args.account_id.value_or("")));
    }
    SignInReply log_out(app::Application& app, const UnifiedSignInArgs&) const override {
        auto* state = xai_vendor_state(app);
        if (!state) return xai_unavailable();
        return shared::signin::sign_in_outcome(xai_sign_out(*state));
    }
    SignInReply remove(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = xai_vendor_state(app);
        if (!state) return xai_unavailable();
        return shared::signin::sign_in_outcome(xai_remove_account_arm(*state, args.account_id.value_or("")));
    }
};

} // namespace

const clients::SignInVendor& xai_sign_in_vendor() {
    static const XaiSignInVendor vendor;
    return vendor;
}

} // namespace quvix::clients::grokbuild::signin
