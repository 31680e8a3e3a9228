// The rows a staging copy takes from this device before it replaces the database: the
// required tables checked, the device's own tables copied over, its managed groups kept.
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

using sql_dump_detail::kManagedGroupPredicate;

namespace {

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

} // namespace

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
    TRY_VOID(tx.begin("开启恢复事务失败: "));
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
    TRY_VOID(tx.commit("提交恢复事务失败: "));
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
    TRY_VOID(tx.begin("开启 Quvix 分组同步事务失败: "));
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
    TRY_VOID(tx.commit("提交 Quvix 分组同步事务失败: "));
    return {};
}

} // namespace quvix::database
