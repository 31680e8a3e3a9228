#pragma once
// The one-time move of the legacy `config.json` document into quvix.db: providers with
// their endpoints, MCP servers, prompts, skill repositories and common-configuration
// snippets, in one transaction.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/dao/mcp_servers.h"
#include "database/dao/prompts.h"
#include "database/dao/provider_records.h"
#include "database/dao/skills.h"
#include "database/database.h"

namespace quvix::database {

// The parts of the legacy document that the migration reads, as the legacy loader
// produces them.
struct LegacyProviderManager {
    std::vector<std::pair<std::string, dao::Provider>> providers; // file order
    std::string current;
};

struct LegacyCommonConfigSnippets {
    std::optional<std::string> claude, codex, gemini;
};

struct LegacyMigrationDocument {
    // App name as written in the file -> its providers.
    std::vector<std::pair<std::string, LegacyProviderManager>> apps;
    std::optional<std::map<std::string, dao::McpServer>> mcp_servers;
    // Client ("claude", "codex", "gemini") -> prompt id -> prompt.
    std::map<std::string, std::map<std::string, dao::Prompt>> prompts;
    std::vector<dao::SkillRepo> skill_repos;
    LegacyCommonConfigSnippets common_config_snippets;
};

Result<void> migrate_legacy_config_to_db(DatabaseHandle& db, const LegacyMigrationDocument& config);

// Start-up's part after a successful open: migrate, raise the one-shot flag and archive
// the file as `config.json.migrated`; a failure is logged and leaves the file in place.
void finish_legacy_config_migration(DatabaseHandle& db, const LegacyMigrationDocument& config,
                                    const std::filesystem::path& config_path);

} // namespace quvix::database
