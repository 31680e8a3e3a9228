// Backup copies: naming, retention, listing, rename and delete rules, and restore that
// never harms the main database when the copy is bad.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "database/backup.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "database/sql_dump.h"
#include "database/usage_rollup.h"
#include "db_test_support.h"
#include "support/temp_home.h"

namespace quvix::database {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Makes the backup settings answer n while it lives. The destructor installs an empty source, not
// the one that was there before, so two of these must not be nested: the end of the inner one
// would also end the outer.
struct RetainCount {
    explicit RetainCount(std::optional<std::uint32_t> n) {
        // Captured by value, since the callback is called after the constructor's parameter is
        // gone.
        set_backup_settings_source({[n] { return n; }, nullptr});
    }
    ~RetainCount() { set_backup_settings_source({}); }
};

// Lists files and folders alike, one level deep. Directory iteration has no fixed order, so the
// names are sorted to allow comparison with a literal list.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void touch_backup(const fs::path& path, int age_seconds) {
    { std::ofstream(path) << "not a database"; }
    // The block above has closed the stream by now; a write or close after this line could move
    // the time back to the present. Setting ages explicitly keeps the order of files created
    // within the same instant certain.
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
}

// Gives each test a temporary folder of its own with a main database opened in it.
class BackupFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_main_database(tmp.path());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty db.
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
    }
    // Just the path: the folder is not created here, so tests that plant files before the first
    // backup create it themselves.
    fs::path dir() const { return tmp.path() / "backups"; }
    void put(std::string_view sql) {
        // Held for this one statement batch and released on return, so no lock is left over when
        // the test goes on to call a backup function.
        auto lock = db->lock();
        ASSERT_TRUE(lock);
        exec_ok(lock->conn(), std::string(sql));
    }
    // Answers come back as text, numbers included, which is why callers compare with strings such
    // as "25".
    std::string get(std::string_view sql) {
        auto lock = db->lock();
        return query_text(lock->conn(), std::string(sql));
    }
    TempDir tmp;
    // Declared after tmp and so destroyed before it: the fixture lets go of the database while its
    // folder object still exists.
    SharedDatabase db;
};

TEST_F(BackupFiles, CopiesInTheSameSecondGetCountersAndMatchTheDatabase) {
    put("INSERT INTO settings VALUES ('k', 'v')");
    auto a = create_db_safety_backup(*db);
    auto b = create_db_safety_backup(*db);
    auto c = create_db_safety_backup(*db);
    // Two layers are checked: the outer value says that the call succeeded, the inner one that a
    // path came back. The path itself is then `**a`.
    ASSERT_TRUE(a && *a && b && *b && c && *c);
    const std::string stem = (*a)->stem().string();
    ASSERT_TRUE(stem.starts_with("db_backup_"));
    // The time is not known in advance, so only the length is compared: 10 characters of prefix, 8
    // of date, an underscore and 6 of time make 25.
    EXPECT_EQ(stem.size(), std::string("db_backup_20250301_142530").size());
    // Up to a second boundary between the calls, the later names extend the first.
    if ((*b)->stem().string().starts_with(stem)) {
        EXPECT_EQ((*b)->stem().string(), stem + "_1");
    }
    Connection copy = open_raw(**a);
    EXPECT_EQ(query_text(copy, "SELECT value FROM settings WHERE key = 'k'"), "v");
    EXPECT_EQ(query_int(copy, "PRAGMA user_version"), 25);
    // 2 is SQLite's incremental mode.
    EXPECT_EQ(query_int(copy, "PRAGMA auto_vacuum"), 2);
    // With a rollback journal the copy is complete as a single file; in write-ahead-log mode part
    // of the data could sit in a second file beside it.
    EXPECT_EQ(query_text(copy, "PRAGMA journal_mode"), "delete");
    // Nothing but complete copies is left in the folder.
    for (const auto& name : names_in(dir())) EXPECT_TRUE(name.ends_with(".db")) << name;
}

TEST_F(BackupFiles, RetentionKeepsTheNewestAndProtectedCopies) {
    fs::create_directories(dir());
    // Ages fall from 1000 to 600 seconds, so old0 is the oldest and old4 the newest of the five.
    for (int i = 0; i < 5; ++i) touch_backup(dir() / ("old" + std::to_string(i) + ".db"), 1000 - i * 100);
    // This file and the next are older than every planted copy, yet survive both rounds: only
    // names ending in lower-case `.db` count.
    touch_backup(dir() / "notes.txt", 5000);
    touch_backup(dir() / "x.DB", 5000);
    // A folder whose name ends like a copy counts by its name, but is never removed: its
    // failed removal counts for nothing, so one more old copy goes in its place.
    fs::create_directories(dir() / "store.db" / "inner");
    fs::last_write_time(dir() / "store.db", fs::file_time_type::clock::now() - std::chrono::seconds(9000));
    {
        // Seven names count: the new copy, old0 to old4 and store.db. Keeping 3 means removing 4,
        // oldest first: store.db fails and is not counted, then old0, old1, old2 and old3 go.
        RetainCount keep(3);
        auto copy = create_db_safety_backup(*db);
        ASSERT_TRUE(copy && *copy);
        EXPECT_EQ(names_in(dir()),
                  (std::vector<std::string>{(*copy)->filename().string(), "notes.txt", "old4.db", "store.db", "x.DB"}));
        EXPECT_TRUE(fs::is_directory(dir() / "store.db" / "inner"));
    }
    {
        RetainCount keep(0); // counts as 1
        // write_db_backup_file is given a connection, so here the test itself holds the database
        // lock, then the file-operation lock, across the call.
        auto lock = db->lock();
        auto file_lock = lock_backup_file_operations();
        // The list names copies that retention must spare. With one to keep, store.db cannot be
        // removed and old4.db is protected, so the copy from the first round is the one that goes,
        // and more than one remains.
        auto copy = write_db_backup_file(lock->conn(), {dir() / "old4.db"});
        ASSERT_TRUE(copy && *copy);
        EXPECT_EQ(names_in(dir()),
                  (std::vector<std::string>{(*copy)->filename().string(), "notes.txt", "old4.db", "store.db", "x.DB"}));
    }
}

TEST_F(BackupFiles, ListingIsNewestFirstAndIgnoresOtherEntries) {
    // A missing folder is an empty list, not an error.
    EXPECT_TRUE(list_backup_files(tmp.path())->empty()); // no folder yet
    fs::create_directories(dir());
    touch_backup(dir() / "older.db", 100);
    touch_backup(dir() / "newer.db", 10);
    // This and the next two are the youngest entries, so any of them listed by mistake would take
    // the first place. `.db` has nothing before the suffix and is not a copy.
    touch_backup(dir() / "skip.tmp", 1);
    touch_backup(dir() / "upper.DB", 1);
    touch_backup(dir() / ".db", 1);
    // Counted by its name, whatever the entry is.
    fs::create_directories(dir() / "folder.db");
    fs::last_write_time(dir() / "folder.db", fs::file_time_type::clock::now() - std::chrono::seconds(50));
    auto list = list_backup_files(tmp.path());
    ASSERT_TRUE(list);
    // Fatal, because the lines below index three entries.
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].filename, "newer.db");
    EXPECT_EQ((*list)[1].filename, "folder.db");
    EXPECT_EQ((*list)[2].filename, "older.db");
    EXPECT_EQ((*list)[0].sizeBytes, std::string("not a database").size());
    // 25 is the length of a date and time with a numeric offset, as in the entry below. A form
    // ending in `Z` without fractions has 20 and would fail.
    EXPECT_EQ((*list)[0].createdAt.size() >= 25, true) << (*list)[0].createdAt;
    // Fixes the JSON form: these key names, in this order, with the size as a number.
    const DbBackupEntry entry{"a.db", 4096, "2025-03-01T14:25:30+08:00"};
    EXPECT_EQ(to_json_compact(core::codec::Codec<DbBackupEntry>::write(entry)),
              R"({"filename":"a.db","sizeBytes":4096,"createdAt":"2025-03-01T14:25:30+08:00"})");
}

TEST_F(BackupFiles, FileNameRulesForDeleteAndRename) {
    fs::create_directories(dir());
    touch_backup(dir() / "a.db", 10);
    // Separators of both kinds are refused, so a name cannot lead out of the backups folder, and
    // the suffix must be exactly `.db`. x.txt does not exist either, yet the answer concerns its
    // name: the name is checked before the file is looked up.
    for (const char* bad : {"../quvix.db", "sub\\x.db", "sub/x.db", "x.txt", "db", "x.DB"}) {
        auto r = delete_backup_file(tmp.path(), bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().display(), "无效输入: Invalid backup filename") << bad;
    }
    EXPECT_EQ(delete_backup_file(tmp.path(), "missing.db").error().display(),
              "无效输入: Backup file not found: missing.db");
    // A folder named like a copy is listed, but deleting it removes nothing.
    fs::create_directories(dir() / "kept.db");
    auto folder = delete_backup_file(tmp.path(), "kept.db");
    ASSERT_FALSE(folder);
    // Only the start is compared, as the rest may carry the system's own wording.
    EXPECT_TRUE(folder.error().display().starts_with("IO 错误: ")) << folder.error().display();
    EXPECT_TRUE(fs::is_directory(dir() / "kept.db"));

    struct Case {
        std::string new_name;
        // The new file name when the rename succeeds, otherwise the full error text.
        std::string outcome;
    };
    // The length limit counts characters, not bytes (80 CJK characters are 240 bytes;
    // Linux file names stop at 255 bytes, so the test stays below that).
    const std::string many_chinese = [] {
        std::string s;
        for (int i = 0; i < 80; ++i) s += "备";
        return s;
    }();
    // The rows form a sequence on one file, so their order matters. The first makes it monthly.db,
    // and "monthly" is then refused because that name is taken, even though by the file itself. A
    // `.db` suffix is removed before the checks and added afterwards: `.db` alone is therefore
    // empty, and 100 letters pass although the file name has 103.
    const std::vector<Case> cases = {
        {"  monthly.db  ", "monthly.db"},
        {"a/b", "无效输入: Invalid characters in new name"},
        {"a..b", "无效输入: Invalid characters in new name"},
        {"   ", "无效输入: New name cannot be empty"},
        {std::string(101, 'n'), "无效输入: Name too long (max 100 characters)"},
        {"monthly", "无效输入: A backup named 'monthly.db' already exists"},
        {many_chinese, many_chinese + ".db"},
        // Trimmed of any white space, not only ASCII blanks.
        {"\u00a0weekly\u3000", "weekly.db"},
        // Names whose file restore and delete would refuse, or that is no copy at all.
        {".", "无效输入: Invalid characters in new name"},
        {" . ", "无效输入: Invalid characters in new name"},
        {"...", "无效输入: Invalid characters in new name"},
        {"a.", "无效输入: Invalid characters in new name"},
        {".db", "无效输入: New name cannot be empty"},
        // A leading dot is a name like any other: the copy is still listed and reachable.
        {".hidden", ".hidden.db"},
        {"\u3000\u3000", "无效输入: New name cannot be empty"},
        {std::string(100, 'n'), std::string(100, 'n') + ".db"},
    };
    std::string current = "a.db";
    for (const auto& c : cases) {
        auto r = rename_backup_file(tmp.path(), current, c.new_name);
        if (r) {
            // A row that expected an error but succeeded fails here, since its outcome holds the
            // error text.
            EXPECT_EQ(*r, c.outcome);
            // Followed after every success, so the next row starts from a file that exists.
            current = *r;
        } else {
            EXPECT_EQ(r.error().display(), c.outcome) << c.new_name;
        }
    }
    EXPECT_TRUE(fs::exists(dir() / current));
    ASSERT_TRUE(delete_backup_file(tmp.path(), current));
    EXPECT_FALSE(fs::exists(dir() / current));
}

TEST(BackupFileLockDeathTest, AHolderLeftByAnExceptionPoisonsTheLock) {
    // The lock is the process's own: poisoned in a child process only.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit code: 0 when the second attempt is refused with the
    // poisoned-lock text, 1 when it is not, 2 when even the first lock could not be taken.
    EXPECT_EXIT(
        {
            try {
                auto held = lock_backup_file_operations();
                if (!held) std::_Exit(2);
                // Unwinding destroys `held` before the handler runs, so the lock is released while
                // an exception is in flight. That is what marks it as poisoned.
                throw std::runtime_error("half-way");
            } catch (const std::runtime_error&) {
            }
            auto again = lock_backup_file_operations();
            const bool refused = !again && again.error().display() ==
                                               "数据库错误: Backup file operation lock failed: poisoned lock: "
                                               "another task failed inside";
            std::_Exit(refused ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // A holder that returns normally leaves it usable.
    { ASSERT_TRUE(lock_backup_file_operations()); }
    // The block above gave its lock back at the end of the statement, so a second attempt in this
    // process must succeed.
    EXPECT_TRUE(lock_backup_file_operations());
}

TEST_F(BackupFiles, RestoreReplacesTheDatabaseAndKeepsASafetyCopy) {
    put("INSERT INTO settings VALUES ('state', 'old')");
    auto copy = create_db_safety_backup(*db);
    ASSERT_TRUE(copy && *copy);
    // From here the copy says 'old' and the main database 'new', so each value read below shows
    // which of the two it came from.
    put("UPDATE settings SET value = 'new' WHERE key = 'state'");
    // The tightest setting: the safety copy written by the restore already fills the single place,
    // so the chosen copy stays only if retention is told to spare it.
    RetainCount keep(1);
    // Takes a bare file name and returns the stem of the safety copy, without `.db`.
    auto stem = restore_db_from_backup(*db, (*copy)->filename().string());
    ASSERT_TRUE(stem) << stem.error().display();
    EXPECT_EQ(get("SELECT value FROM settings WHERE key = 'state'"), "old");
    EXPECT_TRUE(fs::exists(**copy)); // the chosen copy survives retention
    Connection safety = open_raw(dir() / (*stem + ".db"));
    // 'new' shows that the safety copy was taken before the content was replaced.
    EXPECT_EQ(query_text(safety, "SELECT value FROM settings WHERE key = 'state'"), "new");
}

TEST_F(BackupFiles, RestoreOfAnOlderCopyUpgradesIt) {
    fs::create_directories(dir());
    {
        // No user_version is set, so SQLite reports 0 and the upgrade starts from the very
        // beginning. The block closes the connection before the restore reads the file.
        Connection old = open_raw(dir() / "old.db");
        exec_ok(old,
                "CREATE TABLE providers (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, "
                "settings_config TEXT NOT NULL, website_url TEXT, PRIMARY KEY (id, app_type));"
                "CREATE TABLE provider_endpoints (id INTEGER PRIMARY KEY AUTOINCREMENT, provider_id TEXT NOT NULL, "
                "app_type TEXT NOT NULL, url TEXT NOT NULL, FOREIGN KEY (provider_id, app_type) REFERENCES "
                "providers(id, app_type) ON DELETE CASCADE);"
                "CREATE TABLE mcp_servers (id TEXT PRIMARY KEY, name TEXT NOT NULL, server_config TEXT NOT NULL, "
                "enabled_claude BOOLEAN NOT NULL DEFAULT 0);"
                "CREATE TABLE prompts (id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, "
                "content TEXT NOT NULL, PRIMARY KEY (id, app_type));"
                "CREATE TABLE skills (key TEXT PRIMARY KEY, installed BOOLEAN NOT NULL DEFAULT 0);"
                "CREATE TABLE skill_repos (owner TEXT NOT NULL, name TEXT NOT NULL, PRIMARY KEY (owner, name));"
                "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT);"
                "INSERT INTO providers VALUES ('p1', 'claude', 'Old', '{}', NULL);");
    }
    auto stem = restore_db_from_backup(*db, "old.db");
    ASSERT_TRUE(stem) << stem.error().display();
    EXPECT_EQ(get("PRAGMA user_version"), "25");
    EXPECT_EQ(get("SELECT name FROM providers WHERE id = 'p1'"), "Old");
    // The old copy has no model_pricing table, so these rows were added by the upgrade and did not
    // come from the copy.
    EXPECT_EQ(get("SELECT COUNT(*) FROM model_pricing"), "238");
}

TEST_F(BackupFiles, BadCopiesNeverTouchTheMainDatabase) {
    put("INSERT INTO settings VALUES ('state', 'live')");
    fs::create_directories(dir());
    touch_backup(dir() / "garbage.db", 10);
    {
        Connection newer = open_raw(dir() / "newer.db");
        exec_ok(newer, "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT); PRAGMA user_version = 26;");
    }
    {
        Connection partial = open_raw(dir() / "partial.db");
        exec_ok(partial, "CREATE TABLE providers (id TEXT)");
    }
    EXPECT_FALSE(restore_db_from_backup(*db, "garbage.db"));
    // This copy is both too new and incomplete, and the error shows that the table check answers
    // first. One with all its tables gets as far as the version check, as in
    // NewerCopyIsRefusedByTheLadder.
    auto newer = restore_db_from_backup(*db, "newer.db");
    ASSERT_FALSE(newer);
    EXPECT_EQ(newer.error().kind(), AppError::Kind::Localized); // lacks required tables
    auto partial = restore_db_from_backup(*db, "partial.db");
    ASSERT_FALSE(partial);
    EXPECT_EQ(partial.error().key(), "backup.sql.invalid_schema");
    // Read after three refused restores, so it covers all of them.
    EXPECT_EQ(get("SELECT value FROM settings WHERE key = 'state'"), "live");
    EXPECT_EQ(restore_db_from_backup(*db, "none.db").error().display(), "无效输入: Backup file not found: none.db");
}

// A backup is a file anyone can change with sqlite3. One that this version would not have
// written is refused before the current database is touched (no safety copy either); a
// trigger never runs, not even inside the upgrade of the copy.
TEST_F(BackupFiles, ACopyChangedByHandIsRefusedAndChangesNothing) {
    // One row in each table that is counted later: a lost provider or server shows as 0, and the
    // log entry gives the usage sums something to be rebuilt from.
    put("INSERT INTO settings VALUES ('state', 'live');"
        "INSERT INTO providers (id, app_type, name, settings_config, created_at) VALUES ('p', 'claude', 'P', '{}', 1);"
        "INSERT INTO mcp_servers (id, name, server_config) VALUES ('m', 'M', '{}');"
        "INSERT INTO proxy_request_logs (request_id, provider_id, app_type, model, latency_ms, status_code, "
        "created_at) VALUES ('r1', 'p', 'claude', 'm', 10, 200, 1700000000);");
    {
        auto lock = db->lock();
        ASSERT_TRUE(usage_rollup_catch_up(lock->conn())); // the sums' own tables and triggers
    }
    auto copy = create_db_safety_backup(*db);
    ASSERT_TRUE(copy && *copy);
    std::string mcp_sql;
    {
        Connection c = open_raw(**copy);
        // Taken from the copy itself, so that the changed table below differs from the real one by
        // its CHECK and nothing else.
        mcp_sql = query_text(c, "SELECT sql FROM sqlite_master WHERE name = 'mcp_servers'");
    }
    // The first case cuts off the last character and appends `, CHECK (0));`, which gives valid
    // SQL only if that character is the closing bracket of the column list.
    ASSERT_TRUE(mcp_sql.ends_with(")"));
    struct Case {
        std::string name;
        std::string change; // made to a copy of the backup with sqlite3
        // Compared with the whole key of a localized error; for other kinds it is searched for in
        // the displayed text.
        std::string key;    // or a part of the text
    };
    // Every change is made to a fresh copy, so the cases do not build on each other. The last one
    // empties model_pricing first: CREATE INDEX then has no row to compute its expression for and
    // succeeds, and the trouble starts when prices are inserted.
    const std::vector<Case> refused = {
        {"mcp_servers that takes no row",
         "DROP TABLE mcp_servers; " + mcp_sql.substr(0, mcp_sql.size() - 1) + ", CHECK (0));",
         "backup.db.schema_mismatch"},
        {"a text created_at", "UPDATE providers SET created_at = '2024-01-01 10:00:00';", "backup.db.unreadable_rows"},
        {"a trigger that deletes every provider",
         "CREATE TRIGGER wipe AFTER INSERT ON model_pricing BEGIN DELETE FROM providers; END;",
         "backup.db.foreign_object"},
        {"a trigger on the request log",
         "CREATE TRIGGER usage_sums_too AFTER UPDATE ON proxy_request_logs BEGIN DELETE FROM providers; END;",
         "backup.db.foreign_object"},
        {"a view", "CREATE VIEW all_keys AS SELECT settings_config FROM providers;", "backup.db.foreign_object"},
        // Its expression would build a 900 MB value for every price the upgrade writes.
        {"an index that grows", "DELETE FROM model_pricing; CREATE INDEX big ON model_pricing (zeroblob(900000000));",
         "string or blob too big"},
    };
    // Taken while the folder holds just the untouched backup, for comparison after each case.
    const auto listed_before = names_in(dir());
    for (const auto& c : refused) {
        const std::string name = "changed.db";
        // Overwriting matters after a case that wrongly succeeded: the `continue` below skips the
        // removal and leaves changed.db behind.
        fs::copy_file(**copy, dir() / name, fs::copy_options::overwrite_existing);
        {
            // Closed at the end of the block, so the restore opens a file that nobody else is
            // using.
            Connection changed = open_raw(dir() / name);
            exec_ok(changed, c.change);
        }
        auto r = restore_db_from_backup(*db, name);
        EXPECT_FALSE(r) << c.name;
        // There is no error to read from a restore that succeeded, so the rest of the case is
        // skipped.
        if (r) continue;
        if (r.error().kind() == AppError::Kind::Localized) {
            EXPECT_EQ(r.error().key(), c.key) << c.name << ": " << r.error().display();
        } else
            EXPECT_NE(r.error().display().find(c.key), std::string::npos) << c.name << ": " << r.error().display();
        EXPECT_EQ(get("SELECT value FROM settings WHERE key = 'state'"), "live") << c.name;
        // Read through the data access functions and not just counted, so a row that can no longer
        // be decoded also shows up as an error.
        auto providers = dao::query_providers_of_app(*db, "claude");
        ASSERT_TRUE(providers) << c.name << ": " << providers.error().display();
        EXPECT_EQ(providers->size(), 1u) << c.name;
        auto servers = dao::query_all_mcp_servers(*db);
        ASSERT_TRUE(servers) << c.name << ": " << servers.error().display();
        EXPECT_EQ(servers->size(), 1u) << c.name;
        fs::remove(dir() / name);
        // changed.db was removed first, so any extra name here would be a file written by the
        // refused restore.
        EXPECT_EQ(names_in(dir()), listed_before) << c.name; // no safety copy was written
    }

    // Our own copy, usage sums included, restores; a trigger under the sums' name is dropped
    // before anything writes to the copy, and the sums are built again from the request log.
    {
        // With the prices deleted, the restore has to insert them again. Each insert would fire
        // the trigger if it were still there and delete the provider, and the count below would be
        // 0 instead of 1.
        Connection c = open_raw(**copy);
        exec_ok(c, "CREATE TRIGGER usage_rollup_wipe AFTER INSERT ON model_pricing BEGIN DELETE FROM providers; END;"
                   "DELETE FROM model_pricing;");
    }
    // Empties the live table, so the one provider counted after the restore can come only from the
    // copy.
    put("DELETE FROM providers");
    auto stem = restore_db_from_backup(*db, (*copy)->filename().string());
    ASSERT_TRUE(stem) << stem.error().display();
    EXPECT_EQ(get("SELECT COUNT(*) FROM providers"), "1");
    // The triggers of the usage sums are gone too, not just the planted one.
    EXPECT_EQ(get("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger'"), "0");
    EXPECT_TRUE(fs::exists(dir() / (*stem + ".db")));
    // Taken only now, as each get above locks for itself.
    auto lock = db->lock();
    ASSERT_TRUE(usage_rollup_catch_up(lock->conn()));
    // The single request log entry falls into one quarter, hence one row.
    EXPECT_EQ(query_int(lock->conn(), "SELECT COUNT(*) FROM usage_rollup_quarters"), 1);
}

TEST_F(BackupFiles, RestoreWithoutATemporaryFolderIsAnErrorThatLeavesTheDatabase) {
    put("INSERT INTO settings VALUES ('state', 'live')");
    auto copy = create_db_safety_backup(*db);
    ASSERT_TRUE(copy && *copy);
    // A regular file in the place of the temporary folder: nothing can be created beneath it.
    const fs::path not_a_folder = tmp.path() / "tmp-is-a-file";
    { std::ofstream(not_a_folder) << "x"; }
    test::ScopedEnv env;
    // Set after the backup was made, so only the restore meets the unusable folder.
    env.set("TMPDIR", not_a_folder.string());
    auto r = restore_db_from_backup(*db, (*copy)->filename().string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::IoContext);
    // This is the context of the error, without the system's own message. It names the staging
    // file, which the restore needs before it can replace anything.
    EXPECT_EQ(r.error().text(), "创建数据库恢复暂存文件失败");
    EXPECT_EQ(get("SELECT value FROM settings WHERE key = 'state'"), "live");
}

TEST_F(BackupFiles, NewerCopyIsRefusedByTheLadder) {
    fs::create_directories(dir());
    auto copy = create_db_safety_backup(*db);
    ASSERT_TRUE(copy && *copy);
    {
        Connection c = open_raw(**copy);
        // The version is all that differs from a valid backup, so the copy passes the table check
        // and is refused for its number: 30 against the supported 25.
        exec_ok(c, "PRAGMA user_version = 30");
    }
    auto r = restore_db_from_backup(*db, (*copy)->filename().string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "数据库错误: 数据库版本过新（30），当前应用仅支持 25，请升级应用后再尝试。");
    EXPECT_EQ(get("PRAGMA user_version"), "25");
}

// A new database has 8 KB pages, one made by an earlier version 4 KB ones, and a copy may come
// from either: the page copy into a database in write-ahead-log mode (restore, SQL import)
// or into memory (SQL export) cannot change the page size, so each side must be matched
// first. The main database keeps its own size throughout.
TEST(BackupPageSizes, CopiesMoveBetweenDatabasesOfEitherPageSize) {
    // Four combinations, the two with equal sizes included, each with a folder and databases of
    // its own.
    for (const int main_size : {4096, 8192}) {
        for (const int copy_size : {4096, 8192}) {
            SCOPED_TRACE(::testing::Message() << "main " << main_size << ", copy " << copy_size);
            TempDir tmp;
            {
                Connection made = open_raw(tmp.path() / kDatabaseFileName);
                // The order matters: switching to WAL writes the file, and SQLite does not change
                // the page size of a database in that mode. The file exists before
                // open_main_database runs, which therefore meets a database with its size already
                // fixed.
                exec_ok(made, "PRAGMA page_size = " + std::to_string(main_size) + "; PRAGMA journal_mode = WAL;");
            }
            auto opened = open_main_database(tmp.path());
            ASSERT_TRUE(opened) << opened.error().display();
            SharedDatabase db = *opened;
            // Both helpers lock for one statement only, so nothing is held during the backup,
            // restore, export and import calls between them.
            const auto main_get = [&](const std::string& sql) {
                auto lock = db->lock();
                return query_text(lock->conn(), sql);
            };
            const auto main_put = [&](const std::string& sql) {
                auto lock = db->lock();
                exec_ok(lock->conn(), sql);
            };
            // Without the intended size the combination would prove nothing, so the test stops
            // here.
            ASSERT_EQ(main_get("PRAGMA page_size"), std::to_string(main_size));
            main_put("INSERT INTO settings VALUES ('state', 'old')");
            auto copy = create_db_safety_backup(*db);
            ASSERT_TRUE(copy && *copy);
            {
                Connection resized = open_raw(**copy);
                // VACUUM rebuilds the file with the new page size. This works because a backup is
                // in rollback-journal mode; in WAL mode the size would stay as it was.
                exec_ok(resized, "PRAGMA page_size = " + std::to_string(copy_size) + "; VACUUM;");
                ASSERT_EQ(query_text(resized, "PRAGMA page_size"), std::to_string(copy_size));
            }
            main_put("UPDATE settings SET value = 'new' WHERE key = 'state'");
            RetainCount keep(5);
            auto restored = restore_db_from_backup(*db, (*copy)->filename().string());
            ASSERT_TRUE(restored) << restored.error().display();
            EXPECT_EQ(main_get("SELECT value FROM settings WHERE key = 'state'"), "old");
            EXPECT_EQ(main_get("PRAGMA page_size"), std::to_string(main_size));

            // Exported after the restore, while the state is 'old'. The next update writes
            // 'newer', so reading 'old' after the import proves that the dump was applied.
            auto dump = export_database_sql_text(*db);
            ASSERT_TRUE(dump) << dump.error().display();
            main_put("UPDATE settings SET value = 'newer' WHERE key = 'state'");
            auto imported = import_database_sql(*db, *dump, {});
            ASSERT_TRUE(imported) << imported.error().display();
            EXPECT_EQ(main_get("SELECT value FROM settings WHERE key = 'state'"), "old");
            EXPECT_EQ(main_get("PRAGMA page_size"), std::to_string(main_size));
            // The import must also leave the journal mode alone, and quick_check confirms that the
            // pages still form a sound database.
            EXPECT_EQ(main_get("PRAGMA journal_mode"), "wal");
            EXPECT_EQ(main_get("PRAGMA quick_check"), "ok");
        }
    }
}

TEST(BackupIntegrity, QuickCheckMustAnswerOk) {
    // A new in-memory database is intact, so the check has to accept it.
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    EXPECT_TRUE(check_database_integrity(*c));
}

TEST(BackupNames, NextPathSkipsTakenNames) {
    TempDir tmp;
    { std::ofstream(tmp.path() / "db_backup_x.db") << ""; }
    { std::ofstream(tmp.path() / "db_backup_x_1.db") << ""; }
    // Passed by reference and moved on by the call. 0 stands for the plain name and is taken, 1 is
    // taken by `_1`, and 2 is free. The counter ends at 3, the next number to try, so a further
    // call does not start over.
    std::uint32_t counter = 0;
    EXPECT_EQ(next_backup_path(tmp.path(), "db_backup_x", counter).filename(), "db_backup_x_2.db");
    EXPECT_EQ(counter, 3u);
}

} // namespace
} // namespace quvix::database
