#pragma once
// The shape of `quvix.db`: table creation, the version ladder, the table restructurings,
// the built-in price seed, and the small schema helpers they share.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "database/sqlite.h"

namespace quvix::database {

// Creates every missing table and index in its current shape, inside the savepoint
// `create_tables`.
Result<void> create_tables(Connection& conn);

// `kind` is "表名" (table) or "列名" (column); only ASCII letters, digits and '_' pass.
Result<void> validate_sql_identifier(std::string_view name, std::string_view kind);
Result<bool> table_exists(Connection& conn, std::string_view table);
Result<bool> table_has_column(Connection& conn, std::string_view table, std::string_view column);
// True when it added the column.
Result<bool> add_column_if_missing(Connection& conn, std::string_view table, std::string_view column,
                                   std::string_view definition);
// True only for a stored value of exactly "1" or "true"; every failure reads as false.
bool read_legacy_flag_setting(Connection& conn, std::string_view key);

// Runs `work` inside the named savepoint: released on success, rolled back and released
// on failure (whose error is returned).
Result<void> run_in_savepoint(Connection& conn, std::string_view name, const std::function<Result<void>()>& work);

// The version ladder from `version` up to SCHEMA_VERSION; `version` holds the last version
// read back from the file. The caller holds the savepoint.
Result<void> apply_schema_migrations(Connection& conn, std::int32_t& version);

// Table restructurings used by the ladder and by create_tables.
Result<void> migrate_skills_table_to_app_rows(Connection& conn);
Result<void> migrate_skills_table_to_v3(Connection& conn);
Result<void> migrate_proxy_config_to_app_rows(Connection& conn);
Result<void> rebuild_proxy_config_v14(Connection& conn);
Result<void> ensure_request_log_indexes(Connection& conn);

// Built-in prices: insert missing models, then apply the corrections inside the
// savepoint `seed_model_pricing`.
Result<void> seed_model_pricing(Connection& conn);
Result<void> insert_default_model_pricing(Connection& conn);

struct BuiltinPrice {
    const char* model_id;
    const char* display_name;
    const char* input;
    const char* output;
    const char* cache_read;
    const char* cache_creation;
};
struct PriceCorrection {
    const char* model_id;
    const char* display_name;
    const char* input;
    const char* output;
    const char* cache_read;
    const char* cache_creation;
    const char* old_input;
    const char* old_output;
    const char* old_cache_read;
    const char* old_cache_creation;
};
std::span<const BuiltinPrice> builtin_model_prices();
std::span<const PriceCorrection> model_price_corrections();

// Settings keys and paths the ladder needs of other areas, injectable for tests.
struct LadderEnvironment {
    // The Codex home directory (rung v15 to v16).
    std::function<std::string()> codex_config_dir;
};
void set_ladder_environment(LadderEnvironment env);

} // namespace quvix::database
