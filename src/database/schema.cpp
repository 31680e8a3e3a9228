/*
 * Creates the database's tables and holds the small checks that the table upgrades are built from.
 * create_tables opens a savepoint and runs create_tables_work inside it, which creates what is
 * absent and then adjusts tables that already exist in an older shape. Since CREATE TABLE IF NOT
 * EXISTS never alters a table, the adjusting relies on table_exists and table_has_column to find
 * out what is there. Those helpers and add_column_if_missing check names before they paste them
 * into SQL. The order of the steps matters, because later ones read settings and columns that
 * earlier ones make.
 */
#include "database/schema.h"

#include <fmt/format.h>

#include "core/text/ascii.h"
#include "database/database.h"
#include "database/log.h"

namespace quvix::database {

namespace {} // namespace

// SQLite cannot bind a table or column name as a parameter, so names are pasted into the statement
// and have to be checked first. Only ASCII letters, digits and underscores pass: "user-data" is
// refused for its hyphen, and any non-ASCII byte is refused too. A leading digit passes, which
// works only where the caller quotes the name. The kind is used just for the error message.
Result<void> validate_sql_identifier(std::string_view name, std::string_view kind) {
    if (name.empty()) return AppError::database(fmt::format("{} 不能为空", kind));
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return AppError::database(fmt::format("非法{}: {}，仅允许字母、数字和下划线", kind, name));
    }
    return {};
}

// Reads all table names and compares them here, because SQLite treats table names as equal
// regardless of ASCII case while a plain = on sqlite_master would not: "Providers" finds
// "providers". Views do not count. An error means the lookup failed, which callers must keep apart
// from false.
Result<bool> table_exists(Connection& conn, std::string_view table) {
    TRY_VOID(validate_sql_identifier(table, "表名"));
    auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type='table'");
    if (!stmt) return db_error("查询表名失败: ", stmt.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error("读取表名失败: ", row.error());
        if (!*row) return false;
        auto name = stmt->text(0);
        if (!name) return db_error("解析表名失败: ", name.error());
        if (core::text::eq_ignore_ascii_case(*name, table)) return true;
    }
}

Result<bool> table_has_column(Connection& conn, std::string_view table, std::string_view column) {
    TRY_VOID(validate_sql_identifier(table, "表名"));
    TRY_VOID(validate_sql_identifier(column, "列名"));
    // The name was validated above, so quoting it cannot change the statement.
    auto stmt = conn.prepare(fmt::format("PRAGMA table_info(\"{}\")", table));
    if (!stmt) return db_error("查询表结构失败: ", stmt.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return db_error("读取表结构失败: ", row.error());
        if (!*row) return false;
        // Column 0 of table_info is the column's number; its name is in column 1.
        auto name = stmt->text(1);
        if (!name) return db_error("读取列名失败: ", name.error());
        if (core::text::eq_ignore_ascii_case(*name, column)) return true;
    }
}

// Gives true only when it has added the column and false when the column was already there, so it
// can run on each start. The definition has to be one that ALTER TABLE accepts: a NOT NULL column
// needs a default that is not NULL, as in "BOOLEAN NOT NULL DEFAULT 0".
Result<bool> add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                                   std::string_view definition) {
    TRY_VOID(validate_sql_identifier(table, "表名"));
    TRY_VOID(validate_sql_identifier(column, "列名"));
    // Tested separately because table_has_column reports a missing table as a missing column.
    if (!TRY(table_exists(conn, table)))
        return AppError::database(fmt::format("表 {} 不存在，无法添加列 {}", table, column));
    if (TRY(table_has_column(conn, table, column))) return false;
    // The definition is our own SQL text, never outside input.
    auto r = conn.exec(fmt::format("ALTER TABLE \"{}\" ADD COLUMN \"{}\" {};", table, column, definition));
    if (!r) return AppError::database(fmt::format("为表 {} 添加列 {} 失败: {}", table, column, r.error().message));
    log::info(log::kSchema, "已为表 {} 添加缺失列 {}", table, column);
    return true;
}

// Each failure counts as false: no settings table, no such key, a NULL value or a read error. A
// migration therefore goes on with the flag off and cannot tell "off" from "unreadable". The match
// is exact, so "1" and "true" are on while "TRUE" and "yes" are off.
bool read_legacy_flag_setting(Connection& conn, std::string_view key) {
    auto stmt = conn.prepare("SELECT value FROM settings WHERE key = ?");
    if (!stmt || !stmt->bind(1, key)) return false;
    auto row = stmt->step();
    if (!row || !*row) return false;
    // Two things are tested: whether the read worked, and whether there was a value at all.
    auto value = stmt->optional_text(0);
    if (!value || !*value) return false;
    return **value == "1" || **value == "true";
}

// A savepoint can be opened inside a transaction that is already running, which a plain BEGIN
// cannot. If the work fails, its error is returned before release() is reached, and the savepoint
// is left to the Savepoint object as it goes out of scope. The work must not end the surrounding
// transaction itself, since that would take the savepoint with it.
Result<void> run_in_savepoint(Connection& conn, std::string_view name, const std::function<Result<void>()>& work) {
    Savepoint savepoint(conn, name);
    if (auto r = savepoint.begin(); !r)
        return AppError::database(fmt::format("开启 savepoint {} 失败: {}", name, r.error().message));
    TRY_VOID(work());
    if (auto r = savepoint.release(); !r)
        return AppError::database(fmt::format("提交 savepoint {} 失败: {}", name, r.error().message));
    return {};
}

namespace {

// A column added to one of these statements reaches new databases only; an existing table needs an
// ALTER or a rebuild as well. Providers are keyed by id and app_type together, so one id can exist
// under several apps and provider_endpoints must refer to the pair. Its ON DELETE CASCADE takes
// effect only while SQLite's foreign key enforcement is switched on for the connection.
constexpr const char* kCreateCoreTables[] = {
    R"(CREATE TABLE IF NOT EXISTS providers (
        id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, settings_config TEXT NOT NULL,
        website_url TEXT, category TEXT, created_at INTEGER, sort_index INTEGER, notes TEXT,
        icon TEXT, icon_color TEXT, meta TEXT NOT NULL DEFAULT '{}',
        is_current BOOLEAN NOT NULL DEFAULT 0, in_failover_queue BOOLEAN NOT NULL DEFAULT 0,
        PRIMARY KEY (id, app_type)))",
    R"(CREATE TABLE IF NOT EXISTS provider_endpoints (
        id INTEGER PRIMARY KEY AUTOINCREMENT, provider_id TEXT NOT NULL, app_type TEXT NOT NULL,
        url TEXT NOT NULL, added_at INTEGER,
        FOREIGN KEY (provider_id, app_type) REFERENCES providers(id, app_type) ON DELETE CASCADE))",
    R"(CREATE TABLE IF NOT EXISTS mcp_servers (
        id TEXT PRIMARY KEY, name TEXT NOT NULL, server_config TEXT NOT NULL, description TEXT,
        homepage TEXT, docs TEXT, tags TEXT NOT NULL DEFAULT '[]',
        enabled_claude BOOLEAN NOT NULL DEFAULT 0, enabled_codex BOOLEAN NOT NULL DEFAULT 0,
        enabled_gemini BOOLEAN NOT NULL DEFAULT 0, enabled_grokbuild BOOLEAN NOT NULL DEFAULT 0,
        enabled_opencode BOOLEAN NOT NULL DEFAULT 0, enabled_mcode BOOLEAN NOT NULL DEFAULT 0,
        enabled_agy BOOLEAN NOT NULL DEFAULT 0, enabled_kimi BOOLEAN NOT NULL DEFAULT 0,
        enabled_dsh BOOLEAN NOT NULL DEFAULT 0, enabled_copilot BOOLEAN NOT NULL DEFAULT 0,
        enabled_hermes BOOLEAN NOT NULL DEFAULT 0, enabled_pi BOOLEAN NOT NULL DEFAULT 0,
        enabled_omp BOOLEAN NOT NULL DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS prompts (
        id TEXT NOT NULL, app_type TEXT NOT NULL, name TEXT NOT NULL, content TEXT NOT NULL,
        description TEXT, enabled BOOLEAN NOT NULL DEFAULT 1, created_at INTEGER, updated_at INTEGER,
        PRIMARY KEY (id, app_type)))",
    R"(CREATE TABLE IF NOT EXISTS skills (
        id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, directory TEXT NOT NULL,
        repo_owner TEXT, repo_name TEXT, repo_branch TEXT DEFAULT 'main', readme_url TEXT,
        enabled_claude BOOLEAN NOT NULL DEFAULT 0, enabled_codex BOOLEAN NOT NULL DEFAULT 0,
        enabled_gemini BOOLEAN NOT NULL DEFAULT 0, enabled_grokbuild BOOLEAN NOT NULL DEFAULT 0,
        enabled_opencode BOOLEAN NOT NULL DEFAULT 0, enabled_mcode BOOLEAN NOT NULL DEFAULT 0,
        enabled_agy BOOLEAN NOT NULL DEFAULT 0, enabled_kimi BOOLEAN NOT NULL DEFAULT 0,
        enabled_dsh BOOLEAN NOT NULL DEFAULT 0, enabled_copilot BOOLEAN NOT NULL DEFAULT 0,
        enabled_hermes BOOLEAN NOT NULL DEFAULT 0,
        installed_at INTEGER NOT NULL DEFAULT 0, content_hash TEXT, updated_at INTEGER NOT NULL DEFAULT 0))",
    R"(CREATE TABLE IF NOT EXISTS skill_repos (
        owner TEXT NOT NULL, name TEXT NOT NULL, branch TEXT NOT NULL DEFAULT 'main',
        enabled BOOLEAN NOT NULL DEFAULT 1, PRIMARY KEY (owner, name)))",
    R"(CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT))",
};

// Has the columns of per_app_proxy_config_sql in restructure.cpp except live_takeover_active,
// which kLaterProxyConfigColumns adds afterwards, so a change of a column or default belongs in
// both. SQLite cannot alter a CHECK in place: admitting another app means rebuilding existing
// tables, in the way rebuild_proxy_config_v14 does.
constexpr const char* kCreateProxyConfig = R"(CREATE TABLE IF NOT EXISTS proxy_config (
    app_type TEXT PRIMARY KEY CHECK (app_type IN ('claude','codex','gemini','grokbuild')),
    proxy_enabled INTEGER NOT NULL DEFAULT 0, listen_address TEXT NOT NULL DEFAULT '127.0.0.1',
    listen_port INTEGER NOT NULL DEFAULT 15721, enable_logging INTEGER NOT NULL DEFAULT 1,
    enabled INTEGER NOT NULL DEFAULT 0, auto_failover_enabled INTEGER NOT NULL DEFAULT 0,
    max_retries INTEGER NOT NULL DEFAULT 3, streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 60,
    streaming_idle_timeout INTEGER NOT NULL DEFAULT 120, non_streaming_timeout INTEGER NOT NULL DEFAULT 600,
    circuit_failure_threshold INTEGER NOT NULL DEFAULT 4, circuit_success_threshold INTEGER NOT NULL DEFAULT 2,
    circuit_timeout_seconds INTEGER NOT NULL DEFAULT 60, circuit_error_rate_threshold REAL NOT NULL DEFAULT 0.6,
    circuit_min_requests INTEGER NOT NULL DEFAULT 10, default_cost_multiplier TEXT NOT NULL DEFAULT '1',
    pricing_model_source TEXT NOT NULL DEFAULT 'response',
    created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now'))))";

// OR IGNORE keeps a row that is already there, so a number changed here reaches only databases
// without that app's row. It also skips a row that the table's CHECK refuses, so a table whose
// CHECK does not list grokbuild gets no such row and no error. Claude has larger limits than the
// column defaults, for example 6 retries against 3; gemini differs from them only in its 5
// retries, and the other two repeat them.
constexpr const char* kProxyConfigDefaults[] = {
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, "
    "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
    "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests) "
    "VALUES ('claude', 6, 90, 180, 600, 8, 3, 90, 0.7, 15)",
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, "
    "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
    "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests) "
    "VALUES ('codex', 3, 60, 120, 600, 4, 2, 60, 0.6, 10)",
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, "
    "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
    "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests) "
    "VALUES ('gemini', 5, 60, 120, 600, 4, 2, 60, 0.6, 10)",
    "INSERT OR IGNORE INTO proxy_config (app_type, max_retries, streaming_first_byte_timeout, "
    "streaming_idle_timeout, non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, "
    "circuit_timeout_seconds, circuit_error_rate_threshold, circuit_min_requests) "
    "VALUES ('grokbuild', 3, 60, 120, 600, 4, 2, 60, 0.6, 10)",
};

// Costs are TEXT so that their decimal digits are kept as written and not rounded to binary
// fractions. proxy_request_logs has no foreign key to providers, so its rows outlive a deleted
// provider, while provider_health rows can go with theirs. An index added here may name only
// columns that an existing log table already has, since a failing statement ends create_tables.
constexpr const char* kCreateRequestLogTables[] = {
    R"(CREATE TABLE IF NOT EXISTS provider_health (
        provider_id TEXT NOT NULL, app_type TEXT NOT NULL, is_healthy INTEGER NOT NULL DEFAULT 1,
        consecutive_failures INTEGER NOT NULL DEFAULT 0, last_success_at TEXT, last_failure_at TEXT,
        last_error TEXT, updated_at TEXT NOT NULL, PRIMARY KEY (provider_id, app_type),
        FOREIGN KEY (provider_id, app_type) REFERENCES providers(id, app_type) ON DELETE CASCADE))",
    R"(CREATE TABLE IF NOT EXISTS proxy_request_logs (
        request_id TEXT PRIMARY KEY, provider_id TEXT NOT NULL, app_type TEXT NOT NULL, model TEXT NOT NULL,
        request_model TEXT, pricing_model TEXT, input_tokens INTEGER NOT NULL DEFAULT 0,
        output_tokens INTEGER NOT NULL DEFAULT 0, cache_read_tokens INTEGER NOT NULL DEFAULT 0,
        cache_creation_tokens INTEGER NOT NULL DEFAULT 0, input_token_semantics INTEGER NOT NULL DEFAULT 0,
        input_cost_usd TEXT NOT NULL DEFAULT '0', output_cost_usd TEXT NOT NULL DEFAULT '0',
        cache_read_cost_usd TEXT NOT NULL DEFAULT '0', cache_creation_cost_usd TEXT NOT NULL DEFAULT '0',
        total_cost_usd TEXT NOT NULL DEFAULT '0', latency_ms INTEGER NOT NULL, first_token_ms INTEGER,
        duration_ms INTEGER, status_code INTEGER NOT NULL, error_message TEXT, session_id TEXT,
        provider_type TEXT, is_streaming INTEGER NOT NULL DEFAULT 0, cost_multiplier TEXT NOT NULL DEFAULT '1.0',
        created_at INTEGER NOT NULL, data_source TEXT NOT NULL DEFAULT 'proxy'))",
    "CREATE INDEX IF NOT EXISTS idx_request_logs_provider ON proxy_request_logs(provider_id, app_type)",
    "CREATE INDEX IF NOT EXISTS idx_request_logs_created_at ON proxy_request_logs(created_at)",
    "CREATE INDEX IF NOT EXISTS idx_request_logs_model ON proxy_request_logs(model)",
    "CREATE INDEX IF NOT EXISTS idx_request_logs_session ON proxy_request_logs(session_id)",
    "CREATE INDEX IF NOT EXISTS idx_request_logs_status ON proxy_request_logs(status_code)",
};

// A rollup row is unique by day, app, provider and three model names. request_model and
// pricing_model use an empty string for "none" because SQLite treats NULLs in a key as different
// from one another, which would let duplicate rows in. Rollup costs are TEXT, as in the request
// log.
constexpr const char* kCreateUsageTables[] = {
    R"(CREATE TABLE IF NOT EXISTS model_pricing (
        model_id TEXT PRIMARY KEY, display_name TEXT NOT NULL, input_cost_per_million TEXT NOT NULL,
        output_cost_per_million TEXT NOT NULL, cache_read_cost_per_million TEXT NOT NULL DEFAULT '0',
        cache_creation_cost_per_million TEXT NOT NULL DEFAULT '0'))",
    R"(CREATE TABLE IF NOT EXISTS stream_check_logs (
        id INTEGER PRIMARY KEY AUTOINCREMENT, provider_id TEXT NOT NULL, provider_name TEXT NOT NULL,
        app_type TEXT NOT NULL, status TEXT NOT NULL, success INTEGER NOT NULL, message TEXT NOT NULL,
        response_time_ms INTEGER, http_status INTEGER, model_used TEXT, retry_count INTEGER DEFAULT 0,
        tested_at INTEGER NOT NULL))",
    "CREATE INDEX IF NOT EXISTS idx_stream_check_logs_provider ON stream_check_logs(app_type, provider_id, "
    "tested_at DESC)",
    R"(CREATE TABLE IF NOT EXISTS proxy_live_backup (
        app_type TEXT PRIMARY KEY, original_config TEXT NOT NULL, backed_up_at TEXT NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS usage_daily_rollups (
        date TEXT NOT NULL, app_type TEXT NOT NULL, provider_id TEXT NOT NULL, model TEXT NOT NULL,
        request_model TEXT NOT NULL DEFAULT '', pricing_model TEXT NOT NULL DEFAULT '',
        request_count INTEGER NOT NULL DEFAULT 0, success_count INTEGER NOT NULL DEFAULT 0,
        input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,
        cache_read_tokens INTEGER NOT NULL DEFAULT 0, cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
        input_token_semantics INTEGER NOT NULL DEFAULT 0, total_cost_usd TEXT NOT NULL DEFAULT '0',
        avg_latency_ms INTEGER NOT NULL DEFAULT 0,
        PRIMARY KEY (date, app_type, provider_id, model, request_model, pricing_model)))",
    R"(CREATE TABLE IF NOT EXISTS session_log_sync (
        file_path TEXT PRIMARY KEY, last_modified INTEGER NOT NULL, last_line_offset INTEGER NOT NULL DEFAULT 0,
        last_synced_at INTEGER NOT NULL, last_byte_offset INTEGER, last_tail_fingerprint INTEGER,
        parser_state TEXT))",
};

// The primary key allows one entry for each request within a data source, but several requests may
// share a semantic_id. The index on it is therefore not unique and serves lookups by that id.
constexpr const char* kCreateLedgerTables[] = {
    R"(CREATE TABLE IF NOT EXISTS session_usage_dedup (
        data_source TEXT NOT NULL, request_id TEXT NOT NULL, semantic_id TEXT NOT NULL,
        has_entry_id INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (data_source, request_id)))",
    "CREATE INDEX IF NOT EXISTS idx_session_usage_dedup_semantic ON session_usage_dedup(data_source, "
    "semantic_id, has_entry_id)",
    R"(CREATE TABLE IF NOT EXISTS profiles (
        id TEXT PRIMARY KEY, name TEXT NOT NULL, payload TEXT NOT NULL, sort_order INTEGER,
        created_at INTEGER, updated_at INTEGER))",
};

// Each default repeats the one in kCreateProxyConfig, so a column added late holds the same value
// as in a new table. On a table just created only live_takeover_active is new and the others fail
// as duplicates. ADD COLUMN refuses a computed default such as datetime('now') on a table with
// rows, so a timestamp column like created_at cannot be added this way.
constexpr const char* kLaterProxyConfigColumns[] = {
    "ALTER TABLE proxy_config ADD COLUMN live_takeover_active INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE proxy_config ADD COLUMN proxy_enabled INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE proxy_config ADD COLUMN listen_address TEXT NOT NULL DEFAULT '127.0.0.1'",
    "ALTER TABLE proxy_config ADD COLUMN listen_port INTEGER NOT NULL DEFAULT 15721",
    "ALTER TABLE proxy_config ADD COLUMN enable_logging INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE proxy_config ADD COLUMN streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 60",
    "ALTER TABLE proxy_config ADD COLUMN streaming_idle_timeout INTEGER NOT NULL DEFAULT 120",
    "ALTER TABLE proxy_config ADD COLUMN non_streaming_timeout INTEGER NOT NULL DEFAULT 600",
};

// The core tables come first because the proxy_config migration further down reads flags from
// settings. An error from a step wrapped in TRY or TRY_VOID ends the function, while a result cast
// to void is dropped and the work goes on. The index on in_failover_queue has to come after the
// call that adds that column, since an older providers table may lack it.
Result<void> create_tables_work(Connection& conn) {
    for (const char* sql : kCreateCoreTables) TRY_VOID(exec(conn, sql));
    TRY_VOID(exec(conn, kCreateProxyConfig));
    // If a table in the single-row layout exists, the CREATE above left it alone and these inserts
    // would fail for want of app_type. They are skipped then, and the migration below writes the
    // app rows with its own values.
    if (TRY(table_has_column(conn, "proxy_config", "app_type")))
        for (const char* sql : kProxyConfigDefaults) TRY_VOID(exec(conn, sql));
    for (const char* sql : kCreateRequestLogTables) TRY_VOID(exec(conn, sql));
    // Has to follow the statements that create the log table: it does nothing and reports success
    // when that table is absent.
    TRY_VOID(ensure_request_log_indexes(conn));
    for (const char* sql : kCreateUsageTables) TRY_VOID(exec(conn, sql));
    (void)TRY(add_column_if_missing(conn, "session_log_sync", "parser_state", "TEXT"));
    for (const char* sql : kCreateLedgerTables) TRY_VOID(exec(conn, sql));

    // The single active profile of old builds becomes Claude's; both failures are harmless.
    if (conn.exec("INSERT OR REPLACE INTO settings (key, value) SELECT 'current_profile_id_claude', value "
                  "FROM settings WHERE key = 'current_profile_id'"))
        (void)conn.exec("DELETE FROM settings WHERE key = 'current_profile_id'");

    // Existing columns make these fail; that is the expected outcome for them.
    for (const char* sql : kLaterProxyConfigColumns) (void)conn.exec(sql);

    // Runs after the ALTER statements because read_old_proxy_config selects the timeout columns
    // and gives up the whole old row if one is missing. An old table without them has just gained
    // 60, 120 and 600, so those are what it reads, not the 30, 60 and 300 of OldProxy. The column
    // test keeps a table that already has app rows out of the migration.
    if (TRY(table_exists(conn, "proxy_config")) && !TRY(table_has_column(conn, "proxy_config", "app_type")))
        TRY_VOID(migrate_proxy_config_to_app_rows(conn));
    (void)TRY(add_column_if_missing(conn, "providers", "in_failover_queue", "BOOLEAN NOT NULL DEFAULT 0"));

    (void)conn.exec("DROP INDEX IF EXISTS idx_failover_queue_order");
    (void)conn.exec("DROP TABLE IF EXISTS failover_queue");
    (void)conn.exec("CREATE INDEX IF NOT EXISTS idx_providers_failover ON providers(app_type, in_failover_queue, "
                    "sort_index)");
    return {};
}

} // namespace

// One savepoint covers all steps, so an error in a late one is not kept apart from what earlier
// ones did. It can be called again on a finished database: existing tables, indexes and rows are
// left as they are. The lambda holds conn by reference, which is enough because the work runs
// before this call returns.
Result<void> create_tables(Connection& conn) {
    return run_in_savepoint(conn, "create_tables", [&] { return create_tables_work(conn); });
}

} // namespace quvix::database
