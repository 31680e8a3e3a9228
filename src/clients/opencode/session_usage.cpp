#include "clients/opencode/session_usage.h"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "clients/opencode/paths.h"
#include "core/log/logging.h"
#include "database/session_rows.h"
#include "database/sqlite.h"

namespace quvix::clients::opencode {

namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;
using OcJson = nlohmann::json;

constexpr std::string_view kOcSource = "opencode_session";

auto oc_log() { return core::log::log_target("quvix_lib::services::session_usage_opencode"); }

struct OcLayout {
    const char* session_table;
    const char* message_table;
    const char* message_sql;
    bool current;
};

constexpr OcLayout kCurrentLayout{
    "session_v2", "session_message",
    "SELECT id, data, type FROM session_message WHERE session_id = ?1 AND type IN ('assistant', 'compaction') "
    "ORDER BY time_created",
    true};
constexpr OcLayout kOlderLayout{
    "session", "message", "SELECT id, data, NULL FROM message WHERE session_id = ?1 ORDER BY time_created", false};

struct OcSession {
    std::string id;
    std::int64_t watermark = 0;
};

struct OcRecord {
    std::string message_id;
    std::string model;
    double cost = 0;
    std::int64_t created_ms = 0;
    std::int64_t latency_ms = 0;
    database::TokenCounts counts; // output already holds output plus reasoning
};

std::optional<std::int64_t> oc_integer(const OcJson& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// A count past 32 bits is kept at the largest 32-bit value rather than wrapped, which would
// turn a huge count into a small wrong one.
std::uint32_t oc_count(const OcJson& object, const char* key) {
    if (!object.is_object()) return 0;
    auto it = object.find(key);
    if (it == object.end()) return 0;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(v);
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        if (v < 0) return 0;
        return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(v);
    }
    return 0;
}

std::uint32_t oc_saturating_add(std::uint32_t a, std::uint32_t b) {
    const std::uint64_t sum = std::uint64_t{a} + b;
    return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(sum);
}

std::string oc_model(const OcJson& data) {
    if (auto it = data.find("modelID"); it != data.end() && it->is_string()) return it->get<std::string>();
    if (auto it = data.find("model"); it != data.end()) {
        if (it->is_string()) return it->get<std::string>();
        if (it->is_object())
            if (auto id = it->find("id"); id != it->end() && id->is_string()) return id->get<std::string>();
    }
    return "unknown";
}

// The shortest decimal text that reads back as `value`, never with an exponent.
std::string oc_decimal_text(double value) {
    char buffer[512];
    auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (res.ec != std::errc()) return "0";
    return std::string(buffer, res.ptr);
}

std::int64_t oc_now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// One message row; none when it is not a finished assistant message with tokens. Sets
// `unfinished` for a message still being written.
std::optional<OcRecord> oc_collect(const OcLayout& layout, const std::string& id, const std::string& data_text,
                                   const std::optional<std::string>& type, bool& unfinished) {
    OcJson data = OcJson::parse(data_text, nullptr, false);
    if (data.is_discarded() || !data.is_object()) return std::nullopt;
    if (!layout.current) {
        auto role = data.find("role");
        if (role == data.end() || !role->is_string() || role->get_ref<const std::string&>() != "assistant")
            return std::nullopt;
    }
    auto tokens = data.find("tokens");
    if (tokens == data.end()) return std::nullopt;
    const OcJson empty = OcJson::object();
    auto time_it = data.find("time");
    const OcJson& time = time_it != data.end() && time_it->is_object() ? *time_it : empty;

    bool finished = false;
    if (type && *type == "compaction") {
        auto status = data.find("status");
        finished =
            status != data.end() && status->is_string() &&
            (status->get_ref<const std::string&>() == "completed" || status->get_ref<const std::string&>() == "failed");
    } else {
        finished = time.contains("completed");
    }
    if (!finished) {
        unfinished = true;
        return std::nullopt;
    }

    OcRecord record;
    record.message_id = id;
    const std::uint32_t output = oc_count(*tokens, "output");
    const std::uint32_t reasoning = oc_count(*tokens, "reasoning");
    record.counts.input = oc_count(*tokens, "input");
    record.counts.output = oc_saturating_add(output, reasoning);
    if (tokens->is_object())
        if (auto cache = tokens->find("cache"); cache != tokens->end()) {
            record.counts.cache_read = oc_count(*cache, "read");
            record.counts.cache_creation = oc_count(*cache, "write");
        }
    if (record.counts.input == 0 && output == 0 && reasoning == 0 && record.counts.cache_read == 0 &&
        record.counts.cache_creation == 0)
        return std::nullopt;

    if (auto cost = data.find("cost"); cost != data.end() && cost->is_number()) record.cost = cost->get<double>();
    record.model = oc_model(data);
    const auto created = oc_integer(time, "created");
    record.created_ms = created && *created > 0 ? *created : 0;
    if (record.created_ms > 0) {
        const auto streamed = oc_integer(time, "streamed");
        const auto completed = oc_integer(time, "completed");
        if (streamed && *streamed > record.created_ms)
            record.latency_ms = *streamed - record.created_ms;
        else if (completed)
            record.latency_ms = *completed > record.created_ms ? *completed - record.created_ms : 0;
    }
    return record;
}

// A message is known by its request id; one the proxy logged stands for its message.
// A message that cannot be written is passed over alone; its session is then read again.
constexpr database::SessionRowSource kOcRows{.app_type = "opencode",
                                             .data_source = kOcSource,
                                             .dedup = database::SessionRowDedup::logged_or_proxy,
                                             .on_failure = database::SessionRowFailure::skip_row,
                                             .insert_failure = "插入 OpenCode 会话日志失败: "};

database::SessionRow oc_row(const std::string& session_id, const OcRecord& record) {
    database::SessionRow row;
    row.request_id = "opencode_session:" + session_id + ":" + record.message_id;
    row.provider_id = "_opencode_session";
    row.model = record.model;
    row.counts = record.counts;
    // The cost OpenCode reported is its total; without one the model's price makes it.
    if (record.cost > 0) row.cost = database::SessionRowCosts{.total = oc_decimal_text(record.cost)};
    row.latency_ms = record.latency_ms;
    row.session_id = session_id;
    row.created_at = record.created_ms > 0 ? record.created_ms / 1000 : oc_now_secs();
    return row;
}

// One session's messages and, once none is still being written and none failed, its cursor.
// A failed message is reported and blocks the cursors.
Result<SessionSyncResult> oc_write_session(database::DatabaseHandle& db, database::SessionRowPrices& prices,
                                           const OcSession& session, const std::vector<OcRecord>& records,
                                           const std::string& session_key, bool unfinished, SessionSyncResult& result,
                                           bool& failed) {
    auto writer = TRY(database::SessionRowWriter::begin(db, kOcRows, prices));
    for (const OcRecord& record : records) (void)TRY(writer.add(oc_row(session.id, record)));
    TRY_VOID(writer.flush());
    for (const database::SessionRowFailed& row : writer.failed_rows()) {
        const std::string text = "OpenCode 消息插入失败 " + row.request_id + ": " + row.error.display();
        oc_log()->warn("[OPENCODE-SYNC] {}", text);
        result.errors.push_back(text);
        failed = true;
    }
    if (!unfinished && !failed)
        TRY_VOID(writer.save_cursor({.key = session_key, .last_modified = session.watermark, .last_line_offset = 0}));
    return writer.commit();
}

// Sessions with the later of their own and their messages' update times, oldest first.
Result<std::vector<OcSession>> list_opencode_sessions_by_watermark(database::Connection& conn, const OcLayout& layout) {
    const std::string sql = std::string("SELECT s.id,\n"
                                        "                MAX(s.time_updated, COALESCE(MAX(m.time_updated), "
                                        "s.time_updated)) AS sync_watermark\n"
                                        "         FROM ") +
                            layout.session_table + " s\n         LEFT JOIN " + layout.message_table +
                            " m ON m.session_id = s.id\n         GROUP BY s.id\n         ORDER BY sync_watermark";
    auto stmt = conn.prepare(sql);
    if (!stmt) return std::unexpected(database::db_error("准备会话查询失败: ", stmt.error()));
    // The list is asked without values; a statement that wants some is refused before it runs.
    if (const int wanted = stmt->parameter_count(); wanted != 0)
        return std::unexpected(database::db_error(
            "查询会话失败: ",
            database::SqlError{.code = 25, // SQLITE_RANGE
                               .message = "Wrong number of parameters passed to query. Got 0, needed " +
                                          std::to_string(wanted)}));
    std::vector<OcSession> sessions;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(database::db_error("读取会话行失败: ", row.error()));
        if (!*row) break;
        auto id = stmt->text(0);
        if (!id) return std::unexpected(database::db_error("读取会话行失败: ", id.error()));
        auto watermark = stmt->integer(1);
        if (!watermark) return std::unexpected(database::db_error("读取会话行失败: ", watermark.error()));
        sessions.push_back({std::move(*id), *watermark});
    }
    return sessions;
}

// The messages of one session, read with the statement prepared for the run.
Result<std::vector<OcRecord>> oc_read_session(database::Statement& stmt, const OcLayout& layout,
                                              const std::string& session_id, bool& unfinished) {
    stmt.reset();
    if (auto bound = stmt.bind(1, session_id); !bound)
        return std::unexpected(database::db_error("查询消息失败: ", bound.error()));
    std::vector<OcRecord> records;
    for (;;) {
        auto row = stmt.step();
        if (!row) return std::unexpected(database::db_error("查询消息失败: ", row.error()));
        if (!*row) break;
        auto id = stmt.text(0);
        if (!id) return std::unexpected(database::db_error("读取消息行失败: ", id.error()));
        auto data = stmt.text(1);
        if (!data) return std::unexpected(database::db_error("读取消息行失败: ", data.error()));
        auto type = stmt.optional_text(2);
        if (!type) return std::unexpected(database::db_error("读取消息行失败: ", type.error()));
        if (auto record = oc_collect(layout, *id, *data, *type, unfinished)) records.push_back(std::move(*record));
    }
    stmt.reset();
    return records;
}

// The modification time of the database, or of its write-ahead log when that is newer.
Result<std::int64_t> oc_database_time(const fs::path& db_path) {
    std::error_code ec;
    const auto modified = fs::last_write_time(db_path, ec);
    if (ec) return std::unexpected(AppError::config("无法读取 opencode.db 元数据: " + ec.message()));
    std::int64_t time = database::modified_nanos(modified);
    fs::path wal = db_path;
    wal.replace_extension("db-wal");
    if (const auto wal_modified = fs::last_write_time(wal, ec); !ec)
        time = std::max(time, database::modified_nanos(wal_modified));
    return time;
}

} // namespace

Result<SessionSyncResult> import_opencode_session_usage(database::DatabaseHandle& db, const fs::path& db_path) {
    SessionSyncResult result;
    std::error_code ec;
    (void)fs::status(db_path, ec);
    if (ec || !fs::exists(db_path, ec)) return result;
    const std::int64_t db_time = TRY(oc_database_time(db_path));
    const database::SyncCursorMap cursors = TRY(database::load_sync_cursors(db));
    const std::string db_key = path_display(db_path.native());
    const auto db_cursor = cursors.find(db_key);
    if (db_time <= (db_cursor == cursors.end() ? 0 : db_cursor->second.last_modified)) {
        result.files_scanned = 1;
        return result;
    }

    auto source = database::Connection::open(db_path, database::OpenMode::ReadOnly);
    if (!source) return std::unexpected(database::db_error("无法打开 opencode.db: ", source.error()));
    const bool current = TRY(database::sqlite_table_exists(*source, "session_v2")) &&
                         TRY(database::sqlite_table_exists(*source, "session_message"));
    const OcLayout& layout = current ? kCurrentLayout : kOlderLayout;
    const std::vector<OcSession> sessions = TRY(list_opencode_sessions_by_watermark(*source, layout));
    result.files_scanned = 1;

    std::optional<database::Statement> messages;
    bool db_cursor_blocked = false;
    database::SessionRowPrices prices;
    for (const OcSession& session : sessions) {
        const std::string session_key = db_key + ":" + session.id;
        const auto stored = cursors.find(session_key);
        if (session.watermark <= (stored == cursors.end() ? 0 : stored->second.last_modified)) continue;

        bool unfinished = false;
        Result<std::vector<OcRecord>> records = [&]() -> Result<std::vector<OcRecord>> {
            if (!messages) {
                auto prepared = source->prepare(layout.message_sql);
                if (!prepared) return std::unexpected(database::db_error("准备消息查询失败: ", prepared.error()));
                messages = std::move(*prepared);
            }
            return oc_read_session(*messages, layout, session.id, unfinished);
        }();
        if (!records) {
            const std::string text = "OpenCode 会话消息查询失败 " + session.id + ": " + records.error().display();
            oc_log()->warn("[OPENCODE-SYNC] {}", text);
            result.errors.push_back(text);
            db_cursor_blocked = true;
            continue;
        }

        bool failed = false;
        auto written = oc_write_session(db, prices, session, *records, session_key, unfinished, result, failed);
        if (failed) db_cursor_blocked = true;
        if (!written) {
            const std::string text = "OpenCode 会话同步状态更新失败 " + session.id + ": " + written.error().display();
            oc_log()->warn("[OPENCODE-SYNC] {}", text);
            result.errors.push_back(text);
            db_cursor_blocked = true;
            continue;
        }
        database::bump(result.imported, written->imported);
        database::bump(result.skipped, written->skipped);
    }
    if (!db_cursor_blocked) TRY_VOID(database::save_line_cursor_locked(db, db_key, db_time, 0));
    if (result.imported != 0)
        oc_log()->info("[OPENCODE-SYNC] 同步完成: 导入 {} 条, 跳过 {} 条, 扫描 {} 个会话", result.imported,
                       result.skipped, sessions.size());
    return result;
}

Result<SessionSyncResult> import_opencode_session_usage(database::DatabaseHandle& db) {
    return import_opencode_session_usage(db, opencode::get_opencode_db_path());
}

} // namespace quvix::clients::opencode
