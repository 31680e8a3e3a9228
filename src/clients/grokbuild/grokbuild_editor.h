#pragma once
// The key-field editor of Grok Build providers: the provider's configuration shown merged
// into the live `config.toml` as a switch would write it, a saved text merged back into the
// provider's settings, and the user's other changes written to the live file.
//
// The editor manages `models.default` and the provider's own `[model.<name>]` table; every
// other entry of the text is the user's and travels to the live file as an edit, checked
// against what the live file holds now.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clients/grokbuild/grokbuild_projection.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/provider_records.h"
#include "format/toml/toml_edit.h"
#include "live/live_operation.h"

namespace quvix::clients::grokbuild {

// What the editor needs of the application.
struct GrokBuildEditorEnv {
    live::LiveCommitServices services;
    std::filesystem::path engine_dir;
    std::string config_path; // Grok Build's live `config.toml`
    // The app's current provider, none when it has none.
    std::function<Result<std::optional<database::dao::Provider>>()> current_provider;
};

// Entries of a document outside `models.default` and the protected `[model.<name>]` tables,
// in document order: the members of each root table, and every other root key whole.
std::vector<format::toml::UnmanagedEntry>
collect_grokbuild_unmanaged_entries(const format::toml::Document& document,
                                    const std::vector<std::string>& protected_names);

// The default model name of provider settings as a non-official provider; when the parser
// refuses them, the raw `models.default` string of the text.
std::optional<std::string> grokbuild_editor_default_model(const Json& settings);

// The provider's own entries that the live document does not hold alike.
std::vector<format::toml::InactiveEntry> grokbuild_inactive_entries(const std::string& config_text,
                                                                    const format::toml::Document& live,
                                                                    const std::optional<std::string>& first_name,
                                                                    const std::optional<std::string>& second_name);

Result<format::toml::ProviderEditorView> build_grokbuild_editor_view(const GrokBuildEditorEnv& env,
                                                                     const Json& settings,
                                                                     const std::optional<std::string>& category);

Result<format::toml::EditorMerge> merge_grokbuild_editor_save(const std::optional<Json>& stored, const Json& edited,
                                                              const format::toml::EditorSave& save, bool official,
                                                              format::toml::ConflictPolicy policy);

Result<void> write_grokbuild_editor_save_live(const GrokBuildEditorEnv& env, const format::toml::EditorMerge& merge,
                                              const std::optional<database::dao::Provider>& stored,
                                              const std::optional<database::dao::Provider>& current, bool added);

} // namespace quvix::clients::grokbuild
