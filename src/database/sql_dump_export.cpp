// The SQL text export: every table's schema and rows as literal statements, in groups below
// one mebibyte, and the sequence table, taken from an in-memory snapshot of the database.
#include "database/sql_dump.h"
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
using sql_dump_detail::kManagedGroupPredicate;

namespace {

constexpr std::size_t kMaxRowsPerInsert = 200;
constexpr std::size_t kMaxInsertBytes = 1048574; // + ",", ";" and "\n" stays within 1 MiB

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

namespace {

Result<std::int64_t> read_user_version(Connection& conn) {
    auto stmt = conn.prepare("PRAGMA user_version;");
    if (!stmt) return db_error(stmt.error());
    auto row = stmt->step();
    if (!row) return db_error(row.error());
    return *row ? stmt->integer_or_zero(0) : 0;
}

// The schema's tables and triggers, the tables first.
struct SchemaObjects {
    std::vector<std::string> tables;
    std::vector<std::string> triggers; // their statements, written after the rows
};

// Writes the statement of every table, index and view into `out` and returns the tables and
// the triggers' statements. SQLite's own objects are left out, and so are the usage sums.
Result<SchemaObjects> dump_schema(Connection& conn, std::string& out) {
    SchemaObjects objects;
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
            objects.triggers.push_back(std::move(*sql));
            continue;
        }
        out += *sql;
        out += ";\n";
        if (*type == "table") objects.tables.push_back(std::move(*name));
    }
    return objects;
}

// The query of a table's rows; without the managed groups, their providers and endpoints
// are left out.
std::string table_rows_select(const std::string& table, const std::string& column_list, ManagedGroups groups) {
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
    return select;
}

// Writes a table's rows into `out` as INSERT statements of at most kMaxRowsPerInsert rows and
// (past the first row) kMaxInsertBytes bytes each.
Result<void> dump_table_rows(Connection& conn, const std::string& table, ManagedGroups groups, std::string& out) {
    auto columns = TRY(table_column_names(conn, table));
    if (columns.empty()) return {};
    std::string column_list;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i) column_list += ", ";
        column_list += quote_sql_identifier(columns[i]);
    }
    const std::string prefix = "INSERT INTO " + quote_sql_identifier(table) + " (" + column_list + ") VALUES ";
    auto stmt = conn.prepare(table_rows_select(table, column_list, groups));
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
    return {};
}

} // namespace

Result<std::string> export_database_sql(Connection& conn, std::span<const std::string_view> excluded,
                                        ManagedGroups groups) {
    const std::string now = format_utc_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
    const std::int64_t version = TRY(read_user_version(conn));
    std::string out;
    out += kDumpHeader;
    out += "\n";
    out += fmt::format("-- 生成时间: {}\n-- user_version: {}\n", now, version);
    const std::size_t digest_at = out.size();
    out += "PRAGMA foreign_keys=OFF;\n";
    out += fmt::format("PRAGMA user_version={};\n", version);
    out += "BEGIN TRANSACTION;\n";

    const SchemaObjects schema = TRY(dump_schema(conn, out));
    for (const auto& table : schema.tables)
        if (!in_list(excluded, table)) TRY_VOID(dump_table_rows(conn, table, groups, out));

    TRY_VOID(dump_sqlite_sequence(conn, excluded, out));
    for (const auto& trigger : schema.triggers) {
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

Result<std::string> export_database_sql_text(DatabaseHandle& db, const CardSignInMembers& sign_ins) {
    auto snapshot = TRY(snapshot_database_to_memory(db));
    TRY_VOID(leave_out_card_sign_ins(snapshot, sign_ins));
    return export_database_sql(snapshot, {}, ManagedGroups::Keep);
}

Result<std::string> export_database_sql_for_sync(DatabaseHandle& db, const CardSignInMembers& sign_ins) {
    auto snapshot = TRY(snapshot_database_to_memory(db));
    // Taken out of the private copy: what leaves the device never held them.
    TRY_VOID(leave_out_card_sign_ins(snapshot, sign_ins));
    return export_database_sql(snapshot, SYNC_LOCAL_ONLY_TABLES, ManagedGroups::Exclude);
}

Result<void> export_database_sql_to_file(DatabaseHandle& db, const fs::path& path, const CardSignInMembers& sign_ins) {
    std::string text = TRY(export_database_sql_text(db, sign_ins));
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return app_error_io(core::text::path_to_utf8(path.parent_path()), IoError::from_error_code(ec));
    }
    return config::write_file_atomic(path, text);
}

} // namespace quvix::database
