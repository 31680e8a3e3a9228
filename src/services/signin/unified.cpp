#include "services/signin/unified.h"

#include "app/app_state.h"
#include "services/signin/claude/account_state.h"
#include "services/signin/claude/login_flow.h"
#include "services/signin/codex/browser_login.h"
#include "services/signin/codex_oauth.h"

namespace quvix::services::signin {

namespace {

constexpr std::string_view kCodexProvider = "codex_oauth";
constexpr std::string_view kClaudeProvider = "claude_official";

SignInReply unified_fail(std::string text) { return std::unexpected(std::move(text)); }

// A default Claude account is not chosen here: the official Claude card's binding decides
// which stored account Claude Code uses, so the listing marks none default either. The
// refusal touches no state, the account state need not even be there.
SignInReply unified_claude_no_default() {
    return unified_fail("Claude accounts are used through the official provider card bound to them");
}

std::expected<claude::ClaudeAccountState*, std::string> unified_claude_state(app::Application& app) {
    auto* state = app.try_state<claude::ClaudeAccountState>();
    if (!state) return std::unexpected(std::string("Claude accounts are not available"));
    return state;
}

// The Codex manager the start-up registered; every build has one.
std::expected<CodexOAuthManager*, std::string> unified_codex_manager(app::Application& app) {
    auto* state = app.try_state<CodexOAuthState>();
    if (!state || !state->manager) return std::unexpected(std::string("Codex sign-in is not available"));
    return state->manager.get();
}

std::expected<const app::AppState*, std::string> unified_app_state(app::Application& app) {
    auto* state = app.try_state<app::AppState>();
    if (!state) return std::unexpected(std::string("应用状态不可用"));
    return state;
}

Json unified_codex_accounts(const codex::CodexOAuthStatus& status) {
    Json list = Json::array();
    for (const auto& summary : status.accounts)
        list.push_back(managed_account_from_summary(kCodexProvider, summary, status.default_account_id));
    return list;
}

Json unified_codex_account_reply(CodexOAuthManager& manager, const codex::CodexAccountSummary& summary) {
    return managed_account_from_summary(kCodexProvider, summary, manager.resolve_codex_default_account_id());
}

bool unified_is_browser_id(const std::string& id) { return id.size() >= 8 && id.starts_with("browser:"); }

} // namespace

std::expected<std::string, std::string> parse_managed_auth_provider(std::string_view text) {
    for (std::string_view id : {"xai_oauth", "agy_oauth", "codex_oauth", "github_copilot", "claude_official"})
        if (text == id) return std::string(id);
    return std::unexpected("Unsupported auth provider: " + std::string(text));
}

Json managed_account_from_summary(std::string_view provider, const codex::CodexAccountSummary& summary,
                                  const std::optional<std::string>& default_account_id) {
    Json a = Json::object();
    a["id"] = summary.id;
    a["provider"] = provider;
    a["login"] = summary.login;
    a["avatar_url"] = summary.avatar_url ? Json(*summary.avatar_url) : Json(nullptr);
    a["authenticated_at"] = summary.authenticated_at;
    a["is_default"] = default_account_id && *default_account_id == summary.id;
    a["github_domain"] = summary.github_domain;
    a["reauth_required"] = summary.reauth_required;
    a["requires_reauth"] = false;
    return a;
}

Json managed_device_code_json(const ManagedAuthDeviceCode& code) {
    Json j = Json::object();
    j["provider"] = code.provider;
    j["device_code"] = code.device_code;
    j["user_code"] = code.user_code;
    j["verification_uri"] = code.verification_uri;
    j["expires_in"] = code.expires_in;
    j["interval"] = code.interval;
    if (code.browser_opened) j["browser_opened"] = true;
    return j;
}

SignInReply auth_get_status(app::Application& app, const UnifiedSignInArgs& args) {
    auto provider = parse_managed_auth_provider(args.auth_provider);
    if (!provider) return unified_fail(provider.error());
    if (*provider == kClaudeProvider) {
        auto claude = unified_claude_state(app);
        if (!claude) return unified_fail(claude.error());
        return claude::claude_managed_status(**claude);
    }
    if (*provider != kCodexProvider) return other_vendor_get_status(app, args);
    auto manager = unified_codex_manager(app);
    if (!manager) return unified_fail(manager.error());
    const auto status = (*manager)->codex_oauth_status();
    Json j = Json::object();
    j["provider"] = *provider;
    j["authenticated"] = status.authenticated;
    j["default_account_id"] = status.default_account_id ? Json(*status.default_account_id) : Json(nullptr);
    j["migration_error"] = nullptr;
    j["accounts"] = unified_codex_accounts(status);
    return j;
}

SignInReply auth_list_accounts(app::Application& app, const UnifiedSignInArgs& args) {
    auto provider = parse_managed_auth_provider(args.auth_provider);
    if (!provider) return unified_fail(provider.error());
    if (*provider == kClaudeProvider) {
        auto claude = unified_claude_state(app);
        if (!claude) return unified_fail(claude.error());
        return claude::claude_managed_accounts(**claude);
    }
    if (*provider != kCodexProvider) return other_vendor_list_accounts(app, args);
    auto manager = unified_codex_manager(app);
    if (!manager) return unified_fail(manager.error());
    return unified_codex_accounts((*manager)->codex_oauth_status());
}

SignInReply auth_start_login(app::Application& app, const UnifiedSignInArgs& args, bool target_given) {
    auto provider = parse_managed_auth_provider(args.auth_provider);
    if (!provider) return unified_fail(provider.error());
    const std::string method = args.login_method.value_or("device_code");
    const bool accepted = method == "device_code" || (method == "browser" && *provider == kCodexProvider) ||
                          (method == "copy_link" && *provider == kClaudeProvider);
    if (!accepted) return unified_fail("Unsupported login method for this auth provider");
    if (target_given && *provider != kCodexProvider)
        return unified_fail("Targeted re-authentication is only supported for Codex OAuth");
    if (*provider == kClaudeProvider) {
        auto claude = unified_claude_state(app);
        if (!claude) return unified_fail(claude.error());
        auto started = claude::start_claude_login(**claude, method == "copy_link");
        if (!started) return unified_fail(started.error().display());
        ManagedAuthDeviceCode code;
        code.provider = *provider;
        code.device_code = started->local_id;
        code.verification_uri = started->link;
        code.expires_in = 600;
        code.interval = 1;
        code.browser_opened = started->browser_opened;
        return managed_device_code_json(code);
    }
    if (*provider != kCodexProvider) return other_vendor_start_login(app, args);
    auto* state = app.try_state<CodexOAuthState>();
    if (!state || !state->manager) return unified_fail("Codex sign-in is not available");
    ManagedAuthDeviceCode code;
    code.provider = *provider;
    if (method == "browser") {
        auto started = codex::start_codex_browser_login(state->manager, args.account_id);
        if (!started) return unified_fail(started.error().display());
        code.device_code = started->login_id;
        code.verification_uri = started->authorize_url;
        code.expires_in = started->expires_in;
        code.interval = 1;
    } else {
        auto started = codex::start_codex_device_login(*state->manager, args.account_id);
        if (!started) return unified_fail(started.error().display());
        code.device_code = started->device_auth_id;
        code.user_code = started->user_code;
        code.verification_uri = started->verification_uri;
        code.expires_in = started->expires_in;
        code.interval = started->interval;
    }
    return managed_device_code_json(code);
}

SignInReply auth_poll_for_account(app::Application& app, const UnifiedSignInArgs& args) {
    auto provider = parse_managed_auth_provider(args.auth_provider);
    if (!provider) return unified_fail(provider.error());
    if (*provider == kClaudeProvider) {
        auto claude = unified_claude_state(app);
        if (!claude) return unified_fail(claude.error());
        auto state = unified_app_state(app);
        if (!state) return unified_fail(state.error());
        auto polled = claude::poll_claude_login(**claude, **state, args.device_code.value_or(""));
        if (!polled) return unified_fail(polled.error());
        return polled->value_or(Json(nullptr));
    }
    if (*provider != kCodexProvider) return other_vendor_poll_for_account(app, args);
    auto manager = unified_codex_manager(app);
    if (!manager) return unified_fail(manager.error());
    auto state = unified_app_state(app);
    if (!state) return unified_fail(state.error());
    const std::string code = args.device_code.value_or("");
    auto polled = unified_is_browser_id(code) ? codex::poll_codex_browser_login(**manager, **state, code)
                                              : codex::poll_codex_device_login(**manager, **state, code);
    if (!polled) {
        if (polled.error().kind == codex::CodexOAuthError::Kind::AuthorizationPending) return Json(nullptr);
        return unified_fail(polled.error().display());
    }
    if (!*polled) return Json(nullptr);
    return unified_codex_account_reply(**manager, **polled);
}

SignInReply auth_cancel_login(app::Application& app, const UnifiedSignInArgs& args) {
    auto provider = parse_managed_auth_provider(args.auth_provider);
    if (!provider) return unified_fail(provider.error());
    if (*provider == "xai_oauth" || *provider == "github_copilot")
        return unified_fail("Login cancellation is only supported for Codex OAuth");
    if (*provider == kClaudeProvider) {
        auto claude = unified_claude_state(app);
        if (!claude) return unified_fail(claude.error());
        return Json(claude::cancel_claude_login(**claude, args.device_code.value_or("")));
    }
    if (*provider != kCodexProvider) return other_vendor_cancel_login(app, args);
    auto manager = unified_codex_manager(app);
    if (!manager) return unified_fail(manager.error());
    return Json(codex::cancel_codex_browser_login(**manager, args.device_code.value_or("")));
}

SignInReply auth_set_default_account(app::Application& app, const UnifiedSignInArgs& args) {
    auto provider = parse_managed_auth_provider(args.auth_provider);
    if (!provider) return unified_fail(provider.error());
    if (*provider == kClaudeProvider) return unified_claude_no_default();
    if (*provider != kCodexProvider) return other_vendor_set_default_account(app, args);
    auto manager = unified_codex_manager(app);
    if (!manager) return unified_fail(manager.error());
    if (auto set = (*manager)->set_default_codex_account(args.account_id.value_or("")); !set)
        return unified_fail(set.error().display());
    return Json(nullptr);
}

SignInReply auth_logout(app::Application& app, const UnifiedSignInArgs& args) {
    auto provider = parse_managed_auth_provider(args.auth_provider);
    if (!provider) return unified_fail(provider.error());
    if (*provider == kClaudeProvider) {
        auto claude = unified_claude_state(app);
        if (!claude) return unified_fail(claude.error());
        auto state = unified_app_state(app);
        if (!state) return unified_fail(state.error());
        if (auto failed = claude::sign_out_claude_accounts(**claude, **state)) return unified_fail(*failed);
        return Json(nullptr);
    }
    if (*provider != kCodexProvider) return other_vendor_logout(app, args);
    auto manager = unified_codex_manager(app);
    if (!manager) return unified_fail(manager.error());
    auto state = unified_app_state(app);
    if (!state) return unified_fail(state.error());
    if (auto cleared = (*manager)->clear_codex_accounts(**state); !cleared)
        return unified_fail(cleared.error().display());
    return Json(nullptr);
}

SignInReply auth_remove_account(app::Application& app, const UnifiedSignInArgs& args) {
    auto provider = parse_managed_auth_provider(args.auth_provider);
    if (!provider) return unified_fail(provider.error());
    if (*provider == kClaudeProvider) {
        auto claude = unified_claude_state(app);
        if (!claude) return unified_fail(claude.error());
        auto state = unified_app_state(app);
        if (!state) return unified_fail(state.error());
        if (auto failed = claude::remove_claude_account(**claude, **state, args.account_id.value_or("")))
            return unified_fail(*failed);
        return Json(nullptr);
    }
    if (*provider != kCodexProvider) return other_vendor_remove_account(app, args);
    auto manager = unified_codex_manager(app);
    if (!manager) return unified_fail(manager.error());
    auto state = unified_app_state(app);
    if (!state) return unified_fail(state.error());
    if (auto removed = (*manager)->remove_codex_account(**state, args.account_id.value_or("")); !removed)
        return unified_fail(removed.error().display());
    return Json(nullptr);
}

} // namespace quvix::services::signin
