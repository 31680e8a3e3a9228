#pragma once
// The key-field editor of Codex providers: the provider's configuration shown merged into the
// live `config.toml` the way a switch would write it, the origin a save is compared against,
// and a saved text merged back into the provider's settings.
//
// The editor manages the route keys, the model option keys, four nested model keys and the
// provider tables under `model_providers`; those are taken from the saved text into the
// provider. Every other entry of the text is the user's and becomes an edit of the live file,
// checked against what the live file holds when it is written.

#include <optional>
#include <string>
#include <vector>

#include "clients/codex/codex_live_write.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"
#include "format/toml/toml_edit.h"

namespace quvix::clients::codex {

// Stands in for a missing API key while the projection is asked for a route that needs one;
// never stored or shown.
inline constexpr const char* kPendingKeyPlaceholder = "axcvmv-zcnhyy-quifqds-wrw";

// What the editor needs of the application.
struct CodexEditorEnv {
    database::DatabaseHandle* db = nullptr;
    // The current Codex provider, none when there is none.
    std::function<Result<std::optional<Provider>>()> current_provider;
};

struct EditorOrigin {
    std::optional<format::toml::Document> document;    // a stored provider's or a draft's configuration
    std::vector<format::toml::UnmanagedEntry> entries; // a new provider saved without a draft
};

std::vector<format::toml::UnmanagedEntry>
collect_codex_unmanaged_entries(const format::toml::Document& document,
                                const std::vector<std::string>& protected_names);

// A copy whose `auth` (created when missing) carries the placeholder key; none when the
// settings are not an object.
std::optional<Json> with_pending_key_placeholder(const Json& settings);

std::optional<std::string> toml_top_level_model_provider(const format::toml::Document& document);

Result<EditorOrigin> parse_codex_editor_origin(const Json& settings);

// The model options of the live file that are the user's own rather than the current
// provider's.
Result<EditorOrigin> collect_live_user_model_options(const CodexEditorEnv& env);

Result<format::toml::ProviderEditorView> build_codex_editor_view(const CodexEditorEnv& env, const Json& settings,
                                                                 const std::optional<std::string>& category,
                                                                 const std::optional<ProviderMeta>& meta);

Result<format::toml::EditorMerge> merge_codex_editor_save(const std::optional<Json>& stored, const Json& edited,
                                                          const format::toml::EditorSave& save,
                                                          const EditorOrigin& origin, bool official,
                                                          bool account_backed, format::toml::ConflictPolicy policy);

} // namespace quvix::clients::codex
