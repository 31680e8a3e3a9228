#include "clients/agy/signin/sign_in_vendor.h"

#include "clients/agy/signin/account_manager.h"
#include "clients/agy/signin/browser_login.h"
#include "clients/agy/signin/client_login.h"
#include "clients/shared/signin/managed_auth.h"

namespace quvix::clients::agy::signin {

namespace {

using clients::SignInReply;
using clients::UnifiedSignInArgs;
namespace managed = clients::shared::signin;

constexpr std::string_view kAgyProvider = "agy_oauth";
// Google's domain, shown for Antigravity accounts as the GitHub host is for Copilot ones.
constexpr std::string_view kAgyAccountDomain = "google.com";

SignInReply agy_fail(std::string text) { return std::unexpected(std::move(text)); }
SignInReply agy_unavailable() { return agy_fail("Antigravity sign-in is not available"); }
SignInReply agy_platform_refusal() { return agy_fail(agy_unsupported_platform_error().display()); }

SignInReply agy_result(const Result<void>& done) {
    if (!done) return agy_fail(done.error().display());
    return Json(nullptr);
}

AgyAccountManager* agy_manager(app::Application& app) {
    auto* state = app.try_state<AgyAccountState>();
    return state && state->manager ? state->manager.get() : nullptr;
}

AgyAccountState* agy_login_state(app::Application& app) {
    auto* state = app.try_state<AgyAccountState>();
    return state && state->manager && state->pending ? state : nullptr;
}

// Off macOS no account is the client's current one: none is marked default.
Json agy_accounts_json(const std::vector<AgyAccountSummary>& accounts, const std::optional<std::string>& current) {
    Json list = Json::array();
    for (const auto& account : accounts) {
        clients::shared::signin::ManagedAuthAccount a;
        a.id = account.sub;
        a.provider = kAgyProvider;
        a.login = agy_account_label(account);
        if (account.picture && !account.picture->empty()) a.avatar_url = *account.picture;
        a.authenticated_at = account.authenticated_at;
        a.is_default = current == account.sub;
        a.github_domain = kAgyAccountDomain;
        a.requires_reauth = account.requires_reauth;
        list.push_back(clients::shared::signin::managed_account_json(a));
    }
    return list;
}

class AgySignInVendor final : public clients::SignInVendor {
  public:
    std::string_view auth_provider() const override { return kAgyProvider; }

    // The stored accounts; none is current where the client's sign-in cannot be read.
    SignInReply status(app::Application& app, const UnifiedSignInArgs&) const override {
        auto* manager = agy_manager(app);
        if (!manager)
            return managed::managed_status_json(kAgyProvider, false, std::nullopt, std::nullopt, Json::array());
        auto status = agy_account_status(*manager);
        if (!status) return agy_fail(status.error().display());
        Json accounts = agy_accounts_json(status->accounts, status->current);
        const bool any = !accounts.empty();
        return managed::managed_status_json(kAgyProvider, any, status->current, std::nullopt, std::move(accounts));
    }

    // The state is the device code the page polls with; the Google client must be configured
    // first (no secret is built in).
    SignInReply start(app::Application& app, const UnifiedSignInArgs&) const override {
        if (!agy_client_login_readable()) return agy_platform_refusal();
        auto* state = agy_login_state(app);
        if (!state) return agy_unavailable();
        auto started = start_agy_login(*state);
        if (!started) return agy_fail(started.error().display());
        managed::ManagedAuthDeviceCode code;
        code.provider = kAgyProvider;
        code.device_code = started->state;
        code.verification_uri = started->authorize_url;
        code.expires_in = static_cast<std::uint64_t>(started->expires_in);
        code.interval = 1;
        return managed::managed_device_code_json(code);
    }

    // Only the start is refused off macOS: there, no sign-in is ever pending, so a poll finds
    // none and says the sign-in has ended.
    SignInReply poll(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = agy_login_state(app);
        if (!state) return agy_unavailable();
        auto polled = poll_agy_login(*state, args.device_code.value_or(""));
        if (!polled) return agy_fail(polled.error().display());
        if (!*polled) return Json(nullptr);
        // A finished sign-in never makes the account the client's current one.
        Json accounts = agy_accounts_json({**polled}, std::nullopt);
        return accounts.at(0);
    }

    SignInReply cancel(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* state = agy_login_state(app);
        if (!state) return Json(false);
        return Json(cancel_agy_login(*state, args.device_code.value_or("")));
    }

    SignInReply set_default(app::Application& app, const UnifiedSignInArgs& args) const override {
        if (!agy_client_login_readable()) return agy_platform_refusal();
        auto* manager = agy_manager(app);
        if (!manager) return agy_unavailable();
        return agy_result(switch_agy_account(*manager, args.account_id.value_or("")));
    }

    SignInReply log_out(app::Application& app, const UnifiedSignInArgs&) const override {
        auto* manager = agy_manager(app);
        if (!manager) return agy_unavailable();
        return agy_result(manager->dismiss_all_agy_accounts());
    }

    SignInReply remove(app::Application& app, const UnifiedSignInArgs& args) const override {
        auto* manager = agy_manager(app);
        if (!manager) return agy_unavailable();
        return agy_result(manager->dismiss_agy_account(args.account_id.value_or("")));
    }
};

} // namespace

const clients::SignInVendor& agy_sign_in_vendor() {
    static const AgySignInVendor vendor;
    return vendor;
}

} // namespace quvix::clients::agy::signin
