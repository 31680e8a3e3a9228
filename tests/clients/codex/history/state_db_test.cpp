#include "clients/codex/history/state_db.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "history_fixture.h"
#include "support/log_capture.h"

namespace quvix::clients::codex::history::test {
namespace {

class StateDb : public HistoryTest {
  protected:
    fs::path set_dir() const { return backups() / "set" / "20260101_000000"; }
};

TEST_F(StateDb, CandidateList) {
    const fs::path home = codex_home();
    const fs::path own = home / "state_5.sqlite";
    m_home.env().set("CODEX_SQLITE_HOME", "/env/db");
    struct Case {
        const char* name;
        std::string toml;
        std::vector<fs::path> expected;
    };
    const Case cases[] = {
        {"sqlite_home with tilde and spaces wins over the environment",
         "sqlite_home = \"  ~/dbs  \"\n",
         {own, m_home.path() / "dbs" / "state_5.sqlite"}},
        {"tilde alone", "sqlite_home = \"~\"\n", {own, m_home.path() / "state_5.sqlite"}},
        {"the home itself is listed once", "sqlite_home = \"" + home.string() + "\"\n", {own}},
        {"relative text stays relative", "sqlite_home = \"rel\"\n", {own, fs::path("rel") / "state_5.sqlite"}},
        {"blank value falls through", "sqlite_home = \"   \"\n", {own, fs::path("/env/db/state_5.sqlite")}},
        {"not a string falls through", "sqlite_home = 3\n", {own, fs::path("/env/db/state_5.sqlite")}},
        {"unparsable text falls through", "sqlite_home = [", {own, fs::path("/env/db/state_5.sqlite")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codex_state_db_paths(home, c.toml), c.expected);
    }
    m_home.env().set("CODEX_SQLITE_HOME", "  ");
    EXPECT_EQ(codex_state_db_paths(home, ""), std::vector<fs::path>{own});
}

TEST_F(StateDb, WslSharesAreNotLockable) {
    quvix::test::TargetLogCapture log("quvix_lib::codex_state_db");
    EXPECT_FALSE(is_codex_state_db_lockable(R"(\\wsl.localhost\Ubuntu\home\u\.codex\state_5.sqlite)"));
    EXPECT_FALSE(is_codex_state_db_lockable(R"(\\WSL$\Ubuntu\root\.codex\state_5.sqlite)"));
    EXPECT_FALSE(is_codex_state_db_lockable(R"(\\wsl.localhost\Ubuntu\home\u\.codex\state_5.sqlite)"));
    EXPECT_TRUE(is_codex_state_db_lockable(state_db()));
    // Warned about once in the life of the process, however often a share comes up.
    EXPECT_LE(log.lines().size(), 1u);
}

// No database anywhere: nothing is counted, moved or restored, and no file is made.
TEST_F(StateDb, NoDatabaseIsOpenedWhereThereIsNone) {
    fs::create_directories(codex_home());
    EXPECT_EQ(count_codex_threads_for_provider(codex_home(), "", "openai"), std::nullopt);
    EXPECT_EQ(migrate_codex_state_db_bucket(codex_home(), {"a"}, "custom", set_dir()), 0u);
    EXPECT_EQ(restore_codex_state_db_threads(codex_home(), "", {"t"}, set_dir()), 0u);
    EXPECT_FALSE(fs::exists(state_db()));
    EXPECT_FALSE(fs::exists(set_dir()));
}

TEST_F(StateDb, CountingSumsTheDatabasesThatAnswer) {
    EXPECT_EQ(count_codex_threads_for_provider(codex_home(), "", "openai"), std::nullopt);
    // A database without a threads table does not answer.
    {
        fs::create_directories(codex_home());
        auto conn = database::Connection::open(state_db());
        ASSERT_TRUE(conn && conn->exec("CREATE TABLE other (x)").has_value());
    }
    EXPECT_EQ(count_codex_threads_for_provider(codex_home(), "", "openai"), std::nullopt);
    fs::remove(state_db());
    make_state_db(state_db(), {{"a", "openai"}, {"b", "openai"}, {"c", "custom"}});
    make_state_db(m_home.path() / "elsewhere/state_5.sqlite", {{"d", "openai"}});
    const std::string toml = "sqlite_home = \"~/elsewhere\"\n";
    EXPECT_EQ(count_codex_threads_for_provider(codex_home(), toml, "openai"), 3u);
    EXPECT_EQ(count_codex_threads_for_provider(codex_home(), toml, "nobody"), 0u);
}

TEST_F(StateDb, MovingBucketsCopiesFirstAndTouchesNothingWithoutMatches) {
    make_state_db(state_db(), {{"a", "deepseek"}, {"b", "kimi"}, {"c", "openai"}});
    auto none = migrate_codex_state_db_bucket(codex_home(), {"aihubmix"}, "custom", set_dir());
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, 0u);
    EXPECT_FALSE(fs::exists(set_dir())) << "no match: no backup";

    auto moved = migrate_codex_state_db_bucket(codex_home(), {"deepseek", "kimi"}, "custom", set_dir());
    ASSERT_TRUE(moved.has_value()) << moved.error().display();
    EXPECT_EQ(*moved, 2u);
    EXPECT_EQ(thread_buckets(state_db()),
              (std::map<std::string, std::string>{{"a", "custom"}, {"b", "custom"}, {"c", "openai"}}));
    EXPECT_EQ(thread_buckets(set_dir() / "state/state_5.sqlite"),
              (std::map<std::string, std::string>{{"a", "deepseek"}, {"b", "kimi"}, {"c", "openai"}}));
}

TEST_F(StateDb, DatabasesWithoutThreadBucketsAreSkipped) {
    fs::create_directories(codex_home());
    {
        auto conn = database::Connection::open(state_db());
        ASSERT_TRUE(conn && conn->exec("CREATE TABLE threads (id TEXT)").has_value());
    }
    auto moved = migrate_codex_state_db_bucket(codex_home(), {"openai"}, "custom", set_dir());
    ASSERT_TRUE(moved.has_value()) << moved.error().display();
    EXPECT_EQ(*moved, 0u);
    auto restored = restore_codex_state_db_threads(codex_home(), "", {"a"}, set_dir());
    ASSERT_TRUE(restored.has_value()) << restored.error().display();
    EXPECT_EQ(*restored, 0u);
}

TEST_F(StateDb, RestoreWorksInBatchesInsideOneTransaction) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::set<std::string> ids;
    for (int i = 0; i < 1234; ++i) {
        const std::string id = fmt::format("t{:04}", i);
        ids.insert(id);
        rows.emplace_back(id, i % 10 == 0 ? "openai" : "custom"); // 124 already back
    }
    rows.emplace_back("foreign", "custom");
    make_state_db(state_db(), rows);
    auto restored = restore_codex_state_db_threads(codex_home(), "", ids, set_dir());
    ASSERT_TRUE(restored.has_value()) << restored.error().display();
    EXPECT_EQ(*restored, 1110u);
    auto buckets = thread_buckets(state_db());
    EXPECT_EQ(buckets["t1233"], "openai");
    EXPECT_EQ(buckets["t0001"], "openai");
    EXPECT_EQ(buckets["foreign"], "custom");
    EXPECT_TRUE(fs::exists(set_dir() / "state/state_5.sqlite"));
}

TEST_F(StateDb, AFailedUpdateRollsTheWholeDatabaseBack) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::set<std::string> ids;
    for (int i = 0; i < 600; ++i) {
        const std::string id = fmt::format("t{:04}", i);
        ids.insert(id);
        rows.emplace_back(id, "custom");
    }
    make_state_db(state_db(), rows);
    {
        // The second batch hits a row Codex refuses to change.
        auto conn = database::Connection::open(state_db());
        ASSERT_TRUE(conn && conn->exec("CREATE TRIGGER refuse BEFORE UPDATE ON threads WHEN OLD.id = 't0550' "
                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                                .has_value());
    }
    auto restored = restore_codex_state_db_threads(codex_home(), "", ids, set_dir());
    ASSERT_FALSE(restored.has_value());
    EXPECT_EQ(restored.error().display(), "数据库错误: 还原 Codex state DB provider 失败: refused");
    for (const auto& [id, bucket] : thread_buckets(state_db())) ASSERT_EQ(bucket, "custom") << id;
}

TEST_F(StateDb, LedgerIdsFromBackupCopies) {
    make_state_db(set_dir() / "state/state_5.sqlite", {{"a", "openai"}, {"b", "custom"}});
    make_state_db(set_dir() / "state/external/0123456789abcdef-state_5.sqlite", {{"c", "openai"}});
    write_text(set_dir() / "state/garbage.sqlite", "not a database");
    make_state_db(set_dir() / "state/ignored.db", {{"d", "openai"}});
    std::set<std::string> ids;
    collect_backup_thread_ids(set_dir(), ids);
    EXPECT_EQ(ids, (std::set<std::string>{"a", "c"}));
}

} // namespace
} // namespace quvix::clients::codex::history::test
