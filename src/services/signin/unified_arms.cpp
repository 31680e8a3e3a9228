#include "services/signin/unified_arms.h"

#include <mutex>
#include <shared_mutex>

#include "clients/shared/signin/managed_auth.h"
#include "services/signin/copilot/copilot_auth.h"
#include "services/signin/copilot/default_account.h"
#include "services/signin/copilot_xai.h"
#include "services/signin/xai/xai_oauth.h"

namespace quvix::services::signin {

namespace {

using clients::SignInReply;
using clients::UnifiedSignInArgs;
namespace managed = clients::shared::signin;

// A state the application manages, shared without owning it: the states live as long as
// the application, which outlives every command.
template <class T> std::shared_ptr<T> borrowed_state(app::Application& app) {
    T* state = app.try_state<T>();
    return state ? std::shared_ptr<T>(state, [](T*) {}) : nullptr;
}

SignInReply arm_error(std::string text) { return std::unexpected(std::move(text)); }
SignInReply arm_reply(const std::optional<std::string>& error) {
    if (error) return arm_error(*error);
    return Json(nullptr);
}

// The one choice of a default account both answer through.
SignInReply default_account_reply(app::Application& app, const UnifiedSignInArgs& args) {
    copilot::DefaultAccountStates states;
    states.copilot = borrowed_state<CopilotAuthState>(app);
    states.xai = borrowed_state<XaiOAuthState>(app);
    return arm_reply(copilot::auth_set_default_account(states, args.auth_provider, args.account_id.value_or("")));
}

SignInReply cancel_refusal() { return arm_error("Login cancellation is only supported for Codex OAuth"); }

CopilotAuthState* copilot_state(app::Application& app) {
    auto* state = app.try_state<CopilotAuthState>();
    return state && state->manager ? state : nullptr;
}
SignInReply copilot_unavailable() { return arm_error("Copilot sign-in is not available"); }

class CopilotSignInAdapter final : public clients::SignInVendor {
  public:
    std::string_view auth_provider() const override { return "github_copilot"; }

    SignInReply status(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = copilot_state(app);
        if (!state) return copilot_unavailable();
        std::shared_lock lock(*state->lock);
        const auto status = state->manager->copilot_auth_status();
        Json accounts = Json::array();
        for (const auto& account : status.accounts)
            accounts.push_back(copilot::copilot_managed_account_json(account, status.default_account_id));
        return managed::managed_status_json(args.auth_provider, status.authenticated, status.default_account_id,
                                            status.migration_error, std::move(accounts));
    }
    SignInReply start(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = copilot_state(app);
        if (!state) return copilot_unavailable();
        auto code = copilot::copilot_login_start(*state, args.github_domain);
        if (!code) return arm_error(code.error());
        return copilot::managed_auth_device_code_json(*code);
    }
    SignInReply poll(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = copilot_state(app);
        if (!state) return copilot_unavailable();
        return copilot::copilot_poll_for_account(*state, args.device_code.value_or(""), args.github_domain);
    }
    SignInReply cancel(app::Application&, const UnifiedSignInArgs&) const override { return cancel_refusal(); }
    SignInReply set_default(app::Application& app, const UnifiedSignInArgs& args) const override {
        return default_account_reply(app, args);
    }
    SignInReply log_out(app::Application& app, const UnifiedSignInArgs&) const override {
        auto* state = copilot_state(app);
        if (!state) return copilot_unavailable();
        return arm_reply(copilot::copilot_sign_out(*state));
    }
    SignInReply remove(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = copilot_state(app);
        if (!state) return copilot_unavailable();
        return arm_reply(copilot::copilot_remove_account_arm(*state, args.account_id.value_or("")));
    }
};

XaiOAuthState* xai_state(app::Application& app) {
    auto* state = app.try_state<XaiOAuthState>();
    return state && state->manager ? state : nullptr;
}
SignInReply xai_unavailable() { return arm_error("xAI sign-in is not available"); }

class XaiSignInAdapter final : public clients::SignInVendor {
  public:
    std::string_view auth_provider() const override { return "xai_oauth"; }

    SignInReply status(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = xai_state(app);
        if (!state) return xai_unavailable();
        std::shared_lock lock(*state->lock);
        const auto status = state->manager->store().xai_oauth_status();
        Json accounts = Json::array();
        for (const auto& account : status.accounts)
            accounts.push_back(xai::xai_managed_account_json(account, status.default_account_id));
        return managed::managed_status_json(args.auth_provider, status.authenticated, status.default_account_id,
                                            std::nullopt, std::move(accounts));
    }
    SignInReply start(app::Application& app, const UnifiedSignInArgs&) const override {
        auto* state = xai_state(app);
        if (!state) return xai_unavailable();
        auto code = xai::xai_login_start(*state);
        if (!code) return arm_error(code.error());
        return copilot::managed_auth_device_code_json(*code);
    }
    SignInReply poll(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = xai_state(app);
        if (!state) return xai_unavailable();
        return xai::xai_poll_for_account(*state, args.device_code.value_or(""));
    }
    SignInReply cancel(app::Application&, const UnifiedSignInArgs&) const override { return cancel_refusal(); }
    SignInReply set_default(app::Application& app, const UnifiedSignInArgs& args) const override {
        return default_account_reply(app, args);
    }
    SignInReply log_out(app::Application& app, const UnifiedSignInArgs&) const override {
        auto* state = xai_state(app);
        if (!state) return xai_unavailable();
        return arm_reply(xai::xai_sign_out(*state));
    }
    SignInReply remove(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = xai_state(app);
        if (!state) return xai_unavailable();
        return arm_reply(xai::xai_remove_account_arm(*state, args.account_id.value_or("")));
    }
};

} // namespace

const clients::SignInVendor& copilot_sign_in_adapter() {
    static const CopilotSignInAdapter vendor;
    return vendor;
}

const clients::SignInVendor& xai_sign_in_adapter() {
    static const XaiSignInAdapter vendor;
    return vendor;
}

} // namespace quvix::services::signin
