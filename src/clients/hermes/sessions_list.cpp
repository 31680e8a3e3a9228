#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <spdlog/spdlog.h>

#include "clients/hermes/paths.h"
#include "clients/hermes/sessions.h"
#include "clients/hermes/sessions_rows.h"
#include "clients/shared/json_depth.h"
#include "clients/shared/session_builders.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/sqlite.h"

namespace quvix::clients::hermes {

namespace fs = std::filesystem;

namespace {

constexpr int kHermesScanLimit = 500;
constexpr std::size_t kHermesTitleChars = 80;
constexpr std::size_t kHermesSummaryChars = 160;

auto hermes_sessions_log() { return core::log::log_target("quvix_lib::session_manager::providers::hermes"); }

using EdgeMap = std::map<std::string, std::string>;

const Json* hl_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::int64_t> hl_time(const Json* value) {
    if (!value) return std::nullopt;
    return shared::json_timestamp_to_millis(*value);
}

std::optional<Json> hl_parse(std::string_view line) {
    if (core::text::is_blank(line) || !shared::json_nesting_within(line)) return std::nullopt;
    Json value = Json::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

// One row as an object by column name: text, integer, finite real, else null.
Json sqlite_row_to_json_object(const database::Statement& row, const std::vector<std::string>& columns) {
    Json out = Json::object();
    for (int i = 0; i < static_cast<int>(columns.size()) && i < row.column_count(); ++i) {
        switch (row.column_type(i)) {
        case 3:
            out[columns[i]] = core::text::to_valid_utf8(row.text_or_empty(i));
            break;
        case 1:
            out[columns[i]] = row.integer_or_zero(i);
            break;
        case 2: {
            auto value = row.real(i);
            if (value && std::isfinite(*value)) out[columns[i]] = *value;
            break;
        }
        default:
            out[columns[i]] = nullptr;
            break;
        }
    }
    return out;
}

EdgeMap query_hermes_edge_messages(database::Connection& conn, const char* aggregate, const char* condition) {
    EdgeMap out;
    bool ignored = false;
    const auto columns = list_table_columns(conn, "messages", ignored);
    if (columns.empty()) return out;
    const std::string sql = std::string("SELECT m.session_id, m.content FROM messages m JOIN (SELECT session_id, ") +
                            aggregate + "(id) AS edge_id FROM messages WHERE " + condition +
                            hermes_visible_message_filter(columns) +
                            " AND session_id IN (SELECT id FROM sessions ORDER BY rowid DESC LIMIT " +
                            std::to_string(kHermesScanLimit) + ") GROUP BY session_id) f ON m.id = f.edge_id";
    auto stmt = conn.prepare(sql);
    if (!stmt) return out;
    while (true) {
        auto row = stmt->step();
        if (!row || !*row) break;
        if (stmt->column_type(0) != 3 || stmt->column_type(1) != 3) continue;
        std::string value = core::text::to_valid_utf8(hermes_content_text(stmt->text_or_empty(1)));
        if (core::text::is_blank(value)) continue;
        out[core::text::to_valid_utf8(stmt->text_or_empty(0))] = std::move(value);
    }
    return out;
}

void insert_hermes_edge_item(EdgeMap& map, const Json& item) {
    const Json* content = hl_member(item, "content");
    if (!content || !content->is_string()) return;
    std::string value = hermes_content_text(content->get_ref<const std::string&>());
    if (core::text::is_blank(value)) return;
    const Json* id = hl_member(item, "session_id");
    map[id && id->is_string() ? id->get<std::string>() : std::string()] = std::move(value);
}

void hl_fill_title_and_summary(SessionListEntry& entry, const EdgeMap& first, const EdgeMap& last) {
    auto f = first.find(entry.session_id);
    if (!entry.title && f != first.end())
        entry.title = shared::truncate_chars_with_ellipsis(f->second, kHermesTitleChars);
    if (auto l = last.find(entry.session_id); l != last.end())
        entry.summary = shared::truncate_chars_with_ellipsis(l->second, kHermesSummaryChars);
    else if (f != first.end())
        entry.summary = shared::truncate_chars_with_ellipsis(f->second, kHermesSummaryChars);
}

std::vector<SessionListEntry> hl_db_direct(const fs::path& db_path, bool& errors_seen) {
    std::vector<SessionListEntry> out;
    if (!shared::file_metadata_or_none(db_path, errors_seen)) return out;
    auto conn = database::Connection::open(db_path, database::OpenMode::ReadOnly);
    if (!conn) {
        shared::mark_scan_incomplete(errors_seen, conn.error().message);
        return out;
    }
    {
        auto check = conn->prepare("SELECT COUNT(*) > 0 FROM sqlite_master WHERE type='table' AND name='sessions'");
        if (!check) {
            shared::mark_scan_incomplete(errors_seen, check.error().message);
            return out;
        }
        auto row = check->step();
        if (!row) {
            shared::mark_scan_incomplete(errors_seen, row.error().message);
            return out;
        }
        if (!*row || check->integer_or_zero(0) == 0) return out;
    }
    const auto columns = list_table_columns(*conn, "sessions", errors_seen);
    if (columns.empty()) {
        shared::mark_scan_incomplete(errors_seen, "the sessions table lists no columns");
        return out;
    }
    auto stmt = conn->prepare("SELECT * FROM sessions ORDER BY rowid DESC LIMIT " + std::to_string(kHermesScanLimit));
    if (!stmt) {
        shared::mark_scan_incomplete(errors_seen, stmt.error().message);
        return out;
    }
    const EdgeMap first = query_hermes_edge_messages(*conn, "MIN", "role = 'user'");
    const EdgeMap last = query_hermes_edge_messages(
        *conn, "MAX", "role IN ('user', 'assistant') AND content IS NOT NULL AND content != ''");
    const std::string prefix = "sqlite:" + core::text::path_to_text(db_path);
    while (true) {
        auto row = stmt->step();
        if (!row) {
            shared::mark_scan_incomplete(errors_seen, row.error().message);
            break;
        }
        if (!*row) break;
        auto entry = hermes_session_row_to_entry(sqlite_row_to_json_object(*stmt, columns), prefix);
        if (!entry) continue;
        hl_fill_title_and_summary(*entry, first, last);
        out.push_back(std::move(*entry));
    }
    return out;
}

std::vector<SessionListEntry> hl_db_wsl(const std::string& db_text, bool& errors_seen, const WslRunner& runner) {
    std::vector<SessionListEntry> out;
    auto reply = run_hermes_wsl_query(db_text, Json{{"operation", "scan"}}, runner);
    std::optional<std::string> error;
    if (!reply)
        error = reply.error();
    else if (!reply->is_object() || !hl_member(*reply, "sessions") || !hl_member(*reply, "sessions")->is_array())
        error = "Invalid Hermes session response";
    if (error) {
        hermes_sessions_log()->warn("Failed to scan Hermes WSL database: {}", *error);
        errors_seen = true;
        return out;
    }
    EdgeMap first, last;
    for (const auto& [key, map] : {std::pair{"first", &first}, std::pair{"last", &last}})
        if (const Json* items = hl_member(*reply, key); items && items->is_array())
            for (const Json& item : *items) insert_hermes_edge_item(*map, item);
    const std::string prefix = "sqlite:" + db_text;
    for (const Json& item : *hl_member(*reply, "sessions")) {
        auto entry = hermes_session_row_to_entry(item, prefix);
        if (!entry) continue;
        hl_fill_title_and_summary(*entry, first, last);
        out.push_back(std::move(*entry));
    }
    return out;
}

std::optional<std::int64_t> hl_line_time(const Json& line) {
    const Json* ts = hl_member(line, "timestamp");
    if (!ts) ts = hl_member(line, "ts");
    return hl_time(ts);
}

std::optional<SessionListEntry> hl_file_entry(const fs::path& path, bool& errors_seen) {
    auto sample = shared::ok_or_mark_incomplete(shared::read_head_and_tail_lines(path, 30, 10), errors_seen);
    if (!sample) return std::nullopt;
    std::optional<std::string> id, title, project, first_user, tail_summary;
    std::optional<std::int64_t> created, latest, last;
    for (const std::string& text : sample->head) {
        auto line = hl_parse(text);
        if (!line) continue;
        if (auto t = hl_line_time(*line)) {
            if (!created) created = t;
            latest = latest ? std::max(*latest, *t) : *t;
        }
        const Json* type = hl_member(*line, "type");
        if (type && type->is_string() && (*type == "init" || *type == "session")) {
            if (!id) {
                const Json* v = hl_member(*line, "id");
                if (!v) v = hl_member(*line, "sessionId");
                if (v && v->is_string()) id = v->get<std::string>();
            }
            if (!title)
                if (const Json* v = hl_member(*line, "title");
                    v && v->is_string() && !v->get_ref<const std::string&>().empty())
                    title = v->get<std::string>();
            if (!project) {
                const Json* v = hl_member(*line, "cwd");
                if (!v) v = hl_member(*line, "directory");
                if (v && v->is_string() && !v->get_ref<const std::string&>().empty()) project = v->get<std::string>();
            }
        }
        if (!first_user)
            if (auto pair = hermes_line_role_and_text(*line); pair && pair->first == "user")
                first_user = shared::truncate_chars_with_ellipsis(pair->second, kHermesTitleChars);
    }
    for (auto it = sample->tail.rbegin(); it != sample->tail.rend() && !(last && tail_summary); ++it) {
        auto line = hl_parse(*it);
        if (!line) continue;
        if (!last) last = hl_line_time(*line);
        if (!tail_summary)
            if (auto pair = hermes_line_role_and_text(*line);
                pair && (pair->first == "assistant" || pair->first == "user"))
                tail_summary = shared::truncate_chars_with_ellipsis(pair->second, kHermesSummaryChars);
    }
    if (!id) {
        // A stem that is not text (an unpaired surrogate on Windows) names nothing: no stand-in characters.
        auto stem = path.has_stem() ? core::text::path_to_exact_text(path.stem()) : std::nullopt;
        id = stem ? std::move(*stem) : std::string("unknown");
    }
    SessionListEntry entry;
    entry.provider_id = "hermes";
    entry.session_id = *id;
    entry.title = title ? title : first_user;
    entry.summary = tail_summary ? tail_summary : first_user;
    entry.project_dir = project;
    entry.created_at = created;
    entry.last_active_at = last ? last : (latest ? latest : created);
    entry.source_path = core::text::path_to_text(path);
    return entry;
}

} // namespace

std::optional<SessionListEntry> hermes_session_row_to_entry(const Json& row, std::string_view source_prefix) {
    const Json* id = hl_member(row, "id");
    if (!id || !id->is_string()) return std::nullopt;
    SessionListEntry entry;
    entry.provider_id = "hermes";
    entry.session_id = id->get<std::string>();
    if (const Json* title = hl_member(row, "title");
        title && title->is_string() && !title->get_ref<const std::string&>().empty())
        entry.title = shared::truncate_chars_with_ellipsis(title->get_ref<const std::string&>(), kHermesTitleChars);
    const Json* cwd = hl_member(row, "cwd");
    if (!cwd) cwd = hl_member(row, "directory");
    if (cwd && cwd->is_string() && !cwd->get_ref<const std::string&>().empty())
        entry.project_dir = cwd->get<std::string>();
    entry.created_at =
        hl_member(row, "started_at") ? hl_time(hl_member(row, "started_at")) : hl_time(hl_member(row, "created_at"));
    const Json* active = hl_member(row, "last_activity_at");
    if (!active || active->is_null())
        active = hl_member(row, "ended_at") ? hl_member(row, "ended_at") : hl_member(row, "updated_at");
    entry.last_active_at = hl_time(active);
    if (!entry.last_active_at) entry.last_active_at = entry.created_at;
    entry.source_path = std::string(source_prefix) + "#" + entry.session_id;
    return entry;
}

std::optional<std::pair<std::string, std::string>> hermes_line_role_and_text(const Json& line) {
    if (!line.is_object()) return std::nullopt;
    const Json* message = hl_member(line, "message");
    if (message && !message->is_object()) message = nullptr;
    const Json* role = hl_member(line, "role");
    if (!role && message) role = hl_member(*message, "role");
    if (!role || !role->is_string()) return std::nullopt;
    const Json* content = hl_member(line, "content");
    if (!content && message) content = hl_member(*message, "content");
    std::string text = content ? shared::json_content_text(*content) : std::string();
    if (core::text::is_blank(text)) return std::nullopt;
    return std::pair{role->get<std::string>(), std::move(text)};
}

std::vector<SessionListEntry> scan_hermes_sessions_in(const fs::path& home, bool& errors_seen,
                                                      const WslRunner& runner) {
    const fs::path db_path = hermes_state_db_path_in(home);
    const std::string db_text = core::text::path_to_text(db_path);
    std::vector<SessionListEntry> rows =
        is_wsl_unc_path(db_text) ? hl_db_wsl(db_text, errors_seen, runner) : hl_db_direct(db_path, errors_seen);
    std::vector<SessionListEntry> files;
    // In the folder's own order: the session manager orders the whole list afterwards.
    for (const shared::SessionDirEntry& entry : shared::list_dir_entries_or_empty(home / "sessions", errors_seen)) {
        const std::string ext = core::text::path_to_utf8(entry.path.extension());
        if (ext != ".json" && ext != ".jsonl") continue;
        if (auto e = hl_file_entry(entry.path, errors_seen)) files.push_back(std::move(*e));
    }
    return shared::merge_database_and_file_sessions(std::move(rows), std::move(files));
}

std::vector<SessionListEntry> scan_hermes_sessions(bool& errors_seen) {
    return scan_hermes_sessions_in(hermes::get_hermes_home_dir(), errors_seen);
}

} // namespace quvix::clients::hermes
