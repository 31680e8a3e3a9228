#pragma once
// The records every sign-in vendor answers the accounts page with (snake_case keys, in this
// order): `ManagedAuthStatus` and `ManagedAuthDeviceCode`. Each vendor builds its own
// `ManagedAuthAccount` rows; the status carries them as given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"

namespace quvix::clients::shared::signin {

// The reply of a login start; `browser_opened` is written only when true.
struct ManagedAuthDeviceCode {
    std::string provider;
    std::string device_code;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;
    std::uint64_t interval = 0;
    bool browser_opened = false;
};
Json managed_device_code_json(const ManagedAuthDeviceCode& code);

Json managed_status_json(std::string_view provider, bool authenticated, const std::optional<std::string>& default_id,
                         const std::optional<std::string>& migration_error, Json accounts);

} // namespace quvix::clients::shared::signin
