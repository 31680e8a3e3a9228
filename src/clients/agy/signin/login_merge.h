#pragma once
// Landing the Antigravity client's current sign-in in the account store, so that the store
// follows the client: a new Google account is added, a newer credential replaces an older
// one, and an account the user removed is not brought back (except by a switch).

#include <optional>
#include <string>
#include <variant>

#include "clients/agy/signin/account_store.h"
#include "clients/agy/signin/credential.h"
#include "core/codec/json.h"

namespace quvix::clients::agy::signin {

// What reading the client's sign-in found.
struct AgyLoginIdentified {
    IdentityClaims claims;
    std::string raw; // the stored text as read
    Json credential; // decoded, possibly refreshed
};
struct AgyLoginSignedOut {};
struct AgyLoginUnusable {
    std::string raw;
};
using CurrentAgyLogin = std::variant<AgyLoginIdentified, AgyLoginSignedOut, AgyLoginUnusable>;

struct AgyMergeResult {
    std::optional<std::string> account_id;
    bool changed = false;
};

// Changes the store in memory only; the caller holds the store lock and saves when
// `changed`. `switching` lets a removed account back in.
AgyMergeResult merge_current_agy_login(StoreFile& store, const CurrentAgyLogin& login, bool switching);

} // namespace quvix::clients::agy::signin
