#include "clients/shared/signin/managed_auth.h"

namespace quvix::clients::shared::signin {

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

Json managed_status_json(std::string_view provider, bool authenticated, const std::optional<std::string>& default_id,
                         const std::optional<std::string>& migration_error, Json accounts) {
    Json j = Json::object();
    j["provider"] = provider;
    j["authenticated"] = authenticated;
    j["default_account_id"] = default_id ? Json(*default_id) : Json(nullptr);
    j["migration_error"] = migration_error ? Json(*migration_error) : Json(nullptr);
    j["accounts"] = std::move(accounts);
    return j;
}

Json github_account_json(const GitHubAccount& a) {
    Json o = Json::object();
    o["id"] = a.id;
    o["login"] = a.login;
    o["avatar_url"] = a.avatar_url ? Json(*a.avatar_url) : Json(nullptr);
    o["authenticated_at"] = a.authenticated_at;
    o["github_domain"] = a.github_domain;
    o["reauth_required"] = a.reauth_required;
    return o;
}

Json github_account_list_json(const std::vector<GitHubAccount>& accounts) {
    Json list = Json::array();
    for (const auto& a : accounts) list.push_back(github_account_json(a));
    return list;
}

std::expected<Json, std::string> sign_in_outcome(const std::optional<std::string>& error) {
    if (error) return std::unexpected(*error);
    return Json(nullptr);
}

std::expected<Json, std::string> device_sign_in_cancel_refusal() {
    return std::unexpected(std::string("Login cancellation is only supported for Codex OAuth"));
}

} // namespace quvix::clients::shared::signin
