#pragma once
// How a Gemini provider becomes Gemini CLI's `.env` (credentials, endpoint) and the owned
// values of its `settings.json` (auth type, model), written as one live operation; and the
// line-preserving `.env` reader and writer.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/shared/editor_rows.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "format/live_document.h"
#include "format/toml/toml_edit.h"
#include "live/live_operation.h"
#include "records/provider.h"

namespace quvix::clients::gemini {

struct GeminiProjection {
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<Json> model;
    std::string auth_type;
};

struct DotenvPatch {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::pair<std::string, std::vector<std::string>>> remove_if_equal;
    std::vector<std::string> remove;
    std::function<bool(std::string_view)> owned_key;
};

std::optional<std::string> dotenv_line_key(std::string_view line);
// The value after the line's first "=" as Gemini CLI reads it (quotes taken off, a bare
// value cut at "#"); see `gemini_config::read_dotenv_value`.
std::string dotenv_line_value(std::string_view line);
std::vector<std::pair<std::string, std::string>> parse_dotenv_entries(std::string_view text);
// A set value is written in the form Gemini CLI reads back exactly (quoted when it must be);
// a value with a line break, or one no form carries, is a shape error and nothing is written.
format::LiveResult<std::string> apply_dotenv_patch(const DotenvPatch& patch, const std::string& path,
                                                   const std::optional<format::Bytes>& current);

// One `env` entry that differs between two Gemini settings documents (provider-owned keys
// left out); a value that is not a string counts as none.
struct GeminiEnvChange {
    std::string key;
    std::optional<std::string> first;
    std::optional<std::string> second;
    bool operator==(const GeminiEnvChange&) const = default;
};
std::vector<GeminiEnvChange> gemini_env_changes(const Json& first, const Json& second);

Result<GeminiProjection> validate_gemini_provider_settings(const Json& settings, bool official);
GeminiProjection project_gemini_provider(const Json& settings, bool official);
DotenvPatch build_gemini_env_patch(const GeminiProjection& projection);
format::JsonPatch build_gemini_settings_patch(const GeminiProjection& projection);

// ---- the key-field editor's part of a write -------------------------------------------------

// One change of a `.env` entry the provider does not own.
struct DotenvEditorEdit {
    std::string key;
    std::optional<std::string> base;  // none: absent
    std::optional<std::string> value; // none: remove
    bool operator==(const DotenvEditorEdit&) const = default;
};

struct GeminiEditorPatch {
    std::vector<DotenvEditorEdit> env_edits;
    std::vector<shared::JsonEditorEdit> settings_edits; // paths inside settings.json
    format::toml::ConflictPolicy on_conflict = format::toml::ConflictPolicy::Refuse;
};

// The `.env` edits to apply under the policy (conflict: the live value text of the key is
// neither the edit's base nor its value), or EditConflict.
format::LiveResult<std::vector<DotenvEditorEdit>>
check_editor_rows_dotenv(format::toml::ConflictPolicy policy, const std::string& path,
                         const std::vector<DotenvEditorEdit>& edits,
                         const std::vector<std::pair<std::string, std::string>>& live_entries);

// The two settings.json paths a Gemini provider owns: security.auth.selectedType, model.name.
const std::vector<format::KeyPath>& gemini_owned_settings_paths();
// Removes the key at the path and every object the removal leaves empty on the way; answers
// whether `object` itself is now empty (false when nothing was removed).
bool remove_json_path_pruning(Json& object, const format::KeyPath& path);
// A copy of the value found at `prefix` in settings.json without the owned values below it;
// none when the value is itself owned or nothing is left.
std::optional<Json> strip_gemini_owned_paths(const format::KeyPath& prefix, const Json& value);

format::LiveTransform gemini_env_transform(std::optional<DotenvPatch> patch,
                                           std::optional<GeminiEditorPatch> editor = std::nullopt);
// The editor's edits never change the owned values: those present before are put back after.
format::LiveTransform gemini_settings_transform(std::optional<format::JsonPatch> patch,
                                                std::optional<GeminiEditorPatch> editor = std::nullopt);

// A file spec is added for `.env` when there is a projection or `.env` edits, for
// settings.json when there is a projection or settings edits; with neither only the commit runs.
Result<void> write_gemini_live_for_provider(const live::LiveCommitServices& services,
                                            const std::filesystem::path& engine_dir, const std::string& env_path,
                                            const std::string& settings_path, const std::string& op,
                                            const std::optional<GeminiProjection>& projection,
                                            const live::PendingTarget& target,
                                            const std::optional<GeminiEditorPatch>& editor = std::nullopt);

// ---- provider entries ------------------------------------------------------------------------

using quvix::Provider;

// Google's own entry: the "google-official" partner promotion key ("packycode" never is), else
// a provider named "google" / "google ..." (ASCII case ignored throughout).
bool is_google_official_provider(const Provider& provider);
// Google sign-in rather than an API key: the official category, else Google's own entry.
bool is_official_or_direct_provider(const Provider& provider);

struct GeminiLiveContext {
    live::LiveCommitServices services;
    std::filesystem::path engine_dir;
    std::string env_path;
    std::string settings_path;
};

// Gemini CLI's files and the engine directory as resolved now.
GeminiLiveContext gemini_live_context(live::LiveCommitServices services);

Result<GeminiProjection> validate_gemini_provider_settings(const Provider& provider);
// "apply": the current provider stays what it is.
Result<void> apply_gemini_provider(const GeminiLiveContext& ctx, const Provider& provider);
// "switch": the provider becomes current once both files are in place.
Result<void> switch_gemini_provider(const GeminiLiveContext& ctx, const Provider& provider);

} // namespace quvix::clients::gemini
