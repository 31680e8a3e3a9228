/*
 * Wraps the platform's sealing of raw bytes in a prefixed Base64 text and undoes it, passing
 * unprefixed text through unchanged.
 */
#include "platform/secret_protection.h"

#include "core/text/base64.h"

namespace quvix::platform {

bool is_protected_secret(std::string_view text) { return text.starts_with(kProtectedSecretPrefix); }

Result<std::string> protect_secret(std::string_view plain) {
    if (plain.empty()) return std::string();
    auto sealed = TRY(detail::os_seal_secret(plain));
    return std::string(kProtectedSecretPrefix) + core::text::encode_base64(sealed);
}

Result<std::string> unprotect_secret(std::string_view stored) {
    if (!is_protected_secret(stored)) return std::string(stored);
    auto sealed = core::text::decode_canonical_base64(stored.substr(kProtectedSecretPrefix.size()));
    // A bare prefix decodes to nothing and is refused here, so os_open_secret is never handed
    // empty bytes.
    if (!sealed || sealed->empty()) return AppError::message("受保护的值已损坏（不是有效的 Base64）");
    return detail::os_open_secret(*sealed);
}

} // namespace quvix::platform
