#pragma once
// The Codex CLI's own ChatGPT sign-in, borrowed to ask for the subscription's rate limits:
// `auth.json` in its home, judged (usable, possibly stale, missing, broken) but never
// refreshed or written. Codex renews its tokens itself the next time it runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/usage_result.h"

namespace quvix::clients::codex {

struct CodexCliCredentials {
    std::optional<std::string> token;
    std::optional<std::string> account_id;
    quvix::CredentialStatus status = quvix::CredentialStatus::NotFound;
    std::optional<std::string> message;
    bool operator==(const CodexCliCredentials&) const = default;
};

// Whether `text` is an RFC 3339 date-time more than eight days (691,200 s, strictly) before
// `now_seconds`. A text that does not parse, or a time in the future, is not old.
bool is_older_than_eight_days(std::string_view text, std::int64_t now_seconds);

// Judges the text of an `auth.json`.
CodexCliCredentials parse_codex_cli_credentials(std::string_view text, std::int64_t now_seconds);
// Reads the live file; a missing file is `not_found`, never an error.
CodexCliCredentials read_codex_cli_credentials();

} // namespace quvix::clients::codex
