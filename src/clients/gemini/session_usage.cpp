#include "clients/gemini/session_usage.h"

#include <chrono>
#include <limits>

#include <spdlog/spdlog.h>

#include "clients/gemini/paths.h"
#include "clients/gemini/sessions_log.h"
#include "clients/shared/session_budget.h"
#include "core/codec/json.h"
#include "core/log/logging.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "database/session_rows.h"
#include "platform/file_read.h"

namespace quvix::clients::gemini {

namespace {

namespace fs = std::filesystem;
using clients::gemini::is_gemini_session_file;
using clients::gemini::parse_gemini_session_log;
using database::SessionSyncResult;

constexpr std::string_view kSource = "gemini_session";
// A session file is read whole; one larger than this is no chat the client wrote.
constexpr std::uint64_t kGeminiUsageMaxSessionBytes = 256ULL << 20;

auto gm_log() { return core::log::log_target("quvix_lib::services::session_usage_gemini"); }

std::uint32_t gm_count(const Json& tokens, const char* key) {
    auto it = tokens.find(key);
    if (it == tokens.end()) return 0;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(v);
    }
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        return v < 0 || v > std::numeric_limits<std::uint32_t>::max() ? 0 : static_cast<std::uint32_t>(v);
    }
    return 0;
}

std::string gm_text(const Json& object, const char* key, const char* fallback) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

bool gm_is_folder(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

std::vector<fs::path> collect_gemini_session_files(const fs::path& gemini_dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator project(gemini_dir / "tmp", ec), end; !ec && project != end; project.increment(ec)) {
        const fs::path chats = project->path() / "chats";
        if (!gm_is_folder(project->path()) || !gm_is_folder(chats)) continue;
        std::error_code inner;
        for (fs::directory_iterator it(chats, inner); !inner && it != end; it.increment(inner)) {
            const std::string name = core::text::path_to_utf8(it->path().filename());
            if (name.size() <= 7 || !name.starts_with("session-") || !core::text::is_valid_utf8(name)) continue;
            if (is_gemini_session_file(it->path())) out.push_back(it->path());
        }
    }
    return out;
}

std::int64_t gm_created_at(const Json& message) {
    auto it = message.find("timestamp");
    if (it != message.end() && it->is_string())
        if (auto instant = core::text::parse_rfc3339(it->get_ref<const std::string&>()))
            return std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count();
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Replies are told apart by their request id; one the proxy logged stands for its reply.
// A reply that cannot be written is passed over alone.
constexpr database::SessionRowSource kGeminiRows{.app_type = "gemini",
                                                 .data_source = kSource,
                                                 .dedup = database::SessionRowDedup::logged_or_proxy,
                                                 .on_failure = database::SessionRowFailure::skip_row,
                                                 .insert_failure = "插入 Gemini 会话日志失败: "};

Result<SessionSyncResult> import_gemini_file(database::DatabaseHandle& db, const fs::path& path,
                                             const database::SyncCursorMap& cursors,
                                             database::SessionRowPrices& prices) {
    const std::string key = core::text::path_to_utf8(path);
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return std::unexpected(AppError::config("无法读取文件元数据: " + IoError::from_error_code(ec).text()));
    const std::int64_t modified = database::modified_nanos(time);
    if (auto it = cursors.find(key); it != cursors.end() && it->second.last_modified >= modified)
        return SessionSyncResult{};
    // The reader refuses a folder or a pipe named like a session (opening a pipe would block)
    // and a file beyond the bound the session view keeps too.
    // The text and its parsed document count against the process's memory budget before the
    // text is read (clients/shared/session_budget.h): a chat that cannot fit in it is passed over
    // by its size, unread, and a document past the value budget is never parsed.
    auto read = shared::read_session_text_within_budget(path, kGeminiUsageMaxSessionBytes);
    if (!read) {
        using Kind = shared::BudgetedSessionReadError::Kind;
        if (read.error().kind == Kind::read)
            return std::unexpected(AppError::config("无法读取文件: " + read.error().text));
        if (read.error().kind == Kind::not_utf8)
            return std::unexpected(
                AppError::config("无法读取文件: " + IoError::custom("stream did not contain valid UTF-8").text()));
        return std::unexpected(AppError::config("会话超出解析预算，已跳过"));
    }
    const std::string* bytes = &read->text;
    auto session = parse_gemini_session_log(*bytes);
    if (!session) return std::unexpected(AppError::config("JSON 解析失败"));
    const std::string session_id = gm_text(*session, "sessionId", "unknown");

    auto writer = TRY(database::SessionRowWriter::begin(db, kGeminiRows, prices));
    std::int64_t handled = 0;
    auto messages = session->find("messages");
    if (messages != session->end() && messages->is_array()) {
        for (const Json& message : *messages) {
            if (!message.is_object() || gm_text(message, "type", "") != "gemini") continue;
            auto tokens = message.find("tokens");
            if (tokens == message.end() || !tokens->is_object()) continue;
            const std::uint32_t input = gm_count(*tokens, "input"), output = gm_count(*tokens, "output"),
                                cached = gm_count(*tokens, "cached"), thoughts = gm_count(*tokens, "thoughts");
            if (input == 0 && output == 0 && cached == 0 && thoughts == 0) continue;
            ++handled;
            const std::uint64_t out_sum = std::uint64_t{output} + thoughts;
            database::SessionRow row;
            row.request_id = "gemini_session:" + session_id + ":" + gm_text(message, "id", "unknown");
            row.provider_id = "_gemini_session";
            row.model = gm_text(message, "model", "unknown");
            row.counts = {input, static_cast<std::uint32_t>(std::min<std::uint64_t>(out_sum, UINT32_MAX)), cached, 0,
                          0};
            row.session_id = session_id;
            row.created_at = gm_created_at(message);
            (void)TRY(writer.add(row));
        }
    }
    TRY_VOID(writer.flush());
    for (const database::SessionRowFailed& failed : writer.failed_rows())
        gm_log()->warn("[GEMINI-SYNC] 插入失败 ({}): {}", failed.request_id, failed.error.display());
    TRY_VOID(writer.save_cursor({.key = key, .last_modified = modified, .last_line_offset = handled}));
    return writer.commit();
}

} // namespace

Result<SessionSyncResult> import_gemini_session_usage(database::DatabaseHandle& db, const fs::path& gemini_dir) {
    const std::vector<fs::path> files = collect_gemini_session_files(gemini_dir);
    if (files.empty()) return SessionSyncResult{};
    const database::SyncCursorMap cursors = TRY(database::load_sync_cursors(db));
    SessionSyncResult result;
    database::bump(result.files_scanned, files.size());
    database::SessionRowPrices prices;
    for (const auto& path : files) {
        auto outcome = import_gemini_file(db, path, cursors, prices);
        if (!outcome) {
            const std::string text =
                "Gemini 会话文件解析失败 " + core::text::path_to_utf8(path) + ": " + outcome.error().display();
            gm_log()->warn("[GEMINI-SYNC] {}", text);
            result.errors.push_back(text);
            continue;
        }
        database::merge_sync_counts(result, *outcome);
    }
    if (result.imported != 0)
        gm_log()->info("[GEMINI-SYNC] 同步完成: 导入 {} 条, 跳过 {} 条, 扫描 {} 个文件", result.imported,
                       result.skipped, result.files_scanned);
    return result;
}

Result<SessionSyncResult> import_gemini_session_usage(database::DatabaseHandle& db) {
    return import_gemini_session_usage(db, gemini::get_gemini_config_dir());
}

} // namespace quvix::clients::gemini
