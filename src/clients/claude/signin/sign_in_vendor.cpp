#include "clients/claude/signin/sign_in_vendor.h"

#include "app/app_state.h"
#include "clients/claude/signin/account_state.h"
#include "clients/claude/signin/login_flow.h"
#include "clients/shared/signin/managed_auth.h"

namespace quvix::clients::claude::signin {

namespace {

using clients::SignInReply;
using clients::UnifiedSignInArgs;
namespace managed = clients::shared::signin;

constexpr std::string_view kClaudeProvider = "claude_official";

SignInReply claude_fail(std::string text) { return std::unexpected(std::move(text)); }

std::expected<ClaudeAccountState*, std::string> claude_state(app::Application& app) {
    auto* state = app.try_state<ClaudeAccountState>();
    if (!state) return std::unexpected(std::string("Claude accounts are not available"));
    return state;
}

std::expected<const app::AppState*, std::string> claude_app_state(app::Application& app) {
    auto* state = app.try_state<app::AppState>();
    if (!state) return std::unexpected(std::string("应用状态不可用"));
    return state;
}

class ClaudeSignInVendor final : public clients::SignInVendor {
  public:
    std::string_view auth_provider() const override { return kClaudeProvider; }
    bool accepts_login_method(std::string_view method) const override {
        return method == "device_code" || method == "copy_link";
    }

    SignInReply status(app::Application& app, const UnifiedSignInArgs&) const override {
        auto claude = claude_state(app);
        if (!claude) return claude_fail(claude.error());
        return claude_managed_status(app, **claude);
    }

    SignInReply accounts(app::Application& app, const UnifiedSignInArgs&) const override {
        auto claude = claude_state(app);
        if (!claude) return claude_fail(claude.error());
        return claude_managed_accounts(app, **claude);
    }

    SignInReply start(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto claude = claude_state(app);
        if (!claude) return claude_fail(claude.error());
        auto started = start_claude_login(app, **claude, args.login_method.value_or("device_code") == "copy_link");
        if (!started) return claude_fail(started.error().display());
        managed::ManagedAuthDeviceCode code;
        code.provider = kClaudeProvider;
        code.device_code = started->local_id;
        code.verification_uri = started->link;
        code.expires_in = 600;
        code.interval = 1;
        code.browser_opened = started->browser_opened;
        return managed::managed_device_code_json(code);
    }

    SignInReply poll(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto claude = claude_state(app);
        if (!claude) return claude_fail(claude.error());
        auto state = claude_app_state(app);
        if (!state) return claude_fail(state.error());
        auto polled = poll_claude_login(app, **claude, **state, args.device_code.value_or(""));
        if (!polled) return claude_fail(polled.error());
        return polled->value_or(Json(nullptr));
    }

    SignInReply cancel(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto claude = claude_state(app);
        if (!claude) return claude_fail(claude.error());
        return Json(cancel_claude_login(**claude, args.device_code.value_or("")));
    }

    // A default Claude account is not chosen here: the official Claude card's binding decides
    // which stored account Claude Code uses, so the listing marks none default either. The
    // refusal touches no state, the account state need not even be there.
    SignInReply set_default(app::Application&, const UnifiedSignInArgs&) const override {
        return claude_fail("Claude accounts are used through the official provider card bound to them");
    }

    SignInReply log_out(app::Application& app, const UnifiedSignInArgs&) const override {
        auto claude = claude_state(app);
        if (!claude) return claude_fail(claude.error());
        auto state = claude_app_state(app);
        if (!state) return claude_fail(state.error());
        if (auto failed = sign_out_claude_accounts(**claude, **state)) return claude_fail(*failed);
        return Json(nullptr);
    }

    SignInReply remove(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto claude = claude_state(app);
        if (!claude) return claude_fail(claude.error());
        auto state = claude_app_state(app);
        if (!state) return claude_fail(state.error());
        if (auto failed = remove_claude_account(**claude, **state, args.account_id.value_or("")))
            return claude_fail(*failed);
        return Json(nullptr);
    }
};

} // namespace

const clients::SignInVendor& claude_sign_in_vendor() {
    static const ClaudeSignInVendor vendor;
    return vendor;
}

} // namespace quvix::clients::claude::signin
