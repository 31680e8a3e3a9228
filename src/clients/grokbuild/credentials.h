#pragma once
// Grok Build's own xAI sign-in, borrowed to ask for the account's credits: `auth.json` in
// its directory, one member per sign-in issuer, judged and never written. Grok Build
// renews its token itself the next time it runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/usage_result.h"

namespace quvix::clients::grokbuild {

// The xAI sign-in issuer (scheme and host) whose members are named "<issuer>::<client>".
inline constexpr std::string_view kXaiAuthIssuer = "https://auth.x.ai";

struct GrokCredentials {
    std::optional<std::string> access_token;
    quvix::CredentialStatus status = quvix::CredentialStatus::NotFound;
    std::optional<std::string> message;
    bool operator==(const GrokCredentials&) const = default;
};

// Judges the text of an `auth.json` at `now_seconds`.
GrokCredentials parse_grok_credentials(std::string_view text, std::int64_t now_seconds);
// Reads the live file; a missing file is `not_found`, never an error.
GrokCredentials read_grok_credentials();

} // namespace quvix::clients::grokbuild
