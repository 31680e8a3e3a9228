/*
 * Answers the accounts page's sign-in actions for GitHub Copilot. Apart from cancel, each action
 * first fetches the managed state and gives the same refusal text if there is none. Status reads
 * the manager here under a shared lock and builds the JSON itself. The other actions go to the
 * copilot_ functions, which take the state's lock themselves, and their results are turned into
 * replies.
 */
#include "clients/copilot/signin/sign_in_vendor.h"

#include <shared_mutex>

#include "clients/copilot/signin/copilot_auth.h"
#include "clients/shared/signin/managed_auth.h"

namespace quvix::clients::copilot::signin {

namespace {

using clients::SignInReply;
using clients::UnifiedSignInArgs;

CopilotAuthState* copilot_vendor_state(app::Application& app) {
    auto* state = app.try_state<CopilotAuthState>();
    // A state without a manager counts as no state, so callers may use the manager after one null
    // check.
    return state && state->manager ? state : nullptr;
}
SignInReply copilot_unavailable() { return std::unexpected(std::string("Copilot sign-in is not available")); }

class CopilotSignInVendor final : public clients::SignInVendor {
  public:
    std::string_view auth_provider() const override { return "github_copilot"; }

    SignInReply status(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = copilot_vendor_state(app);
        if (!state) return copilot_unavailable();
        // Held until the reply is built, so the account list and the default come from one moment
        // between writes.
        std::shared_lock lock(*state->lock);
        const auto status = state->manager->copilot_auth_status();
        Json accounts = Json::array();
        for (const auto& account : status.accounts)
            accounts.push_back(copilot_managed_account_json(account, status.default_account_id));
        // The reply repeats the provider name from the request, while the account entries carry
        // the fixed "github_copilot".
        return clients::shared::signin::managed_status_json(args.auth_provider, status.authenticated,
                                                            status.default_account_id, status.migration_error,
                                                            std::move(accounts));
    }
    SignInReply start(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = copilot_vendor_state(app);
        if (!state) return copilot_unavailable();
        // No lock is taken here because copilot_login_start locks the same std::shared_mutex,
        // which a thread must not lock twice. The same holds for the calls in poll, set_default,
        // log_out and remove.
        auto code = copilot_login_start(*state, args.github_domain);
        if (!code) return std::unexpected(code.error());
        return clients::shared::signin::managed_device_code_json(*code);
    }
    SignInReply poll(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = copilot_vendor_state(app);
        if (!state) return copilot_unavailable();
        return copilot_poll_for_account(*state, args.device_code.value_or(""), args.github_domain);
    }
    SignInReply cancel(app::Application&, const UnifiedSignInArgs&) const override {
        // Needs no state, so the refusal is the same whether or not Copilot sign-in is available.
        return shared::signin::device_sign_in_cancel_refusal();
    }
    SignInReply set_default(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = copilot_vendor_state(app);
        if (!state) return copilot_unavailable();
        return shared::signin::sign_in_outcome(copilot_set_default_account_arm(*state, args.account_id.value_or("")));
    }
    SignInReply log_out(app::Application& app, const UnifiedSignInArgs&) const override {
        auto* state = copilot_vendor_state(app);
        if (!state) return copilot_unavailable();
        return shared::signin::sign_in_outcome(copilot_sign_out(*state));
    }
    SignInReply remove(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = copilot_vendor_state(app);
        if (!state) return copilot_unavailable();
        return shared::signin::sign_in_outcome(copilot_remove_account_arm(*state, args.account_id.value_or("")));
    }
};

} // namespace

const clients::SignInVendor& copilot_sign_in_vendor() {
    // Built on the first call and kept until the program exits, so callers can hold the reference.
    // The vendor has no fields; what changes lives in the application's state.
    static const CopilotSignInVendor vendor;
    return vendor;
}

} // namespace quvix::clients::copilot::signin
