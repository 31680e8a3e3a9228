#pragma once
// The Codex login stash (`codex-login-stash.json`): copies of official Codex logins kept
// aside by the provider switch, one per account, so a login a switch replaced can be put
// back later. Here: the record, its serialised form, a fresh stash built from the logins at
// hand, and the migration of a stash written in the earlier layout (version 0). The file
// itself is read and written by the provider service.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

namespace quvix::clients::codex {

inline constexpr std::uint32_t kCodexLoginStashVersion = 1;

struct LoginStash {
    std::map<std::string, Json> logins; // identity key -> login in the shape of `auth.json`
    std::optional<std::string> last;    // identity key of the login that was live last
    std::uint32_t version = 0;          // a file without the key is the earlier layout
    bool loaded_current = false;        // not serialised: read at the current version, not rebuilt
    bool operator==(const LoginStash&) const = default;
};

// The key a login is stashed under: "<identity>|account:<id>", "<identity>", "account:<id>",
// "api-key" or "unknown", from the ID token's identity and `/tokens/account_id`.
std::string codex_auth_identity_key(const Json& auth);

// A new stash of the current version: each candidate with a sign-in under its identity key,
// the first candidate per key winning.
LoginStash build_codex_login_stash(const std::vector<Json>& candidates);

// A stash read from the file, brought to the current version. One already there comes back
// unchanged. An earlier one is re-keyed by identity, and adopts only candidates of accounts
// it (or the live login) already knew, never the live login itself.
LoginStash normalize_codex_login_stash(LoginStash stash, const std::vector<Json>& candidates,
                                       const std::optional<Json>& current_login);

Json serialize_codex_login_stash(const LoginStash& stash);

} // namespace quvix::clients::codex

namespace quvix::core::codec {
// `{}` and `[]` read as an empty stash of version 0; `logins` must be an object.
template <> struct Codec<clients::codex::LoginStash> {
    static ReadResult<clients::codex::LoginStash> read(const Json& v);
    static Json write(const clients::codex::LoginStash& stash);
};
} // namespace quvix::core::codec
