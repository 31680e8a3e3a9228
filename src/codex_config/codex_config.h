#pragma once
// Where Codex keeps its files and the read-only questions the settings page asks of them:
// the Codex home directory, its `config.toml` as text, feature switches, the session folders
// and whether the history unification left a backup set for this Codex home.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "result.h"

namespace quvix::codex_config {

// The `codexConfigDir` setting (leading `~` expanded) when set, else `.codex` in the home
// directory. Codex's own CODEX_HOME is deliberately not consulted: the directory this
// program edits must be the one the user chose in the settings.
std::filesystem::path get_codex_config_dir();
std::filesystem::path get_codex_config_toml_path();
std::filesystem::path get_codex_auth_json_path();       // `auth.json`
std::filesystem::path get_codex_model_catalog_path();   // "quvix-model-catalog.json"

// The text of `config.toml`; empty when its metadata cannot be read (a missing file); any
// other read failure is an I/O error naming the path.
Result<std::string> read_codex_config_toml_text();

// True when `features.<name>` is the boolean true, or a (inline) table whose `enabled` is
// the boolean true. Text that does not parse, and every other shape, reads as false.
bool is_codex_feature_enabled(std::string_view toml_text, std::string_view feature);

// `sessions` then `archived_sessions` in the Codex directory; not checked for existence.
std::array<std::filesystem::path, 2> codex_session_roots();

// The text form a unification backup set records for a Codex directory: its canonical path,
// or the path itself when it cannot be canonicalised.
std::string codex_config_dir_key(const std::filesystem::path& dir);

// `backups/codex-official-history-unify-v1` in the data directory.
std::filesystem::path codex_unify_backup_root();

// Some backup set of the unification belongs to the current Codex directory. A set counts
// unless its `meta.json` is an object naming another directory in a string `codexConfigDir`.
bool codex_unify_backup_exists();

} // namespace quvix::codex_config
