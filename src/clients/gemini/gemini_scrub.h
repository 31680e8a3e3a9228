#pragma once
// The one-time clean-up of credentials left in the Gemini common configuration snippet.
// A snippet is shared by every Gemini provider and reaches Gemini CLI's `.env`, so an API
// key or token found in it is a shared credential that leaked: it is moved out of the
// snippet, out of the providers that received it and out of `~/.gemini/.env`.

#include <string_view>

#include "app/app_state.h"
#include "core/result.h"

namespace quvix::clients::gemini {

inline constexpr std::string_view kGeminiScrubDoneKey = "gemini_common_config_credentials_scrubbed_v1";
inline constexpr std::string_view kGeminiScrubAuditKey = "gemini_common_config_scrub_audit_v1";

// Runs once per database: the flag is written on every path that ends without error, so a
// failed run is repeated in full at the next start. Every step finds nothing left to remove
// once it has run, which makes the repetition safe.
Result<void> scrub_gemini_common_config_credentials(const app::AppState& state);

} // namespace quvix::clients::gemini
