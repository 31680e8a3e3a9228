/*
 * Writes the state a history test starts from and reads back what a run left behind. The provider
 * name acts as a thread's bucket and is stored twice, in the session_meta line of a log and in the
 * model_provider column of the database, so the helpers cover both places. Tests usually build
 * files and rows first, run one operation, then compare whole texts and the id-to-bucket map.
 */
#pragma once
// Shared set-up of the Codex history tests: a temporary home with fresh settings, Codex's
// home under it, state databases with a `threads` table, and session log lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "clients/codex/history/session_rewrite.h"
#include "clients/codex/history/session_rewrite_testing.h"
#include "database/sqlite.h"
#include "settings/store.h"
#include "settings/store_testing.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::history::test {

namespace fs = std::filesystem;
using quvix::test::read_text;
using quvix::test::write_text;

// Tests compare a rewritten log with this text built for the new provider, so a rewrite must keep
// key order and spacing and change just the provider value.
inline std::string meta_line(const std::string& id, const std::string& provider) {
    return R"({"timestamp":"2026-01-01T00:00:00Z","type":"session_meta","payload":{"id":")" + id +
           R"(","cwd":"/w","model_provider":")" + provider + R"(","originator":"codex"}})";
}

// The second line carries no provider, so it shows that a rewrite leaves other records alone.
inline std::string session_text(const std::string& id, const std::string& provider) {
    return meta_line(id, provider) + "\n" + R"({"type":"response_item","payload":{"text":"hi"}})" + "\n";
}

// Creates (or extends) a state database with Codex's `threads` table.
inline void make_state_db(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& rows) {
    fs::create_directories(path.parent_path());
    auto conn = database::Connection::open(path);
    // A failed ASSERT returns from this helper alone; the calling test goes on with the failure
    // already recorded.
    ASSERT_TRUE(conn.has_value());
    // IF NOT EXISTS allows a second call to add rows to the same file, but an id already present
    // breaks the primary key and fails the insert.
    ASSERT_TRUE(conn->exec("CREATE TABLE IF NOT EXISTS threads (id TEXT PRIMARY KEY, model_provider TEXT, "
                           "title TEXT)")
                    .has_value());
    ASSERT_TRUE(conn->exec("BEGIN").has_value());
    for (const auto& [id, provider] : rows)
        ASSERT_TRUE(conn->execute("INSERT INTO threads (id, model_provider, title) VALUES (?1, ?2, 't')", id, provider)
                        .has_value());
    ASSERT_TRUE(conn->exec("COMMIT").has_value());
}

// A database that cannot be opened or queried gives an empty map, so looking up an id then yields
// an empty string and the caller's comparison fails.
inline std::map<std::string, std::string> thread_buckets(const fs::path& path) {
    std::map<std::string, std::string> out;
    auto conn = database::Connection::open(path, database::OpenMode::ReadOnly);
    if (!conn) return out;
    auto stmt = conn->prepare("SELECT id, model_provider FROM threads");
    if (!stmt) return out;
    while (true) {
        auto row = stmt->step();
        // The end of the rows and a failed step both end the loop; rows read so far are kept.
        if (!row || !*row) break;
        out[stmt->text_or_empty(0)] = stmt->text_or_empty(1);
    }
    return out;
}

// Counts direct children only, and a missing folder counts as empty, so a test need not check
// first whether a backup was made.
inline std::size_t count_entries(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class HistoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings::testing::set_settings_backup_pending(false);
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        // A value inherited from the surrounding environment could point Codex's state databases
        // away from the temporary home.
        m_home.env().unset("CODEX_SQLITE_HOME");
    }
    // The hook is global and may capture the fixture, as a lambda holding this does, so it must be
    // gone before the fixture is destroyed.
    void TearDown() override { testing::set_session_rewrite_interleave(nullptr); }

    fs::path codex_home() const { return m_home.path() / ".codex"; }
    fs::path state_db() const { return codex_home() / "state_5.sqlite"; }
    fs::path backups() const { return m_home.data_dir() / "backups"; }
    fs::path session(const std::string& relative) const { return codex_home() / "sessions" / relative; }

    // For migrate_existing, nullopt means the user was never asked, which is stored differently
    // from a plain no.
    void set_unify(bool on, std::optional<bool> migrate_existing) {
        ASSERT_TRUE(settings::modify_settings([&](settings::AppSettings& s) -> Result<void> {
                        s.unify_codex_session_history = on;
                        s.unify_codex_migrate_existing = migrate_existing;
                        return {};
                    }).has_value());
    }

    quvix::test::TempHome m_home;
};

} // namespace quvix::clients::codex::history::test
