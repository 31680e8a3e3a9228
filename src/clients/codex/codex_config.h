#pragma once
// Where Codex keeps its files and the read-only questions the settings page asks of them:
// the Codex home directory, its `config.toml` as text, feature switches, the session folders
// and whether the history unification left a backup set for this Codex home.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clients/folder_status.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::codex {

// The `codexConfigDir` setting (leading `~` expanded) when set, else `.codex` in the home
// directory. Codex's own CODEX_HOME is deliberately not consulted: the directory this
// program edits must be the one the user chose in the settings.
std::filesystem::path get_codex_config_dir();
std::filesystem::path get_codex_config_toml_path();
std::filesystem::path get_codex_auth_json_path();     // `auth.json`
std::filesystem::path get_codex_model_catalog_path(); // "quvix-model-catalog.json"

// The text of `config.toml`; empty when its metadata cannot be read (a missing file); any
// other read failure is an I/O error naming the path.
Result<std::string> read_codex_config_toml_text();
// Signed in, or a `config.toml` with any content: either means Codex was set up. The page shows
// the configuration folder.
Result<FolderStatus> codex_config_status();

// True when `features.<name>` is the boolean true, or a (inline) table whose `enabled` is
// the boolean true. Text that does not parse, and every other shape, reads as false.
bool is_codex_feature_enabled(std::string_view toml_text, std::string_view feature);

// `sessions` then `archived_sessions` in the Codex directory; not checked for existence.
std::array<std::filesystem::path, 2> codex_session_roots();

// The text form a unification backup set records for a Codex directory: its canonical path,
// or the path itself when it cannot be canonicalised. A canonical Windows path is written in
// its extended-length form ("\\?\C:\...", "\\?\UNC\server\share\..."), as Windows itself
// names a resolved directory.
std::string codex_config_dir_key(const std::filesystem::path& dir);
// The extended-length form of a resolved Windows path text (a drive path or a share path);
// any other text, a POSIX path or a text already in that form, comes back unchanged.
std::string windows_extended_length_text(std::string_view resolved);

// `backups/codex-official-history-unify-v1` in the data directory.
std::filesystem::path codex_unify_backup_root();

// Some backup set of the unification belongs to the current Codex directory. A set counts
// unless its `meta.json` is an object naming another directory in a string `codexConfigDir`.
bool codex_unify_backup_exists();
// The `meta.json` value of a unify set taken from the Codex home of that text, and whether a
// set belongs to such a home (the rule above).
Json codex_unify_backup_meta(std::string_view codex_dir_text);
bool codex_unify_backup_set_matches(const std::filesystem::path& set_dir, std::string_view codex_dir_text);

// ---- reading config.toml and the live pair ----------------------------------------------

// Blank text is valid; other text must parse, else the TOML error naming "config.toml".
Result<void> validate_codex_config_toml_text(std::string_view text);
// `read_codex_config_toml_text`, then validated; the text as read.
Result<std::string> read_codex_config_toml_validated();

// {"auth": the `auth.json` value (an empty object when missing), "config": the
// `config.toml` text}. Both files missing is the localized "codex.live.missing".
Result<Json> read_codex_live_config();

// The same value, with the exact text of `auth.json` beside it (none when the file is missing).
struct CodexLiveFiles {
    Json live;
    std::optional<std::string> auth_text;
};
Result<CodexLiveFiles> read_codex_live_files();

// `base_url` of the `model_providers` entry that `model_provider` names (as written), else a
// top-level `base_url`; none for text that does not parse.
std::optional<std::string> get_codex_model_provider_base_url(std::string_view config_text);

// The trimmed `experimental_bearer_token` of the active custom provider's entry, else the
// top-level one; none when blank or absent.
std::optional<std::string> get_codex_bearer_token(std::string_view config_text);

// The top-level integer `key` when greater than zero.
std::optional<std::uint64_t> read_codex_config_positive_integer(std::string_view config_text, std::string_view key);

// Removes the block older versions wrote for the official route (`model_provider` = "custom"
// with exactly name "OpenAI", requires_openai_auth, supports_websockets and wire_api
// "responses"); any other text comes back unchanged. Text that does not parse is refused.
Result<std::string> strip_legacy_custom_openai_provider(std::string_view config_text);
// Runs a provider's `settingsConfig.config` text (when it has one) through
// `strip_legacy_custom_openai_provider`; the settings change only when the text does.
Result<void> normalize_codex_provider_config(Json& settings);

// The wire format a provider speaks, from its meta `apiFormat`.
enum class CodexApiFormat : std::uint8_t { Other = 0, OpenAiResponses = 2, Anthropic = 3 };
// "openai_responses" when absent.
CodexApiFormat codex_api_format(const std::optional<std::string>& api_format);

// Whether Codex must be told not to use its web search tool for this provider: always for
// the Anthropic format, for the Responses format only for catalogue providers of vendors
// whose Responses endpoints have no search tool.
bool codex_web_search_unsupported(const Json& settings, std::string_view config_text, CodexApiFormat format);

} // namespace quvix::clients::codex
