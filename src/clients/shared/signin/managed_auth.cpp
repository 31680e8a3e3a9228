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

} // namespace quvix::clients::shared::signin
