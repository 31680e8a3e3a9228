/*
 * Builds the session list from two stores: a tree of JSON files under a storage directory and a
 * SQLite database opened read-only. Each store has its own reader that yields SessionListEntry
 * values, and the two lists meet in the shared merge at the end. A failure seldom stops the scan:
 * what was read stays in the result, and failed session reads and database errors are noted
 * through the errors_seen flag that is passed down by reference. JSON records are held together
 * with a share of a memory budget, so a record is released before further files are read on its
 * behalf.
 */
#include <algorithm>
#include <set>

#include "clients/opencode/paths.h"
#include "clients/opencode/sessions.h"
#include "clients/opencode/sessions_db.h"
#include "clients/opencode/sessions_storage.h"
#include "clients/shared/json_depth.h"
#include "clients/shared/session_builders.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "core/text/unicode.h"
#include "database/sqlite.h"
#include "platform/file_read.h"

namespace quvix::clients::opencode {

namespace fs = std::filesystem;

namespace {

// 64 MiB (67,108,864 bytes), handed to the reader for session, message and part files alike.
constexpr std::uint64_t kOclMaxFileBytes = 64ULL << 20;
constexpr std::size_t kOclSummaryChars = 160;

// A record and the share of the process's memory budget it was parsed under, held while it is.
struct OclRecord {
    // Null when the file was read but gave no usable JSON; the share is held even then.
    Json value;
    shared::SessionMemoryShare share;
};

// Read and parsed under the budget: a record that cannot fit is passed over unread, as the
// list passes over what it cannot read.
std::expected<OclRecord, shared::BudgetedSessionReadError> ocl_read_record(const fs::path& path) {
    auto read = shared::read_session_text_within_budget(path, kOclMaxFileBytes);
    if (!read) return std::unexpected(std::move(read.error()));
    // Too deep or no JSON: no record (null).
    OclRecord out{Json(), std::move(read->share)};
    // The depth check comes before the parse, so text nested too deeply is never built into a Json
    // tree.
    if (!shared::json_nesting_within(read->text)) return out;
    // With exceptions turned off the parser reports bad input as a discarded value. Turning that
    // into null leaves callers a single case to test.
    out.value = Json::parse(read->text, nullptr, false);
    if (out.value.is_discarded()) out.value = Json();
    return out;
}

// Folds a failed read, bad JSON and a literal null into nullopt. Messages and parts are read this
// way because the reason is not reported for them; session files use ocl_read_record, where the
// error kind matters.
std::optional<OclRecord> ocl_read_json(const fs::path& path) {
    auto record = ocl_read_record(path);
    if (!record || record->value.is_null()) return std::nullopt;
    return std::move(*record);
}

// The pointer refers into data and dies with it, so callers copy the string before they drop the
// record. A missing key, a non-string value and a non-object all give null.
const std::string* ocl_string(const Json& data, const char* key) {
    if (!data.is_object()) return nullptr;
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Looks one level down: for {"time": {"created": N}} the key is "created".
std::optional<std::int64_t> ocl_time(const Json& data, const char* key) {
    if (!data.is_object()) return std::nullopt;
    auto time = data.find("time");
    if (time == data.end() || !time->is_object()) return std::nullopt;
    auto value = time->find(key);
    if (value == time->end()) return std::nullopt;
    return shared::json_timestamp_to_millis(*value);
}

// The first user message's text ("[Tool: name]" for tool parts), cut to 160 characters.
std::optional<std::string> ocl_first_user_text(const fs::path& storage, const std::string& session_id) {
    // The id comes from file content and becomes a path component on the next lines, so it has to
    // pass as a plain entry name first.
    if (!is_storage_entry_name(session_id)) return std::nullopt;
    std::vector<fs::path> files;
    // Local on purpose of scope: trouble in the message or part folders can cost an entry its
    // summary but does not reach the caller's errors_seen.
    bool own_flag = false;
    collect_files_recursive(storage / "message" / core::text::path_from_text(session_id), files, own_flag);
    struct Candidate {
        std::int64_t created;
        std::string id;
    };
    std::vector<Candidate> users;
    for (const fs::path& file : files) {
        auto record = ocl_read_json(file);
        if (!record) continue;
        const Json& value = record->value;
        const std::string* role = ocl_string(value, "role");
        const std::string* id = ocl_string(value, "id");
        if (!role || *role != "user" || !id) continue;
        // The id is copied because the record ends with this iteration. A message without a
        // creation time counts as 0 and so sorts ahead of positive times.
        users.push_back({ocl_time(value, "created").value_or(0), *id});
    }
    // Stable, so equal times keep the order of the file walk: for times 30, 10, 10 the first of
    // the two 10s is chosen.
    std::stable_sort(users.begin(), users.end(),
                     [](const Candidate& a, const Candidate& b) { return a.created < b.created; });
    // Just the earliest user message is tried. If its parts give no text the summary stays unset,
    // even when a later message has some.
    if (users.empty() || !is_storage_entry_name(users.front().id)) return std::nullopt;
    std::vector<fs::path> part_files;
    collect_files_recursive(storage / "part" / core::text::path_from_text(users.front().id), part_files, own_flag);
    std::string joined;
    bool any = false;
    for (const fs::path& file : part_files) {
        auto record = ocl_read_json(file);
        if (!record) continue;
        const Json* part = &record->value;
        const std::string* type = ocl_string(*part, "type");
        // Stays unset for blank text and for other part types, which then add no line to the
        // summary.
        std::optional<std::string> piece;
        if (type && *type == "text") {
            if (const std::string* text = ocl_string(*part, "text"); text && !core::text::is_blank(*text))
                piece = *text;
        } else if (type && *type == "tool") {
            // The presence of "name" decides, not its type: with a number under "name" and a
            // string under "tool" the piece is "[Tool: unknown]".
            const Json* name = nullptr;
            if (auto it = part->find("name"); it != part->end())
                name = &*it;
            else if (auto tool = part->find("tool"); tool != part->end())
                name = &*tool;
            piece = "[Tool: " + (name && name->is_string() ? name->get<std::string>() : std::string("unknown")) + "]";
        }
        if (!piece) continue;
        if (any) joined += '\n';
        joined += *piece;
        any = true;
    }
    if (core::text::is_blank(joined)) return std::nullopt;
    // The cut is made after joining, so all the pieces and the line breaks between them share the
    // 160 characters.
    return shared::truncate_chars_with_ellipsis(joined, kOclSummaryChars);
}

// Each file gives at most one entry. Ids are not compared here, so two files with the same id both
// come through to the merge.
std::vector<SessionListEntry> ocl_file_entries(const fs::path& storage, bool& errors_seen) {
    std::vector<fs::path> files;
    collect_files_recursive(storage / "session", files, errors_seen);
    std::vector<SessionListEntry> out;
    for (const fs::path& file : files) {
        auto record = ocl_read_record(file);
        if (!record) {
            using Kind = shared::BudgetedSessionReadError::Kind;
            if (record.error().kind == Kind::read) shared::mark_scan_incomplete(errors_seen, record.error().text);
            // Read as text: bytes that are not UTF-8 are a failed read, as the system reports one.
            if (record.error().kind == Kind::not_utf8)
                shared::mark_scan_incomplete(errors_seen, "stream did not contain valid UTF-8");
            if (record.error().kind == Kind::past_budget)
                shared::mark_scan_incomplete(errors_seen,
                                             "session past the parse budget: " + core::text::path_to_text(file));
            continue;
        }
        const Json& value = record->value;
        const std::string* id = ocl_string(value, "id");
        // A null record ends here too, since ocl_string gives null for it. Bad JSON and a missing
        // id are therefore skipped without marking the scan incomplete.
        if (!id) continue;
        SessionListEntry entry;
        entry.provider_id = "opencode";
        entry.session_id = *id;
        const std::string* title = ocl_string(value, "title");
        const std::string* directory = ocl_string(value, "directory");
        // An empty title counts as none: the title then comes from the last component of the
        // directory, if there is one, and the summary from the first user message.
        const bool untitled = !title || title->empty();
        if (!untitled) {
            entry.title = *title;
            entry.summary = *title;
        } else if (directory) {
            entry.title = shared::path_file_name_text(*directory);
        }
        if (directory) entry.project_dir = *directory;
        entry.created_at = ocl_time(value, "created");
        entry.last_active_at = ocl_time(value, "updated");
        if (!entry.last_active_at) entry.last_active_at = entry.created_at;
        // The loader and the deleter take the session's message folder: the session file alone
        // names nothing they could read.
        entry.source_path = core::text::path_to_text(
            is_storage_entry_name(*id) ? storage / "message" / core::text::path_from_text(*id) : file);
        entry.resume_command = "opencode -s " + *id;
        // The record and its share go before the messages are read, each under a share of its own.
        record = std::unexpected(shared::BudgetedSessionReadError{});
        // The pointers id, title and directory and the reference value led into the record just
        // released. From here on only the copies in entry and the untitled flag may be used.
        if (untitled) entry.summary = ocl_first_user_text(storage, entry.session_id);
        out.push_back(std::move(entry));
    }
    return out;
}

// False when the statement could not be prepared or run at all.
bool ocl_run_rows(database::Connection& conn, const char* sql, std::optional<std::int64_t> bound,
                  const std::string& db_text, std::vector<SessionListEntry>& out, bool& errors_seen) {
    auto stmt = conn.prepare(sql);
    if (!stmt) {
        shared::mark_scan_incomplete(errors_seen, stmt.error().message);
        return false;
    }
    // Fills ?1, so a bound value must be passed exactly when the SQL has that placeholder.
    if (bound) {
        if (auto bound_ok = stmt->bind(1, *bound); !bound_ok) {
            shared::mark_scan_incomplete(errors_seen, bound_ok.error().message);
            return false;
        }
    }
    while (true) {
        auto row = stmt->step();
        // A row that cannot be read ends this statement's rows but not the scan: the rows
        // before it stay, and the legacy sessions are still read after the newer table.
        if (!row) {
            shared::mark_scan_incomplete(errors_seen, row.error().message);
            return true;
        }
        if (!*row) return true;
        // Every query given to this function selects id, title, directory, creation time and last
        // activity in that order. A new query has to keep it, because the converter receives only
        // the statement.
        auto entry = opencode_db_row_to_entry(*stmt, db_text);
        if (!entry) {
            shared::mark_scan_incomplete(errors_seen, entry.error());
            continue;
        }
        out.push_back(std::move(*entry));
    }
}

std::vector<SessionListEntry> ocl_db_entries(const fs::path& db_path, bool& errors_seen) {
    std::vector<SessionListEntry> out;
    // Without metadata for the path there is nothing to open, and the list stays empty.
    if (!shared::file_metadata_or_none(db_path, errors_seen)) return out;
    auto conn = database::Connection::open(db_path, database::OpenMode::ReadOnly);
    if (!conn) {
        shared::mark_scan_incomplete(errors_seen, conn.error().message);
        return out;
    }
    const std::string db_text = core::text::path_to_text(db_path);
    // Both newer tables are needed for this branch; a database with session_v2 alone is read
    // through the plain session table below.
    if (opencode::sqlite_table_exists(*conn, "session_v2", errors_seen) &&
        opencode::sqlite_table_exists(*conn, "session_message", errors_seen)) {
        // The LEFT JOIN keeps sessions without messages, whose inner MAX is NULL and falls back to
        // the session's own time. A session updated at 100 with messages at 90 and 250 is last
        // active at 250; without messages, at 100. When the query cannot run at all, the older
        // table is not tried.
        if (!ocl_run_rows(*conn,
                          "SELECT s.id, COALESCE(s.title, ''), s.directory, s.time_created, MAX(s.time_updated, "
                          "COALESCE(MAX(m.time_updated), s.time_updated)) AS last_active_at FROM session_v2 s LEFT "
                          "JOIN session_message m ON m.session_id = s.id GROUP BY s.id ORDER BY last_active_at DESC",
                          std::nullopt, db_text, out, errors_seen))
            return out;
        if (opencode::sqlite_table_exists(*conn, "session", errors_seen) &&
            opencode::sqlite_table_exists(*conn, "kv", errors_seen)) {
            // Stays unset when the key has no row. The two-argument max works within one row, so a
            // creation time of 500 with no update time gives 500.
            std::optional<std::int64_t> migrated;
            auto stmt = conn->prepare("SELECT max(coalesce(time_created, 0), coalesce(time_updated, 0)) FROM kv "
                                      "WHERE key = 'migration.v1-v2'");
            if (!stmt) {
                shared::mark_scan_incomplete(errors_seen, stmt.error().message);
            } else if (auto row = stmt->step(); !row) {
                shared::mark_scan_incomplete(errors_seen, row.error().message);
            } else if (*row) {
                if (auto value = stmt->integer(0))
                    migrated = *value;
                else
                    shared::mark_scan_incomplete(errors_seen, value.error().message);
            }
            if (migrated && *migrated > 0) {
                // Adds older sessions that have no newer counterpart and changed after the
                // migration: with a mark of 500, one updated at 600 is taken and one at 400 is
                // not. The result is not checked, as a failure is already marked and the newer
                // rows are kept either way.
                ocl_run_rows(*conn,
                             "SELECT id, COALESCE(title, ''), directory, time_created, time_updated FROM session "
                             "WHERE NOT EXISTS (SELECT 1 FROM session_v2 WHERE session_v2.id = session.id) AND "
                             "time_updated > ?1 ORDER BY time_updated DESC",
                             migrated, db_text, out, errors_seen);
                // The list now holds two runs, each sorted by itself, so it is sorted again as a
                // whole, newest first and entries without a time last. Past the first test both
                // sides have a time or neither does, which is what allows b to be dereferenced.
                std::stable_sort(out.begin(), out.end(), [](const SessionListEntry& a, const SessionListEntry& b) {
                    if (a.last_active_at.has_value() != b.last_active_at.has_value())
                        return a.last_active_at.has_value();
                    return a.last_active_at && *a.last_active_at > *b.last_active_at;
                });
            }
        }
    } else {
        // If this table does not exist either, preparing the statement fails and the scan is
        // marked incomplete.
        ocl_run_rows(*conn,
                     "SELECT id, COALESCE(title, ''), directory, time_created, time_updated FROM session ORDER BY "
                     "time_updated DESC",
                     std::nullopt, db_text, out, errors_seen);
    }
    return out;
}

} // namespace

std::vector<SessionListEntry> scan_opencode_sessions_at(const fs::path& storage_dir, const fs::path& db_path,
                                                        bool& errors_seen) {
    std::vector<SessionListEntry> files = ocl_file_entries(storage_dir, errors_seen);
    std::vector<SessionListEntry> rows = ocl_db_entries(db_path, errors_seen);
    // Both arguments have the same type, so swapping them would compile: database rows go first,
    // file entries second.
    return shared::merge_database_and_file_sessions(std::move(rows), std::move(files));
}

std::vector<SessionListEntry> scan_opencode_sessions(bool& errors_seen) {
    return scan_opencode_sessions_at(opencode_storage_dir(), opencode::get_opencode_db_path(), errors_seen);
}

} // namespace quvix::clients::opencode
