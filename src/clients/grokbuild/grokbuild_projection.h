#pragma once
// How a Grok Build provider becomes its model table in Grok Build's `config.toml`: the
// provider's fragment is checked down to one model table, the application's earlier model
// tables (remembered in the journal) are replaced and the user's own are kept.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/dao/provider_records.h"
#include "format/live_document.h"
#include "format/toml/toml_edit.h"
#include "live/live_operation.h"

namespace quvix::clients::grokbuild {

struct GrokBuildProviderConfig {
    bool official = false;
    std::string name;          // model configuration only
    format::toml::Table table; // the provider's [model.<name>] table, without decoration
};

struct GrokBuildProjection {
    GrokBuildProviderConfig config;
    std::vector<std::string> previous_tables;
    std::string proxy_marker;
};

// A provider as the Grok Build writers need it: its settings and whether it is the
// client's official provider (category "official").
struct GrokBuildProviderRef {
    Json settings;
    bool official = false;
};

GrokBuildProviderRef grokbuild_provider_ref(const database::dao::Provider& provider);

format::toml::Table normalize_toml_table(const format::toml::Item& item);
Result<GrokBuildProviderConfig> parse_grokbuild_provider_config(const Json& settings, bool official);
std::vector<std::string> owned_grokbuild_model_tables(const GrokBuildProviderConfig& config);
Result<std::vector<std::string>> previous_grokbuild_model_tables(const std::filesystem::path& engine_dir,
                                                                 const std::optional<GrokBuildProviderRef>& previous);
GrokBuildProjection new_grokbuild_projection(GrokBuildProviderConfig config, std::vector<std::string> previous_tables,
                                             std::string marker);
// Whether the projection drops the model entry `name`: never the entry to keep, always one
// the application placed before, and one whose `api_key` is the managed key (the marker of
// the local forwarding). Plain and inline tables alike.
bool is_managed_grok_model_entry(const std::string& name, const format::toml::Item& entry,
                                 const std::optional<std::string>& keep, const std::vector<std::string>& managed_names,
                                 const std::optional<std::string>& managed_key);
format::LiveResult<format::toml::Table*> grok_table_at_root(const std::string& path, format::toml::Document& doc,
                                                            const std::string& key, bool create);
format::LiveResult<void> project_grokbuild_config(const GrokBuildProjection& projection, const std::string& path,
                                                  format::toml::Document& doc);

struct GrokBuildEditorPatch {
    std::vector<format::toml::EditorEdit> edits;
    format::toml::ConflictPolicy on_conflict = format::toml::ConflictPolicy::Refuse;
};

Result<void> write_grokbuild_live_for_provider(const live::LiveCommitServices& services,
                                               const std::filesystem::path& engine_dir, const std::string& config_path,
                                               const std::string& op,
                                               const std::optional<GrokBuildProviderRef>& previous,
                                               const std::optional<GrokBuildProviderConfig>& config,
                                               live::PendingTarget target,
                                               const std::optional<GrokBuildEditorPatch>& editor_patch);

Result<void> apply_grokbuild_provider_live(const live::LiveCommitServices& services,
                                           const std::filesystem::path& engine_dir, const std::string& config_path,
                                           const std::string& op, const std::optional<GrokBuildProviderRef>& previous,
                                           const GrokBuildProviderRef& provider,
                                           const std::optional<std::string>& provider_id);

} // namespace quvix::clients::grokbuild
