#pragma once
// The Gemini CLI's own Google sign-in, borrowed to ask for the Code Assist quota:
// `oauth_creds.json` in its directory, judged (usable, expired, missing, broken) and never
// written. A token renewed for a query lives only as long as that query.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/usage_result.h"

namespace quvix::clients::gemini {

struct GeminiCredentials {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    quvix::CredentialStatus status = quvix::CredentialStatus::NotFound;
    std::optional<std::string> message;
    bool operator==(const GeminiCredentials&) const = default;
};

// Judges the text of an `oauth_creds.json` at `now_millis`.
GeminiCredentials parse_gemini_credentials(std::string_view text, std::int64_t now_millis);
// Reads the live file; a missing file is `not_found`, never an error.
GeminiCredentials read_gemini_credentials();

} // namespace quvix::clients::gemini
