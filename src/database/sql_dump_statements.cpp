// Running a dump's statements on the staging copy: the authorizer that passes only what an
// export writes, and the runner that builds plain indexes once the rows are in.
#include "database/sql_dump_parts.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "config/atomic_write.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "database/backup.h"
#include "database/import_checks.h"
#include "database/local_time.h"
#include "database/log.h"
#include "database/schema.h"
#include "database/sync_notify.h"
#include "database/usage_rollup.h"
#include "network/hmac.h"
#include "platform/file_read.h"

namespace quvix::database::sql_dump_detail {

namespace {

const char* action_name(int action) {
    static constexpr const char* kNames[] = {"Unknown",         "CreateIndex",     "CreateTable",
                                             "CreateTempIndex", "CreateTempTable", "CreateTempTrigger",
                                             "CreateTempView",  "CreateTrigger",   "CreateView",
                                             "Delete",          "DropIndex",       "DropTable",
                                             "DropTempIndex",   "DropTempTable",   "DropTempTrigger",
                                             "DropTempView",    "DropTrigger",     "DropView",
                                             "Insert",          "Pragma",          "Read",
                                             "Select",          "Transaction",     "Update",
                                             "Attach",          "Detach",          "AlterTable",
                                             "Reindex",         "Analyze",         "CreateVtable",
                                             "DropVtable",      "Function",        "Savepoint",
                                             "Recursive"};
    return action >= 1 && action <= 33 ? kNames[action] : kNames[0];
}

// What the authorizer saw while one statement of the dump was prepared.
struct StatementActions {
    // Nothing but row inserts of values: no table read (SQLite reports any table a query
    // touches, even for count(*)), no function, no schema change. Such a statement cannot
    // notice whether an index exists. A list of several rows is a SELECT of its own.
    bool only_inserts = true;
    // The table whose definition (or index) the statement makes: its CHECK constraints,
    // generated columns and index expressions read its own columns.
    std::string creating;
};

// SQLite's own record of the schema, which every schema change reads and writes.
bool is_schema_table(const char* name) {
    return core::text::eq_ignore_ascii_case(name, "sqlite_master") ||
           core::text::eq_ignore_ascii_case(name, "sqlite_temp_master") ||
           core::text::eq_ignore_ascii_case(name, "sqlite_schema") ||
           core::text::eq_ignore_ascii_case(name, "sqlite_temp_schema");
}

// Tables SQLite keeps for itself and reads while it runs a schema change (dropping a table
// with a counter deletes that counter's row).
bool is_sqlite_bookkeeping(const char* name) {
    return is_schema_table(name) || core::text::eq_ignore_ascii_case(name, "sqlite_sequence");
}

// Only what an export writes passes: its pragmas, the transaction, the schema's statements
// and rows of literal values. Its rows need no function and no read of a table; with either a
// file of a few kilobytes could build gigabytes (zeroblob(), a table inserted into itself).
bool authorize(int action, const char* a, const char* b, StatementActions& seen) {
    auto need = [](const char* p) { return p != nullptr; };
    switch (action) {
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
        return false;
    case SQLITE_PRAGMA:
        return need(a) && (core::text::eq_ignore_ascii_case(a, "foreign_keys") ||
                           core::text::eq_ignore_ascii_case(a, "user_version"));
    // Our schema has no triggers, so a dump has no business creating one: a trigger would
    // outlive the import and run later, inside our own statements (the upgrade ladder
    // right after the import, or any later insert).
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TRIGGER:
        return false;
    case SQLITE_CREATE_INDEX:
    case SQLITE_CREATE_TEMP_INDEX:
        if (!need(a) || !need(b)) return false;
        if (seen.creating.empty()) seen.creating = b;
        return true;
    case SQLITE_CREATE_TABLE:
    case SQLITE_CREATE_TEMP_TABLE:
        if (!need(a)) return false;
        if (seen.creating.empty()) seen.creating = a;
        return true;
    case SQLITE_READ:
        return need(a) && need(b) &&
               (is_sqlite_bookkeeping(a) ||
                (!seen.creating.empty() && core::text::eq_ignore_ascii_case(a, seen.creating)));
    // An export changes no row once written; SQLite itself updates its schema table.
    case SQLITE_UPDATE:
        return need(a) && need(b) && is_schema_table(a);
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
    case SQLITE_DROP_TEMP_TRIGGER:
    case SQLITE_DROP_TRIGGER:
    case SQLITE_ALTER_TABLE:
    case SQLITE_SAVEPOINT:
        return need(a) && need(b);
    case SQLITE_CREATE_TEMP_VIEW:
    case SQLITE_CREATE_VIEW:
    case SQLITE_DELETE:
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
    case SQLITE_DROP_TEMP_VIEW:
    case SQLITE_DROP_VIEW:
    case SQLITE_INSERT:
    case SQLITE_TRANSACTION:
    case SQLITE_REINDEX:
    case SQLITE_ANALYZE:
        return need(a);
    // Our schema's index expressions and column defaults call functions (coalesce(), datetime());
    // its rows are literal values. A function in a definition runs on nothing but the rows.
    case SQLITE_FUNCTION:
        return need(b) && !seen.creating.empty();
    // A list of rows is a SELECT; a definition has none (CREATE TABLE ... AS SELECT copies rows
    // an export writes as values).
    case SQLITE_SELECT:
        return seen.creating.empty();
    // An export never writes a recursive query, and one can run for ever.
    case SQLITE_RECURSIVE:
        return false;
    default:
        return false;
    }
}

int import_authorizer(void* context, int action, const char* a, const char* b, const char* c, const char* d) {
    auto* seen = static_cast<StatementActions*>(context);
    if (action != SQLITE_INSERT && action != SQLITE_SELECT) seen->only_inserts = false;
    if (authorize(action, a, b, *seen)) return SQLITE_OK;
    auto show = [](const char* p) { return p ? fmt::format("Some({:?})", std::string_view(p)) : std::string("None"); };
    log::warn(log::kBackup, "SQL 导入拒绝了越界语句: {} {{ arg1: {}, arg2: {}, database: {}, trigger: {} }}",
              action_name(action), show(a), show(b), show(c), show(d));
    return SQLITE_DENY;
}

// ASCII case-insensitive keyword at the start of `text`, followed by a non-word byte.
bool take_keyword(std::string_view& text, std::string_view word) {
    if (text.size() < word.size() || !core::text::eq_ignore_ascii_case(text.substr(0, word.size()), word)) return false;
    if (text.size() > word.size()) {
        auto next = static_cast<unsigned char>(text[word.size()]);
        if (std::isalnum(next) || next == '_' || next == '$' || next >= 0x80) return false;
    }
    text.remove_prefix(word.size());
    return true;
}

void skip_blanks(std::string_view& text) {
    while (!text.empty() && (text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r'))) text.remove_prefix(1);
}

// One identifier: a plain word, or one quoted with "", `` or [].
bool take_identifier(std::string_view& text) {
    if (text.empty()) return false;
    char open = text[0];
    if (open == '"' || open == '`' || open == '[') {
        char close = open == '[' ? ']' : open;
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] != close) continue;
            if (close != ']' && i + 1 < text.size() && text[i + 1] == close) {
                ++i; // a doubled quote stands for itself
                continue;
            }
            text.remove_prefix(i + 1);
            return true;
        }
        return false;
    }
    std::size_t n = 0;
    while (n < text.size()) {
        auto c = static_cast<unsigned char>(text[n]);
        if (!(std::isalnum(c) || c == '_' || c == '$' || c >= 0x80) || (n == 0 && std::isdigit(c))) break;
        ++n;
    }
    if (n == 0) return false;
    text.remove_prefix(n);
    return true;
}

// Whether a statement is "CREATE INDEX [IF NOT EXISTS] name ON table (column [ASC|DESC], ...)"
// and nothing else: not unique, no expressions, no collation, no WHERE, no comments. Such an
// index changes no insert's outcome, only its cost, so building it after the rows gives the
// same database.
bool is_plain_index(std::string_view sql) {
    skip_blanks(sql);
    if (!take_keyword(sql, "CREATE")) return false;
    skip_blanks(sql);
    if (!take_keyword(sql, "INDEX")) return false;
    skip_blanks(sql);
    std::string_view probe = sql;
    if (take_keyword(probe, "IF")) {
        skip_blanks(probe);
        if (!take_keyword(probe, "NOT")) return false;
        skip_blanks(probe);
        if (!take_keyword(probe, "EXISTS")) return false;
        skip_blanks(probe);
        sql = probe;
    }
    if (!take_identifier(sql)) return false;
    skip_blanks(sql);
    if (!take_keyword(sql, "ON")) return false;
    skip_blanks(sql);
    if (!take_identifier(sql)) return false;
    skip_blanks(sql);
    if (sql.empty() || sql[0] != '(') return false;
    sql.remove_prefix(1);
    for (;;) {
        skip_blanks(sql);
        if (!take_identifier(sql)) return false;
        skip_blanks(sql);
        if (take_keyword(sql, "ASC") || take_keyword(sql, "DESC")) skip_blanks(sql);
        if (sql.empty()) return false;
        if (sql[0] == ')') break;
        if (sql[0] != ',') return false;
        sql.remove_prefix(1);
    }
    sql.remove_prefix(1);
    skip_blanks(sql);
    if (!sql.empty() && sql[0] == ';') sql.remove_prefix(1);
    skip_blanks(sql);
    return sql.empty();
}

// How many bytes of blanks and comments come before a statement's first word.
std::size_t leading_gap(std::string_view sql) {
    std::size_t i = 0;
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            ++i;
        } else if (sql.substr(i, 2) == "--") {
            auto end = sql.find('\n', i);
            i = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (sql.substr(i, 2) == "/*") {
            auto end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    return i;
}

// Whether a statement is a query at the top level: SELECT, WITH ... or VALUES.
bool is_query(std::string_view sql) {
    sql.remove_prefix(leading_gap(sql));
    std::string_view probe = sql;
    return take_keyword(probe, "SELECT") || take_keyword(probe, "WITH") || take_keyword(probe, "VALUES");
}

} // namespace

std::string_view strip_bom(std::string_view text) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return text;
}

// Skips leading Unicode white space (ASCII, NEL, NBSP and the U+2000 block, U+3000 ...).
std::string_view skip_unicode_space(std::string_view text) {
    for (;;) {
        if (text.empty()) return text;
        auto c = static_cast<unsigned char>(text[0]);
        if (c == ' ' || (c >= 0x09 && c <= 0x0D)) {
            text.remove_prefix(1);
            continue;
        }
        static constexpr std::string_view kMultiByte[] = {
            "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
            "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86",
            "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
            "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
        bool skipped = false;
        for (auto ws : kMultiByte) {
            if (text.starts_with(ws)) {
                text.remove_prefix(ws.size());
                skipped = true;
                break;
            }
        }
        if (!skipped) return text;
    }
}

// Runs the dump's statements one by one under the import authorizer, like sqlite3_exec,
// with one change for speed: a plain index is built once the rows are in rather than
// updated row by row. It is held back while only row inserts follow and built, in the
// dump's order, before any other statement (or at the end), so nothing in the dump can
// tell the difference. `sql` holds no NUL byte.
SqlResult<void> execute_dump(Connection& conn, const std::string& sql) {
    sqlite3* db = conn.raw();
    StatementActions seen;
    sqlite3_set_authorizer(db, &import_authorizer, &seen);
    struct AuthorizerOff {
        sqlite3* db;
        ~AuthorizerOff() { sqlite3_set_authorizer(db, nullptr, nullptr); }
    } authorizer_off{db};

    std::vector<std::string_view> held_indexes;
    auto build_held_indexes = [&]() -> SqlResult<void> {
        auto pending = std::move(held_indexes);
        held_indexes.clear();
        for (auto index : pending) {
            seen = {};
            TRY_VOID(conn.exec(index));
        }
        return {};
    };
    auto fail = [db](sqlite3_stmt* stmt, int rc) {
        SqlError error{rc, sqlite3_errmsg(db)};
        sqlite3_finalize(stmt);
        return std::unexpected(std::move(error));
    };

    // The text is NUL-terminated and SQLite reads it in place up to that NUL; with a
    // length it would copy the whole rest of the dump for every statement.
    const char* next = sql.c_str();
    while (*next) {
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        seen = {};
        int rc = sqlite3_prepare_v2(db, next, -1, &stmt, &tail);
        if (rc == SQLITE_OK && stmt) {
            std::string_view statement(next, static_cast<std::size_t>(tail - next));
            if (is_query(statement)) {
                // An export writes the schema, its rows and the transaction around them; a
                // query only costs time (an endless one, all of it) and changes nothing.
                sqlite3_finalize(stmt);
                const auto offset = static_cast<std::size_t>(next - sql.c_str()) + leading_gap(statement);
                const auto line = std::count(sql.begin(), sql.begin() + static_cast<std::ptrdiff_t>(offset), '\n') + 1;
                log::warn(log::kBackup, "SQL 导入拒绝了第 {} 行的查询语句", line);
                return std::unexpected(SqlError{
                    SQLITE_AUTH,
                    fmt::format("not authorized: line {} is a query (SELECT, WITH or VALUES), which an export never "
                                "writes",
                                line)});
            }
            if (is_plain_index(statement)) {
                // A clash with a held index of the same name still fails, when it is built.
                sqlite3_finalize(stmt);
                held_indexes.push_back(statement);
                next = tail;
                continue;
            }
        }
        bool may_see_schema = rc == SQLITE_OK ? stmt && !seen.only_inserts : rc != SQLITE_AUTH;
        if (may_see_schema && !held_indexes.empty()) {
            // This statement might look at the schema (a failure to prepare may be its
            // missing a held index): build what was held, then prepare it again.
            sqlite3_finalize(stmt);
            TRY_VOID(build_held_indexes());
            continue;
        }
        if (rc != SQLITE_OK) return fail(stmt, rc);
        if (!stmt) { // only white space or comments
            next = tail;
            continue;
        }
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) return fail(stmt, rc);
        if ((rc = sqlite3_finalize(stmt)) != SQLITE_OK) return fail(nullptr, rc);
        next = tail;
    }
    return build_held_indexes();
}

} // namespace quvix::database::sql_dump_detail
