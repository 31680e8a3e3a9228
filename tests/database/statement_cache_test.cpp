// Statements kept with their connection between calls: what a kept statement must not
// carry over (bindings, a half-read result, a read snapshot) and how the cache ends.

#include <gtest/gtest.h>

#include <string>

#include "database/sqlite.h"
#include "db_test_support.h"

namespace quvix::database {
namespace {

using testing::TempDir;

std::int64_t count_rows(Connection& c) {
    auto stmt = c.prepare_cached("SELECT COUNT(*) FROM t WHERE v >= ?1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind(1, std::int64_t{0}));
    EXPECT_TRUE(*stmt->step());
    return stmt->integer_or_zero(0);
}

TEST(StatementCache, AKeptStatementComesBackFreshAndHoldsNoSnapshot) {
    TempDir tmp;
    const auto file = tmp.path() / "cache.db";
    auto a = Connection::open(file);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);"));
    auto b = Connection::open(file);
    ASSERT_TRUE(b);

    const std::string sql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
    const void* first = nullptr;
    {
        auto stmt = a->prepare_cached(sql);
        ASSERT_TRUE(stmt);
        first = stmt->raw();
        ASSERT_TRUE(stmt->bind(1, std::int64_t{2}));
        ASSERT_TRUE(*stmt->step()); // dropped with a row still to read: its read stays open until reset
        EXPECT_EQ(stmt->integer_or_zero(0), 2);
    }
    // Another connection writes and copies the log back in full: a kept statement that still
    // held its read would make the copy stop short, and would hide the new row below.
    ASSERT_TRUE(b->exec("INSERT INTO t VALUES (0)"));
    {
        auto ck = b->prepare("PRAGMA wal_checkpoint(TRUNCATE)");
        ASSERT_TRUE(ck);
        ASSERT_TRUE(*ck->step());
        EXPECT_EQ(ck->integer_or_zero(0), 0) << "the checkpoint was blocked by a reader";
    }
    {
        auto stmt = a->prepare_cached(sql);
        ASSERT_TRUE(stmt);
        EXPECT_EQ(stmt->raw(), first) << "the same text takes the kept statement";
        // No binding carried over: ?1 is NULL, and v >= NULL matches nothing.
        EXPECT_FALSE(*stmt->step());
        stmt->reset();
        ASSERT_TRUE(stmt->bind(1, std::int64_t{0}));
        ASSERT_TRUE(*stmt->step());
        EXPECT_EQ(stmt->integer_or_zero(0), 0) << "the other connection's row is seen";
    }
    // Two of the same text in use at once are two statements; both are kept afterwards.
    {
        auto one = a->prepare_cached(sql);
        auto two = a->prepare_cached(sql);
        ASSERT_TRUE(one && two);
        EXPECT_NE(one->raw(), two->raw());
    }
    EXPECT_EQ(count_rows(*a), 4);
}

TEST(StatementCache, ManyTextsAndTheEndOfTheConnection) {
    auto c = Connection::open_in_memory();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (5), (6);"));
    // More texts than are kept: each still answers, the oldest are let go on the way.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 20; ++i) {
            auto stmt = c->prepare_cached("SELECT COUNT(*) + " + std::to_string(i) + " FROM t");
            ASSERT_TRUE(stmt);
            ASSERT_TRUE(*stmt->step());
            EXPECT_EQ(stmt->integer_or_zero(0), 2 + i);
        }
    EXPECT_EQ(count_rows(*c), 2);
    EXPECT_FALSE(c->prepare_cached("SELECT nothing FROM nowhere")) << "a bad text is an error, not kept";

    // A statement in use when its connection is closed is finalized when dropped; the kept
    // ones do not keep the close from succeeding.
    auto out = c->prepare_cached("SELECT v FROM t ORDER BY v");
    ASSERT_TRUE(out);
    ASSERT_TRUE(*out->step());
    EXPECT_EQ(out->integer_or_zero(0), 5);
    out->reset();
    Statement moved = std::move(*out);
    *c = Connection();
    moved = Statement();

    auto file_conn = Connection::open_in_memory();
    ASSERT_TRUE(file_conn);
    ASSERT_TRUE(file_conn->exec("CREATE TABLE t (v INTEGER)"));
    EXPECT_EQ(count_rows(*file_conn), 0);
    EXPECT_TRUE(file_conn->close()) << "kept statements are finalized before the close";
}

} // namespace
} // namespace quvix::database
