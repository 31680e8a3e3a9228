/*
 * Checks that a session's revision, a digest over its rows in a SQLite database, changes with
 * those rows or the schema, and that unchanged databases are not digested again. Each test builds
 * a small database in a temporary directory. The first tests compute digests directly on a
 * read-only connection, while the later ones go through SqliteRevisionContext, whose computed()
 * count shows whether the cache answered. That cache outlives a single context, so the fixture
 * empties it before and after each test.
 */
#include <gtest/gtest.h>

#include "services/session/index/db_revisions.h"
#include "support/temp_home.h"

namespace quvix::services::session::index {
namespace {

using database::Connection;

// The store built from kStore has just the first two of these tables, so a digest has to cope with
// listed tables that are absent.
const std::vector<std::string_view> kOpenCodeTables = {"message", "part", "session_message", "session_v2"};

class SessionRevisions : public ::testing::Test {
  protected:
    void SetUp() override { clear_sqlite_revision_cache(); }
    void TearDown() override { clear_sqlite_revision_cache(); }

    // A name can be used once per test: the CREATE TABLE statements fail on a database that
    // already has the tables.
    std::filesystem::path make_db(const std::string& name, const std::string& sql) {
        auto path = m_dir.path() / name;
        auto db = Connection::open(path);
        EXPECT_TRUE(db);
        auto r = db->exec(sql);
        EXPECT_TRUE(r) << r.error().message;
        return path;
    }
    // Goes around the cache, so each call digests the current rows. A failed digest is recorded as
    // a test failure and yields an empty fingerprint.
    IndexFingerprint revision_of(const std::filesystem::path& path, const std::string& session) {
        auto db = Connection::open(path, database::OpenMode::ReadOnly);
        EXPECT_TRUE(db);
        auto r = compute_session_revision(*db, "opencode", kOpenCodeTables, session);
        EXPECT_TRUE(r) << r.error();
        return r ? *r : IndexFingerprint{};
    }
    // ASSERT_TRUE needs a void function and returns from this helper only; the calling test runs
    // on after a failure.
    void exec(const std::filesystem::path& path, const std::string& sql) {
        auto db = Connection::open(path);
        ASSERT_TRUE(db && db->exec(sql));
    }

    quvix::test::TempDir m_dir;
};

// Session s2 has no row in part, which lets a test change s1 through that table alone.
constexpr const char* kStore = "CREATE TABLE message (id TEXT, session_id TEXT, data TEXT);"
                               "CREATE TABLE part (id TEXT, session_id TEXT, n INTEGER, r REAL, b BLOB);"
                               "INSERT INTO message VALUES ('m1', 's1', 'hello'), ('m2', 's2', 'hello');"
                               "INSERT INTO part VALUES ('p1', 's1', 3, 1.5, x'00ff');";

TEST_F(SessionRevisions, DigestFollowsTheSessionsOwnRowsAndTheSchema) {
    auto path = make_db("opencode.db", kStore);
    auto s1 = revision_of(path, "s1");
    auto s2 = revision_of(path, "s2");
    ASSERT_TRUE(s1.modified_ns);
    EXPECT_LT(*s1.modified_ns, 0);
    EXPECT_NE(s1, s2); // rows carry their own session ids
    // The requested id is not itself part of the digest: with no matching rows, two unknown
    // sessions get the same revision.
    EXPECT_EQ(revision_of(path, "none-a"), revision_of(path, "none-b"));
    EXPECT_EQ(revision_of(path, "s1"), s1);

    exec(path, "UPDATE part SET n = 4 WHERE id = 'p1'");
    EXPECT_NE(revision_of(path, "s1"), s1);
    EXPECT_EQ(revision_of(path, "s2"), s2);

    // No value of s2 is written here, but the changed schema gives its revision a new value as
    // well.
    exec(path, "ALTER TABLE message ADD COLUMN extra TEXT");
    EXPECT_NE(revision_of(path, "s2"), s2);
}

// The digest's bytes are fixed (a revision stored in the index must match the next build's):
// the expected value comes from a separate computation of the same feed (name, schema text, then
// per row 0x02 and each value tagged, integers and lengths as 8 bytes little-endian), over a
// NULL, a negative integer, a real, a blob, non-ASCII text and a table that does not exist.
TEST_F(SessionRevisions, DigestBytesAreTheFixedFeed) {
    // Row m2 belongs to s2 and stays out of the digest. The integer -2 is fed as the bytes fe ff
    // ff ff ff ff ff ff.
    auto path = make_db("known.db", "CREATE TABLE message (id TEXT, session_id TEXT, data TEXT);"
                                    "CREATE TABLE part (id TEXT, session_id TEXT, n INTEGER, r REAL, b BLOB);"
                                    "INSERT INTO message VALUES ('m1', 's1', 'h\xC3\xA9'), ('m2', 's2', 'x'),"
                                    " ('m3', 's1', NULL);"
                                    "INSERT INTO part VALUES ('p1', 's1', -2, 1.5, x'00ff');");
    EXPECT_EQ(revision_of(path, "s1"), (IndexFingerprint{-3645935180097022453LL, 4634999113644565145LL}));
}

TEST_F(SessionRevisions, NoContentTableGivesNoRevision) {
    // One listed table exists here, yet that alone must give an error, not a digest.
    auto only_v2 = make_db("v2.db", "CREATE TABLE session_v2 (id TEXT);");
    auto db = Connection::open(only_v2, database::OpenMode::ReadOnly);
    ASSERT_TRUE(db);
    EXPECT_FALSE(compute_session_revision(*db, "opencode", kOpenCodeTables, "s1"));
    auto hermes = make_db("state.db", "CREATE TABLE sessions (id TEXT);");
    auto hdb = Connection::open(hermes, database::OpenMode::ReadOnly);
    EXPECT_FALSE(compute_session_revision(*hdb, "hermes", {"messages"}, "s1"));
    // The failed call must not leave a transaction open on the caller's connection.
    EXPECT_FALSE(hdb->in_transaction());
}

TEST_F(SessionRevisions, CacheSkipsDigestsWhileTheDatabaseIsUnchanged) {
    auto path = make_db("opencode.db", kStore);
    {
        SqliteRevisionContext first;
        ASSERT_TRUE(first.revision("opencode", path, "s1", kOpenCodeTables));
        ASSERT_TRUE(first.revision("opencode", path, "s2", kOpenCodeTables));
        // A repeat within one context: three requests, two digests.
        ASSERT_TRUE(first.revision("opencode", path, "s1", kOpenCodeTables));
        EXPECT_EQ(first.computed(), 2u);
    }
    IndexFingerprint s2;
    {
        SqliteRevisionContext second;
        s2 = *second.revision("opencode", path, "s2", kOpenCodeTables);
        EXPECT_EQ(second.computed(), 0u);
    }
    // The write touches s1 only, yet s2 is digested once more, to the same value: a cached
    // revision holds for the state of the whole database, not of one session.
    exec(path, "INSERT INTO message VALUES ('m3', 's1', 'more')");
    SqliteRevisionContext third;
    EXPECT_EQ(*third.revision("opencode", path, "s2", kOpenCodeTables), s2);
    EXPECT_EQ(third.computed(), 1u);
}

// A client writing in WAL mode leaves the database file alone until a checkpoint: a write
// that only its "-wal" file shows must still make the revisions be computed again.
TEST_F(SessionRevisions, AWriteOnlyTheWalShowsIsSeen) {
    auto path = make_db("wal.db", kStore);
    // Stays open to the end of the test, because SQLite checkpoints the log when the last
    // connection closes.
    auto writer = Connection::open(path);
    ASSERT_TRUE(writer && writer->exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
    ASSERT_TRUE(writer->exec("INSERT INTO message VALUES ('m3', 's1', 'first')"));
    IndexFingerprint before;
    {
        SqliteRevisionContext ctx;
        before = *ctx.revision("opencode", path, "s1", kOpenCodeTables);
    }
    const auto db_size = std::filesystem::file_size(path);
    const auto db_time = std::filesystem::last_write_time(path);
    ASSERT_TRUE(writer->exec("INSERT INTO message VALUES ('m4', 's1', 'second')"));
    // Without these two checks the test could pass merely because the main file had changed.
    ASSERT_EQ(std::filesystem::file_size(path), db_size);
    ASSERT_EQ(std::filesystem::last_write_time(path), db_time);
    SqliteRevisionContext after;
    auto changed = after.revision("opencode", path, "s1", kOpenCodeTables);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(after.computed(), 1u);
    EXPECT_NE(*changed, before);
}

TEST_F(SessionRevisions, MoreThanEightDatabasesReplaceTheCache) {
    auto old = make_db("old.db", kStore);
    {
        SqliteRevisionContext ctx;
        ASSERT_TRUE(ctx.revision("opencode", old, "s1", kOpenCodeTables));
    }
    {
        SqliteRevisionContext ctx;
        for (int i = 0; i < 9; ++i)
            ASSERT_TRUE(ctx.revision("opencode", make_db(fmt::format("db{}.db", i), kStore), "s1", kOpenCodeTables));
    }
    // One earlier entry plus nine new ones would make ten; nine shows that the entry for old.db
    // was dropped while those of the latest context all stayed.
    EXPECT_EQ(sqlite_revision_cache_size(), 9u);
    SqliteRevisionContext again;
    ASSERT_TRUE(again.revision("opencode", old, "s1", kOpenCodeTables));
    EXPECT_EQ(again.computed(), 1u);
}

} // namespace
} // namespace quvix::services::session::index
