// Upgrades that change a table's shape or keys instead of only adding columns. They run
// inside the caller's savepoint (the ladder's or create_tables'), read everything they copy
// before their first write, and recognise a table already in its target shape.

#include <fmt/format.h>

#include "core/codec/json.h"
#include "database/database.h"
#include "database/log.h"
#include "database/schema.h"

namespace quvix::database {

namespace {

// The text goes in as an argument to "{}" and not as the format string, so a brace in it is
// printed as it stands.
void restructure_log(std::string_view line) { log::info(log::kSchema, "{}", line); }

// rebuild_proxy_config_v14 walks this array and kProxyConfigFallbacks by the same index, so both
// need the same entries in the same order. The loop runs to the size of this array; a shorter
// fallback list would be read past its end. A column that is not listed here is lost in the
// rebuild.
constexpr const char* kProxyConfigColumns[] = {
    "app_type",
    "proxy_enabled",
    "listen_address",
    "listen_port",
    "enable_logging",
    "enabled",
    "auto_failover_enabled",
    "max_retries",
    "streaming_first_byte_timeout",
    "streaming_idle_timeout",
    "non_streaming_timeout",
    "circuit_failure_threshold",
    "circuit_success_threshold",
    "circuit_timeout_seconds",
    "circuit_error_rate_threshold",
    "circuit_min_requests",
    "default_cost_multiplier",
    "pricing_model_source",
    "live_takeover_active",
    "created_at",
    "updated_at",
};
// These are SQL expressions pasted into a SELECT, which is why text carries its own single quotes
// and datetime('now') is left for SQLite to evaluate. The app_type entry is a constant and
// app_type is the primary key, so a source table without that column can only be copied if it
// holds at most one row.
constexpr const char* kProxyConfigFallbacks[] = {
    "'claude'",
    "0",
    "'127.0.0.1'",
    "15721",
    "1",
    "0",
    "0",
    "3",
    "60",
    "120",
    "600",
    "4",
    "2",
    "60",
    "0.6",
    "10",
    "'1'",
    "'response'",
    "0",
    "datetime('now')",
    "datetime('now')",
};

// The table name is a parameter because both rebuilds create the table under a temporary name and
// rename it once it is filled. It is pasted unquoted, so it has to be a plain identifier. The text
// is a fmt format: any literal brace added to it must be doubled. The CHECK refuses a row for any
// app outside its list, which then fails the copy.
std::string per_app_proxy_config_sql(std::string_view table) {
    return fmt::format(R"(CREATE TABLE {} (
        app_type TEXT PRIMARY KEY CHECK (app_type IN ('claude','codex','gemini','grokbuild')),
        proxy_enabled INTEGER NOT NULL DEFAULT 0, listen_address TEXT NOT NULL DEFAULT '127.0.0.1',
        listen_port INTEGER NOT NULL DEFAULT 15721, enable_logging INTEGER NOT NULL DEFAULT 1,
        enabled INTEGER NOT NULL DEFAULT 0, auto_failover_enabled INTEGER NOT NULL DEFAULT 0,
        max_retries INTEGER NOT NULL DEFAULT 3, streaming_first_byte_timeout INTEGER NOT NULL DEFAULT 60,
        streaming_idle_timeout INTEGER NOT NULL DEFAULT 120, non_streaming_timeout INTEGER NOT NULL DEFAULT 600,
        circuit_failure_threshold INTEGER NOT NULL DEFAULT 4, circuit_success_threshold INTEGER NOT NULL DEFAULT 2,
        circuit_timeout_seconds INTEGER NOT NULL DEFAULT 60, circuit_error_rate_threshold REAL NOT NULL DEFAULT 0.6,
        circuit_min_requests INTEGER NOT NULL DEFAULT 10, default_cost_multiplier TEXT NOT NULL DEFAULT '1',
        pricing_model_source TEXT NOT NULL DEFAULT 'response', live_takeover_active INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL DEFAULT (datetime('now')), updated_at TEXT NOT NULL DEFAULT (datetime('now'))))",
                       table);
}

// There is no IF NOT EXISTS, so the name must be free when this runs. The table is narrower than
// the skills table of create_tables: it has no content_hash or updated_at and only three of the
// enabled flags, so code that runs straight after it cannot rely on those columns.
constexpr const char* kCreateV3Skills = R"(CREATE TABLE skills (
    id TEXT PRIMARY KEY, name TEXT NOT NULL, description TEXT, directory TEXT NOT NULL,
    repo_owner TEXT, repo_name TEXT, repo_branch TEXT DEFAULT 'main', readme_url TEXT,
    enabled_claude BOOLEAN NOT NULL DEFAULT 0, enabled_codex BOOLEAN NOT NULL DEFAULT 0,
    enabled_gemini BOOLEAN NOT NULL DEFAULT 0, installed_at INTEGER NOT NULL DEFAULT 0))";

} // namespace

// Splits each old key into a directory and an app and writes them as a two-part primary key. The
// old table is renamed, read in full, copied row by row and dropped last. An error on the way
// returns at once and leaves the half-done state to the caller's savepoint.
Result<void> migrate_skills_table_to_app_rows(Connection& conn) {
    // Either column marks the later v3 shape. That shape has no app_type, so the next test alone
    // would miss it and the code would go on to rename a table that has no key column to read. A
    // missing skills table passes both tests and fails at the rename.
    if (TRY(table_has_column(conn, "skills", "enabled_claude")) || TRY(table_has_column(conn, "skills", "id"))) {
        restructure_log("skills 表已经是 v3 结构，跳过 v1 -> v2 迁移");
        return {};
    }
    if (TRY(table_has_column(conn, "skills", "app_type"))) {
        restructure_log("skills 表已经包含 app_type 字段，跳过迁移");
        return {};
    }
    restructure_log("开始迁移 skills 表...");
    TRY_VOID(exec_with(conn, "ALTER TABLE skills RENAME TO skills_old", "重命名旧 skills 表失败: "));
    TRY_VOID(exec_with(conn, R"(CREATE TABLE skills (
        directory TEXT NOT NULL, app_type TEXT NOT NULL, installed BOOLEAN NOT NULL DEFAULT 0,
        installed_at INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (directory, app_type)))",
                       "创建新 skills 表失败: "));

    // The two installed values keep whatever SQLite type they had, so the copy does not convert
    // them.
    struct OldRow {
        std::string key;
        SqlValue installed, installed_at;
    };
    std::vector<OldRow> rows;
    {
        // The inner block ends the statement before the writes below. SQLite refuses DROP TABLE
        // while a read on the same connection is still pending.
        auto stmt = conn.prepare("SELECT key, installed, installed_at FROM skills_old");
        if (!stmt) return db_error("查询旧 skills 数据失败: ", stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return db_error("读取旧 skills 数据失败: ", row.error());
            if (!*row) break;
            auto key = stmt->text(0);
            if (!key) return db_error("解析旧 skills 数据失败: ", key.error());
            rows.push_back({*key, stmt->value(1), stmt->value(2)});
        }
    }
    for (const auto& row : rows) {
        std::string app = "claude";
        std::string directory = row.key;
        // Only the first colon splits: "codex:a:b" becomes app "codex" and directory "a:b", while
        // a plain "pdf" goes to claude.
        if (auto colon = row.key.find(':'); colon != std::string::npos) {
            app = row.key.substr(0, colon);
            directory = row.key.substr(colon + 1);
        }
        // Two old keys can meet in one new key: "pdf" and "claude:pdf" both give (pdf, claude).
        // The second insert then breaks the primary key and the migration stops with an error that
        // names the old key.
        auto r =
            conn.execute("INSERT INTO skills (directory, app_type, installed, installed_at) VALUES (?1, ?2, ?3, ?4)",
                         directory, app, row.installed, row.installed_at);
        if (!r) return AppError::database(fmt::format("迁移 skill {} 到新表失败: {}", row.key, r.error().message));
    }
    TRY_VOID(exec_with(conn, "DROP TABLE skills_old", "删除旧 skills 表失败: "));
    log::info(log::kSchema, "skills 表迁移完成，共迁移 {} 条记录", rows.size());
    return {};
}

// Does not carry rows over. It saves the installed pairs as JSON in the settings table, then
// replaces the skills table with an empty one.
Result<void> migrate_skills_table_to_v3(Connection& conn) {
    if (TRY(table_has_column(conn, "skills", "enabled_claude"))) {
        restructure_log("skills 表已经是 v3 结构，跳过迁移");
        return {};
    }
    restructure_log("开始迁移 skills 表到 v3 结构（统一管理架构）...");
    // The count is only for the log, so a failure to get it leaves 0 and does not stop the
    // upgrade.
    std::int64_t count = 0;
    if (auto stmt = conn.prepare("SELECT COUNT(*) FROM skills"); stmt) {
        if (auto row = stmt->step(); row && *row) count = stmt->integer_or_zero(0);
    }
    log::info(log::kSchema, "旧 skills 表有 {} 条记录", count);

    // Becomes an array of pairs such as [["pdf","claude"],["pdf","codex"]]. It has to be complete
    // before the DROP below, since the pairs exist nowhere else.
    Json snapshot = Json::array();
    {
        // Needs the directory and app_type columns, so a table still keyed by the old single key
        // must go through migrate_skills_table_to_app_rows first. Rows that are not installed are
        // left out of the snapshot.
        auto stmt = conn.prepare("SELECT directory, app_type FROM skills WHERE installed = 1");
        if (!stmt) return db_error("查询旧 skills 快照失败: ", stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return db_error("读取旧 skills 快照失败: ", row.error());
            if (!*row) break;
            auto dir = stmt->text(0);
            if (!dir) return db_error("解析旧 skills 快照失败: ", dir.error());
            auto app = stmt->text(1);
            if (!app) return db_error("解析旧 skills 快照失败: ", app.error());
            snapshot.push_back(Json::array({*dir, *app}));
        }
    }
    // The results of both settings writes are discarded, so the upgrade goes on even if they fail.
    // The pending flag is set even when the snapshot is an empty array.
    std::string snapshot_text = to_json_compact(snapshot);
    (void)conn.exec("INSERT OR REPLACE INTO settings (key, value) VALUES ('skills_ssot_migration_pending', 'true')");
    (void)conn.execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('skills_ssot_migration_snapshot', ?1)",
                       snapshot_text);
    TRY_VOID(exec_with(conn, "DROP TABLE IF EXISTS skills", "删除旧 skills 表失败: "));
    TRY_VOID(exec_with(conn, kCreateV3Skills, "创建新 skills 表失败: "));
    restructure_log("skills 表已迁移到 v3 结构。\n注意：旧的安装记录已清除，首次启动时将自动扫描文件系统重建数据。");
    return {};
}

namespace {

// The single-row proxy settings of the old layout; the defaults where a row cannot be read.
struct OldProxy {
    // These differ from the defaults of the new table: an unreadable row migrates with port 5000,
    // not 15721, and with timeouts of 30, 60 and 300, not 60, 120 and 600.
    std::string listen_address = "127.0.0.1";
    std::int64_t listen_port = 5000;
    std::int64_t max_retries = 3;
    std::int64_t enable_logging = 1;
    std::int64_t first_byte = 30, idle = 60, non_streaming = 300;
};

// Address, port, retries and logging are taken together or not at all, so a stored address is
// never paired with a default port. Each timeout falls back alone, but only once the statement has
// been prepared: a column missing from the table fails the prepare and gives the defaults for
// everything.
OldProxy read_old_proxy_config(Connection& conn) {
    OldProxy read;
    auto stmt =
        conn.prepare("SELECT listen_address, listen_port, max_retries, enable_logging, streaming_first_byte_timeout, "
                     "streaming_idle_timeout, non_streaming_timeout FROM proxy_config WHERE id = 1");
    if (!stmt) return {};
    auto row = stmt->step();
    if (!row || !*row) return {};
    auto address = stmt->text(0);
    auto port = stmt->integer(1);
    auto retries = stmt->integer(2);
    auto logging = stmt->integer(3);
    if (!address || !port || !retries || !logging) return {};
    read.listen_address = *address;
    read.listen_port = *port;
    read.max_retries = *retries;
    read.enable_logging = *logging;
    if (auto v = stmt->integer(4)) read.first_byte = *v;
    if (auto v = stmt->integer(5)) read.idle = *v;
    if (auto v = stmt->integer(6)) read.non_streaming = *v;
    return read;
}

// The circuit breaker's settings of the old layout; the defaults where its row cannot be read.
struct OldBreaker {
    std::int64_t failure = 5, success = 2, timeout = 60;
    double error_rate = 0.5;
    std::int64_t min_requests = 10;
};

// Takes all five values or none, so stored limits are never mixed with defaults. A missing table
// fails the prepare and ends in the defaults as well.
OldBreaker read_old_breaker_config(Connection& conn) {
    auto stmt = conn.prepare("SELECT failure_threshold, success_threshold, timeout_seconds, error_rate_threshold, "
                             "min_requests FROM circuit_breaker_config WHERE id = 1");
    if (!stmt) return {};
    auto row = stmt->step();
    if (!row || !*row) return {};
    auto f = stmt->integer(0);
    auto s = stmt->integer(1);
    auto t = stmt->integer(2);
    auto e = stmt->real(3);
    auto m = stmt->integer(4);
    if (!f || !s || !t || !e || !m) return {};
    // Filled by position, so the order must follow the field declarations of OldBreaker.
    return {*f, *s, *t, *e, *m};
}

} // namespace

// Spreads the one old row, the breaker's row and the per-app flags in settings over one row for
// each app, then removes those sources.
Result<void> migrate_proxy_config_to_app_rows(Connection& conn) {
    if (!TRY(table_exists(conn, "proxy_config"))) return {};
    if (TRY(table_has_column(conn, "proxy_config", "app_type"))) {
        restructure_log("proxy_config 已经是三行结构，跳过迁移");
        return {};
    }

    // Everything is read up front because both source tables and the flags are gone by the end of
    // this function.
    const OldProxy proxy = read_old_proxy_config(conn);
    const OldBreaker breaker = read_old_breaker_config(conn);

    const bool takeover_claude = read_legacy_flag_setting(conn, "proxy_takeover_claude");
    const bool failover_claude = read_legacy_flag_setting(conn, "auto_failover_enabled_claude");
    const bool takeover_codex = read_legacy_flag_setting(conn, "proxy_takeover_codex");
    const bool failover_codex = read_legacy_flag_setting(conn, "auto_failover_enabled_codex");
    const bool takeover_gemini = read_legacy_flag_setting(conn, "proxy_takeover_gemini");
    const bool failover_gemini = read_legacy_flag_setting(conn, "auto_failover_enabled_gemini");

    // A leftover table of this name would make the plain CREATE below fail.
    TRY_VOID(exec(conn, "DROP TABLE IF EXISTS proxy_config_new"));
    TRY_VOID(exec(conn, per_app_proxy_config_sql("proxy_config_new")));

    // Holds only what differs between apps; address, port, logging and the non-streaming timeout
    // come from the old row for all of them.
    struct AppRow {
        const char* app;
        bool enabled, failover;
        std::int64_t retries, first_byte, idle, failure, success, timeout;
        double error_rate;
        std::int64_t min_requests;
    };
    // Claude's retries, streaming timeouts and breaker limits are fixed here: its idle timeout
    // becomes 90 even if the old row said 120. The other apps take the old streaming timeouts and
    // breaker limits, with a fixed retry count each. No flags are read for grokbuild, so it starts
    // with both off.
    const AppRow rows[] = {
        {"claude", takeover_claude, failover_claude, 6, 45, 90, 8, 3, 90, 0.6, 15},
        {"codex", takeover_codex, failover_codex, 3, proxy.first_byte, proxy.idle, breaker.failure, breaker.success,
         breaker.timeout, breaker.error_rate, breaker.min_requests},
        {"gemini", takeover_gemini, failover_gemini, 5, proxy.first_byte, proxy.idle, breaker.failure, breaker.success,
         breaker.timeout, breaker.error_rate, breaker.min_requests},
        {"grokbuild", false, false, 3, proxy.first_byte, proxy.idle, breaker.failure, breaker.success, breaker.timeout,
         breaker.error_rate, breaker.min_requests},
    };
    for (const auto& row : rows) {
        // proxy_enabled is written as 0 for each app, whatever its takeover flag says. Columns not
        // named here, such as default_cost_multiplier and created_at, take the table's defaults.
        auto r = conn.execute(
            "INSERT INTO proxy_config_new (app_type, proxy_enabled, listen_address, listen_port, enable_logging, "
            "enabled, auto_failover_enabled, max_retries, streaming_first_byte_timeout, streaming_idle_timeout, "
            "non_streaming_timeout, circuit_failure_threshold, circuit_success_threshold, circuit_timeout_seconds, "
            "circuit_error_rate_threshold, circuit_min_requests) "
            "VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
            row.app, proxy.listen_address, proxy.listen_port, proxy.enable_logging, row.enabled, row.failover,
            row.retries, row.first_byte, row.idle, proxy.non_streaming, row.failure, row.success, row.timeout,
            row.error_rate, row.min_requests);
        if (!r) return AppError::database(fmt::format("插入 {} 配置失败: {}", row.app, r.error().message));
    }
    // The old table has to go first to free its name for the rename.
    TRY_VOID(exec(conn, "DROP TABLE IF EXISTS proxy_config"));
    TRY_VOID(exec(conn, "ALTER TABLE proxy_config_new RENAME TO proxy_config"));
    TRY_VOID(exec(conn, "DROP TABLE IF EXISTS circuit_breaker_config"));
    // In LIKE, an underscore matches any single character and % any run, so these two deletes
    // remove the flags read above along with other keys of the same beginning.
    TRY_VOID(exec(conn, "DELETE FROM settings WHERE key LIKE 'proxy_takeover_%'"));
    TRY_VOID(exec(conn, "DELETE FROM settings WHERE key LIKE 'auto_failover_enabled_%'"));
    restructure_log("proxy_config 已迁移为三行结构");
    return {};
}

// Copies a per-app table into the current shape whichever of the listed columns it has, by
// building the column list and the value list side by side. proxy_config must exist: without it
// each column counts as missing and the SELECT fails.
Result<void> rebuild_proxy_config_v14(Connection& conn) {
    TRY_VOID(exec(conn, "DROP TABLE IF EXISTS proxy_config_v14"));
    TRY_VOID(exec(conn, per_app_proxy_config_sql("proxy_config_v14")));
    std::string names, values;
    for (std::size_t i = 0; i < std::size(kProxyConfigColumns); ++i) {
        if (i) {
            names += ", ";
            values += ", ";
        }
        names += kProxyConfigColumns[i];
        // A table without live_takeover_active gets the name in one list and 0 in the other. The
        // test is needed because SQLite may read a double-quoted name that matches no column as a
        // string, and the column's name would be copied as data.
        if (TRY(table_has_column(conn, "proxy_config", kProxyConfigColumns[i])))
            values += fmt::format("\"{}\"", kProxyConfigColumns[i]);
        else
            values += kProxyConfigFallbacks[i];
    }
    // Fallbacks stand in for missing columns only. A NULL in a column that exists is copied as
    // NULL and fails a NOT NULL column.
    TRY_VOID(exec(conn, fmt::format("INSERT INTO proxy_config_v14 ({}) SELECT {} FROM proxy_config", names, values)));
    TRY_VOID(exec(conn, "DROP TABLE proxy_config"));
    TRY_VOID(exec(conn, "ALTER TABLE proxy_config_v14 RENAME TO proxy_config"));
    // Comes after the rename so that it meets the new CHECK, which admits this app. An existing
    // row is kept.
    TRY_VOID(exec(conn, "INSERT OR IGNORE INTO proxy_config (app_type) VALUES ('grokbuild')"));
    return {};
}

// Works on a log table that lacks some columns: each index is made only when the columns it needs
// are there, and otherwise the function still succeeds.
Result<void> ensure_request_log_indexes(Connection& conn) {
    if (!TRY(table_exists(conn, "proxy_request_logs"))) return {};
    if (TRY(table_has_column(conn, "proxy_request_logs", "app_type")) &&
        TRY(table_has_column(conn, "proxy_request_logs", "created_at"))) {
        TRY_VOID(exec_with(conn,
                           "CREATE INDEX IF NOT EXISTS idx_request_logs_app_created_at ON "
                           "proxy_request_logs(app_type, created_at DESC)",
                           "创建使用量应用时间索引失败: "));
    }
    // Leaves before the DROP below when a column is missing, so an existing lookup index stays
    // until its replacement can be built.
    for (const char* column : {"app_type", "data_source", "input_tokens", "output_tokens", "cache_read_tokens",
                               "created_at", "cache_creation_tokens"}) {
        if (!TRY(table_has_column(conn, "proxy_request_logs", column))) return {};
    }
    // The new index has a name of its own because IF NOT EXISTS compares names only; under the old
    // name the old definition would stay.
    TRY_VOID(exec_with(conn, "DROP INDEX IF EXISTS idx_request_logs_dedup_lookup", "删除旧使用量去重索引失败: "));
    // SQLite uses an index on an expression only for queries that contain the same expression, so
    // lookups have to write COALESCE(data_source, 'proxy') in this form.
    TRY_VOID(exec_with(conn,
                       "CREATE INDEX IF NOT EXISTS idx_request_logs_dedup_lookup_expr ON proxy_request_logs("
                       "app_type, COALESCE(data_source, 'proxy'), input_tokens, output_tokens, cache_read_tokens, "
                       "created_at, cache_creation_tokens)",
                       "创建使用量去重表达式索引失败: "));
    return {};
}

} // namespace quvix::database
