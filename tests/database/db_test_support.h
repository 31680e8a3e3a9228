#pragma once
// Shared helpers of the database tests: a temporary data directory and small queries.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "database/database.h"
#include "database/sqlite.h"
#include "support/temp_home.h"

namespace quvix::database::testing {

// A fresh directory, installed as QUVIX_TEST_HOME for its lifetime so that nothing the
// database reads (settings, the Codex folder) comes from the real home.
using TempDir = test::TempHome;

inline std::int64_t query_int(Connection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().message) << " in " << sql;
    if (!stmt) return -1;
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value() && *row) << sql;
    return stmt->integer_or_zero(0);
}

inline std::string query_text(Connection& conn, const std::string& sql) {
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().message) << " in " << sql;
    if (!stmt) return {};
    auto row = stmt->step();
    if (!row || !*row) return {};
    return stmt->text_or_empty(0);
}

inline std::vector<std::string> query_texts(Connection& conn, const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = conn.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().message) << " in " << sql;
    if (!stmt) return out;
    for (;;) {
        auto row = stmt->step();
        if (!row || !*row) break;
        std::string line;
        for (int i = 0; i < stmt->column_count(); ++i) {
            if (i) line += "|";
            line += stmt->is_null(i) ? "NULL" : stmt->text_or_empty(i);
        }
        out.push_back(line);
    }
    return out;
}

inline std::vector<std::string> columns_of(Connection& conn, const std::string& table) {
    return query_texts(conn, "SELECT name FROM pragma_table_info('" + table + "')");
}

// Every table and index with its SQL, to compare whole schemas.
inline std::vector<std::string> schema_of(Connection& conn) {
    return query_texts(conn,
                       "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
}

inline Connection open_raw(const std::filesystem::path& path) {
    auto conn = Connection::open(path);
    EXPECT_TRUE(conn.has_value());
    return std::move(*conn);
}

inline void exec_ok(Connection& conn, const std::string& sql) {
    auto r = conn.exec(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message << " in " << sql;
}

// A test with a freshly created main database in a temporary data directory.
class OpenedDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_main_database(tmp.path());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto lock = db->lock();
        return query_texts(lock->conn(), sql);
    }
    TempDir tmp;
    SharedDatabase db;
};

} // namespace quvix::database::testing
