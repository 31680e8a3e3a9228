#pragma once
// The SQL text dump of the whole database (the user's export and the sync artifact
// `db.sql`) and its import through a validated, upgraded staging copy.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "database/card_sign_ins.h"
#include "database/database.h"

namespace quvix::database {

inline constexpr std::string_view kDumpHeader = "-- Quvix SQLite 导出";
// The header line that holds the SHA-256 of the rest of the dump (every other byte).
inline constexpr std::string_view kDumpDigestPrefix = "-- content_sha256: ";
// The export's last statements: a dump that carries a digest and does not end with them was cut.
inline constexpr std::string_view kDumpClosing = "COMMIT;\nPRAGMA foreign_keys=ON;\n";

// Rows a sync dump leaves out (this device's own tables).
inline constexpr std::array<std::string_view, 7> SYNC_LOCAL_ONLY_TABLES = {
    "proxy_request_logs",  "stream_check_logs", "provider_health",    "proxy_live_backup",
    "usage_daily_rollups", "session_log_sync",  "session_usage_dedup"};
// Rows a sync import carries over from this device.
inline constexpr std::array<std::string_view, 6> KEEP_LOCAL_TABLES = {"proxy_request_logs", "stream_check_logs",
                                                                      "proxy_live_backup",  "usage_daily_rollups",
                                                                      "session_log_sync",   "session_usage_dedup"};
inline constexpr std::array<std::string_view, 7> REQUIRED_IMPORT_TABLES = {
    "providers", "provider_endpoints", "mcp_servers", "prompts", "skills", "skill_repos", "settings"};

std::string quote_sql_identifier(std::string_view name);
Result<std::vector<std::string>> table_column_names(Connection& conn, std::string_view table);
std::string sql_literal(const SqlValue& value);
std::string sql_blob_literal(std::span<const std::uint8_t> bytes);

enum class ManagedGroups : std::uint8_t { Keep, Exclude };

Result<std::string> export_database_sql(Connection& conn, std::span<const std::string_view> excluded,
                                        ManagedGroups groups);
// The statements of a dump without its leading comment lines (the header, the digest and the
// export time): what two exports of the same data have in common, byte for byte.
std::string_view sql_dump_body(std::string_view dump);
Result<Connection> snapshot_database_to_memory(DatabaseHandle& db);
// The user's export: every table and the maker's managed groups, without the sign-ins its cards
// hold (`sign_ins`): the file may be carried anywhere, and a sign-in stays on its device.
Result<std::string> export_database_sql_text(DatabaseHandle& db, const CardSignInMembers& sign_ins = {});
// The sync artifact `db.sql`: without this device's own tables, the maker's managed groups and
// the sign-ins its cards hold (`sign_ins`; none: every member stays).
Result<std::string> export_database_sql_for_sync(DatabaseHandle& db, const CardSignInMembers& sign_ins = {});
// The user's export written into the file as it is made (never held whole in memory, the
// snapshot it reads on disk beside the database), then put in place in one step.
Result<void> export_database_sql_to_file(DatabaseHandle& db, const std::filesystem::path& path,
                                         const CardSignInMembers& sign_ins = {});
// The same export handed to `piece` in pieces of 256 KiB, once it is whole (its digest line
// comes first); `piece` answers false to stop. For a browser that saves the file itself.
Result<void> export_database_sql_to_pieces(DatabaseHandle& db, const CardSignInMembers& sign_ins,
                                           const std::function<bool(std::string_view)>& piece);
Result<void> dump_sqlite_sequence(Connection& conn, std::span<const std::string_view> excluded, std::string& out);

// Checks, inside an import's staging copy, the custom icons held in the data. Owned by
// the provider area, which registers it; without one nothing is checked.
using ImportedIconSanitizer = std::function<Result<void>(Connection&)>;
void set_imported_icon_sanitizer(ImportedIconSanitizer sanitizer);

Result<void> ensure_required_tables(Connection& conn);
Result<void> copy_local_tables(Connection& source, Connection& target, std::span<const std::string_view> tables);
Result<void> keep_local_quvix_group_providers(Connection& source, Connection& target);
struct SqlImportOptions {
    // Import a dump whose digest does not match its content (the user confirmed it twice).
    bool accept_changed_file = false;
    // The members of the cards that hold a sign-in (a sync download, a file import): the
    // imported cards get this device's own values for them, never another device's.
    CardSignInMembers own_sign_ins = {};
};
// Returns the stem of the safety copy of the replaced database (empty when none).
Result<std::string> import_database_sql(DatabaseHandle& db, std::string_view sql,
                                        std::span<const std::string_view> keep_tables, SqlImportOptions options = {});
Result<std::string> import_database_sql_file(DatabaseHandle& db, const std::filesystem::path& path,
                                             SqlImportOptions options = {});
// The largest dump an import reads: it is read whole and held while its statements run beside
// the staging copy's cache, so the bound keeps one import well within the process's memory. A
// larger file is refused by its size before a byte of it is read.
inline constexpr std::uint64_t kMaxSqlDumpBytes = 64ull << 20;
// The longest value (text or blob) an import accepts into any table, a settings row included:
// the largest the program itself stores, a client's file read whole (config::kMaxClientFileBytes).
inline constexpr std::uint64_t kMaxSqlImportValueBytes = 32ull << 20;
// The bytes of a dump a page without the system's file picker sends (a browser's file input),
// at most this many: they must pass through the page's bridge as base64.
inline constexpr std::size_t kMaxSqlUploadBytes = 32 * 1024 * 1024;
// The same import as from a file, for those bytes: more than kMaxSqlUploadBytes or text that is
// not UTF-8 is refused before anything is staged.
Result<std::string> import_database_sql_bytes(DatabaseHandle& db, std::string_view bytes,
                                              SqlImportOptions options = {});

// The time an import's staging run may take: `base` and `per_mebibyte` for every started
// mebibyte of the dump. Past it the run is stopped and nothing is replaced.
struct SqlImportTimeBudget {
    std::chrono::milliseconds base{60000};
    std::chrono::milliseconds per_mebibyte{1000};
};
std::chrono::milliseconds sql_import_time_limit(std::size_t dump_bytes);
void set_sql_import_time_budget(SqlImportTimeBudget budget);
// The size an import's staging copy may reach while the dump's statements and the upgrade run:
// `base_bytes` and `per_dump_byte` bytes for every byte of the dump. A dump of literal values
// needs far less; past it nothing is replaced.
struct SqlImportSizeBudget {
    std::uint64_t base_bytes = 64ull << 20;
    std::uint64_t per_dump_byte = 8;
};
std::uint64_t sql_import_size_limit(std::size_t dump_bytes);
void set_sql_import_size_budget(SqlImportSizeBudget budget);
// Stops every running import at its next step and refuses new ones: the process is ending.
void stop_sql_imports();
// For tests: imports run again after stop_sql_imports().
void resume_sql_imports();

// Staging copies live in the data folder under names of their own; one a crash left behind
// is removed at the next start, before any import can run.
bool is_sql_import_staging_name(std::string_view name);
void remove_leftover_import_staging(const std::filesystem::path& data_dir);

} // namespace quvix::database
