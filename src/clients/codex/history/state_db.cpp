#include "clients/codex/history/state_db.h"

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <iterator>
#include <mutex>
#include <thread>

#include "clients/codex/history/backup_set.h"
#include "clients/codex/history/toml_util.h"
#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/database.h"
#include "database/schema.h"
#include "database/sqlite.h"
#include "platform/known_folders.h"
#include <spdlog/spdlog.h>

namespace quvix::clients::codex::history {

namespace fs = std::filesystem;
using database::Connection;
using database::OpenMode;
using database::SqlError;

namespace {

constexpr int kCountBusyTimeoutMs = 2000;
constexpr int kWriteBusyTimeoutMs = 5000;
constexpr auto kBackupRetryDelay = std::chrono::milliseconds(50);

// The action texts of one read-write operation; the backup texts are shared.
struct Messages {
    const char* count;
    const char* begin;
    const char* update;
    const char* commit;
};
constexpr Messages kMoveMessages{"统计 Codex state DB 待迁移行失败: ", "开启 Codex state DB 迁移事务失败: ",
                                 "迁移 Codex state DB provider 失败: ", "提交 Codex state DB 迁移事务失败: "};
constexpr Messages kRestoreMessages{"统计 Codex state DB 待还原行失败: ", "开启 Codex state DB 还原事务失败: ",
                                    "还原 Codex state DB provider 失败: ", "提交 Codex state DB 还原事务失败: "};
constexpr const char* kOpenMessage = "打开 Codex state DB 失败: ";
constexpr const char* kBusyTimeoutMessage = "设置 Codex state DB busy_timeout 失败: ";

std::atomic<bool> g_wsl_warning_given{false};

fs::path expand_sqlite_home(std::string_view text) {
    if (!text.starts_with('~')) return core::text::path_from_text(text);
    return core::text::expand_home_marker(text, config::resolve_home_dir());
}

bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    return !ec && fs::exists(status);
}

// A candidate worth opening: present and lockable.
bool usable(const fs::path& path) { return is_codex_state_db_lockable(path) && metadata_readable(path); }

Result<void> set_busy_timeout(Connection& conn, int ms) {
    const int rc = sqlite3_busy_timeout(conn.raw(), ms);
    if (rc != SQLITE_OK) return database::db_error(kBusyTimeoutMessage, SqlError{rc, conn.last_error()});
    return {};
}

Result<Connection> open_for_write(const fs::path& path) {
    auto conn = Connection::open(path, OpenMode::ReadWriteCreate);
    if (!conn) return database::db_error(kOpenMessage, conn.error());
    TRY_VOID(set_busy_timeout(*conn, kWriteBusyTimeoutMs));
    return std::move(*conn);
}

// Both the table and the column must exist before any statement is prepared.
Result<bool> has_thread_buckets(Connection& conn) {
    if (!TRY(database::table_exists(conn, "threads"))) return false;
    return database::table_has_column(conn, "threads", "model_provider");
}

// Binds texts to ?1..?N in order and reads one integer; below 0 reads as 0.
database::SqlResult<std::uint64_t> count_with(Connection& conn, const std::string& sql,
                                              const std::vector<std::string_view>& params) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (std::size_t i = 0; i < params.size(); ++i)
        if (auto bound = stmt->bind(static_cast<int>(i + 1), params[i]); !bound) return std::unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(SqlError{SQLITE_ERROR, "no row"});
    const std::int64_t value = stmt->integer_or_zero(0);
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

database::SqlResult<std::int64_t> update_with(Connection& conn, const std::string& sql,
                                              const std::vector<std::string_view>& params) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    for (std::size_t i = 0; i < params.size(); ++i)
        if (auto bound = stmt->bind(static_cast<int>(i + 1), params[i]); !bound) return std::unexpected(bound.error());
    if (auto ran = stmt->run(); !ran) return std::unexpected(ran.error());
    return conn.changes();
}

std::vector<std::string_view> views_of(const std::vector<std::string>& texts) { return {texts.begin(), texts.end()}; }

// An unreadable config.toml counts as empty text: the home's own database is still found.
std::string read_config_text_or_empty(const fs::path& codex_home) {
    auto text = config::read_file_bounded(codex_home / "config.toml");
    return text ? std::move(*text) : std::string();
}

} // namespace

std::string sql_placeholders(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "?" : ", ?";
    return out;
}

std::vector<fs::path> codex_state_db_paths(const fs::path& codex_home, std::string_view config_toml_text) {
    std::vector<fs::path> paths;
    auto add = [&](fs::path path) {
        for (const fs::path& existing : paths)
            if (existing == path) return;
        paths.push_back(std::move(path));
    };
    add(codex_home / core::text::path_from_text(kStateDbFileName));
    if (auto document = parse_codex_toml(config_toml_text)) {
        if (auto home = toml_item_string(document->root().get("sqlite_home"))) {
            const std::string dir = trimmed(*home);
            if (!dir.empty()) {
                add(expand_sqlite_home(dir) / core::text::path_from_text(kStateDbFileName));
                return paths;
            }
        }
    }
    if (auto env = platform::env_var_strict("CODEX_SQLITE_HOME")) {
        const std::string dir = trimmed(*env);
        if (!dir.empty()) add(expand_sqlite_home(dir) / core::text::path_from_text(kStateDbFileName));
    }
    return paths;
}

bool is_codex_state_db_lockable(const fs::path& path) {
    if (!config::is_wsl_share_path(path)) return true;
    if (!g_wsl_warning_given.exchange(true))
        core::log::log_target("quvix_lib::codex_state_db")
            ->warn("Skipping Codex state DB on a WSL path (Windows cannot lock it): {}", config::path_to_text(path));
    return false;
}

std::optional<std::uint64_t> count_codex_threads_for_provider(const fs::path& codex_home,
                                                              std::string_view config_toml_text,
                                                              std::string_view provider_id) {
    std::optional<std::uint64_t> total;
    for (const fs::path& path : codex_state_db_paths(codex_home, config_toml_text)) {
        if (!usable(path)) continue;
        auto conn = Connection::open(path, OpenMode::ReadWriteCreate);
        if (!conn) continue;
        (void)sqlite3_busy_timeout(conn->raw(), kCountBusyTimeoutMs);
        auto count = count_with(*conn, "SELECT COUNT(*) FROM threads WHERE model_provider = ?1", {provider_id});
        if (!count) continue;
        total = total.value_or(0) + *count;
    }
    return total;
}

Result<void> backup_codex_state_db(const fs::path& db_path, const fs::path& codex_home, const fs::path& backup_set_dir,
                                   Connection& source) {
    const fs::path destination = backup_set_dir / "state" / history_backup_relative_path(db_path, codex_home);
    const fs::path parent = destination.parent_path();
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return app_error_io(parent, IoError::from_error_code(ec));
    auto target = Connection::open(destination, OpenMode::ReadWriteCreate);
    if (!target) return database::db_error("创建 Codex state DB 备份失败: ", target.error());
    auto backup = database::OnlineBackup::create(*target, source);
    if (!backup) return database::db_error("初始化 Codex state DB 备份失败: ", backup.error());
    for (;;) {
        const int rc = backup->step(INT_MAX);
        if (rc == database::kSqliteDone) break;
        if (rc == database::kSqliteOk) continue;
        if (rc == database::kSqliteBusy || rc == database::kSqliteLocked) {
            std::this_thread::sleep_for(kBackupRetryDelay);
            continue;
        }
        return database::db_error("写入 Codex state DB 备份失败: ",
                                  SqlError{rc, database::OnlineBackup::error_text(rc)});
    }
    backup->finish();
    return {};
}

Result<std::uint64_t> migrate_codex_state_db_bucket(const fs::path& codex_home, const std::set<std::string>& sources,
                                                    std::string_view target, const fs::path& backup_set_dir) {
    const std::string text = read_config_text_or_empty(codex_home);
    std::uint64_t total = 0;
    if (sources.empty()) return total;
    const std::vector<std::string> source_ids(sources.begin(), sources.end());
    const std::string marks = sql_placeholders(source_ids.size());
    for (const fs::path& path : codex_state_db_paths(codex_home, text)) {
        if (!usable(path)) continue;
        Connection conn = TRY(open_for_write(path));
        if (!TRY(has_thread_buckets(conn))) continue;
        auto count = count_with(conn, "SELECT COUNT(*) FROM threads WHERE model_provider IN (" + marks + ")",
                                views_of(source_ids));
        if (!count) return database::db_error(kMoveMessages.count, count.error());
        if (*count == 0) continue;
        TRY_VOID(backup_codex_state_db(path, codex_home, backup_set_dir, conn));
        database::Transaction tx(conn);
        TRY_VOID(tx.begin(kMoveMessages.begin));
        std::vector<std::string_view> params{target};
        params.insert(params.end(), source_ids.begin(), source_ids.end());
        auto changed =
            update_with(conn, "UPDATE threads SET model_provider = ? WHERE model_provider IN (" + marks + ")", params);
        if (!changed) return database::db_error(kMoveMessages.update, changed.error());
        TRY_VOID(tx.commit(kMoveMessages.commit));
        total += static_cast<std::uint64_t>(*changed);
    }
    return total;
}

Result<std::uint64_t> restore_codex_state_db_threads(const fs::path& codex_home, std::string_view config_toml_text,
                                                     const std::set<std::string>& thread_ids,
                                                     const fs::path& backup_set_dir) {
    std::uint64_t total = 0;
    if (thread_ids.empty()) return total;
    // Batches keep every statement under SQLite's limit on bound parameters.
    std::vector<std::vector<std::string>> batches;
    for (const std::string& id : thread_ids) {
        if (batches.empty() || batches.back().size() == kRestoreBatchSize) batches.emplace_back();
        batches.back().push_back(id);
    }
    for (const fs::path& path : codex_state_db_paths(codex_home, config_toml_text)) {
        if (!usable(path)) continue;
        Connection conn = TRY(open_for_write(path));
        if (!TRY(has_thread_buckets(conn))) continue;
        std::uint64_t matching = 0;
        for (const auto& batch : batches) {
            std::vector<std::string_view> params{"custom"};
            params.insert(params.end(), batch.begin(), batch.end());
            auto count = count_with(conn,
                                    "SELECT COUNT(*) FROM threads WHERE model_provider = ? AND id IN (" +
                                        sql_placeholders(batch.size()) + ")",
                                    params);
            if (!count) return database::db_error(kRestoreMessages.count, count.error());
            matching += *count;
        }
        if (matching == 0) continue;
        TRY_VOID(backup_codex_state_db(path, codex_home, backup_set_dir, conn));
        database::Transaction tx(conn);
        TRY_VOID(tx.begin(kRestoreMessages.begin));
        std::uint64_t changed_rows = 0;
        for (const auto& batch : batches) {
            std::vector<std::string_view> params{"openai", "custom"};
            params.insert(params.end(), batch.begin(), batch.end());
            auto changed = update_with(conn,
                                       "UPDATE threads SET model_provider = ? WHERE model_provider = ? AND id IN (" +
                                           sql_placeholders(batch.size()) + ")",
                                       params);
            if (!changed) return database::db_error(kRestoreMessages.update, changed.error());
            changed_rows += static_cast<std::uint64_t>(*changed);
        }
        TRY_VOID(tx.commit(kRestoreMessages.commit));
        total += changed_rows;
    }
    return total;
}

void collect_backup_thread_ids(const fs::path& backup_set_dir, std::set<std::string>& ids) {
    struct Walker {
        std::vector<fs::path> files;
        void walk(const fs::path& dir, int level) {
            if (level > 4) return;
            std::error_code ec;
            fs::directory_iterator it(dir, ec);
            if (ec) return;
            for (; it != fs::directory_iterator(); it.increment(ec)) {
                if (ec) break;
                std::error_code type_ec;
                if (fs::is_directory(it->path(), type_ec))
                    walk(it->path(), level + 1);
                else if (it->path().extension() == ".sqlite")
                    files.push_back(it->path());
            }
        }
    } walker;
    walker.walk(backup_set_dir / "state", 0);
    for (const fs::path& file : walker.files) {
        auto conn = Connection::open(file, OpenMode::ReadOnly);
        if (!conn) {
            core::log::log_target("quvix_lib::codex_history_migration")
                ->debug("Failed to open unify backup state DB {}: {}", config::path_to_text(file),
                        conn.error().message);
            continue;
        }
        auto has = has_thread_buckets(*conn);
        if (!has || !*has) continue;
        auto stmt = conn->prepare("SELECT id FROM threads WHERE model_provider = ?1");
        if (!stmt || !stmt->bind(1, std::string_view("openai"))) continue;
        for (;;) {
            auto row = stmt->step();
            if (!row || !*row) break;
            if (!stmt->is_null(0)) ids.insert(stmt->text_or_empty(0));
        }
    }
}

} // namespace quvix::clients::codex::history
