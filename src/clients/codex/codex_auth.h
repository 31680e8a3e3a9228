#pragma once
// Codex's credentials file `auth.json`: the questions the live writers ask of a login (does
// it hold an API key, a sign-in, any credential at all), the ChatGPT login this program
// writes, and how `config.toml` says Codex keeps its credentials.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec/json.h"

namespace quvix::clients::codex {

// A string that is not blank, a non-empty array or object, a boolean or a number.
bool auth_value_has_content(const Json& value);

// The trimmed `OPENAI_API_KEY` when it is a string with content.
std::optional<std::string> get_codex_auth_openai_api_key(const Json& auth);

// The API key of a Codex provider: the auth's `OPENAI_API_KEY`, else the bearer token the
// configuration text carries.
std::optional<std::string> extract_codex_api_key(const Json* auth, const std::optional<std::string>& config_text);

// An object with a member besides `auth_mode` that has content (`OPENAI_API_KEY` only as a
// string with content).
bool codex_auth_json_has_any_credential(const Json& auth);

// A sign-in: `personal_access_token`, `agent_identity` or `bedrock_api_key` with content, or
// a `tokens` object with an id, access or refresh token with content.
bool codex_auth_has_account_credentials(const Json& auth);

// No sign-in, only an API key with content.
bool codex_auth_is_api_key_only(const Json& auth);

// Whether the login that `auth_mode` names is present; with no `auth_mode` the first
// credential key present decides.
bool codex_auth_has_active_login(const Json& auth);

// The trimmed `tokens.account_id` of a file with exactly the shape this program writes for
// a ChatGPT login (`OPENAI_API_KEY` may be the placeholder); none for any other file.
std::optional<std::string> codex_managed_chatgpt_account_id(const Json& auth);

// The ChatGPT login this program writes; `id_token` only when the caller has one.
Json build_codex_chatgpt_auth_json(std::string_view account_id, std::string_view access_token,
                                   const std::optional<std::string>& id_token, std::string_view refresh_token,
                                   std::string_view last_refresh);

// The trimmed `sub` claim of an id token: three segments, base64url without padding, a JSON
// header with an `alg` and a JSON payload; any failure gives none.
std::optional<std::string> decode_codex_id_token_subject(std::string_view id_token);
// "sub:" and the subject.
std::optional<std::string> format_codex_id_token_identity(std::string_view id_token);
// The identity of the login's `/tokens/id_token`.
std::optional<std::string> get_codex_auth_identity(const Json& auth);

enum class CodexCredentialsStoreMode : std::uint8_t { File = 0, Keyring = 1, Auto = 2, Ephemeral = 3, Other = 4 };

// `cli_auth_credentials_store` of `config.toml`; text that does not parse is `Other`.
CodexCredentialsStoreMode codex_config_credentials_store_mode(std::string_view config_text);

// The object with its members sorted by key at every depth, as `auth.json` and the model
// catalogue are written.
Json sorted_json_keys(const Json& value);

} // namespace quvix::clients::codex
