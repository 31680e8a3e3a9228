#pragma once
// Cutting the common-configuration snippet out of a provider's settings: the part of a
// client's settings that no provider owns (options, permissions, shared environment
// variables), as text in the client's own format. Nothing here stores anything.

#include <string>
#include <string_view>

#include "app/app_state.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"
#include "records/app_type.h"

namespace quvix::clients::shared::common_config {

// Setting names that hold a credential (keys, tokens, passwords, cookies, headers ...),
// compared upper-cased (ASCII). Such names never go into a snippet: a snippet is shared by
// every provider of a client and shown to the user.
bool is_secret_like_key(std::string_view name);

// Pretty JSON objects ("{}" when nothing is left) for Claude, Gemini, OpenCode and OpenClaw;
// TOML text for Codex ("" when nothing is left).
Result<std::string> extract_claude_common_config(const Json& settings);
Result<std::string> extract_codex_common_config(const Json& settings);
Result<std::string> extract_gemini_common_config(const Json& settings);
Result<std::string> extract_opencode_common_config(const Json& settings);
Result<std::string> extract_openclaw_common_config(const Json& settings);

// Dispatches by client; clients without an extractor yield the empty text.
Result<std::string> extract_common_config_snippet_for_app(AppType app, const Json& settings);

// The app's current provider id as the web interface shows it ("" when none): the stored
// id of a single-current client (falling back to the database's flag); for the additive
// clients only a current provider of the maker's managed-group kind counts.
Result<std::string> current_provider_id_for_app(database::DatabaseHandle& db, AppType app);

// The extraction applied to the app's current provider, the one the web interface marks
// (Kimi Code and the Copilot CLI answer from their own files). Fails with "No current
// provider" or "Provider {id} not found" before any extraction is tried.
Result<std::string> extract_common_config_snippet_from_current_provider(const app::AppState& state, AppType app);

} // namespace quvix::clients::shared::common_config
