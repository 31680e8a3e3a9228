#pragma once
// Readers of an Antigravity credential record (the client's own sign-in form: "token" with
// "access_token", "refresh_token", "expiry", and the top-level "id_token" and
// "id_token_email"). They only read; the values they hand out are tokens and must never be
// logged or shown.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "clients/agy/signin/account_store.h"
#include "core/codec/json.h"
#include "core/text/time.h"

namespace quvix::clients::agy::signin {

// What a sign-in said about the Google account (`sub`, e-mail, name, picture).
using IdentityClaims = AgyAccountProfile;
// The claims of a userinfo reply or an ID token's payload, read whole: a claim of another
// type, or one given twice, and the claims are none. The array form holds all four.
std::optional<IdentityClaims> read_identity_claims(std::string_view text);

std::optional<std::string> agy_credential_refresh_token(const Json& credential);
// None when "/token/expiry" is absent or not RFC 3339.
std::optional<core::text::Instant> agy_credential_expiry(const Json& credential);
// The trimmed, non-empty "id_token_email".
std::optional<std::string> agy_credential_email_hint(const Json& credential);
// The access token while its expiry lies more than `margin` after `now`.
std::optional<std::string> agy_credential_fresh_access_token(const Json& credential, std::chrono::seconds margin,
                                                             std::chrono::system_clock::time_point now);

// JSON equality that tells numbers apart by kind (1 and 1.0 differ) and ignores the order of
// object members.
bool agy_json_values_equal(const Json& a, const Json& b);

} // namespace quvix::clients::agy::signin
