#include "clients/shared/signin/managed_auth.h"

namespace quvix::clients::shared::signin {

const core::codec::RecordCodec<ManagedAuthDeviceCode>& managed_device_code_codec() {
    static const core::codec::RecordCodec<ManagedAuthDeviceCode> c = [] {
        core::codec::RecordCodec<ManagedAuthDeviceCode> r("ManagedAuthDeviceCode");
        r.required("provider", &ManagedAuthDeviceCode::provider)
            .required("device_code", &ManagedAuthDeviceCode::device_code)
            .required("user_code", &ManagedAuthDeviceCode::user_code)
            .required("verification_uri", &ManagedAuthDeviceCode::verification_uri)
            .required("expires_in", &ManagedAuthDeviceCode::expires_in)
            .required("interval", &ManagedAuthDeviceCode::interval)
            .defaulted("browser_opened", &ManagedAuthDeviceCode::browser_opened, false, core::codec::Omit::IfFalse);
        return r;
    }();
    return c;
}

Json managed_device_code_json(const ManagedAuthDeviceCode& code) { return managed_device_code_codec().write(code); }

Json managed_account_json(const ManagedAuthAccount& account) {
    static const core::codec::RecordCodec<ManagedAuthAccount> c = [] {
        core::codec::RecordCodec<ManagedAuthAccount> r("ManagedAuthAccount");
        r.required("id", &ManagedAuthAccount::id)
            .required("provider", &ManagedAuthAccount::provider)
            .required("login", &ManagedAuthAccount::login)
            .optional("avatar_url", &ManagedAuthAccount::avatar_url)
            .required("authenticated_at", &ManagedAuthAccount::authenticated_at)
            .required("is_default", &ManagedAuthAccount::is_default)
            .required("github_domain", &ManagedAuthAccount::github_domain)
            .required("reauth_required", &ManagedAuthAccount::reauth_required)
            .required("requires_reauth", &ManagedAuthAccount::requires_reauth)
            .optional("login_expires_at", &ManagedAuthAccount::login_expires_at, core::codec::Omit::IfNone)
            .optional("plan", &ManagedAuthAccount::plan, core::codec::Omit::IfNone)
            .optional("rate_limit_tier", &ManagedAuthAccount::rate_limit_tier, core::codec::Omit::IfNone);
        return r;
    }();
    return c.write(account);
}

namespace {

// The sign-in status of one provider; its accounts come already written by their vendor.
struct ManagedAuthStatus {
    std::string provider;
    bool authenticated = false;
    std::optional<std::string> default_account_id;
    std::optional<std::string> migration_error;
    Json accounts = Json::array();
};

const core::codec::RecordCodec<ManagedAuthStatus>& managed_status_codec() {
    static const core::codec::RecordCodec<ManagedAuthStatus> c = [] {
        core::codec::RecordCodec<ManagedAuthStatus> r("ManagedAuthStatus");
        r.required("provider", &ManagedAuthStatus::provider)
            .required("authenticated", &ManagedAuthStatus::authenticated)
            .optional("default_account_id", &ManagedAuthStatus::default_account_id)
            .optional("migration_error", &ManagedAuthStatus::migration_error)
            .required("accounts", &ManagedAuthStatus::accounts);
        return r;
    }();
    return c;
}

} // namespace

Json managed_status_json(std::string_view provider, bool authenticated, const std::optional<std::string>& default_id,
                         const std::optional<std::string>& migration_error, Json accounts) {
    return managed_status_codec().write(
        ManagedAuthStatus{std::string(provider), authenticated, default_id, migration_error, std::move(accounts)});
}

const core::codec::RecordCodec<GitHubAccount>& github_account_codec() {
    static const core::codec::RecordCodec<GitHubAccount> c = [] {
        core::codec::RecordCodec<GitHubAccount> r("GitHubAccount");
        r.required("id", &GitHubAccount::id)
            .required("login", &GitHubAccount::login)
            .optional("avatar_url", &GitHubAccount::avatar_url)
            .required("authenticated_at", &GitHubAccount::authenticated_at)
            .required("github_domain", &GitHubAccount::github_domain)
            .required("reauth_required", &GitHubAccount::reauth_required);
        return r;
    }();
    return c;
}

Json github_account_json(const GitHubAccount& a) { return github_account_codec().write(a); }

Json github_account_list_json(const std::vector<GitHubAccount>& accounts) {
    return core::codec::Codec<std::vector<GitHubAccount>>::write(accounts);
}

std::expected<Json, std::string> sign_in_outcome(const std::optional<std::string>& error) {
    if (error) return std::unexpected(*error);
    return Json(nullptr);
}

std::expected<Json, std::string> device_sign_in_cancel_refusal() {
    return std::unexpected(std::string("Login cancellation is only supported for Codex OAuth"));
}

} // namespace quvix::clients::shared::signin
