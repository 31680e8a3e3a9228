#pragma once
// The Antigravity account store in memory (`agy_accounts.json` is loaded and saved by the
// sign-in service) and the one change every sign-in makes to it: putting a freshly
// signed-in account in, with its new credential, and off the dismissed lists.
//
// Only the members the upsert reads or writes are modelled here; the file's full form
// belongs to the Antigravity sign-in service.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

namespace quvix::clients::agy::signin {

struct AgyAccountData {
    std::string sub; // always the account's key in `accounts`
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::optional<std::string> picture;
    Json credential; // holds the account's tokens; stored unchanged
    std::int64_t authenticated_at = 0;
    bool requires_reauth = false;
    bool operator==(const AgyAccountData&) const = default;
};

struct StoreFile {
    std::map<std::string, AgyAccountData> accounts;
    std::vector<std::string> dismissed;
    std::map<std::string, std::string> dismissed_emails;
    bool operator==(const StoreFile&) const = default;
};

// The profile the identity provider reported, untrimmed and unvalidated.
struct AgyAccountProfile {
    std::optional<std::string> sub;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::optional<std::string> picture;
};

// What the caller may show of the account: never the credential.
struct AgyAccountSummary {
    std::string sub;
    std::optional<std::string> email;
    std::optional<std::string> name;
    std::optional<std::string> picture;
    std::int64_t authenticated_at = 0;
    bool requires_reauth = false;
    bool operator==(const AgyAccountSummary&) const = default;
};

// The member takes `candidate` when that is present, non-empty and different; an absent or
// empty candidate never clears it. True when the member changed.
bool replace_if_new_nonempty(std::optional<std::string>& member, std::optional<std::string> candidate);

// Creates or refreshes the account keyed by the profile's `sub` (the empty text when it
// has none) with `credential`, marks it signed in now, and takes it off both dismissed
// lists. Works on the store in memory only; the caller saves it.
AgyAccountSummary upsert_agy_account(StoreFile& store, Json credential, const AgyAccountProfile& profile);

} // namespace quvix::clients::agy::signin
