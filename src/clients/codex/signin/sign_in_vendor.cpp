#include "clients/codex/signin/sign_in_vendor.h"

#include "app/app_state.h"
#include "clients/codex/signin/browser_login.h"
#include "clients/codex/signin/codex_oauth_state.h"
#include "clients/shared/signin/managed_auth.h"

namespace quvix::clients::codex::signin {

namespace {

using clients::SignInReply;
using clients::UnifiedSignInArgs;
namespace managed = clients::shared::signin;

constexpr std::string_view kCodexProvider = "codex_oauth";

SignInReply codex_fail(std::string text) { return std::unexpected(std::move(text)); }

// The manager the start-up registered; every build has one.
std::expected<CodexOAuthManager*, std::string> codex_manager(app::Application& app) {
    auto* state = app.try_state<CodexOAuthState>();
    if (!state || !state->manager) return std::unexpected(std::string("Codex sign-in is not available"));
    return state->manager.get();
}

std::expected<const app::AppState*, std::string> codex_app_state(app::Application& app) {
    auto* state = app.try_state<app::AppState>();
    if (!state) return std::unexpected(std::string("应用状态不可用"));
    return state;
}

Json codex_accounts_json(const CodexOAuthStatus& status) {
    Json list = Json::array();
    for (const auto& summary : status.accounts)
        list.push_back(managed_account_from_summary(kCodexProvider, summary, status.default_account_id));
    return list;
}

bool is_browser_login_id(const std::string& id) { return id.size() >= 8 && id.starts_with("browser:"); }

class CodexSignInVendor final : public clients::SignInVendor {
  public:
    std::string_view auth_provider() const override { return kCodexProvider; }
    bool accepts_login_method(std::string_view method) const override {
        return method == "device_code" || method == "browser";
    }
    bool accepts_reauth_target() const override { return true; }

    SignInReply status(app::Application& app, const UnifiedSignInArgs&) const override {
        auto manager = codex_manager(app);
        if (!manager) return codex_fail(manager.error());
        const auto status = (*manager)->store().codex_oauth_status();
        return managed::managed_status_json(kCodexProvider, status.authenticated, status.default_account_id,
                                            std::nullopt, codex_accounts_json(status));
    }

    SignInReply accounts(app::Application& app, const UnifiedSignInArgs&) const override {
        auto manager = codex_manager(app);
        if (!manager) return codex_fail(manager.error());
        return codex_accounts_json((*manager)->store().codex_oauth_status());
    }

    SignInReply start(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = app.try_state<CodexOAuthState>();
        if (!state || !state->manager) return codex_fail("Codex sign-in is not available");
        managed::ManagedAuthDeviceCode code;
        code.provider = kCodexProvider;
        if (args.login_method.value_or("device_code") == "browser") {
            auto started = start_codex_browser_login(state->manager, args.account_id);
            if (!started) return codex_fail(started.error().display());
            code.device_code = started->login_id;
            code.verification_uri = started->authorize_url;
            code.expires_in = started->expires_in;
            code.interval = 1;
        } else {
            auto started = start_codex_device_login(*state->manager, args.account_id);
            if (!started) return codex_fail(started.error().display());
            code.device_code = started->device_auth_id;
            code.user_code = started->user_code;
            code.verification_uri = started->verification_uri;
            code.expires_in = started->expires_in;
            code.interval = started->interval;
        }
        return managed::managed_device_code_json(code);
    }

    SignInReply poll(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto manager = codex_manager(app);
        if (!manager) return codex_fail(manager.error());
        auto state = codex_app_state(app);
        if (!state) return codex_fail(state.error());
        const std::string code = args.device_code.value_or("");
        auto polled = is_browser_login_id(code) ? poll_codex_browser_login(**manager, **state, code)
                                                : poll_codex_device_login(**manager, **state, code);
        if (!polled) {
            if (polled.error().kind == CodexOAuthError::Kind::AuthorizationPending) return Json(nullptr);
            return codex_fail(polled.error().display());
        }
        if (!*polled) return Json(nullptr);
        return managed_account_from_summary(kCodexProvider, **polled,
                                            (*manager)->store().resolve_codex_default_account_id());
    }

    SignInReply cancel(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto manager = codex_manager(app);
        if (!manager) return codex_fail(manager.error());
        return Json(cancel_codex_browser_login(**manager, args.device_code.value_or("")));
    }

    SignInReply set_default(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto manager = codex_manager(app);
        if (!manager) return codex_fail(manager.error());
        if (auto set = (*manager)->set_default_codex_account(args.account_id.value_or("")); !set)
            return codex_fail(set.error().display());
        return Json(nullptr);
    }

    SignInReply log_out(app::Application& app, const UnifiedSignInArgs&) const override {
        auto manager = codex_manager(app);
        if (!manager) return codex_fail(manager.error());
        auto state = codex_app_state(app);
        if (!state) return codex_fail(state.error());
        if (auto cleared = (*manager)->clear_codex_accounts(**state); !cleared)
            return codex_fail(cleared.error().display());
        return Json(nullptr);
    }

    SignInReply remove(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto manager = codex_manager(app);
        if (!manager) return codex_fail(manager.error());
        auto state = codex_app_state(app);
        if (!state) return codex_fail(state.error());
        if (auto removed = (*manager)->remove_codex_account(**state, args.account_id.value_or("")); !removed)
            return codex_fail(removed.error().display());
        return Json(nullptr);
    }
};

} // namespace

const clients::SignInVendor& codex_sign_in_vendor() {
    static const CodexSignInVendor vendor;
    return vendor;
}

Json managed_account_from_summary(std::string_view provider, const CodexAccountSummary& summary,
                                  const std::optional<std::string>& default_account_id) {
    clients::shared::signin::ManagedAuthAccount a;
    a.id = summary.id;
    a.provider = std::string(provider);
    a.login = summary.login;
    a.avatar_url = summary.avatar_url;
    a.authenticated_at = summary.authenticated_at;
    a.is_default = default_account_id && *default_account_id == summary.id;
    a.github_domain = summary.github_domain;
    a.reauth_required = summary.reauth_required;
    return clients::shared::signin::managed_account_json(a);
}

} // namespace quvix::clients::codex::signin
