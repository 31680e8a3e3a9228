#include "database/sql_dump.h"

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

namespace quvix::database {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxRowsPerInsert = 200;
constexpr std::size_t kMaxInsertBytes = 1048574; // + ",", ";" and "\n" stays within 1 MiB

constexpr const char* kManagedGroupPredicate =
    "CASE WHEN json_valid(meta) = 1 THEN COALESCE(json_extract(meta, '$.providerType'), "
    "json_extract(meta, '$.provider_type'), '') ELSE '' END = 'quvix_group'";

std::string real_literal(double d) {
    if (std::isnan(d)) return "NULL";
    if (std::isinf(d)) return d > 0 ? "9.0e999" : "-9.0e999";
    if (d == 0.0 && std::signbit(d)) return "-0.0";
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    std::string text(buf, res.ptr);
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

bool in_list(std::span<const std::string_view> list, std::string_view name) {
    for (auto n : list)
        if (n == name) return true;
    return false;
}

} // namespace

std::string quote_sql_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string sql_blob_literal(std::span<const std::uint8_t> bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "X'";
    out.reserve(bytes.size() * 2 + 3);
    for (auto b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    out += '\'';
    return out;
}

std::string sql_literal(const SqlValue& value) {
    struct Visitor {
        std::string operator()(std::nullptr_t) const { return "NULL"; }
        std::string operator()(std::int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return real_literal(v); }
        std::string operator()(const std::string& s) const {
            if (s.find('\0') != std::string::npos || !core::text::is_valid_utf8(s)) {
                auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
                return "CAST(" + sql_blob_literal(bytes) + " AS TEXT)";
            }
            std::string out = "'";
            out.reserve(s.size() + 2);
            for (char c : s) {
                if (c == '\'') out += '\'';
                out += c;
            }
            out += '\'';
            return out;
        }
        std::string operator()(const Blob& b) const { return sql_blob_literal(b.bytes); }
    };
    return std::visit(Visitor{}, value);
}

Result<std::vector<std::string>> table_column_names(Connection& conn, std::string_view table) {
    auto stmt = conn.prepare("PRAGMA table_info(" + quote_sql_identifier(table) + ")");
    if (!stmt) return db_error(stmt.error());
    std::vector<std::string> names;
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (!*row) break;
        auto name = stmt->text(1);
        if (!name) return db_error(name.error());
        names.push_back(std::move(*name));
    }
    return names;
}

Result<void> dump_sqlite_sequence(Connection& conn, std::span<const std::string_view> excluded, std::string& out) {
    if (!TRY(table_exists(conn, "sqlite_sequence"))) return {};
    auto stmt = conn.prepare("SELECT name, seq FROM sqlite_sequence ORDER BY name");
    if (!stmt) return db_error("读取 AUTOINCREMENT 序列失败: ", stmt.error());
    std::vector<std::string> tuples;
    bool first = true;
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error(first ? "查询 AUTOINCREMENT 序列失败: " : "", row.error());
        first = false;
        if (!*row) break;
        auto name = stmt->text(0);
        if (!name) return db_error("解析 AUTOINCREMENT 表名失败: ", name.error());
        if (in_list(excluded, *name)) continue;
        int type = stmt->column_type(1);
        if (type == SQLITE_BLOB)
            return AppError::database(fmt::format("解析表 {} 序列失败: Invalid column type Blob", *name));
        tuples.push_back("(" + sql_literal(*name) + ", " + sql_literal(stmt->value(1)) + ")");
    }
    out += "DELETE FROM sqlite_sequence;\n";
    if (!tuples.empty())
        out += fmt::format("INSERT INTO sqlite_sequence (name, seq) VALUES {};\n", fmt::join(tuples, ","));
    return {};
}

Result<std::string> export_database_sql(Connection& conn, std::span<const std::string_view> excluded,
                                        ManagedGroups groups) {
    const std::string now = format_utc_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
    std::int64_t version = 0;
    {
        auto stmt = conn.prepare("PRAGMA user_version;");
        if (!stmt) return db_error(stmt.error());
        auto row = stmt->step();
        if (!row) return db_error(row.error());
        if (*row) version = stmt->integer_or_zero(0);
    }
    std::string out;
    out += kDumpHeader;
    out += "\n";
    out += fmt::format("-- 生成时间: {}\n-- user_version: {}\n", now, version);
    const std::size_t digest_at = out.size();
    out += "PRAGMA foreign_keys=OFF;\n";
    out += fmt::format("PRAGMA user_version={};\n", version);
    out += "BEGIN TRANSACTION;\n";

    std::vector<std::string> tables, triggers;
    {
        auto stmt = conn.prepare(
            "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE sql NOT NULL AND type IN ('table', 'index', "
            "'trigger', 'view') ORDER BY type != 'table', name");
        if (!stmt) return db_error(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return db_error(row.error());
            if (!*row) break;
            auto type = stmt->text(0);
            if (!type) return db_error(type.error());
            auto name = stmt->text(1);
            if (!name) return db_error(name.error());
            auto sql = stmt->text(3);
            if (!sql) return db_error(sql.error());
            if (name->starts_with("sqlite_")) continue;
            // The usage sums are derived data with triggers of their own: the statistics
            // rebuild them from the imported rows, and an import refuses every trigger.
            auto table = stmt->text(2);
            if (!table) return db_error(table.error());
            if (is_usage_rollup_object(*name) || is_usage_rollup_object(*table)) continue;
            if (*type == "trigger") {
                triggers.push_back(std::move(*sql));
                continue;
            }
            out += *sql;
            out += ";\n";
            if (*type == "table") tables.push_back(std::move(*name));
        }
    }

    for (const auto& table : tables) {
        if (in_list(excluded, table)) continue;
        auto columns = TRY(table_column_names(conn, table));
        if (columns.empty()) continue;
        std::string column_list;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i) column_list += ", ";
            column_list += quote_sql_identifier(columns[i]);
        }
        const std::string prefix = "INSERT INTO " + quote_sql_identifier(table) + " (" + column_list + ") VALUES ";
        std::string select = "SELECT " + column_list + " FROM " + quote_sql_identifier(table);
        if (groups == ManagedGroups::Exclude) {
            if (table == "providers")
                select += std::string(" WHERE NOT (") + kManagedGroupPredicate + ")";
            else if (table == "provider_endpoints")
                select += " WHERE NOT EXISTS (SELECT 1 FROM providers p WHERE p.id = provider_endpoints.provider_id "
                          "AND p.app_type = provider_endpoints.app_type AND CASE WHEN json_valid(p.meta) = 1 THEN "
                          "COALESCE(json_extract(p.meta, '$.providerType'), json_extract(p.meta, '$.provider_type'), "
                          "'') ELSE '' END = 'quvix_group')";
        }
        auto stmt = conn.prepare(select);
        if (!stmt) return db_error(stmt.error());
        std::string open;
        std::size_t count = 0;
        std::string tuple;
        const int n = static_cast<int>(columns.size());
        for (;;) {
            auto row = stmt->step();
            if (!row) return db_error(row.error());
            if (!*row) break;
            tuple.clear();
            tuple += '(';
            for (int i = 0; i < n; ++i) {
                if (i) tuple += ", ";
                tuple += sql_literal(stmt->value(i));
            }
            tuple += ')';
            if (count > 0 && open.size() + tuple.size() < kMaxInsertBytes) {
                open += ',';
                open += tuple;
                ++count;
            } else {
                if (count > 0) {
                    out += open;
                    out += ";\n";
                }
                open = prefix;
                open += tuple;
                count = 1;
            }
            if (count == kMaxRowsPerInsert) {
                out += open;
                out += ";\n";
                open.clear();
                count = 0;
            }
        }
        if (count > 0) {
            out += open;
            out += ";\n";
        }
    }

    TRY_VOID(dump_sqlite_sequence(conn, excluded, out));
    for (const auto& trigger : triggers) {
        out += trigger;
        out += ";\n";
    }
    out += kDumpClosing;
    // The digest covers every byte but its own line, so the import can tell a file that was
    // changed after the export from one that was not.
    out.insert(digest_at, std::string(kDumpDigestPrefix) + network::sha256_hex(out) + "\n");
    return out;
}

std::string_view sql_dump_body(std::string_view dump) {
    while (dump.starts_with("--")) {
        const auto end = dump.find('\n');
        if (end == std::string_view::npos) return {};
        dump.remove_prefix(end + 1);
    }
    return dump;
}

Result<Connection> snapshot_database_to_memory(DatabaseHandle& db) {
    auto lock = TRY(db.lock_indexed());
    auto memory = Connection::open_in_memory();
    if (!memory) return db_error(memory.error());
    TRY_VOID(set_staging_page_size(*memory, TRY(database_page_size(lock.conn()))));
    auto backup = OnlineBackup::create(*memory, lock.conn());
    if (!backup) return db_error(backup.error());
    auto r = run_backup_to_completion(*backup, "创建内存数据库快照");
    backup->finish();
    if (!r) return r.error();
    return std::move(*memory);
}

Result<std::string> export_database_sql_text(DatabaseHandle& db) {
    auto snapshot = TRY(snapshot_database_to_memory(db));
    return export_database_sql(snapshot, {}, ManagedGroups::Keep);
}

Result<std::string> export_database_sql_for_sync(DatabaseHandle& db) {
    auto snapshot = TRY(snapshot_database_to_memory(db));
    return export_database_sql(snapshot, SYNC_LOCAL_ONLY_TABLES, ManagedGroups::Exclude);
}

Result<void> export_database_sql_to_file(DatabaseHandle& db, const fs::path& path) {
    std::string text = TRY(export_database_sql_text(db));
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return app_error_io(path.parent_path().string(), IoError::from_error_code(ec));
    }
    return config::write_file_atomic(path, text);
}

// ---- import ---------------------------------------------------------------------------------

namespace {

std::mutex g_sanitizer_mutex;
ImportedIconSanitizer g_sanitizer;

bool ascii_iequals(const char* a, std::string_view b) {
    std::string_view s(a);
    if (s.size() != b.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char x = s[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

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
    return ascii_iequals(name, "sqlite_master") || ascii_iequals(name, "sqlite_temp_master") ||
           ascii_iequals(name, "sqlite_schema") || ascii_iequals(name, "sqlite_temp_schema");
}

// Tables SQLite keeps for itself and reads while it runs a schema change (dropping a table
// with a counter deletes that counter's row).
bool is_sqlite_bookkeeping(const char* name) { return is_schema_table(name) || ascii_iequals(name, "sqlite_sequence"); }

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
        return need(a) && (ascii_iequals(a, "foreign_keys") || ascii_iequals(a, "user_version"));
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
               (is_sqlite_bookkeeping(a) || (!seen.creating.empty() && ascii_iequals(a, seen.creating)));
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

std::string column_list_of(const std::vector<std::string>& columns, std::string_view prefix = {}) {
    std::string out;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) out += ", ";
        out += prefix;
        out += quote_sql_identifier(columns[i]);
    }
    return out;
}

std::string placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 1; i <= n; ++i) {
        if (i > 1) out += ", ";
        out += fmt::format("?{}", i);
    }
    return out;
}

// ASCII case-insensitive keyword at the start of `text`, followed by a non-word byte.
bool take_keyword(std::string_view& text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char x = text[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (x != word[i]) return false;
    }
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

// A deferred transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(Connection& conn) : m_conn(conn) {}
    ~Transaction() {
        if (m_open) (void)m_conn.exec("ROLLBACK");
    }
    SqlResult<void> begin() {
        auto r = m_conn.exec("BEGIN DEFERRED");
        m_open = r.has_value();
        return r;
    }
    SqlResult<void> commit() {
        auto r = m_conn.exec("COMMIT");
        if (r) m_open = false;
        return r;
    }

  private:
    Connection& m_conn;
    bool m_open = false;
};

} // namespace

void set_imported_icon_sanitizer(ImportedIconSanitizer sanitizer) {
    std::lock_guard lock(g_sanitizer_mutex);
    g_sanitizer = std::move(sanitizer);
}

Result<void> ensure_required_tables(Connection& conn) {
    std::vector<std::string_view> missing;
    for (auto table : REQUIRED_IMPORT_TABLES)
        if (!TRY(table_exists(conn, table))) missing.push_back(table);
    if (missing.empty()) return {};
    std::string list = fmt::format("{}", fmt::join(missing, ", "));
    return AppError::localized("backup.sql.invalid_schema", "导入的 SQL 缺少 Quvix 必需表：" + list,
                               "The imported SQL is missing required Quvix tables: " + list);
}

Result<void> copy_local_tables(Connection& source, Connection& target, std::span<const std::string_view> tables) {
    Transaction tx(target);
    if (auto r = tx.begin(); !r) return db_error("开启恢复事务失败: ", r.error());
    for (auto table : tables) {
        if (!TRY(table_exists(source, table)) || !TRY(table_exists(target, table))) continue;
        auto columns = TRY(table_column_names(source, table));
        if (columns.empty()) continue;
        const std::string quoted = quote_sql_identifier(table);
        const std::string list = column_list_of(columns);
        if (auto r = target.exec("DELETE FROM " + quoted); !r)
            return AppError::database(fmt::format("清空表 {} 失败: {}", table, r.error().message));
        auto insert =
            target.prepare("INSERT INTO " + quoted + " (" + list + ") VALUES (" + placeholders(columns.size()) + ")");
        if (!insert)
            return AppError::database(fmt::format("准备表 {} 插入语句失败: {}", table, insert.error().message));
        auto select = source.prepare("SELECT " + list + " FROM " + quoted);
        if (!select) return AppError::database(fmt::format("读取表 {} 失败: {}", table, select.error().message));
        bool first = true;
        for (;;) {
            auto row = select->step();
            if (!row) {
                if (first) return AppError::database(fmt::format("查询表 {} 数据失败: {}", table, row.error().message));
                return db_error(row.error());
            }
            first = false;
            if (!*row) break;
            insert->reset();
            SqlResult<void> r;
            for (int i = 0; i < static_cast<int>(columns.size()) && r; ++i) r = insert->bind(i + 1, select->value(i));
            if (r) r = insert->run();
            if (!r) return AppError::database(fmt::format("恢复表 {} 数据失败: {}", table, r.error().message));
        }
    }
    if (TRY(table_exists(source, "sqlite_sequence")) && TRY(table_exists(target, "sqlite_sequence"))) {
        auto query = source.prepare("SELECT seq FROM sqlite_sequence WHERE name = ?1 ORDER BY rowid DESC LIMIT 1");
        if (!query) return db_error("读取 AUTOINCREMENT 序列失败: ", query.error());
        for (auto table : tables) {
            if (auto r = target.execute("DELETE FROM sqlite_sequence WHERE name = ?1", table); !r)
                return AppError::database(
                    fmt::format("清理表 {} 的 AUTOINCREMENT 序列失败: {}", table, r.error().message));
            query->reset();
            auto bound = query->bind(1, table);
            if (!bound) return AppError::database(fmt::format("查询表 {} 序列失败: {}", table, bound.error().message));
            auto row = query->step();
            if (!row) return AppError::database(fmt::format("查询表 {} 序列失败: {}", table, row.error().message));
            if (!*row) continue;
            if (query->column_type(0) == SQLITE_BLOB || query->column_type(0) == SQLITE_TEXT)
                return AppError::database(fmt::format("解析表 {} 序列失败: Invalid column type", table));
            SqlValue seq = query->value(0);
            if (auto r = target.execute("INSERT INTO sqlite_sequence (name, seq) VALUES (?1, ?2)", table, seq); !r)
                return AppError::database(
                    fmt::format("恢复表 {} 的 AUTOINCREMENT 序列失败: {}", table, r.error().message));
        }
    }
    if (auto r = tx.commit(); !r) return db_error("提交恢复事务失败: ", r.error());
    return {};
}

Result<void> keep_local_quvix_group_providers(Connection& source, Connection& target) {
    if (!TRY(table_exists(source, "providers")) || !TRY(table_exists(target, "providers"))) return {};
    auto provider_columns = TRY(table_column_names(source, "providers"));
    if (provider_columns.empty()) return {};
    std::vector<std::string> endpoint_columns;
    const bool endpoints =
        TRY(table_exists(source, "provider_endpoints")) && TRY(table_exists(target, "provider_endpoints"));
    if (endpoints) endpoint_columns = TRY(table_column_names(source, "provider_endpoints"));

    auto read_rows = [&](const std::string& sql, const char* prepare_failed,
                         const char* start_failed) -> Result<std::vector<std::vector<SqlValue>>> {
        std::vector<std::vector<SqlValue>> rows;
        auto stmt = source.prepare(sql);
        if (!stmt) return db_error(prepare_failed, stmt.error());
        bool first = true;
        for (;;) {
            auto row = stmt->step();
            if (!row) return db_error(first ? start_failed : prepare_failed, row.error());
            first = false;
            if (!*row) break;
            std::vector<SqlValue> values;
            for (int i = 0; i < stmt->column_count(); ++i) values.push_back(stmt->value(i));
            rows.push_back(std::move(values));
        }
        return rows;
    };

    auto providers =
        TRY(read_rows("SELECT " + column_list_of(provider_columns) + " FROM providers WHERE " + kManagedGroupPredicate,
                      "读取本机 Quvix 分组失败: ", "查询本机 Quvix 分组失败: "));
    std::vector<std::vector<SqlValue>> endpoint_rows;
    if (endpoints) {
        std::string predicate = kManagedGroupPredicate;
        endpoint_rows = TRY(read_rows("SELECT " + column_list_of(endpoint_columns, "e.") +
                                          " FROM provider_endpoints AS e JOIN providers AS p ON p.id = e.provider_id "
                                          "AND p.app_type = e.app_type WHERE " +
                                          predicate,
                                      "读取本机 Quvix 分组端点失败: ", "查询本机 Quvix 分组端点失败: "));
    }

    Transaction tx(target);
    if (auto r = tx.begin(); !r) return db_error("开启 Quvix 分组同步事务失败: ", r.error());
    if (endpoints) {
        auto r = target.exec(std::string("DELETE FROM provider_endpoints WHERE EXISTS (SELECT 1 FROM providers p WHERE "
                                         "p.id = provider_endpoints.provider_id AND p.app_type = "
                                         "provider_endpoints.app_type AND CASE WHEN json_valid(p.meta) = 1 THEN "
                                         "COALESCE(json_extract(p.meta, '$.providerType'), json_extract(p.meta, "
                                         "'$.provider_type'), '') ELSE '' END = 'quvix_group')"));
        if (!r) return db_error("清理远端 Quvix 分组端点失败: ", r.error());
    }
    if (auto r = target.exec(std::string("DELETE FROM providers WHERE ") + kManagedGroupPredicate); !r)
        return db_error("清理远端 Quvix 分组失败: ", r.error());

    auto insert_all = [&](std::string_view table, const std::vector<std::string>& columns,
                          const std::vector<std::vector<SqlValue>>& rows, const char* prepare_failed,
                          const char* insert_failed) -> Result<void> {
        auto stmt = target.prepare("INSERT OR REPLACE INTO " + std::string(table) + " (" + column_list_of(columns) +
                                   ") VALUES (" + placeholders(columns.size()) + ")");
        if (!stmt) return db_error(prepare_failed, stmt.error());
        for (const auto& row : rows) {
            stmt->reset();
            SqlResult<void> r;
            for (std::size_t i = 0; i < row.size() && r; ++i) r = stmt->bind(static_cast<int>(i + 1), row[i]);
            if (r) r = stmt->run();
            if (!r) return db_error(insert_failed, r.error());
        }
        return {};
    };
    TRY_VOID(insert_all("providers", provider_columns, providers,
                        "准备恢复本机 Quvix 分组失败: ", "恢复本机 Quvix 分组失败: "));
    if (endpoints)
        TRY_VOID(insert_all("provider_endpoints", endpoint_columns, endpoint_rows,
                            "准备恢复本机 Quvix 分组端点失败: ", "恢复本机 Quvix 分组端点失败: "));
    if (auto r = tx.commit(); !r) return db_error("提交 Quvix 分组同步事务失败: ", r.error());
    return {};
}

namespace {

constexpr std::string_view kStagingPrefix = ".sql-import-";
constexpr std::string_view kStagingSuffix = ".staging";

std::atomic<bool> g_imports_stopped{false};
std::mutex g_budget_mutex;
SqlImportTimeBudget g_budget;
SqlImportSizeBudget g_size_budget;

// SQLite's own ceiling of pages, which a staging copy gets back once the dump has passed.
constexpr std::int64_t kNoPageLimit = 4294967294;

AppError too_large(std::uint64_t limit_bytes) {
    const auto mebibytes = (limit_bytes + (1u << 20) - 1) >> 20;
    return AppError::localized(
        "backup.sql.too_large",
        fmt::format("SQL 导入的数据超过了与文件大小相称的上限（{} MiB），已停止，未替换任何数据。", mebibytes),
        fmt::format("The SQL import was stopped: its data grew past {} MiB, the most a file of this size can hold; "
                    "nothing was replaced.",
                    mebibytes));
}

// Whether a failure of the staging run was SQLite finding no page left: the copy's bound
// when the disk still had room for all of it.
bool hit_size_limit(const AppError& error, int sqlite_code, const fs::path& dir, std::uint64_t limit_bytes) {
    const bool full =
        (sqlite_code & 0xff) == SQLITE_FULL || error.display().find(sqlite3_errstr(SQLITE_FULL)) != std::string::npos;
    if (!full) return false;
    std::error_code ec;
    const auto space = fs::space(dir, ec);
    return !ec && space.available >= limit_bytes;
}

// The limits of one staging run, checked by SQLite's progress handler every few thousand
// steps of its virtual machine.
struct RunLimits {
    std::chrono::steady_clock::time_point deadline;
    enum class Stop : std::uint8_t { None, Deadline, Shutdown } stopped = Stop::None;
};

int check_run_limits(void* context) {
    auto* limits = static_cast<RunLimits*>(context);
    if (g_imports_stopped.load(std::memory_order_relaxed))
        limits->stopped = RunLimits::Stop::Shutdown;
    else if (std::chrono::steady_clock::now() > limits->deadline)
        limits->stopped = RunLimits::Stop::Deadline;
    return limits->stopped == RunLimits::Stop::None ? 0 : 1;
}

AppError dump_too_large(std::uint64_t bytes) {
    const auto limit = kMaxSqlDumpBytes >> 20;
    return AppError::localized(
        "backup.sql.file_too_large",
        fmt::format("SQL 备份文件有 {} 字节，超过了导入的上限 {} MiB，未读取，未导入。", bytes, limit),
        fmt::format("The SQL backup is {} bytes, more than the {} MiB an import reads; it was not read and nothing "
                    "was imported.",
                    bytes, limit));
}

AppError value_too_large() {
    const auto limit = kMaxSqlImportValueBytes >> 20;
    return AppError::localized(
        "backup.sql.value_too_large",
        fmt::format("SQL 备份文件中有一个值超过了 {} MiB（程序自己写入的最大值），未导入，未替换任何数据。", limit),
        fmt::format("The SQL backup holds a value longer than {} MiB, the largest the program itself stores; nothing "
                    "was imported or replaced.",
                    limit));
}

AppError invalid_dump_format() {
    return AppError::localized("backup.sql.invalid_format", "仅支持导入由 Quvix 导出的 SQL 备份文件。",
                               "Only SQL backups exported by Quvix are supported.");
}

// How much of a file is read to find the header line: far more than any blank lines and
// byte-order marks an editor puts before it.
constexpr std::size_t kDumpHeadBytes = 64 * 1024;

AppError stopped_by_shutdown() {
    return AppError::localized("backup.sql.stopped", "程序正在退出，SQL 导入已停止，未替换任何数据。",
                               "The SQL import was stopped because the program is closing; nothing was replaced.");
}

AppError incomplete_file() {
    return AppError::localized("backup.sql.incomplete", "SQL 备份文件不完整：文件在最后一条语句之前就结束了，未导入。",
                               "The SQL backup is incomplete: the file ends before its last statement; nothing was "
                               "imported.");
}

// A cut file and a changed one, told apart before anything runs. `text` begins at the
// header line and `nul_terminated` is the same text as a C string.
Result<void> check_dump_frame(std::string_view text, const char* nul_terminated, SqlImportOptions options) {
    // The digest line is one of the comment lines of the header.
    std::optional<std::pair<std::size_t, std::size_t>> digest_line;
    for (std::size_t pos = 0; pos < text.size() && text.substr(pos, 2) == "--";) {
        auto end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        if (text.substr(pos, end - pos).starts_with(kDumpDigestPrefix)) {
            digest_line = std::pair(pos, end);
            break;
        }
        pos = end + 1;
    }
    // A dump ends with a whole statement; one of ours with its closing lines.
    if (!sqlite3_complete(nul_terminated) || (digest_line && !text.ends_with(kDumpClosing))) return incomplete_file();
    if (!digest_line) return {}; // an export of an older version, which wrote none
    auto [from, to] = *digest_line;
    const std::string_view stated = text.substr(from + kDumpDigestPrefix.size(), to - from - kDumpDigestPrefix.size());
    const std::string actual =
        network::lower_hex(network::sha256_of_both(text.substr(0, from), text.substr(std::min(to + 1, text.size()))));
    if (stated == actual) return {};
    if (options.accept_changed_file) {
        log::warn(log::kBackup, "SQL 备份文件的摘要不符（导出后被修改或损坏），按用户确认继续导入");
        return {};
    }
    return AppError::localized("backup.sql.changed_after_export", "文件在导出后被修改或已损坏。",
                               "The file was changed or damaged after export.");
}

} // namespace

std::chrono::milliseconds sql_import_time_limit(std::size_t dump_bytes) {
    std::lock_guard lock(g_budget_mutex);
    const auto mebibytes = static_cast<std::int64_t>((dump_bytes + (1u << 20) - 1) >> 20);
    return g_budget.base + g_budget.per_mebibyte * mebibytes;
}

void set_sql_import_time_budget(SqlImportTimeBudget budget) {
    std::lock_guard lock(g_budget_mutex);
    g_budget = budget;
}

std::uint64_t sql_import_size_limit(std::size_t dump_bytes) {
    std::lock_guard lock(g_budget_mutex);
    return g_size_budget.base_bytes + g_size_budget.per_dump_byte * dump_bytes;
}

void set_sql_import_size_budget(SqlImportSizeBudget budget) {
    std::lock_guard lock(g_budget_mutex);
    g_size_budget = budget;
}

void stop_sql_imports() { g_imports_stopped.store(true); }
void resume_sql_imports() { g_imports_stopped.store(false); }

bool is_sql_import_staging_name(std::string_view name) {
    if (name.ends_with("-journal")) name.remove_suffix(std::string_view("-journal").size());
    if (!name.starts_with(kStagingPrefix) || !name.ends_with(kStagingSuffix)) return false;
    name.remove_prefix(kStagingPrefix.size());
    name.remove_suffix(kStagingSuffix.size());
    return name.size() == 6 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

void remove_leftover_import_staging(const fs::path& data_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        std::error_code type_ec;
        // Only our own names, and only plain files: never a link or a folder by such a name.
        if (!is_sql_import_staging_name(name) || !it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
        std::error_code rm;
        if (fs::remove(it->path(), rm)) log::info(log::kBackup, "已删除上次未完成的 SQL 导入暂存文件 {}", name);
    }
}

namespace {

// The import of a dump held in `owned` (taken over, so a file's text is never copied).
Result<std::string> import_owned_sql(DatabaseHandle& db, std::string owned,
                                     std::span<const std::string_view> keep_tables, SqlImportOptions options) {
    if (owned.size() > kMaxSqlDumpBytes) return dump_too_large(owned.size());
    owned.erase(0, owned.size() - strip_bom(owned).size());
    const std::string_view sql = owned;
    if (!skip_unicode_space(sql).starts_with(kDumpHeader)) return invalid_dump_format();
    // Our dumps never hold a NUL byte (such text is written as a blob cast). SQLite would
    // take one for the end of the text and import only what came before it.
    if (auto nul = sql.find('\0'); nul != std::string_view::npos) {
        auto line = std::count(sql.begin(), sql.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
        return AppError::localized(
            "backup.sql.nul_byte", fmt::format("SQL 备份文件第 {} 行含有 NUL 字节，文件已损坏，未导入。", line),
            fmt::format("The SQL backup contains a NUL byte on line {}; the file is damaged and was not imported.",
                        line));
    }
    if (g_imports_stopped.load()) return stopped_by_shutdown();
    const std::string& text = owned;
    {
        const std::size_t gap = sql.size() - skip_unicode_space(sql).size();
        TRY_VOID(check_dump_frame(std::string_view(text).substr(gap), text.c_str() + gap, options));
    }

    // Next to the database, not in the system's temporary folder: the copy holds every key,
    // and one left behind by a crash is found and removed at the next start.
    const fs::path staging_dir =
        db.path().empty() ? TRY(system_temp_dir("创建临时数据库文件失败")) : db.path().parent_path();
    const fs::path staging_path =
        TRY(create_unique_file(staging_dir, kStagingPrefix, kStagingSuffix, "创建临时数据库文件失败"));
    struct StagingFile {
        fs::path path;
        ~StagingFile() {
            std::error_code ec;
            fs::remove(path, ec);
            fs::remove(fs::path(path.string() + "-journal"), ec);
        }
    } staging_file{staging_path};

    auto opened = Connection::open(staging_path);
    if (!opened) return db_error(opened.error());
    Connection staging = std::move(*opened);
    // Made with the main database's page size, so that the final page copy needs no rewrite.
    std::int64_t main_page_size = 0;
    {
        auto main_lock = TRY(db.lock());
        main_page_size = TRY(database_page_size(main_lock.conn()));
    }
    TRY_VOID(set_staging_page_size(staging, main_page_size));
    if (auto r = staging.exec("PRAGMA auto_vacuum = INCREMENTAL;"); !r)
        return db_error("设置暂存库 auto_vacuum 失败: ", r.error());
    // The staging file is thrown away on any failure and only read by the final page
    // copy, so it needs neither a rollback journal on disk nor flushes.
    (void)staging.exec("PRAGMA journal_mode = MEMORY; PRAGMA synchronous = OFF; PRAGMA cache_size = -65536;");
    // The dump and the upgrade of what it holds may fill only a copy in proportion to the
    // file, and no value may be longer than the file's own text of it could be.
    const std::uint64_t size_limit = sql_import_size_limit(text.size());
    const auto staging_page_size = std::max<std::int64_t>(TRY(database_page_size(staging)), 512);
    const auto page_limit = static_cast<std::int64_t>(
        std::max<std::uint64_t>(1, size_limit / static_cast<std::uint64_t>(staging_page_size)));
    if (auto r = staging.exec(fmt::format("PRAGMA max_page_count = {};", std::min(page_limit, kNoPageLimit))); !r)
        return db_error(r.error());
    const int length_before = sqlite3_limit(staging.raw(), SQLITE_LIMIT_LENGTH, -1);
    const std::uint64_t by_file = 2 * std::uint64_t{text.size()} + (1u << 20);
    const bool value_capped = kMaxSqlImportValueBytes < by_file;
    sqlite3_limit(staging.raw(), SQLITE_LIMIT_LENGTH,
                  static_cast<int>(std::min<std::uint64_t>(
                      {std::uint64_t{std::numeric_limits<int>::max()}, kMaxSqlImportValueBytes, by_file})));

    // Everything that runs on the staging copy has a deadline in proportion to the dump and
    // ends when the program does: a dump must not hold the import, or the exit, for ever.
    const auto time_limit = sql_import_time_limit(text.size());
    RunLimits limits{std::chrono::steady_clock::now() + time_limit};
    sqlite3_progress_handler(staging.raw(), 1000, &check_run_limits, &limits);
    // The handler points at `limits`, which goes before the connection does; a connection
    // already closed (the copy is closed once it has replaced the database) has none left.
    struct ProgressOff {
        Connection& conn;
        ~ProgressOff() {
            if (conn.raw() != nullptr) sqlite3_progress_handler(conn.raw(), 0, nullptr, nullptr);
        }
    } progress_off{staging};
    int failed_sqlite_code = 0;
    auto on_staging = [&]() -> Result<void> {
        auto executed = execute_dump(staging, text);
        if (!executed) {
            failed_sqlite_code = executed.error().code;
            if (staging.in_transaction()) (void)staging.exec("ROLLBACK;");
            return db_error("执行 SQL 导入失败: ", executed.error());
        }
        if (staging.in_transaction()) {
            (void)staging.exec("ROLLBACK;");
            return AppError::localized("backup.sql.incomplete_transaction", "SQL 备份事务未完成，文件可能已截断。",
                                       "The SQL backup transaction is incomplete; the file may be truncated.");
        }
        TRY_VOID(ensure_required_tables(staging));
        TRY_VOID(create_tables(staging));
        TRY_VOID(run_schema_migrations(staging));
        {
            ImportedIconSanitizer sanitizer;
            {
                std::lock_guard lock(g_sanitizer_mutex);
                sanitizer = g_sanitizer;
            }
            if (sanitizer) TRY_VOID(sanitizer(staging));
        }
        // Only a database of exactly our own shape, whose rows our readers read, replaces
        // the live one: anything else would break every later use of it, after restarts too.
        TRY_VOID(check_staging_schema(staging));
        TRY_VOID(check_staging_rows(staging_path));
        return {};
    };
    auto staged = on_staging();
    sqlite3_progress_handler(staging.raw(), 0, nullptr, nullptr);
    if (limits.stopped == RunLimits::Stop::Shutdown) return stopped_by_shutdown();
    if (limits.stopped == RunLimits::Stop::Deadline) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
        return AppError::localized(
            "backup.sql.time_limit",
            fmt::format("SQL 导入超过了与文件大小相称的时限（{} 秒），已停止，未替换任何数据。", seconds),
            fmt::format("The SQL import was stopped after {} s, the time allowed for a file of this size; nothing "
                        "was replaced.",
                        seconds));
    }
    if (!staged) {
        // Past the program's own largest value rather than past what the file's text holds.
        if (value_capped && (failed_sqlite_code & 0xff) == SQLITE_TOOBIG) return value_too_large();
        if (hit_size_limit(staged.error(), failed_sqlite_code, staging_dir, size_limit)) {
            log::warn(log::kBackup, "SQL 导入的暂存库超过了上限 {} 字节: {}", size_limit, staged.error().display());
            return too_large(size_limit);
        }
        return staged.error();
    }
    // From here on only this device's own rows come in (a sync import keeps its local tables).
    if (auto r = staging.exec(fmt::format("PRAGMA max_page_count = {};", kNoPageLimit)); !r) return db_error(r.error());
    sqlite3_limit(staging.raw(), SQLITE_LIMIT_LENGTH, length_before);

    auto file_lock = TRY(lock_backup_file_operations());
    auto lock = TRY(db.lock_indexed());
    std::string safety_stem;
    if (auto safety = TRY(write_db_backup_file(lock.conn(), {}))) safety_stem = safety->stem().string();

    if (!keep_tables.empty()) {
        TRY_VOID(copy_local_tables(lock.conn(), staging, keep_tables));
        bool is_sync_list = keep_tables.size() == KEEP_LOCAL_TABLES.size() &&
                            std::equal(keep_tables.begin(), keep_tables.end(), KEEP_LOCAL_TABLES.begin());
        if (is_sync_list) TRY_VOID(keep_local_quvix_group_providers(lock.conn(), staging));
    }

    TRY_VOID(set_staging_page_size(staging, TRY(database_page_size(lock.conn()))));
    {
        auto backup = OnlineBackup::create(lock.conn(), staging);
        if (!backup) return db_error(backup.error());
        auto r = run_backup_to_completion(*backup, "替换主数据库");
        backup->finish();
        if (!r) return r.error();
    }
    (void)staging.close();
    // Every synced row may differ now. A sync download quiets only its own backend here, so
    // the other one's automatic upload takes what it brought in.
    notify_auto_sync_of_replaced_tables();
    return safety_stem;
}

} // namespace

Result<std::string> import_database_sql(DatabaseHandle& db, std::string_view sql,
                                        std::span<const std::string_view> keep_tables, SqlImportOptions options) {
    if (sql.size() > kMaxSqlDumpBytes) return dump_too_large(sql.size());
    return import_owned_sql(db, std::string(sql), keep_tables, options);
}

Result<std::string> import_database_sql_file(DatabaseHandle& db, const fs::path& path, SqlImportOptions options) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return AppError::invalid_input("SQL 文件不存在: " + path_display(path.string()));
    // Whether it is a dump at all shows in its first line: a large file of anything else is
    // refused before it is read into memory.
    if (auto head = platform::read_regular_file_head(path, kDumpHeadBytes); head) {
        const std::string_view start = skip_unicode_space(strip_bom(*head));
        if (!start.starts_with(kDumpHeader) && !kDumpHeader.starts_with(start)) return invalid_dump_format();
        if (start.size() < kDumpHeader.size() && head->size() == kDumpHeadBytes) return invalid_dump_format();
    }
    // Refused by its size before it is read (the read below checks it again, on what it reads).
    if (auto size = fs::file_size(path, ec); !ec && size > kMaxSqlDumpBytes) return dump_too_large(size);
    auto text = config::read_utf8_file(path, kMaxSqlDumpBytes);
    if (!text) {
        // Grown past the bound since its size was looked at.
        if (auto size = fs::file_size(path, ec); !ec && size > kMaxSqlDumpBytes) return dump_too_large(size);
        return text.error();
    }
    return import_owned_sql(db, std::move(*text), {}, options);
}

Result<std::string> import_database_sql_bytes(DatabaseHandle& db, std::string_view bytes, SqlImportOptions options) {
    if (bytes.size() > kMaxSqlUploadBytes)
        return AppError::invalid_input(fmt::format("SQL file is too large: more than {} bytes", kMaxSqlUploadBytes));
    if (!core::text::is_valid_utf8(bytes)) return AppError::invalid_input("SQL file is not valid UTF-8 text");
    return import_database_sql(db, bytes, {}, options);
}

} // namespace quvix::database
