#pragma once
// The legacy multi-app document `config.json`: everything the application kept before the
// database. It is only read to carry an old installation forward. Loading refuses the
// first-generation layout, upgrades the later ones in memory (unified MCP servers, prompts
// imported from the clients' prompt files, the old `skills.json`, the old Claude snippet
// key) and writes the upgraded document back, keeping the previous file as
// `config.json.bak`.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/app_type.h"
#include "records/provider.h"
#include "services/legacy_config/legacy_mcp.h"
#include "services/legacy_config/legacy_prompts.h"
#include "services/legacy_config/legacy_skills.h"

namespace quvix::database {
struct LegacyMigrationDocument;
}

namespace quvix::services::legacy_config {

struct MultiAppConfig {
    std::uint32_t version = 2; // read and written back, never tested
    // Every top-level key that is none of the named sections, in document order.
    std::vector<std::pair<std::string, ProviderManager>> apps;
    McpRoot mcp;
    PromptRoot prompts;
    SkillStore skills = default_skill_store();
    CommonConfigSnippets common_config_snippets;
    std::optional<std::string> claude_common_config_snippet; // older place of Claude's snippet
    bool operator==(const MultiAppConfig&) const = default;

    ProviderManager* app(std::string_view key);
    const ProviderManager* app(std::string_view key) const;
};

// The document of a first start: ten empty app sections, an empty unified server map,
// empty prompt sections, the default skill store and no snippets.
MultiAppConfig default_multi_app_config();

// The document as a JSON value: `version`, the app sections, `mcp`, `prompts`, `skills`,
// `common_config_snippets`, then the old snippet key when present. The file writer sorts
// the keys afterwards.
Json serialize_multi_app_config(const MultiAppConfig& config);

// Where a client's prompt file is; the loader's tests substitute their own.
using PromptFilePath = std::function<Result<std::filesystem::path>(AppType)>;

// Loads `config.json` from the data directory: creates it on first start, refuses v1,
// upgrades and saves when a step changed something.
Result<MultiAppConfig> load_multi_app_config();
Result<MultiAppConfig> load_multi_app_config(const PromptFilePath& prompt_file_path);

// Copies the current file to `config.json.bak` (a failure is only logged), then writes.
Result<void> save_multi_app_config(const MultiAppConfig& config);

// Creates the parent directories, then writes the document with sorted keys as pretty JSON
// (two spaces, no final line feed) in one atomic replacement.
Result<void> write_multi_app_config_file(const std::filesystem::path& path, const MultiAppConfig& config);

// Imports the client's prompt file into the document; true when a prompt was stored. Only
// the path lookup can fail; an unreadable or blank file imports nothing.
Result<bool> import_prompt_file_on_first_launch(MultiAppConfig& config, AppType app,
                                                const PromptFilePath& prompt_file_path);

// The parts of the document that the database migration carries over.
database::LegacyMigrationDocument to_migration_document(const MultiAppConfig& config);

} // namespace quvix::services::legacy_config

namespace quvix::core::codec {
// Named sections are read first; every other key is then read as a provider set, so an
// error in a named section is reported before one in an app section.
ReadResult<services::legacy_config::MultiAppConfig> read_multi_app_config(const Json& v);
Json write_multi_app_config(const services::legacy_config::MultiAppConfig& config);
} // namespace quvix::core::codec
