// Moving the legacy config.json document into the database.

#include <gtest/gtest.h>

#include <fstream>

#include "config/init_status.h"
#include "config/init_status_testing.h"
#include "database/legacy_migration.h"
#include "db_test_support.h"

namespace quvix::database {
namespace {

using namespace testing;

// Builds a legacy document in memory, hands it to the migration and reads the resulting tables
// back with SQL. The tests start from one sample that fills the parts of the document and change a
// single thing in it, so a differing result points to that change. The failure tests expect empty
// tables, because the migration has to be a single unit. The last test covers the start-up path,
// which also renames the file and raises a flag kept outside the database.
dao::Provider provider(std::string id) {
    dao::Provider p;
    p.id = id;
    p.name = "Provider " + id;
    p.settingsConfig = Json::parse(R"({"env":{"ANTHROPIC_AUTH_TOKEN":"k"}})");
    return p;
}

// Mixes plain entries with ones the migration has to treat specially: a provider with its own
// endpoint, one without meta, a current id that matches nothing, and a prompt for an app whose
// prompts are not carried over.
LegacyMigrationDocument sample() {
    LegacyMigrationDocument config;
    LegacyProviderManager claude;
    dao::Provider with_endpoint = provider("a");
    // meta is optional, so it needs a value before the next line can reach into it.
    with_endpoint.meta = dao::ProviderMeta{};
    with_endpoint.meta->custom_endpoints["https://e"] = dao::CustomEndpoint{"https://e", 42, std::nullopt};
    claude.providers = {{"a", with_endpoint}, {"b", provider("b")}};
    claude.current = "b";
    LegacyProviderManager codex;
    codex.providers = {{"c", provider("c")}};
    // No provider has this id, so codex ends up with no current row: the first test expects
    // "codex|c|0".
    codex.current = "missing";
    config.apps = {{"claude", claude}, {"codex", codex}};
    dao::McpServer server{"s",          "Server", Json::parse(R"({"command":"npx"})"), {}, std::nullopt, std::nullopt,
                          std::nullopt, {"t"}};
    server.apps.claude = true;
    server.apps.kimi = true; // not a legacy client: keeps the table default
    config.mcp_servers = std::map<std::string, dao::McpServer>{{"s", server}};
    config.prompts["codex"]["p"] = dao::Prompt{"p", "P", "content", std::nullopt, true, 1, 2};
    // Left out by the migration: the first test finds just the codex prompt in the table.
    config.prompts["opencode"]["q"] = dao::Prompt{"q", "Q", "content", std::nullopt, true, 1, 2};
    config.skill_repos = {{"owner", "repo", "main", false}};
    config.common_config_snippets.claude = "{\"a\":1}";
    return config;
}

class LegacyMigration : public ::testing::Test {
  protected:
    void SetUp() override {
        // The status is shared by the whole process, so a flag left by an earlier test could
        // otherwise be taken for this one's.
        config::reset_init_status_for_tests();
        auto opened = open_main_database(tmp.path());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
    }
    // Takes the lock itself, which is why the tests close the block that holds their own lock
    // before calling it.
    std::vector<std::string> rows(const std::string& sql) {
        auto lock = db->lock();
        return query_texts(lock->conn(), sql);
    }
    // Declared before the handle, so it is destroyed after it and the directory outlives the
    // fixture's hold on the database.
    TempDir tmp;
    SharedDatabase db;
};

TEST_F(LegacyMigration, EveryPartLandsInItsTable) {
    {
        auto lock = db->lock();
        exec_ok(lock->conn(), "INSERT INTO settings VALUES ('common_config_codex', 'kept')");
    }
    ASSERT_TRUE(migrate_legacy_config_to_db(*db, sample()));
    EXPECT_EQ(rows("SELECT app_type, id, is_current FROM providers ORDER BY app_type, id"),
              (std::vector<std::string>{"claude|a|0", "claude|b|1", "codex|c|0"}));
    // A provider without meta is stored as an empty object, not as NULL.
    EXPECT_EQ(rows("SELECT meta FROM providers WHERE id = 'b'"), std::vector<std::string>{"{}"});
    EXPECT_EQ(rows("SELECT provider_id, url, added_at FROM provider_endpoints"),
              std::vector<std::string>{"a|https://e|42"});
    EXPECT_EQ(rows("SELECT id, tags, enabled_claude, enabled_kimi FROM mcp_servers"),
              std::vector<std::string>{R"(s|["t"]|1|0)"});
    EXPECT_EQ(rows("SELECT app_type, id FROM prompts"), std::vector<std::string>{"codex|p"});
    EXPECT_EQ(rows("SELECT owner, name, enabled FROM skill_repos"), std::vector<std::string>{"owner|repo|0"});
    // The sample has no codex snippet, so the row already in the table stays as it was, while the
    // claude snippet is stored as its raw text.
    EXPECT_EQ(rows("SELECT key, value FROM settings WHERE key LIKE 'common_config_%' ORDER BY key"),
              (std::vector<std::string>{R"(common_config_claude|{"a":1})", "common_config_codex|kept"}));
}

TEST_F(LegacyMigration, ADocumentWithoutServersWritesNoServerRows) {
    LegacyMigrationDocument config = sample();
    // Makes the server list absent, which is not the same as an empty map. The providers a, b and
    // c must still arrive.
    config.mcp_servers.reset();
    ASSERT_TRUE(migrate_legacy_config_to_db(*db, config));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM mcp_servers"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM providers"), std::vector<std::string>{"3"});
}

TEST_F(LegacyMigration, AFailureLeavesNothingBehind) {
    LegacyMigrationDocument config = sample();
    {
        auto lock = db->lock();
        // The third provider row is refused; the first two must not survive either.
        exec_ok(lock->conn(), "CREATE TRIGGER refuse BEFORE INSERT ON providers WHEN NEW.id = 'c' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    auto r = migrate_legacy_config_to_db(*db, config);
    ASSERT_FALSE(r);
    // The migration names its step and then gives the trigger's own message.
    EXPECT_EQ(r.error().display(), "数据库错误: Migrate provider failed: refused");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM providers"), std::vector<std::string>{"0"});
    // Provider a brings an endpoint, which must not be left behind without its provider.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM provider_endpoints"), std::vector<std::string>{"0"});
}

// A sort position the column cannot hold is refused rather than stored wrapped to one that
// no later read of the app accepts.
TEST_F(LegacyMigration, ASortPositionPastTheColumnIsRefused) {
    LegacyMigrationDocument config = sample();
    // apps[1] is codex and its one provider is "c". The value is 2^64 - 1, which would turn into
    // -1 if forced into SQLite's signed 64-bit integer.
    config.apps[1].second.providers.front().second.sortIndex = 18446744073709551615ULL;
    auto r = migrate_legacy_config_to_db(*db, config);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "数据库错误: Migrate provider failed: sortIndex out of range");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM providers"), std::vector<std::string>{"0"});
    // 2^63 - 1, the largest value the column can hold, is still accepted. The refused attempt left
    // no rows, so the same document can go in again.
    config.apps[1].second.providers.front().second.sortIndex = 9223372036854775807ULL;
    ASSERT_TRUE(migrate_legacy_config_to_db(*db, config));
    EXPECT_EQ(rows("SELECT sort_index FROM providers WHERE id = 'c'"), std::vector<std::string>{"9223372036854775807"});
}

TEST_F(LegacyMigration, StartupArchivesTheFileAndRaisesTheFlagOnce) {
    const auto path = tmp.path() / "config.json";
    { std::ofstream(path) << "{}"; }
    // The document comes in as an argument, so the "{}" in the file is not what gets migrated; the
    // file just has to exist to be renamed.
    finish_legacy_config_migration(*db, sample(), path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(tmp.path() / "config.json.migrated"));
    EXPECT_TRUE(config::take_config_migration_succeeded());
    // Taking the flag also clears it, so a second ask gives false and the success is reported
    // once.
    EXPECT_FALSE(config::take_config_migration_succeeded());
}

} // namespace
} // namespace quvix::database
