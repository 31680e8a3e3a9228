#include "services/signin/unified_arms.h"

#include <mutex>
#include <shared_mutex>

#include "services/signin/agy/account_manager.h"
#include "services/signin/agy/browser_login.h"
#include "services/signin/agy/client_login.h"
#include "services/signin/copilot/copilot_auth.h"
#include "services/signin/copilot/default_account.h"
#include "services/signin/copilot_xai.h"
#include "services/signin/xai/xai_oauth.h"

namespace quvix::services::signin {

namespace {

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

CopilotAuthState* copilot_state(app::Application& app) {
    auto* state = app.try_state<CopilotAuthState>();
    return state && state->manager ? state : nullptr;
}
XaiOAuthState* xai_state(app::Application& app) {
    auto* state = app.try_state<XaiOAuthState>();
    return state && state->manager ? state : nullptr;
}

SignInReply copilot_unavailable() { return arm_error("Copilot sign-in is not available"); }
SignInReply xai_unavailable() { return arm_error("xAI sign-in is not available"); }

Json copilot_accounts_json(const copilot::CopilotAuthStatus& status) {
    Json list = Json::array();
    for (const auto& account : status.accounts)
        list.push_back(copilot::copilot_managed_account_json(account, status.default_account_id));
    return list;
}
Json xai_accounts_json(const xai::XaiOAuthStatus& status) {
    Json list = Json::array();
    for (const auto& account : status.accounts)
        list.push_back(xai::xai_managed_account_json(account, status.default_account_id));
    return list;
}

Json status_json(std::string_view provider, bool authenticated, const std::optional<std::string>& default_id,
                 const std::optional<std::string>& migration_error, Json accounts) {
    Json j = Json::object();
    j["provider"] = provider;
    j["authenticated"] = authenticated;
    j["default_account_id"] = default_id ? Json(*default_id) : Json(nullptr);
    j["migration_error"] = migration_error ? Json(*migration_error) : Json(nullptr);
    j["accounts"] = std::move(accounts);
    return j;
}

// Google's domain, shown for Antigravity accounts as the GitHub host is for Copilot ones.
constexpr std::string_view kAgyAccountDomain = "google.com";

agy::AgyAccountManager* agy_manager(app::Application& app) {
    auto* state = app.try_state<agy::AgyAccountState>();
    return state && state->manager ? state->manager.get() : nullptr;
}

// Off macOS no account is the client's current one: none is marked default.
Json agy_accounts_json(const std::vector<agy::AgyAccountSummary>& accounts, const std::optional<std::string>& current) {
    Json list = Json::array();
    for (const auto& account : accounts) {
        Json a = Json::object();
        a["id"] = account.sub;
        a["provider"] = "agy_oauth";
        a["login"] = agy::agy_account_label(account);
        a["avatar_url"] = account.picture && !account.picture->empty() ? Json(*account.picture) : Json(nullptr);
        a["authenticated_at"] = account.authenticated_at;
        a["is_default"] = current == account.sub;
        a["github_domain"] = kAgyAccountDomain;
        a["reauth_required"] = false;
        a["requires_reauth"] = account.requires_reauth;
        list.push_back(std::move(a));
    }
    return list;
}

SignInReply agy_result(const Result<void>& done) {
    if (!done) return arm_error(done.error().display());
    return Json(nullptr);
}

agy::AgyAccountState* agy_state(app::Application& app) {
    auto* state = app.try_state<agy::AgyAccountState>();
    return state && state->manager && state->pending ? state : nullptr;
}

// Off macOS the refusal; on macOS the Google client must be configured first (no secret is
// built in). The state is the device code the page polls with.
SignInReply agy_login_start_reply(app::Application& app) {
    if (!agy::agy_client_login_readable()) return arm_error(copilot::agy_login_start());
    auto* state = agy_state(app);
    if (!state) return arm_error("Antigravity sign-in is not available");
    auto started = agy::start_agy_login(*state);
    if (!started) return arm_error(started.error().display());
    copilot::ManagedAuthDeviceCode code;
    code.provider = "agy_oauth";
    code.device_code = started->state;
    code.verification_uri = started->authorize_url;
    code.expires_in = static_cast<std::uint64_t>(started->expires_in);
    code.interval = 1;
    return copilot::managed_auth_device_code_json(code);
}

bool is_copilot(const UnifiedSignInArgs& args) { return args.auth_provider == "github_copilot"; }
bool is_xai(const UnifiedSignInArgs& args) { return args.auth_provider == "xai_oauth"; }

} // namespace

SignInReply other_vendor_get_status(app::Application& app, const UnifiedSignInArgs& args) {
    if (is_copilot(args)) {
        auto* state = copilot_state(app);
        if (!state) return copilot_unavailable();
        std::shared_lock lock(*state->lock);
        const auto status = state->manager->copilot_auth_status();
        return status_json(args.auth_provider, status.authenticated, status.default_account_id, status.migration_error,
                           copilot_accounts_json(status));
    }
    if (is_xai(args)) {
        auto* state = xai_state(app);
        if (!state) return xai_unavailable();
        std::shared_lock lock(*state->lock);
        const auto status = state->manager->store().xai_oauth_status();
        return status_json(args.auth_provider, status.authenticated, status.default_account_id, std::nullopt,
                           xai_accounts_json(status));
    }
    // Antigravity's stored accounts; none is current where the client's sign-in cannot be read.
    auto* agy = agy_manager(app);
    if (!agy) return status_json(args.auth_provider, false, std::nullopt, std::nullopt, Json::array());
    auto status = agy::agy_account_status(*agy);
    if (!status) return arm_error(status.error().display());
    Json accounts = agy_accounts_json(status->accounts, status->current);
    const bool any = !accounts.empty();
    return status_json(args.auth_provider, any, status->current, std::nullopt, std::move(accounts));
}

SignInReply other_vendor_list_accounts(app::Application& app, const UnifiedSignInArgs& args) {
    auto status = other_vendor_get_status(app, args);
    if (!status) return status;
    return (*status)["accounts"];
}

SignInReply other_vendor_start_login(app::Application& app, const UnifiedSignInArgs& args) {
    if (is_copilot(args)) {
        auto* state = copilot_state(app);
        if (!state) return copilot_unavailable();
        auto code = copilot::copilot_login_start(*state, args.github_domain);
        if (!code) return arm_error(code.error());
        return copilot::managed_auth_device_code_json(*code);
    }
    if (is_xai(args)) {
        auto* state = xai_state(app);
        if (!state) return xai_unavailable();
        auto code = xai::xai_login_start(*state);
        if (!code) return arm_error(code.error());
        return copilot::managed_auth_device_code_json(*code);
    }
    return agy_login_start_reply(app);
}

SignInReply other_vendor_poll_for_account(app::Application& app, const UnifiedSignInArgs& args) {
    const std::string code = args.device_code.value_or("");
    if (is_copilot(args)) {
        auto* state = copilot_state(app);
        if (!state) return copilot_unavailable();
        return copilot::copilot_poll_for_account(*state, code, args.github_domain);
    }
    if (is_xai(args)) {
        auto* state = xai_state(app);
        if (!state) return xai_unavailable();
        return xai::xai_poll_for_account(*state, code);
    }
    if (!agy::agy_client_login_readable()) return arm_error(copilot::agy_poll_for_account());
    auto* state = agy_state(app);
    if (!state) return arm_error("Antigravity sign-in is not available");
    auto polled = agy::poll_agy_login(*state, code);
    if (!polled) return arm_error(polled.error().display());
    if (!*polled) return Json(nullptr);
    // A finished sign-in never makes the account the client's current one.
    Json accounts = agy_accounts_json({**polled}, std::nullopt);
    return accounts.at(0);
}

SignInReply other_vendor_cancel_login(app::Application& app, const UnifiedSignInArgs& args) {
    auto* state = agy_state(app);
    if (!state) return Json(false);
    return Json(agy::cancel_agy_login(*state, args.device_code.value_or("")));
}

SignInReply other_vendor_set_default_account(app::Application& app, const UnifiedSignInArgs& args) {
    if (args.auth_provider == "agy_oauth" && agy::agy_client_login_readable()) {
        auto* agy = agy_manager(app);
        if (!agy) return arm_error("Antigravity sign-in is not available");
        return agy_result(agy::switch_agy_account(*agy, args.account_id.value_or("")));
    }
    copilot::DefaultAccountStates states;
    states.copilot = borrowed_state<CopilotAuthState>(app);
    states.xai = borrowed_state<XaiOAuthState>(app);
    return arm_reply(copilot::auth_set_default_account(states, args.auth_provider, args.account_id.value_or("")));
}

SignInReply other_vendor_logout(app::Application& app, const UnifiedSignInArgs& args) {
    if (is_copilot(args)) {
        auto* state = copilot_state(app);
        if (!state) return copilot_unavailable();
        return arm_reply(copilot::copilot_sign_out(*state));
    }
    if (is_xai(args)) {
        auto* state = xai_state(app);
        if (!state) return xai_unavailable();
        return arm_reply(xai::xai_sign_out(*state));
    }
    auto* agy = agy_manager(app);
    if (!agy) return arm_error("Antigravity sign-in is not available");
    return agy_result(agy->dismiss_all_agy_accounts());
}

SignInReply other_vendor_remove_account(app::Application& app, const UnifiedSignInArgs& args) {
    const std::string id = args.account_id.value_or("");
    if (is_copilot(args)) {
        auto* state = copilot_state(app);
        if (!state) return copilot_unavailable();
        return arm_reply(copilot::copilot_remove_account_arm(*state, id));
    }
    if (is_xai(args)) {
        auto* state = xai_state(app);
        if (!state) return xai_unavailable();
        return arm_reply(xai::xai_remove_account_arm(*state, id));
    }
    auto* agy = agy_manager(app);
    if (!agy) return arm_error("Antigravity sign-in is not available");
    return agy_result(agy->dismiss_agy_account(id));
}

} // namespace quvix::services::signin
