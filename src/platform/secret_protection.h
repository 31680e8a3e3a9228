#pragma once
// Secrets kept inside the application's own files (account stores), protected for this user
// on this machine so that a copied file gives nothing away.
//
// Windows: the per-user data protection of the system (DPAPI) with an entropy constant of the
// application. Linux: AES-256-GCM under a random key of the user, made at the first protection
// and kept in the credential store (credential_store.h): the keyring where there is one, else
// the owner-only credential file. A key a start kept in the file while the keyring was locked
// is found there by a later start and moved into the keyring; values sealed under an earlier
// key still open.
//
// The stored form is `kProtectedSecretPrefix` followed by standard Base64 of the sealed bytes.
// Any other text is a plain value from a file written before values were protected, and reads
// as it is. No error text holds a secret or the key.

#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::platform {

inline constexpr std::string_view kProtectedSecretPrefix = "quvix-protected:v1:";

// Whether the text is in the stored form (only the prefix is looked at).
bool is_protected_secret(std::string_view text);

// The stored form of `plain`; the empty text stays empty (there is nothing to hide).
Result<std::string> protect_secret(std::string_view plain);

// The plain value of a stored text: a text without the prefix as it is; a protected one
// opened, which fails when it was sealed elsewhere, its key is gone, or a byte was changed.
Result<std::string> unprotect_secret(std::string_view stored);

namespace detail {
// The sealing of the running OS, on raw bytes; defined by each platform's implementation.
Result<std::string> os_seal_secret(std::string_view plain);
Result<std::string> os_open_secret(std::string_view sealed);
} // namespace detail

} // namespace quvix::platform
