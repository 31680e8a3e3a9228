/*
 * Loads the messages of one session from the database and turns listing rows into session entries.
 * The loader opens the database read-only, picks the V2 or the legacy tables and passes each row
 * through checks of column type, UTF-8 and JSON; a row that fails them is skipped and the rest
 * still load. What remains becomes parts, then a message, which is returned only if
 * `opencode_message_kept` accepts it. V2 messages reach the early feed during the one pass over
 * their rows, while the legacy tables get a separate early pass before the whole load.
 */
#include <map>

#include "clients/opencode/sessions.h"
#include "clients/opencode/sessions_db.h"
#include "clients/shared/early_feed.h"
#include "clients/shared/json_depth.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_read.h"
#include "core/text/unicode.h"
#include "database/sqlite.h"

namespace quvix::clients::opencode {

namespace {

// SQLite's type codes for text and integer values. SQLite types each value and not just the
// column, so the loaders check them row by row.
constexpr int kOcdText = 3;
constexpr int kOcdInteger = 1;

// The nesting is checked on the raw text, before the parser builds anything from it. Parsing runs
// without exceptions: malformed text comes back as a discarded value and becomes nullopt, while
// the valid text "null" is returned as a JSON null.
std::optional<Json> ocd_parse(const std::string& text) {
    if (!shared::json_nesting_within(text)) return std::nullopt;
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// The middle field of the source is empty because the text belongs to the row as a whole; parts
// taken from a content array carry a path to their element there.
OpenCodePart new_opencode_text_part(const std::string& row_id, const std::string& text) {
    return OpenCodePart{shared::PartRowSource{row_id, "", "session_message"}, Json{{"type", "text"}, {"text", text}}};
}

// A TEXT column that is well-formed UTF-8; anything else makes its row unreadable (a
// replaced byte would give an id that names no row).
std::optional<std::string> ocd_text(const database::Statement& row, int index) {
    if (row.column_type(index) != kOcdText) return std::nullopt;
    std::string text = row.text_or_empty(index);
    if (!core::text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

// The pointer refers into `data` and holds only while `data` lives unchanged. A missing key, a
// value that is not a string and data that is not an object all give null.
const std::string* ocd_string(const Json& data, const char* key) {
    if (!data.is_object()) return nullptr;
    auto it = data.find(key);
    return it != data.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Each row is one message and no later row changes it: a message goes to `feed` as its row comes.
SessionResult<std::vector<SessionMessage>>
load_opencode_v2_messages(database::Connection& conn, const std::string& session_id, shared::EarlyMessageFeed& feed) {
    // `seq` sets the order of the session, and `rowid` settles rows that share a `seq`.
    auto stmt = conn.prepare(
        "SELECT id, type, time_created, data FROM session_message WHERE session_id = ?1 ORDER BY seq ASC, rowid ASC");
    if (!stmt) return std::unexpected("Failed to prepare V2 message query: " + stmt.error().message);
    if (auto bound = stmt->bind(1, session_id); !bound)
        return std::unexpected("Failed to query V2 messages: " + bound.error().message);
    std::vector<SessionMessage> messages;
    bool first = true;
    while (true) {
        // Asked before every step, including the one that finds the end. A stop drops the messages
        // gathered so far and returns the stop error instead of a partial list.
        if (!feed.record_read(0.0)) return std::unexpected(std::string(kEarlyMessagesStopped));
        auto row = stmt->step();
        if (!row) {
            // The first step runs the query: its failure is the query's; a later one ends the rows.
            if (first) return std::unexpected("Failed to query V2 messages: " + row.error().message);
            break;
        }
        first = false;
        if (!*row) break;
        auto row_id = ocd_text(*stmt, 0);
        // A value of the wrong type costs this row only. The types are checked before the values
        // are read, since the `_or_empty` and `_or_zero` readers do not report a mismatch.
        if (!row_id || stmt->column_type(1) != kOcdText || stmt->column_type(2) != kOcdInteger ||
            stmt->column_type(3) != kOcdText)
            continue;
        const std::string id = std::move(*row_id);
        const std::string type = stmt->text_or_empty(1);
        const std::int64_t created = stmt->integer_or_zero(2);
        auto data = ocd_parse(stmt->text_or_empty(3));
        if (!data) continue;
        if (type != "user" && type != "system" && type != "assistant") continue;
        std::vector<OpenCodePart> parts;
        // Data that is valid JSON but no object gives a message without parts; whether it stays is
        // decided by `opencode_message_kept` below.
        if (data->is_object()) {
            const Json* content = nullptr;
            if (auto it = data->find("content"); it != data->end()) content = &*it;
            // The order of the cases matters when both keys exist. With
            // {"text":"hi","content":[a,b]} a "user" row gives one part, "hi", while an
            // "assistant" row gives the two array elements. An "assistant" row uses "text" only
            // when "content" is not an array.
            if (const std::string* text = ocd_string(*data, "text"); text && (type == "user" || type == "system")) {
                parts.push_back(new_opencode_text_part(id, *text));
            } else if (content && content->is_string() && type == "user") {
                parts.push_back(new_opencode_text_part(id, content->get<std::string>()));
            } else if (content && content->is_array() && type != "system") {
                // The index makes each source distinct within the row: the second element is
                // "/content/1".
                for (std::size_t i = 0; i < content->size(); ++i)
                    parts.push_back(OpenCodePart{
                        shared::PartRowSource{id, "/content/" + std::to_string(i), "session_message"}, (*content)[i]});
            } else if (const std::string* text = ocd_string(*data, "text")) {
                parts.push_back(new_opencode_text_part(id, *text));
            }
        }
        SessionMessage message = build_opencode_message(type, id, true, created, *data, parts);
        if (!opencode_message_kept(message)) continue;
        // The message is offered before it is moved into the list, as the move leaves nothing
        // dependable behind.
        feed.settle(message);
        messages.push_back(std::move(message));
    }
    // Runs once over the finished list, after the last message has been offered to the feed.
    shared::assign_user_turn_labels(messages);
    return messages;
}

// Reads all parts of the session into groups by message id, then walks the messages and gives each
// its group. Parts whose message has no readable row are never claimed and are dropped with the
// map.
SessionResult<std::vector<SessionMessage>> load_opencode_legacy_messages(database::Connection& conn,
                                                                         const std::string& session_id) {
    auto message_stmt = conn.prepare(
        "SELECT id, time_created, data FROM message WHERE session_id = ?1 ORDER BY time_created ASC, id ASC");
    if (!message_stmt) return std::unexpected("Failed to prepare message query: " + message_stmt.error().message);
    if (auto bound = message_stmt->bind(1, session_id); !bound)
        return std::unexpected("Failed to query messages: " + bound.error().message);
    // The first step runs the query: a message query that cannot run fails the load before the
    // part query is looked at. Its first row waits until the parts are read.
    auto message_row = message_stmt->step();
    if (!message_row) return std::unexpected("Failed to query messages: " + message_row.error().message);
    auto part_stmt =
        conn.prepare("SELECT id, message_id, data FROM part WHERE session_id = ?1 ORDER BY time_created ASC, id ASC");
    if (!part_stmt) return std::unexpected("Failed to prepare part query: " + part_stmt.error().message);
    if (auto bound = part_stmt->bind(1, session_id); !bound)
        return std::unexpected("Failed to query parts: " + bound.error().message);

    // Each group keeps the order of the query: by creation time, then by id.
    std::map<std::string, std::vector<OpenCodePart>> parts_by_message;
    for (bool first = true;; first = false) {
        auto row = part_stmt->step();
        if (!row) {
            if (first) return std::unexpected("Failed to query parts: " + row.error().message);
            break;
        }
        if (!*row) break;
        auto part_id = ocd_text(*part_stmt, 0);
        auto message_id = ocd_text(*part_stmt, 1);
        if (!part_id || !message_id || part_stmt->column_type(2) != kOcdText) continue;
        auto data = ocd_parse(part_stmt->text_or_empty(2));
        if (!data) continue;
        parts_by_message[std::move(*message_id)].push_back(
            OpenCodePart{shared::PartRowSource{std::move(*part_id), "", "part"}, std::move(*data)});
    }
    std::vector<SessionMessage> messages;
    // Starts with the row stepped above, so the first message is not lost. A step that fails later
    // ends the loop like the end of the rows, and the messages built so far are returned.
    for (auto row = message_row; row && *row; row = message_stmt->step()) {
        auto message_id = ocd_text(*message_stmt, 0);
        if (!message_id || message_stmt->column_type(1) != kOcdInteger || message_stmt->column_type(2) != kOcdText)
            continue;
        const std::string id = std::move(*message_id);
        auto data = ocd_parse(message_stmt->text_or_empty(2));
        if (!data) continue;
        const std::string* role = ocd_string(*data, "role");
        std::vector<OpenCodePart> parts;
        // A message without parts is still built, from its own data. The group is moved out and
        // erased, so it is used once.
        if (auto found = parts_by_message.find(id); found != parts_by_message.end()) {
            parts = std::move(found->second);
            parts_by_message.erase(found);
        }
        SessionMessage message = build_opencode_message(role ? *role : std::string("unknown"), id, true,
                                                        message_stmt->integer_or_zero(1), *data, parts);
        if (opencode_message_kept(message)) messages.push_back(std::move(message));
    }
    shared::assign_user_turn_labels(messages);
    return messages;
}

// The legacy tables give a message's parts with the whole session's parts, in time order, so
// the whole load builds no message before it has read them all. Offered early: the messages in
// their order, each once the parts read in time order have reached the next message's time (a
// message's parts are most likely written before the next message is); the whole load that
// follows is the truth the taker corrects them from. False: the taker stopped the reading.
bool ocd_offer_legacy_early(database::Connection& conn, const std::string& session_id, shared::EarlyMessageFeed& feed) {
    auto message_stmt = conn.prepare(
        "SELECT id, time_created, data FROM message WHERE session_id = ?1 ORDER BY time_created ASC, id ASC");
    auto part_stmt = conn.prepare("SELECT id, message_id, data, time_created FROM part WHERE session_id = ?1"
                                  " ORDER BY time_created ASC, id ASC");
    // A failure here is not reported: returning true lets the whole load go on, and that load runs
    // its own queries and returns the error.
    if (!message_stmt || !part_stmt || !message_stmt->bind(1, session_id) || !part_stmt->bind(1, session_id))
        return true;
    std::map<std::string, std::vector<OpenCodePart>> parts_by_message;
    bool parts_left = true;
    std::optional<std::int64_t> held_time; // the part row read ahead, not taken yet
    // This and `held_message` have meaning only while `held_time` is set.
    OpenCodePart held_part;
    std::string held_message;
    // Takes the parts written before `until` (all that are left when none).
    const auto take_parts = [&](std::optional<std::int64_t> until) {
        while (parts_left || held_time) {
            if (!held_time) {
                auto row = part_stmt->step();
                if (!row || !*row) {
                    // Remembered so that later calls do not step the finished statement again. A
                    // failed step ends the parts in the same way.
                    parts_left = false;
                    return;
                }
                auto part_id = ocd_text(*part_stmt, 0);
                auto message_id = ocd_text(*part_stmt, 1);
                if (!part_id || !message_id || part_stmt->column_type(2) != kOcdText) continue;
                auto data = ocd_parse(part_stmt->text_or_empty(2));
                if (!data) continue;
                held_message = std::move(*message_id);
                held_part = OpenCodePart{shared::PartRowSource{std::move(*part_id), "", "part"}, std::move(*data)};
                held_time = part_stmt->integer_or_zero(3);
            }
            if (until && *held_time >= *until) return;
            parts_by_message[held_message].push_back(std::move(held_part));
            held_time.reset();
        }
    };
    struct Pending {
        std::string id;
        std::string role;
        std::int64_t created = 0;
        Json data;
    };
    // A message waits here until the next readable one gives the time up to which parts are taken.
    std::optional<Pending> pending;
    const auto settle = [&](std::optional<std::int64_t> next_created) {
        if (!pending) return;
        take_parts(next_created);
        std::vector<OpenCodePart> parts;
        // A part that turns up after its message was settled stays in the map and is not offered;
        // only the whole load attaches it.
        if (auto found = parts_by_message.find(pending->id); found != parts_by_message.end()) {
            parts = std::move(found->second);
            parts_by_message.erase(found);
        }
        SessionMessage message =
            build_opencode_message(pending->role, pending->id, true, pending->created, pending->data, parts);
        if (opencode_message_kept(message)) feed.settle(message);
        pending.reset();
    };
    // Ends when the feed wants no more or the rows run out, and both count as success. Only a
    // refused `record_read` returns false.
    while (feed.active()) {
        if (!feed.record_read(0.0)) return false;
        auto row = message_stmt->step();
        if (!row || !*row) break;
        auto message_id = ocd_text(*message_stmt, 0);
        if (!message_id || message_stmt->column_type(1) != kOcdInteger || message_stmt->column_type(2) != kOcdText)
            continue;
        auto data = ocd_parse(message_stmt->text_or_empty(2));
        if (!data) continue;
        const std::int64_t created = message_stmt->integer_or_zero(1);
        // The previous message has to be settled before `pending` is overwritten, or it would
        // never be offered.
        settle(created);
        const std::string* role = ocd_string(*data, "role");
        pending = Pending{std::move(*message_id), role ? *role : std::string("unknown"), created, std::move(*data)};
    }
    // The last message has no successor, so it is settled with every part left. An inactive feed
    // skips this, and the remaining parts are not read.
    if (feed.active()) settle(std::nullopt);
    return true;
}

} // namespace

SessionResult<std::vector<SessionMessage>> load_opencode_session_messages_from_db(std::string_view source,
                                                                                  EarlyMessages* early) {
    auto parsed = parse_opencode_sqlite_source(source);
    if (!parsed) return std::unexpected("Invalid SQLite source reference: " + std::string(source));
    auto conn = database::Connection::open(parsed->db_path, database::OpenMode::ReadOnly);
    if (!conn) return std::unexpected("Failed to open OpenCode database: " + conn.error().message);
    bool v2 = false;
    if (opencode_has_v2_tables(*conn)) {
        // Stays empty when the lookup fails, which counts below as the session not being in
        // `session_v2`.
        std::optional<bool> held;
        if (auto stmt = conn->prepare("SELECT EXISTS(SELECT 1 FROM session_v2 WHERE id = ?1)");
            stmt && stmt->bind(1, parsed->session_id)) {
            if (auto row = stmt->step(); row && *row) held = stmt->integer_or_zero(0) != 0;
        }
        // With both schemas present, a session missing from `session_v2` is read from the legacy
        // tables. Without a `message` table there is nothing to fall back on, so the V2 loader
        // runs and returns an empty list if it finds no rows.
        v2 = held.value_or(false) || !opencode::sqlite_table_exists(*conn, "message");
    }
    shared::EarlyMessageFeed feed(early);
    if (v2) return load_opencode_v2_messages(*conn, parsed->session_id, feed);
    // The early pass steps through statements of its own, so the whole load below starts again
    // from the first row.
    if (feed.active() && !ocd_offer_legacy_early(*conn, parsed->session_id, feed))
        return std::unexpected(std::string(kEarlyMessagesStopped));
    return load_opencode_legacy_messages(*conn, parsed->session_id);
}

// The columns are read by position, so a listing query must select them in exactly this order. The
// first column that cannot be read fails the whole entry with that column's error.
SessionResult<SessionListEntry> opencode_db_row_to_entry(const database::Statement& row,
                                                         std::string_view db_path_text) {
    // Columns hold whatever a writer stored: a text that is not UTF-8 is no text, and its row
    // no entry (a replaced byte in the id would name a session the database does not hold).
    std::string texts[3];
    for (int i = 0; i < 3; ++i) {
        auto text = row.text(i);
        if (!text) return std::unexpected(text.error().message);
        if (auto bad = core::text::first_invalid_utf8(*text))
            return std::unexpected("Invalid UTF-8 text at index: " + std::to_string(i) + ", byte " +
                                   std::to_string(*bad));
        texts[i] = std::move(*text);
    }
    auto created = row.integer(3);
    if (!created) return std::unexpected(created.error().message);
    auto updated = row.integer(4);
    if (!updated) return std::unexpected(updated.error().message);
    std::string* id = &texts[0];
    std::string* title = &texts[1];
    std::string* directory = &texts[2];
    SessionListEntry entry;
    entry.provider_id = "opencode";
    entry.session_id = *id;
    // A blank title is replaced by the last name of the directory: "/home/me/app" gives "app".
    if (!core::text::is_blank(*title))
        entry.title = *title;
    else
        entry.title = shared::path_file_name_text(*directory);
    entry.summary = entry.title;
    // An empty directory leaves `project_dir` unset instead of storing an empty path.
    if (!directory->empty()) entry.project_dir = *directory;
    entry.created_at = *created;
    entry.last_active_at = *updated;
    // This is the form `parse_opencode_sqlite_source` takes apart again for loading and deleting;
    // it finds the id by its leading "ses_".
    entry.source_path = "sqlite:" + std::string(db_path_text) + ":" + *id;
    entry.resume_command = "opencode -s " + *id;
    return entry;
}

} // namespace quvix::clients::opencode
