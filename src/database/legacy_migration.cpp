/*
 * Moves the legacy document into the database row by row, then archives its file.
 * finish_legacy_config_migration drives the start-up side: it calls migrate_legacy_config_to_db,
 * which takes the database lock, opens a transaction and lets migrate_rows issue the inserts on
 * that connection. The first failing insert travels up as an error before the commit is reached,
 * so no part of the document is committed alone. The success flag and the rename come after the
 * commit, because a file archived earlier would be missing from its path at the next attempt.
 */
#include "database/legacy_migration.h"

#include <spdlog/spdlog.h>

#include "config/init_status.h"
#include "core/log/logging.h"
#include "database/dao/providers.h"

namespace quvix::database {

namespace {

// Drops the row count of a successful statement, which no caller here needs, and hands a failure
// on with the prefix that tells which kind of row it was.
Result<void> write(SqlResult<std::int64_t> r, std::string_view prefix) {
    if (!r) return db_error(prefix, r.error());
    return {};
}

Result<void> migrate_prompts_for_app(Connection& conn, std::string_view client,
                                     const std::map<std::string, dao::Prompt>& prompts) {
    for (const auto& [id, p] : prompts) {
        TRY_VOID(
            write(conn.execute("INSERT OR REPLACE INTO prompts (id, app_type, name, content, description, "
                               "enabled, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                               id, client, p.name, p.content, p.description, p.enabled, p.created_at, p.updated_at),
                  "Migrate prompt failed: "));
    }
    return {};
}

Result<void> migrate_rows(Connection& conn, const LegacyMigrationDocument& config) {
    for (const auto& [app, manager] : config.apps) {
        for (const auto& [key, provider] : manager.providers) {
            // A provider without meta is stored with the JSON of a default one, so the column gets
            // a document in either case.
            const dao::ProviderMeta meta = provider.meta.value_or(dao::ProviderMeta{});
            // A position the column cannot hold would be stored wrapped and fail every later read
            // of the app: the migration stops, and the file stays for the next start.
            if (auto fits = dao::check_sort_index_fits(provider.sortIndex); !fits)
                return AppError::database("Migrate provider failed: " + fits.error().text());
            // is_current is the comparison of the key with manager.current, so a current name that
            // matches no provider leaves the app with none marked. An absent sortIndex is bound as
            // an empty optional and not as 0, which would be a real position.
            TRY_VOID(write(conn.execute("INSERT OR REPLACE INTO providers (id, app_type, name, settings_config, "
                                        "website_url, category, created_at, sort_index, notes, icon, icon_color, "
                                        "meta, is_current) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                                        "?12, ?13)",
                                        key, app, provider.name, to_json_compact(provider.settingsConfig),
                                        provider.websiteUrl, provider.category, provider.createdAt,
                                        provider.sortIndex ? std::optional<std::int64_t>(
                                                                 static_cast<std::int64_t>(*provider.sortIndex))
                                                           : std::nullopt,
                                        provider.notes, provider.icon, provider.iconColor,
                                        to_json_compact(meta.to_json()), key == manager.current),
                           "Migrate provider failed: "));
            // Plain INSERT, unlike the other tables: an endpoint that conflicts with a stored one
            // fails the migration instead of overwriting it.
            for (const auto& [url, endpoint] : meta.custom_endpoints) {
                TRY_VOID(write(conn.execute("INSERT INTO provider_endpoints (provider_id, app_type, url, added_at) "
                                            "VALUES (?1, ?2, ?3, ?4)",
                                            key, app, url, endpoint.addedAt),
                               "Migrate endpoint failed: "));
            }
        }
    }
    if (config.mcp_servers) {
        for (const auto& [id, s] : *config.mcp_servers) {
            // Started as an array so that a server without tags is stored with an empty list.
            Json tags = Json::array();
            for (const auto& t : s.tags) tags.push_back(t);
            TRY_VOID(write(conn.execute("INSERT OR REPLACE INTO mcp_servers (id, name, server_config, description, "
                                        "homepage, docs, tags, enabled_claude, enabled_codex, enabled_gemini) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
                                        id, s.name, to_json_compact(s.server), s.description, s.homepage, s.docs,
                                        to_json_compact(tags), s.apps.claude, s.apps.codex, s.apps.gemini),
                           "Migrate mcp server failed: "));
        }
    }
    // Prompts filed under a client outside this list are not migrated; a listed client without
    // prompts is skipped.
    for (const char* client : {"claude", "codex", "gemini"}) {
        auto it = config.prompts.find(client);
        if (it != config.prompts.end()) TRY_VOID(migrate_prompts_for_app(conn, client, it->second));
    }
    for (const auto& repo : config.skill_repos) {
        TRY_VOID(write(conn.execute("INSERT OR REPLACE INTO skill_repos (owner, name, branch, enabled) VALUES (?1, "
                                    "?2, ?3, ?4)",
                                    repo.owner, repo.name, repo.branch, repo.enabled),
                       "Migrate skill repo failed: "));
    }
    // Points at the optionals inside config instead of copying the texts.
    const std::pair<const char*, const std::optional<std::string>*> snippets[] = {
        {"common_config_claude", &config.common_config_snippets.claude},
        {"common_config_codex", &config.common_config_snippets.codex},
        {"common_config_gemini", &config.common_config_snippets.gemini},
    };
    for (const auto& [key, snippet] : snippets) {
        // The first * reaches the optional, the second its text. An absent snippet leaves the
        // settings row untouched, while one that is present but empty is still written.
        if (!*snippet) continue;
        TRY_VOID(write(conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)", key, **snippet),
                       "Migrate settings failed: "));
    }
    return {};
}

} // namespace

Result<void> migrate_legacy_config_to_db(DatabaseHandle& db, const LegacyMigrationDocument& config) {
    auto lock = TRY(db.lock());
    Connection& conn = lock.conn();
    // Declared after the lock and so destroyed before it: a transaction left by an early return is
    // dealt with while the connection is still held.
    Transaction tx(conn);
    TRY_VOID(tx.begin());
    TRY_VOID(migrate_rows(conn, config));
    // The commit's own failure is the result too, so the caller does not archive the file after
    // it.
    return tx.commit("Commit migration failed: ");
}

void finish_legacy_config_migration(DatabaseHandle& db, const LegacyMigrationDocument& config,
                                    const std::filesystem::path& config_path) {
    core::log::log_target("quvix_lib")->info("开始执行数据迁移...");
    if (auto r = migrate_legacy_config_to_db(db, config); !r) {
        core::log::log_target("quvix_lib")->error("配置迁移失败: {}，将从现有配置导入", r.error().display());
        return;
    }
    core::log::log_target("quvix_lib")->info("✓ 配置迁移成功");
    // Raised before the rename, whose failure is merely a warning: the data is already committed
    // by then.
    config::mark_config_migration_succeeded();
    std::filesystem::path archived = config_path;
    // Replaces the last extension: config.json becomes config.json.migrated.
    archived.replace_extension("json.migrated");
    std::error_code ec;
    std::filesystem::rename(config_path, archived, ec);
    if (ec)
        core::log::log_target("quvix_lib")->warn("归档旧配置文件失败: {}", IoError::from_error_code(ec).text());
    else
        core::log::log_target("quvix_lib")->info("✓ 旧配置已归档为 config.json.migrated");
}

} // namespace quvix::database
