// The SQL text export: every table's schema and rows as literal statements, in groups below
// one mebibyte, and the sequence table, taken from an in-memory snapshot of the database.
#include "database/sql_dump.h"
#include "database/sql_dump_parts.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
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
#include "database/sql_dump_parts.h"
#include "database/sync_notify.h"
#include "database/usage_rollup.h"
#include "platform/file_read.h"
#include "platform/fs.h"

namespace quvix::database {

namespace fs = std::filesystem;
using sql_dump_detail::kManagedGroupPredicate;

namespace {

constexpr std::size_t kMaxRowsPerInsert = 200;
constexpr std::size_t kMaxInsertBytes = 1048574; // + ",", ";" and "\n" stays within 1 MiB
// What the dump gathers before it is handed on: a statement is at most a mebibyte.
constexpr std::size_t kDumpPieceBytes = 1 << 20;

std::string lower_hex_of(const unsigned char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0xF];
    }
    return out;
}

// Where a dump goes as it is written: its text is handed on in pieces of about a mebibyte, so a
// database of any size is never held as one text, and the digest of every byte but its own line
// is taken on the way. The digest line's place is held by a line of the same length, which the
// owner of the output fills in once the digest is known.
class DumpSink {
  public:
    using Write = std::function<Result<void>(std::string_view)>;
    explicit DumpSink(Write write) : m_write(std::move(write)), m_digest(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(m_digest, EVP_sha256(), nullptr);
    }
    ~DumpSink() { EVP_MD_CTX_free(m_digest); }
    DumpSink(const DumpSink&) = delete;
    DumpSink& operator=(const DumpSink&) = delete;

    // Statements are appended here, then spilled.
    std::string& text() { return m_text; }
    Result<void> spill() { return m_text.size() >= kDumpPieceBytes ? hand_on() : Result<void>{}; }
    // The digest line's place, after everything gathered so far; the line is left out of the digest.
    Result<void> hold_digest_line() {
        TRY_VOID(hand_on());
        m_digest_at = m_written;
        const std::string placeholder = std::string(kDumpDigestPrefix) + std::string(64, '0') + "\n";
        TRY_VOID(m_write(placeholder));
        m_written += placeholder.size();
        return {};
    }
    // Everything handed on; the digest's 64 hexadecimal digits.
    Result<std::string> finish() {
        TRY_VOID(hand_on());
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(m_digest, digest, &size);
        return lower_hex_of(digest, size);
    }
    // Where the digest's digits go in the output.
    std::uint64_t digest_digits_at() const { return m_digest_at + kDumpDigestPrefix.size(); }

  private:
    Result<void> hand_on() {
        if (m_text.empty()) return {};
        EVP_DigestUpdate(m_digest, m_text.data(), m_text.size());
        TRY_VOID(m_write(m_text));
        m_written += m_text.size();
        m_text.clear();
        return {};
    }

    Write m_write;
    EVP_MD_CTX* m_digest;
    std::string m_text;
    std::uint64_t m_written = 0;
    std::uint64_t m_digest_at = 0;
};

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

// Writes a table's rows into `sink` as INSERT statements of at most kMaxRowsPerInsert rows and
// (past the first row) kMaxInsertBytes bytes each.
Result<void> dump_table_rows(Connection& conn, const std::string& table, ManagedGroups groups, DumpSink& sink) {
    std::string& out = sink.text();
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
                TRY_VOID(sink.spill());
            }
            open = prefix;
            open += tuple;
            count = 1;
        }
        if (count == kMaxRowsPerInsert) {
            out += open;
            out += ";\n";
            TRY_VOID(sink.spill());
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

namespace {

// The whole dump into `sink`, its digest line held; the digest's digits are what it returns.
Result<std::string> write_database_sql(Connection& conn, std::span<const std::string_view> excluded,
                                       ManagedGroups groups, DumpSink& sink) {
    const std::string now = format_utc_time(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
    const std::int64_t version = TRY(read_user_version(conn));
    std::string& out = sink.text();
    out += kDumpHeader;
    out += "\n";
    out += fmt::format("-- 生成时间: {}\n-- user_version: {}\n", now, version);
    // The digest covers every byte but its own line, so the import can tell a file that was
    // changed after the export from one that was not.
    TRY_VOID(sink.hold_digest_line());
    out += "PRAGMA foreign_keys=OFF;\n";
    out += fmt::format("PRAGMA user_version={};\n", version);
    out += "BEGIN TRANSACTION;\n";

    const SchemaObjects schema = TRY(dump_schema(conn, out));
    for (const auto& table : schema.tables)
        if (!in_list(excluded, table)) TRY_VOID(dump_table_rows(conn, table, groups, sink));

    TRY_VOID(dump_sqlite_sequence(conn, excluded, out));
    for (const auto& trigger : schema.triggers) {
        out += trigger;
        out += ";\n";
    }
    out += kDumpClosing;
    return sink.finish();
}

} // namespace

Result<std::string> export_database_sql(Connection& conn, std::span<const std::string_view> excluded,
                                        ManagedGroups groups) {
    std::string dump;
    DumpSink sink([&](std::string_view piece) -> Result<void> {
        dump += piece;
        return {};
    });
    const std::string digest = TRY(write_database_sql(conn, excluded, groups, sink));
    dump.replace(sink.digest_digits_at(), digest.size(), digest);
    return dump;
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

namespace {

// A file of the export's own next to the database (or in the system's temporary folder for a
// database without a file): it holds every key, it is the owner's alone, and one a crash left
// behind goes at the next start with the import's staging copies.
struct ExportTempFile {
    std::filesystem::path path;
    ExportTempFile() = default;
    explicit ExportTempFile(std::filesystem::path p) : path(std::move(p)) {}
    ExportTempFile(const ExportTempFile&) = delete;
    ExportTempFile& operator=(const ExportTempFile&) = delete;
    ~ExportTempFile() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove(path, ec);
        fs::remove(core::text::path_from_text(core::text::path_to_utf8(path) + "-journal"), ec);
    }
};

Result<fs::path> export_temp_dir(DatabaseHandle& db) {
    if (db.path().empty()) return system_temp_dir("创建临时数据库文件失败");
    return db.path().parent_path();
}

// The database copied, as one consistent state, into a file of its own: the export reads the
// copy at its leisure while the program goes on writing, and the copy costs disk, not memory
// (a database of hundreds of megabytes held in memory, once per export at once, would not fit
// the process's budget).
Result<Connection> snapshot_database_to_file(DatabaseHandle& db, const ExportTempFile& file) {
    auto lock = TRY(db.lock_indexed());
    auto opened = Connection::open(file.path);
    if (!opened) return db_error(opened.error());
    TRY_VOID(set_staging_page_size(*opened, TRY(database_page_size(lock.conn()))));
    auto backup = OnlineBackup::create(*opened, lock.conn());
    if (!backup) return db_error(backup.error());
    auto r = run_backup_to_completion(*backup, "创建数据库快照");
    backup->finish();
    if (!r) return r.error();
    return std::move(*opened);
}

// The user's export written into the file `out` (open for writing at its start) from a snapshot
// in `dir`; the digest is filled in at its place once the rest is written.
Result<void> write_export_to(DatabaseHandle& db, const CardSignInMembers& sign_ins, const fs::path& dir, std::FILE* out,
                             const fs::path& shown) {
    const ExportTempFile snapshot_file(TRY(create_unique_file(
        dir, sql_dump_detail::kExportPrefix, sql_dump_detail::kExportSnapshotSuffix, "创建临时数据库文件失败")));
    auto snapshot = TRY(snapshot_database_to_file(db, snapshot_file));
    TRY_VOID(leave_out_card_sign_ins(snapshot, sign_ins));
    const auto failed = [&](int err) {
        return app_error_io(core::text::path_to_utf8(shown), IoError::from_errno(err));
    };
    DumpSink sink([&](std::string_view piece) -> Result<void> {
        if (std::fwrite(piece.data(), 1, piece.size(), out) != piece.size()) return failed(errno);
        return {};
    });
    const std::string digest = TRY(write_database_sql(snapshot, {}, ManagedGroups::Keep, sink));
    if (std::fseek(out, static_cast<long>(sink.digest_digits_at()), SEEK_SET) != 0 ||
        std::fwrite(digest.data(), 1, digest.size(), out) != digest.size() || std::fflush(out) != 0)
        return failed(errno);
    return {};
}

} // namespace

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
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return app_error_io(core::text::path_to_utf8(path.parent_path()), IoError::from_error_code(ec));
    }
    // Written into a new file beside the target as it is made, then put in its place whole: a
    // reader of the target sees the old file or the complete new one.
    const config::StagedFile staged = TRY(config::create_temp_file_with_content(path, {}, false));
    Result<void> written = [&]() -> Result<void> {
        std::FILE* out = platform::open_c_file(staged.temp_path, "r+b");
        if (!out) return app_error_io(core::text::path_to_utf8(staged.temp_path), IoError::from_errno(errno));
        Result<void> r = write_export_to(db, sign_ins, TRY(export_temp_dir(db)), out, staged.temp_path);
        if (std::fclose(out) != 0 && r)
            r = app_error_io(core::text::path_to_utf8(staged.temp_path), IoError::from_errno(errno));
        if (r) r = platform::sync_file(staged.temp_path);
        return r;
    }();
    if (!written) {
        config::discard_temp_file(staged);
        return written;
    }
    return config::commit_temp_file(staged);
}

Result<void> export_database_sql_to_pieces(DatabaseHandle& db, const CardSignInMembers& sign_ins,
                                           const std::function<bool(std::string_view)>& piece) {
    const fs::path dir = TRY(export_temp_dir(db));
    const ExportTempFile dump_file(TRY(create_unique_file(
        dir, sql_dump_detail::kExportPrefix, sql_dump_detail::kExportDumpSuffix, "创建临时数据库文件失败")));
    {
        std::FILE* out = platform::open_c_file(dump_file.path, "r+b");
        if (!out) return app_error_io(core::text::path_to_utf8(dump_file.path), IoError::from_errno(errno));
        Result<void> r = write_export_to(db, sign_ins, dir, out, dump_file.path);
        std::fclose(out);
        TRY_VOID(r);
    }
    std::FILE* in = platform::open_c_file(dump_file.path, "rb");
    if (!in) return app_error_io(core::text::path_to_utf8(dump_file.path), IoError::from_errno(errno));
    std::string buffer(256 * 1024, '\0');
    Result<void> result{};
    for (;;) {
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n > 0 && !piece(std::string_view(buffer.data(), n))) break;
        if (n < buffer.size()) {
            if (std::ferror(in))
                result = app_error_io(core::text::path_to_utf8(dump_file.path), IoError::from_errno(EIO));
            break;
        }
    }
    std::fclose(in);
    return result;
}

} // namespace quvix::database
