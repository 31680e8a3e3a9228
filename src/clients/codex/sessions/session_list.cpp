/*
 * Builds the session list from rollout files and deletes single sessions. A scan gathers thread
 * titles, collects files below both roots, and lets a process-wide cache call the metadata reader,
 * which samples a file's lines and condenses them into an entry. Titles are laid over the entries
 * afterwards, so they never enter the cached summaries. Deletion goes through the same metadata
 * reader to confirm the id before it removes anything. Most unreadable lines and title sources are
 * skipped, while a failure to read a rollout is returned as an error.
 */
#include "clients/codex/sessions/session_list.h"

#include <sqlite3.h>

// Must be defined before pcre2.h is included: it makes the unsuffixed names mean the 8-bit
// functions, which match the `char` data used here.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>
#include <set>
#include <system_error>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "clients/codex/codex_config.h"
#include "clients/codex/history/state_db.h"
#include "clients/codex/sessions/payload_records.h"
#include "clients/codex/sessions/rollout_items.h"
#include "clients/codex/sessions/rollout_texts.h"
#include "clients/shared/delete_target.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "clients/shared/session_walk.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/sqlite.h"
#include "platform/fs.h"

namespace quvix::clients::codex::sessions {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCodexSessionsLog = "quvix_lib::session_manager::providers::codex";

auto session_list_log() { return core::log::log_target(kCodexSessionsLog); }

// One cache for the whole process, created on first use, so later scans can reuse what earlier
// ones stored.
shared::SessionFileCache& codex_scan_cache() {
    static shared::SessionFileCache cache;
    return cache;
}

bool session_list_starts(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The session id inside a rollout's file name (a UUID).
std::optional<std::string> session_list_uuid_in(std::string_view name) {
    // Compiled once and kept for the life of the process. If compilation fails, the null pointer
    // is kept too and each call returns none.
    static pcre2_code* code = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        const char* pattern = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
    }();
    if (!code) return std::nullopt;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!data) return std::nullopt;
    std::optional<std::string> found;
    // The search is not anchored, so the first match anywhere in the name counts. The pair in `ov`
    // holds its start and end offsets: for "rollout-" followed by a 36-character UUID and ".jsonl"
    // these are 8 and 44, and 36 characters are copied.
    if (pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(name.data()), name.size(), 0, 0, data, nullptr) > 0) {
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        found = std::string(name.substr(ov[0], ov[1] - ov[0]));
    }
    pcre2_match_data_free(data);
    return found;
}

// Adds the index file's titles to `titles`. Failures leave the map with what was read so far,
// since titles are an optional extra to the list.
void session_list_titles_from_index(const fs::path& home, std::unordered_map<std::string, std::string>& titles) {
    fs::path path = home / "session_index.jsonl";
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    // An index that is not there is an ordinary case and is passed over without a warning.
    if (ec || !fs::exists(status)) return;
    // Checked before opening, because opening a pipe could block the scan.
    if (!fs::is_regular_file(status)) {
        session_list_log()->warn("Failed to open Codex session index {}: not a regular file",
                                 core::text::path_to_text(path));
        return;
    }
    // Lines past the session line bound are skipped unread: one huge line never takes its size
    // of memory.
    auto reader = shared::new_buffered_line_reader(path);
    if (!reader) {
        // The open failure's own text: the path is in the line already.
        const auto* io = std::get_if<IoError>(&reader.error().cause());
        session_list_log()->warn("Failed to open Codex session index {}: {}", core::text::path_to_text(path),
                                 io ? io->text() : shared::session_error_text(reader.error()));
        return;
    }
    while (true) {
        // A read error simply ends the file.
        auto next = shared::read_line_bytes(*reader);
        if (!next || !*next) break;
        if ((*next)->oversized) continue;
        const std::string_view line = (*next)->bytes;
        if (!core::text::is_valid_utf8(line)) continue;
        // Lives for one turn of the loop, so each line's share is given back before the next line
        // is admitted.
        auto share = shared::admit_session_value(line);
        if (!share) continue;
        // A line that does not read whole (a key missing, of another type, or given twice) is
        // skipped.
        auto entry = core::codec::read_text_as<SessionIndexEntry>(core::text::trim_white_space(line));
        if (!entry) continue;
        std::string_view tid = core::text::trim_white_space(entry->id);
        std::string_view tname = core::text::trim_white_space(entry->thread_name);
        // Assignment lets a later line for the same id replace an earlier one, so the file's last
        // usable name wins. A blank name is ignored and does not erase the earlier one.
        if (!tid.empty() && !tname.empty()) titles[std::string(tid)] = std::string(tname);
    }
}

// Adds one database's titles, replacing those already in the map. A missing database is silent;
// one that cannot be opened or queried is logged and changes nothing.
void session_list_titles_from_db(const fs::path& path, std::unordered_map<std::string, std::string>& titles) {
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) return;
    std::string where = core::text::path_to_text(path);
    // Opening a pipe would wait for a writer; only a regular file can be Codex's database.
    if (!fs::is_regular_file(path, ec)) {
        session_list_log()->warn("Failed to open Codex state database {}: not a regular file", where);
        return;
    }
    auto conn = database::Connection::open(path, database::OpenMode::ReadOnly);
    if (!conn) {
        session_list_log()->warn("Failed to open Codex state database {}: {}", where, conn.error().message);
        return;
    }
    // Waits up to 2000 milliseconds for a lock held by another process, instead of failing at once
    // while the database is being written.
    if (int rc = sqlite3_busy_timeout(conn->raw(), 2000); rc != SQLITE_OK) {
        session_list_log()->warn("Failed to set Codex state database busy timeout for {}: {}", where,
                                 sqlite3_errstr(rc));
        return;
    }
    // Leaves out titles that merely repeat the first user message, apart from surrounding spaces.
    // A NULL first message needs its own test because comparing with NULL is not true in SQL; a
    // NULL title drops out for that same reason.
    auto stmt = conn->prepare("SELECT id, title FROM threads WHERE title <> '' AND (first_user_message IS NULL OR "
                              "TRIM(title) <> TRIM(first_user_message))");
    if (!stmt) {
        session_list_log()->warn("Failed to prepare Codex thread title query for {}: {}", where, stmt.error().message);
        return;
    }
    // Rows are gathered apart and merged only after the loop.
    std::unordered_map<std::string, std::string> found;
    // `first` tells a query that fails outright, which is logged, from one that breaks off after
    // giving rows, which keeps them.
    for (bool first = true;; first = false) {
        auto row = stmt->step();
        if (!row && first) {
            session_list_log()->warn("Failed to query Codex thread titles from {}: {}", where, row.error().message);
            return;
        }
        // A later row that fails is passed over like a NULL one, and ends the rows (a step after
        // an error would run the query again); the titles read before it stay.
        if (!row) break;
        if (!*row) break;
        auto id = stmt->text(0);
        auto title = stmt->text(1);
        // A value that is no text (NULL, a number) or not UTF-8 is no thread title.
        if (!id || !title || !core::text::is_valid_utf8(*id) || !core::text::is_valid_utf8(*title)) continue;
        std::string_view tid = core::text::trim_white_space(*id);
        std::string_view ttitle = core::text::trim_white_space(*title);
        if (!tid.empty() && !ttitle.empty()) found[std::string(tid)] = std::string(ttitle);
    }
    for (auto& [id, title] : found) titles[id] = std::move(title);
}

// Removes a file, never a folder: `fs::remove` would take an empty folder that happens to
// carry a rollout's name.
bool session_list_remove_file(const fs::path& path, std::error_code& ec) {
    fs::file_status status = platform::entry_status(path, ec);
    if (ec) return false;
    if (fs::is_directory(status)) {
        ec = std::make_error_code(std::errc::is_a_directory);
        return false;
    }
    // `fs::remove` returns false with `ec` clear when there was nothing to remove, so a caller has
    // to look at both the result and `ec`.
    return fs::remove(path, ec);
}

// The order sets the precedence: the index is read first and each database then overwrites it, so
// for one id the last database in the list wins.
std::unordered_map<std::string, std::string> session_list_thread_titles(const fs::path& home) {
    // The usable databases are settled first, so a skipped WSL database is reported before
    // anything the title sources themselves say.
    std::string config = codex::read_codex_config_toml_text().value_or("");
    std::vector<fs::path> databases;
    for (fs::path& db : history::codex_state_db_paths(home, config))
        if (history::is_codex_state_db_lockable(db)) databases.push_back(std::move(db));
    std::unordered_map<std::string, std::string> titles;
    session_list_titles_from_index(home, titles);
    for (const fs::path& db : databases) session_list_titles_from_db(db, titles);
    return titles;
}

} // namespace

std::vector<fs::path> codex_session_roots() {
    fs::path home = codex::get_codex_config_dir();
    return {home / "sessions", home / "archived_sessions"};
}

SharedListEntries scan_codex_sessions_shared(bool& scan_incomplete) {
    fs::path home = codex::get_codex_config_dir();
    // Titles are read afresh on each scan, outside the file cache, so a renamed thread shows its
    // new name even when its rollout has not changed.
    auto titles = session_list_thread_titles(home);
    std::vector<fs::path> files;
    // Shared by both roots, so the second walk knows what the first has visited.
    std::set<fs::path> visited;
    for (const fs::path& root : codex_session_roots())
        shared::collect_session_files(root, shared::is_jsonl_session_path, files, scan_incomplete, visited);
    files = shared::dedupe_session_log_paths(std::move(files));
    SharedListEntries entries = shared::scan_session_files_cached(codex_scan_cache(), std::move(files), scan_incomplete,
                                                                  read_codex_session_meta);
    // A thread's title is the list's, not the file's: a titled entry is a copy, the cached
    // summary stays as its file gave it.
    for (SharedListEntry& entry : entries) {
        // Matched by session id; an entry without a thread title keeps the shared pointer and the
        // title taken from its file.
        auto title = titles.find(entry->session_id);
        if (title == titles.end()) continue;
        auto titled = std::make_shared<SessionListEntry>(*entry);
        titled->title = shared::truncate_chars_with_ellipsis(title->second, 80);
        entry = std::move(titled);
    }
    return entries;
}

std::vector<SessionListEntry> scan_codex_sessions(bool& scan_incomplete) {
    return shared::copy_list_entries(scan_codex_sessions_shared(scan_incomplete));
}

// Takes one of two ways. A compressed rollout is read from the front as a stream, so it gets a
// head and a modification time but an empty tail; a plain one gets a head and a tail but no
// modification time.
Result<SessionHeadTail> read_codex_head_tail(const fs::path& path) {
    SessionHeadTail sample;
    // A pipe or device named like a rollout would block the reader forever.
    std::error_code kind_ec;
    if (!fs::is_regular_file(path, kind_ec))
        return AppError::io(core::text::path_to_text(path),
                            kind_ec ? IoError::from_error_code(kind_ec) : IoError::custom("not a regular file"));
    if (shared::is_jsonl_zst_path(path)) {
        auto reader = shared::open_session_file_reader(path);
        if (!reader) return std::unexpected(reader.error());
        for (int i = 0; i < 10; ++i) {
            auto next = reader->next_line();
            if (!next) return AppError::io(core::text::path_to_text(path), next.error());
            // A file with fewer than 10 lines is no error; the head is just shorter.
            if (!*next) break;
            // One oversized or malformed line fails the whole sample here, unlike in the title
            // index, where such a line is skipped.
            if ((*next)->oversized || !core::text::is_valid_utf8((*next)->text))
                return AppError::io(core::text::path_to_text(path),
                                    IoError::custom("stream did not contain valid UTF-8"));
            std::string_view line = (*next)->text;
            // Removes the "\r" of a CRLF line end, which is not part of the line's text.
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            sample.head.emplace_back(line);
        }
        std::error_code ec;
        auto modified = fs::last_write_time(path, ec);
        // A modification time that cannot be read only leaves the fallback empty; the head is
        // still returned.
        if (!ec) {
            // Judged before the cut to milliseconds: a time just under a millisecond before 1970
            // would otherwise round up to the epoch itself.
            auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
            if (since_epoch.count() >= 0)
                sample.fallback_modified_ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
        }
        return sample;
    }
    auto lines = shared::read_head_and_tail_lines(path, 10, 30);
    if (!lines) return std::unexpected(lines.error());
    sample.head = std::move(lines->head);
    sample.tail = std::move(lines->tail);
    return sample;
}

// Reads no file: it works from the sample and uses the path only for the fallback id and the
// source path. The head is walked forwards for the earliest values, the tail backwards for the
// latest.
std::optional<SessionListEntry> build_codex_list_entry(const fs::path& path, const SessionHeadTail& sample) {
    std::optional<std::string> id, project, request;
    std::optional<std::int64_t> created;
    for (const std::string& line : sample.head) {
        auto share = shared::admit_session_value(line);
        // Lines that are refused or do not parse are passed over, so a damaged line costs only its
        // own values.
        if (!share) continue;
        auto parsed = parse_json(line);
        if (!parsed || !parsed->is_object()) continue;
        const Json& v = *parsed;
        // The first usable line timestamp wins. The payload's timestamp below is tried only if the
        // line's own gave nothing and no earlier line had one.
        if (!created)
            if (const Json* ts = json_member(v, "timestamp")) created = shared::json_timestamp_to_millis(*ts);
        std::string type = json_string_member(v, "type").value_or("");
        const Json* payload = json_member(v, "payload");
        if (type == "session_meta" && payload) {
            // Must stay ahead of the id: the loop can stop early only once an id is known, and the
            // head gives one only after this test has passed on the same line.
            if (const Json* source = json_member(*payload, "source");
                source && source->is_object() && source->contains("subagent"))
                return std::nullopt;
            if (!id) id = json_string_member(*payload, "id");
            if (!project) project = json_string_member(*payload, "cwd");
            if (!created)
                if (const Json* ts = json_member(*payload, "timestamp"))
                    created = shared::json_timestamp_to_millis(*ts);
        }
        if (!request && type == "response_item" && payload && payload->is_object() &&
            json_string_member(*payload, "type") == "message" && json_string_member(*payload, "role") == "user") {
            const Json* content = json_member(*payload, "content");
            std::string text = content ? shared::json_content_text(*content) : std::string();
            std::string_view trimmed = core::text::trim_white_space(text);
            // Instructions and environment context also arrive with the "user" role, and would
            // otherwise become the session's title.
            if (!trimmed.empty() && !session_list_starts(trimmed, "# AGENTS.md") &&
                !session_list_starts(trimmed, "<environment_context>")) {
                // An IDE message without a request leaves `request` empty, so a later user message
                // can still supply it.
                if (session_list_starts(trimmed, "# Context from my IDE setup:"))
                    request = extract_ide_request_text(trimmed);
                else
                    request = std::string(trimmed);
            }
        }
        if (id && project && created && request) break;
    }
    std::optional<std::int64_t> last_active;
    std::optional<std::string> last_message;
    // Walking from the end makes the first hit the newest. The timestamp and the message are
    // looked for separately and may come from different lines.
    for (auto it = sample.tail.rbegin(); it != sample.tail.rend(); ++it) {
        auto share = shared::admit_session_value(*it);
        if (!share) continue;
        auto parsed = parse_json(*it);
        if (!parsed || !parsed->is_object()) continue;
        const Json& v = *parsed;
        if (!last_active)
            if (const Json* ts = json_member(v, "timestamp")) last_active = shared::json_timestamp_to_millis(*ts);
        const Json* payload = json_member(v, "payload");
        // The role is not tested, so the summary can come from the user as well as the assistant;
        // blank messages are passed over for an older one.
        if (!last_message && json_string_member(v, "type") == "response_item" && payload && payload->is_object() &&
            json_string_member(*payload, "type") == "message") {
            const Json* content = json_member(*payload, "content");
            std::string text = content ? shared::json_content_text(*content) : std::string();
            if (!core::text::is_blank(text)) last_message = std::move(text);
        }
        if (last_active && last_message) break;
    }
    if (!id) {
        // The name as text: a stray byte elsewhere in it does not hide the id.
        id = session_list_uuid_in(core::text::path_to_text(path.filename()));
        if (!id) return std::nullopt;
    }
    SessionListEntry entry;
    entry.provider_id = "codex";
    entry.session_id = *id;
    // The user's request comes first, then the last part of the project path. With neither, the
    // title stays unset unless the scan later finds a thread title.
    if (request)
        entry.title = shared::truncate_chars_with_ellipsis(*request, 80);
    else if (project)
        entry.title = shared::path_file_name_text(*project);
    if (last_message) entry.summary = shared::truncate_chars_with_ellipsis(*last_message, 160);
    entry.project_dir = project;
    entry.created_at = created;
    // The fallback matters for compressed rollouts, whose tail is empty. A plain rollout without a
    // usable timestamp in its tail has no last activity time.
    entry.last_active_at = last_active ? last_active : sample.fallback_modified_ms;
    entry.source_path = core::text::path_to_text(path);
    entry.resume_command = "codex resume " + *id;
    return entry;
}

// Keeps three outcomes apart: an error when the file cannot be read, an empty value when it is no
// listable session, and an entry otherwise.
Result<std::optional<SessionListEntry>> read_codex_session_meta(const fs::path& path) {
    auto sample = read_codex_head_tail(path);
    if (!sample) return std::unexpected(sample.error());
    return build_codex_list_entry(path, *sample);
}

// Runs all its checks before the first removal, so a refused target leaves both storage forms in
// place.
std::expected<bool, std::string> delete_codex_session(const fs::path& path, const std::string& session_id) {
    std::string where = core::text::path_to_text(path);
    auto meta = read_codex_session_meta(path);
    // A rollout that is no listable session, such as a sub-agent's, is refused here as well, with
    // the same message as one that cannot be read.
    if (!meta || !*meta) return std::unexpected("Failed to parse Codex session metadata: " + where);
    // The id compared is the one the list would show: from the metadata in the head, or from the
    // file name when the head has none.
    if ((*meta)->session_id != session_id)
        return std::unexpected("Codex session ID mismatch: expected " + session_id + ", found " + (*meta)->session_id);
    const auto twin = shared::sibling_session_path(path);
    if (auto checked = shared::check_delete_target(path.parent_path(), path); !checked)
        return std::unexpected(checked.error());
    if (twin)
        if (auto checked = shared::check_delete_target(path.parent_path(), *twin); !checked)
            return std::unexpected(checked.error());
    std::error_code ec;
    // Gone between the read and the removal: still a failure, the caller asked for this file.
    if (!session_list_remove_file(path, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec)
        return std::unexpected("Failed to delete Codex session file " + where + ": " +
                               IoError::from_error_code(ec).text());
    if (twin) {
        std::error_code twin_ec;
        session_list_remove_file(*twin, twin_ec);
        // The other form is often absent, so that is no failure. Any other error is reported even
        // though the requested file has already been removed by then.
        if (twin_ec && twin_ec != std::errc::no_such_file_or_directory)
            return std::unexpected("Failed to delete Codex session file " + core::text::path_to_text(*twin) + ": " +
                                   IoError::from_error_code(twin_ec).text());
    }
    return true;
}

} // namespace quvix::clients::codex::sessions
