// The schema version ladder: one rung per version, v0 -> v1 up to v24 -> v25. Each rung
// also runs harmlessly over tables already in their current shape, because a brand-new
// database (user_version 0 after create_tables) climbs every rung.

#include <fmt/format.h>

#include <cstdlib>
#include <mutex>

#include "config/paths.h"
#include "core/codec/json.h"
#include "core/text/unicode.h"
#include "database/codex_usage_purge.h"
#include "database/database.h"
#include "database/log.h"
#include "database/schema.h"
#include "settings/store.h"

namespace quvix::database {

namespace {

std::mutex g_env_mutex;
LadderEnvironment g_env;

// The `codexConfigDir` setting (a leading "~" is the home directory), else ~/.codex.
std::string default_codex_config_dir() {
    auto configured = settings::with_settings([](const settings::AppSettings& s) { return s.codex_config_dir; });
    const std::filesystem::path home = config::resolve_home_dir();
    if (configured && !configured->empty()) {
        if (!configured->starts_with('~')) return *configured;
        return core::text::path_to_text(core::text::expand_home_marker(*configured, home));
    }
    return core::text::path_to_utf8(home / ".codex");
}

std::string codex_config_dir() {
    std::lock_guard lock(g_env_mutex);
    if (g_env.codex_config_dir) return g_env.codex_config_dir();
    return default_codex_config_dir();
}

struct ColumnDef {
    const char* name;
    const char* definition;
};

Result<void> add_columns(Connection& conn, std::string_view table, std::initializer_list<ColumnDef> columns) {
    for (const auto& c : columns) (void)TRY(add_column_if_missing(conn, table, c.name, c.definition));
    return {};
}

Result<void> add_columns_if_table(Connection& conn, std::string_view table, std::initializer_list<ColumnDef> columns) {
    if (!TRY(table_exists(conn, table))) return {};
    return add_columns(conn, table, columns);
}

void schema_log(std::string_view line) { log::info(log::kSchema, "{}", line); }

constexpr const char* kCreateModelPricing = R"(CREATE TABLE IF NOT EXISTS model_pricing (
    model_id TEXT PRIMARY KEY, display_name TEXT NOT NULL, input_cost_per_million TEXT NOT NULL,
    output_cost_per_million TEXT NOT NULL, cache_read_cost_per_million TEXT NOT NULL DEFAULT '0',
    cache_creation_cost_per_million TEXT NOT NULL DEFAULT '0'))";

// ---- the rungs ------------------------------------------------------------------------

Result<void> v0_to_v1(Connection& conn) {
    schema_log("检测到 user_version=0，迁移到 1（补齐缺失列并设置版本）");
    TRY_VOID(add_columns(conn, "providers",
                         {{"category", "TEXT"},
                          {"created_at", "INTEGER"},
                          {"sort_index", "INTEGER"},
                          {"notes", "TEXT"},
                          {"icon", "TEXT"},
                          {"icon_color", "TEXT"},
                          {"meta", "TEXT NOT NULL DEFAULT '{}'"},
                          {"is_current", "BOOLEAN NOT NULL DEFAULT 0"}}));
    TRY_VOID(add_columns(conn, "provider_endpoints", {{"added_at", "INTEGER"}}));
    TRY_VOID(add_columns(conn, "mcp_servers",
                         {{"description", "TEXT"},
                          {"homepage", "TEXT"},
                          {"docs", "TEXT"},
                          {"tags", "TEXT NOT NULL DEFAULT '[]'"},
                          {"enabled_codex", "BOOLEAN NOT NULL DEFAULT 0"},
                          {"enabled_gemini", "BOOLEAN NOT NULL DEFAULT 0"}}));
    TRY_VOID(add_columns(conn, "prompts",
                         {{"description", "TEXT"},
                          {"enabled", "BOOLEAN NOT NULL DEFAULT 1"},
                          {"created_at", "INTEGER"},
                          {"updated_at", "INTEGER"}}));
    TRY_VOID(add_columns(conn, "skills", {{"installed_at", "INTEGER NOT NULL DEFAULT 0"}}));
    TRY_VOID(add_columns(conn, "skill_repos",
                         {{"branch", "TEXT NOT NULL DEFAULT 'main'"}, {"enabled", "BOOLEAN NOT NULL DEFAULT 1"}}));
    return {};
}

Result<void> v1_to_v2(Connection& conn) {
    schema_log("迁移数据库从 v1 到 v2（添加使用统计表和完整字段，重构 skills 表）");
    TRY_VOID(add_columns(conn, "providers",
                         {{"cost_multiplier", "TEXT NOT NULL DEFAULT '1.0'"},
                          {"limit_daily_usd", "TEXT"},
                          {"limit_monthly_usd", "TEXT"},
                          {"provider_type", "TEXT"},
                          {"in_failover_queue", "BOOLEAN NOT NULL DEFAULT 0"}}));
    TRY_VOID(add_columns_if_table(conn, "proxy_config",
                                  {{"proxy_enabled", "INTEGER NOT NULL DEFAULT 0"},
                                   {"listen_address", "TEXT NOT NULL DEFAULT '127.0.0.1'"},
                                   {"listen_port", "INTEGER NOT NULL DEFAULT 15721"},
                                   {"enable_logging", "INTEGER NOT NULL DEFAULT 1"},
                                   {"streaming_first_byte_timeout", "INTEGER NOT NULL DEFAULT 60"},
                                   {"streaming_idle_timeout", "INTEGER NOT NULL DEFAULT 120"},
                                   {"non_streaming_timeout", "INTEGER NOT NULL DEFAULT 600"}}));
    TRY_VOID(exec_with(conn, "DROP INDEX IF EXISTS idx_failover_queue_order", "删除 failover_queue 索引失败: "));
    TRY_VOID(exec_with(conn, "DROP TABLE IF EXISTS failover_queue", "删除 failover_queue 表失败: "));
    TRY_VOID(exec_with(conn,
                       "CREATE INDEX IF NOT EXISTS idx_providers_failover ON providers(app_type, in_failover_queue, "
                       "sort_index)",
                       "创建 failover 索引失败: "));
    TRY_VOID(exec(conn, R"(CREATE TABLE IF NOT EXISTS proxy_request_logs (
        request_id TEXT PRIMARY KEY, provider_id TEXT NOT NULL, app_type TEXT NOT NULL, model TEXT NOT NULL,
        request_model TEXT, input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,
        cache_read_tokens INTEGER NOT NULL DEFAULT 0, cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
        input_token_semantics INTEGER NOT NULL DEFAULT 0, input_cost_usd TEXT NOT NULL DEFAULT '0',
        output_cost_usd TEXT NOT NULL DEFAULT '0', cache_read_cost_usd TEXT NOT NULL DEFAULT '0',
        cache_creation_cost_usd TEXT NOT NULL DEFAULT '0', total_cost_usd TEXT NOT NULL DEFAULT '0',
        latency_ms INTEGER NOT NULL, first_token_ms INTEGER, duration_ms INTEGER, status_code INTEGER NOT NULL,
        error_message TEXT, session_id TEXT, provider_type TEXT, is_streaming INTEGER NOT NULL DEFAULT 0,
        cost_multiplier TEXT NOT NULL DEFAULT '1.0', created_at INTEGER NOT NULL))"));
    TRY_VOID(add_columns(conn, "proxy_request_logs",
                         {{"provider_type", "TEXT"},
                          {"is_streaming", "INTEGER NOT NULL DEFAULT 0"},
                          {"cost_multiplier", "TEXT NOT NULL DEFAULT '1.0'"},
                          {"first_token_ms", "INTEGER"},
                          {"duration_ms", "INTEGER"}}));
    TRY_VOID(exec(conn, kCreateModelPricing));
    TRY_VOID(exec_with(conn, "DELETE FROM model_pricing", "清空模型定价失败: "));
    TRY_VOID(insert_default_model_pricing(conn));
    TRY_VOID(migrate_skills_table_to_app_rows(conn));
    TRY_VOID(migrate_proxy_config_to_app_rows(conn));
    return {};
}

Result<void> v2_to_v3(Connection& conn) {
    schema_log("迁移数据库从 v2 到 v3（Skills 统一管理架构）");
    return migrate_skills_table_to_v3(conn);
}

Result<void> v3_to_v4(Connection& conn) {
    schema_log("迁移数据库从 v3 到 v4（OpenCode 支持）");
    TRY_VOID(add_columns(conn, "mcp_servers", {{"enabled_opencode", "BOOLEAN NOT NULL DEFAULT 0"}}));
    TRY_VOID(add_columns(conn, "skills", {{"enabled_opencode", "BOOLEAN NOT NULL DEFAULT 0"}}));
    schema_log("v3 -> v4 迁移完成：已添加 OpenCode 支持");
    return {};
}

Result<void> v4_to_v5(Connection& conn) {
    schema_log("迁移数据库从 v4 到 v5（计费模式支持）");
    TRY_VOID(add_columns_if_table(conn, "proxy_config",
                                  {{"default_cost_multiplier", "TEXT NOT NULL DEFAULT '1'"},
                                   {"pricing_model_source", "TEXT NOT NULL DEFAULT 'response'"}}));
    TRY_VOID(add_columns_if_table(conn, "proxy_request_logs", {{"request_model", "TEXT"}}));
    schema_log("v4 -> v5 迁移完成：已添加计费模式与请求模型字段");
    return {};
}

Result<void> v5_to_v6(Connection& conn) {
    schema_log("迁移数据库从 v5 到 v6（使用量聚合表 + Copilot 模板类型统一）");
    TRY_VOID(exec_with(conn, R"(CREATE TABLE IF NOT EXISTS usage_daily_rollups (
        date TEXT NOT NULL, app_type TEXT NOT NULL, provider_id TEXT NOT NULL, model TEXT NOT NULL,
        request_count INTEGER NOT NULL DEFAULT 0, success_count INTEGER NOT NULL DEFAULT 0,
        input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,
        cache_read_tokens INTEGER NOT NULL DEFAULT 0, cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
        total_cost_usd TEXT NOT NULL DEFAULT '0', avg_latency_ms INTEGER NOT NULL DEFAULT 0,
        PRIMARY KEY (date, app_type, provider_id, model)))",
                       "创建 usage_daily_rollups 表失败: "));

    struct Update {
        std::string id, app_type, meta;
    };
    std::vector<Update> updates;
    {
        auto stmt = conn.prepare("SELECT id, app_type, meta FROM providers");
        if (!stmt) return db_error(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return db_error(row.error());
            if (!*row) break;
            auto id = stmt->text(0);
            if (!id) return db_error(id.error());
            auto app = stmt->text(1);
            if (!app) return db_error(app.error());
            auto meta_text = stmt->text(2);
            if (!meta_text) return db_error(meta_text.error());
            auto meta = parse_json(*meta_text);
            if (!meta || !meta->is_object()) continue;
            auto script = meta->find("usage_script");
            if (script == meta->end() || !script->is_object()) continue;
            auto type = script->find("template_type");
            if (type == script->end() || !type->is_string() || type->get<std::string>() != "copilot") continue;
            *type = "github_copilot";
            updates.push_back({*id, *app, to_json_compact(*meta)});
        }
    }
    for (const auto& u : updates) {
        auto r =
            conn.execute("UPDATE providers SET meta = ?1 WHERE id = ?2 AND app_type = ?3", u.meta, u.id, u.app_type);
        if (!r) return db_error(r.error());
    }
    schema_log("v5 -> v6 迁移完成：已添加使用量日聚合表，统一 copilot 模板类型");
    return {};
}

Result<void> v6_to_v7(Connection& conn) {
    schema_log("迁移数据库从 v6 到 v7（Skills 更新检测支持）");
    TRY_VOID(
        add_columns_if_table(conn, "skills", {{"content_hash", "TEXT"}, {"updated_at", "INTEGER NOT NULL DEFAULT 0"}}));
    schema_log("v6 -> v7 迁移完成：已添加 content_hash 和 updated_at 列");
    return {};
}

struct V8Price {
    const char* model;
    const char* input;
    const char* output;
    const char* cache_read;
};
constexpr V8Price kV8Prices[] = {
    {"deepseek-v3.2", "0.28", "0.42", "0.028"},
    {"deepseek-v3.1", "0.55", "1.67", "0.055"},
    {"deepseek-v3", "0.28", "1.11", "0.028"},
    {"doubao-seed-code", "0.17", "1.11", "0.02"},
    {"kimi-k2-thinking", "0.55", "2.20", "0.10"},
    {"kimi-k2-0905", "0.55", "2.20", "0.10"},
    {"kimi-k2-turbo", "1.11", "8.06", "0.14"},
    {"minimax-m2.1", "0.27", "0.95", "0.03"},
    {"minimax-m2.1-lightning", "0.27", "2.33", "0.03"},
    {"minimax-m2", "0.27", "0.95", "0.03"},
    {"glm-4.7", "0.39", "1.75", "0.04"},
    {"glm-4.6", "0.28", "1.11", "0.03"},
    {"mimo-v2-flash", "0.09", "0.29", "0.009"},
};

Result<void> v7_to_v8(Connection& conn) {
    schema_log("迁移数据库从 v7 到 v8（会话日志使用追踪 + 修正模型定价）");
    if (TRY(table_exists(conn, "proxy_request_logs"))) {
        (void)TRY(add_column_if_missing(conn, "proxy_request_logs", "data_source", "TEXT NOT NULL DEFAULT 'proxy'"));
        TRY_VOID(ensure_request_log_indexes(conn));
    }
    TRY_VOID(exec_with(conn, R"(CREATE TABLE IF NOT EXISTS session_log_sync (
        file_path TEXT PRIMARY KEY, last_modified INTEGER NOT NULL, last_line_offset INTEGER NOT NULL DEFAULT 0,
        last_synced_at INTEGER NOT NULL))",
                       "创建 session_log_sync 表失败: "));
    if (TRY(table_exists(conn, "model_pricing"))) {
        for (const auto& p : kV8Prices) {
            auto r = conn.execute(
                "UPDATE model_pricing SET input_cost_per_million = ?2, output_cost_per_million = ?3, "
                "cache_read_cost_per_million = ?4, cache_creation_cost_per_million = ?5 WHERE model_id = ?1",
                p.model, p.input, p.output, p.cache_read, "0");
            if (!r) return AppError::database(fmt::format("更新模型 {} 定价失败: {}", p.model, r.error().message));
        }
    }
    schema_log("v7 -> v8 迁移完成：data_source 列、session_log_sync 表、修正 13 个模型定价");
    return {};
}

Result<void> v8_to_v9(Connection& conn) {
    schema_log("迁移数据库从 v8 到 v9（全面补充模型定价）");
    TRY_VOID(exec_with(conn, kCreateModelPricing, "创建 model_pricing 表失败: "));
    TRY_VOID(exec_with(conn, "DELETE FROM model_pricing", "清空模型定价失败: "));
    TRY_VOID(insert_default_model_pricing(conn));
    schema_log("v8 -> v9 迁移完成：已刷新全部模型定价数据");
    return {};
}

Result<void> v9_to_v10(Connection& conn) {
    schema_log("迁移数据库从 v9 到 v10（添加 Hermes Agent 支持）");
    TRY_VOID(add_columns(conn, "mcp_servers", {{"enabled_hermes", "BOOLEAN NOT NULL DEFAULT 0"}}));
    TRY_VOID(add_columns_if_table(conn, "skills", {{"enabled_hermes", "BOOLEAN NOT NULL DEFAULT 0"}}));
    schema_log("v9 -> v10 迁移完成：已添加 Hermes Agent 支持");
    return {};
}

Result<void> v10_to_v11(Connection& conn) {
    schema_log("迁移数据库从 v10 到 v11（usage_daily_rollups 保留 request_model 维度）");
    TRY_VOID(add_columns_if_table(conn, "proxy_request_logs", {{"pricing_model", "TEXT"}}));
    if (!TRY(table_exists(conn, "usage_daily_rollups"))) {
        schema_log("v10 -> v11：usage_daily_rollups 不存在，跳过重建");
        return {};
    }
    TRY_VOID(exec_with(conn, R"(
        ALTER TABLE usage_daily_rollups RENAME TO usage_daily_rollups_v10;
        CREATE TABLE usage_daily_rollups (
            date TEXT NOT NULL, app_type TEXT NOT NULL, provider_id TEXT NOT NULL, model TEXT NOT NULL,
            request_model TEXT NOT NULL DEFAULT '', pricing_model TEXT NOT NULL DEFAULT '',
            request_count INTEGER NOT NULL DEFAULT 0, success_count INTEGER NOT NULL DEFAULT 0,
            input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,
            cache_read_tokens INTEGER NOT NULL DEFAULT 0, cache_creation_tokens INTEGER NOT NULL DEFAULT 0,
            total_cost_usd TEXT NOT NULL DEFAULT '0', avg_latency_ms INTEGER NOT NULL DEFAULT 0,
            PRIMARY KEY (date, app_type, provider_id, model, request_model, pricing_model));
        INSERT INTO usage_daily_rollups (date, app_type, provider_id, model, request_model, pricing_model,
            request_count, success_count, input_tokens, output_tokens, cache_read_tokens, cache_creation_tokens,
            total_cost_usd, avg_latency_ms)
        SELECT date, app_type, provider_id, model, '', '', request_count, success_count, input_tokens,
            output_tokens, cache_read_tokens, cache_creation_tokens, total_cost_usd, avg_latency_ms
        FROM usage_daily_rollups_v10;
        DROP TABLE usage_daily_rollups_v10;)",
                       "v10 -> v11 重建 usage_daily_rollups 失败: "));
    schema_log("v10 -> v11 迁移完成：usage_daily_rollups 已保留 request_model/pricing_model 维度");
    return {};
}

Result<void> v11_to_v12(Connection& conn) {
    schema_log("迁移数据库从 v11 到 v12（添加项目 Profiles 表）");
    return exec_with(conn, R"(CREATE TABLE IF NOT EXISTS profiles (
        id TEXT PRIMARY KEY, name TEXT NOT NULL, payload TEXT NOT NULL, sort_order INTEGER,
        created_at INTEGER, updated_at INTEGER))",
                     "v11 -> v12 创建 profiles 表失败: ");
}

Result<void> v12_to_v13(Connection& conn) {
    schema_log("迁移数据库从 v12 到 v13（记录输入 token 缓存语义）");
    TRY_VOID(
        add_columns_if_table(conn, "proxy_request_logs", {{"input_token_semantics", "INTEGER NOT NULL DEFAULT 0"}}));
    TRY_VOID(
        add_columns_if_table(conn, "usage_daily_rollups", {{"input_token_semantics", "INTEGER NOT NULL DEFAULT 0"}}));
    return {};
}

Result<void> v13_to_v14(Connection& conn) {
    schema_log("迁移数据库从 v13 到 v14（添加 Grok Build 代理配置）");
    if (TRY(table_exists(conn, "proxy_config"))) TRY_VOID(rebuild_proxy_config_v14(conn));
    return {};
}

Result<void> v14_to_v15(Connection& conn) {
    schema_log("迁移数据库从 v14 到 v15（Skills/MCP 添加 Grok Build 支持）");
    TRY_VOID(add_columns_if_table(conn, "mcp_servers", {{"enabled_grokbuild", "BOOLEAN NOT NULL DEFAULT 0"}}));
    TRY_VOID(add_columns_if_table(conn, "skills", {{"enabled_grokbuild", "BOOLEAN NOT NULL DEFAULT 0"}}));
    return {};
}

Result<void> v15_to_v16(Connection& conn) {
    schema_log("迁移数据库从 v15 到 v16（重建 Codex 会话用量）");
    return purge_codex_usage_rows(conn, core::text::path_from_text(codex_config_dir()));
}

Result<void> v16_to_v17(Connection& conn) {
    schema_log("迁移数据库从 v16 到 v17（添加会话用量持久去重账本）");
    return exec_with(conn, R"(
        CREATE TABLE IF NOT EXISTS session_usage_dedup (
            data_source TEXT NOT NULL, request_id TEXT NOT NULL, semantic_id TEXT NOT NULL,
            has_entry_id INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (data_source, request_id));
        CREATE INDEX IF NOT EXISTS idx_session_usage_dedup_semantic
            ON session_usage_dedup(data_source, semantic_id, has_entry_id);)",
                     "创建会话用量去重账本失败: ");
}

Result<void> v17_to_v18(Connection& conn) {
    schema_log("迁移数据库从 v17 到 v18（会话日志字节游标列）");
    return add_columns_if_table(conn, "session_log_sync",
                                {{"last_byte_offset", "INTEGER"}, {"last_tail_fingerprint", "INTEGER"}});
}

Result<void> flag_for_mcp_and_skills(Connection& conn, const char* column) {
    TRY_VOID(add_columns_if_table(conn, "mcp_servers", {{column, "BOOLEAN NOT NULL DEFAULT 0"}}));
    TRY_VOID(add_columns_if_table(conn, "skills", {{column, "BOOLEAN NOT NULL DEFAULT 0"}}));
    return {};
}

Result<void> v18_to_v19(Connection& conn) { return flag_for_mcp_and_skills(conn, "enabled_mcode"); }

Result<void> v19_to_v20(Connection& conn) {
    schema_log("迁移数据库从 v19 到 v20（MCP 添加 Pi 支持）");
    return add_columns_if_table(conn, "mcp_servers", {{"enabled_pi", "BOOLEAN NOT NULL DEFAULT 0"}});
}

Result<void> v20_to_v21(Connection& conn) { return flag_for_mcp_and_skills(conn, "enabled_agy"); }
Result<void> v21_to_v22(Connection& conn) { return flag_for_mcp_and_skills(conn, "enabled_kimi"); }
Result<void> v22_to_v23(Connection& conn) {
    return add_columns_if_table(conn, "mcp_servers", {{"enabled_omp", "BOOLEAN NOT NULL DEFAULT 0"}});
}
Result<void> v23_to_v24(Connection& conn) {
    TRY_VOID(flag_for_mcp_and_skills(conn, "enabled_dsh"));
    return add_columns_if_table(conn, "session_log_sync", {{"parser_state", "TEXT"}});
}
Result<void> v24_to_v25(Connection& conn) { return flag_for_mcp_and_skills(conn, "enabled_copilot"); }

using Rung = Result<void> (*)(Connection&);
constexpr Rung kRungs[] = {
    v0_to_v1,   v1_to_v2,   v2_to_v3,   v3_to_v4,   v4_to_v5,   v5_to_v6,   v6_to_v7,   v7_to_v8,   v8_to_v9,
    v9_to_v10,  v10_to_v11, v11_to_v12, v12_to_v13, v13_to_v14, v14_to_v15, v15_to_v16, v16_to_v17, v17_to_v18,
    v18_to_v19, v19_to_v20, v20_to_v21, v21_to_v22, v22_to_v23, v23_to_v24, v24_to_v25,
};
static_assert(std::size(kRungs) == SCHEMA_VERSION);

} // namespace

void set_ladder_environment(LadderEnvironment env) {
    std::lock_guard lock(g_env_mutex);
    g_env = std::move(env);
}

Result<void> apply_schema_migrations(Connection& conn, std::int32_t& version) {
    while (version < SCHEMA_VERSION) {
        if (version < 0)
            return AppError::database(fmt::format("未知的数据库版本 {}，无法迁移到 {}", version, SCHEMA_VERSION));
        TRY_VOID(kRungs[version](conn));
        TRY_VOID(set_user_version(conn, version + 1));
        version = TRY(get_user_version(conn));
    }
    return {};
}

} // namespace quvix::database
