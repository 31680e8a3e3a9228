/*
 * Lists, loads and deletes the JSON Lines session logs kept under each agent's folder. The scan
 * reads a folder's name index once and hands it to the entry reader, which looks only at both ends
 * of each log. Loading walks the whole log and feeds every value to the shared Pi collector.
 * Deleting reuses the entry reader to confirm the session id, then rewrites the index and removes
 * the log last, so a failed index step leaves the log in place.
 */
#include "clients/openclaw/sessions.h"

#include "clients/openclaw/paths.h"
#include "clients/shared/delete_target.h"
#include "clients/shared/pi_session_messages.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_json.h"
#include "clients/shared/session_read.h"
#include "config/atomic_write.h"
#include "core/codec/json.h"
#include "core/error.h"
#include "core/text/unicode.h"
#include "format/parse_budget.h"

namespace quvix::clients::openclaw {

namespace {

namespace fs = std::filesystem;

// Returns null for an absent key as well as for a value that is no object, so callers can chain
// lookups on unchecked JSON. The pointer leads into `object` and holds only while that value lives
// unchanged.
const Json* ocs_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A member of another type counts as absent: `"id": 42` gives nothing, not "42".
std::optional<std::string> ocs_text(const Json& object, std::string_view key) {
    const Json* value = ocs_member(object, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// The plain text of a message record, without OpenClaw's trailing message-id marker.
std::string ocs_message_text(const Json& record) {
    const Json* message = ocs_member(record, "message");
    if (message == nullptr || !message->is_object()) return {};
    const Json* content = ocs_member(*message, "content");
    std::string text = content != nullptr ? shared::json_content_text(*content) : std::string();
    // Everything from the first marker on is dropped, so "Hello\n[message_id: 7]" becomes "Hello".
    // The search includes the line break, so a marker at the very start of the text stays.
    if (auto marker = text.find("\n[message_id:"); marker != std::string::npos) text.resize(marker);
    return std::string(core::text::trim_white_space(text));
}

// The display names of one session folder's index; none when the index cannot be read, is no
// JSON object, or would parse into far more than a file of its size may take.
std::map<std::string, std::string> ocs_read_display_names(const fs::path& path) {
    // Names are optional here: a missing or unreadable index leaves the sessions listed under
    // their fallback titles and does not mark the scan incomplete.
    auto text = config::read_utf8_file(path);
    if (!text) return {};
    // The budget check has to come before the parse, since its purpose is to stop the parse from
    // taking the memory.
    const auto admitted = format::admit_parse(*text, format::ParsedFormat::Json);
    if (!admitted) return {};
    // The same reader as the delete's: an index the delete would refuse to parse (a byte
    // order mark before it, nesting past the reader's depth) gives no names either.
    const auto index = parse_json(*text);
    if (!index || !index->is_object()) return {};
    return openclaw_display_names(*index);
}

} // namespace

std::vector<fs::path> openclaw_session_roots() { return {openclaw::get_openclaw_config_dir() / "agents"}; }

// The index's own keys are ignored; the id comes from inside each value. Values without both
// strings, or with an empty name, are skipped, and when two values share an id the later one wins.
std::map<std::string, std::string> openclaw_display_names(const Json& index) {
    std::map<std::string, std::string> names;
    if (!index.is_object()) return names;
    for (const auto& [key, value] : index.items()) {
        (void)key;
        auto id = ocs_text(value, "sessionId");
        auto name = ocs_text(value, "displayName");
        if (!id || !name || name->empty()) continue;
        names[*id] = std::move(*name);
    }
    return names;
}

std::vector<SessionListEntry> scan_openclaw_sessions(bool& incomplete) {
    std::vector<SessionListEntry> entries;
    for (const auto& agents : openclaw_session_roots()) {
        for (const auto& agent : shared::list_dir_entries_or_empty(agents, incomplete)) {
            if (agent.type != fs::file_type::directory) continue;
            const fs::path dir = agent.path / "sessions";
            std::error_code ec;
            const auto status = fs::status(dir, ec);
            if (ec) {
                // An agent without a `sessions` folder is normal and stays silent; other errors,
                // such as denied access, may hide sessions and therefore mark the scan.
                if (ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
                    shared::mark_scan_incomplete(incomplete, IoError::from_error_code(ec).text());
                continue;
            }
            if (!fs::is_directory(status)) continue;
            const auto files = shared::list_dir_entries_or_empty(dir, incomplete);
            // Read once per folder and shared by all its logs, instead of parsing the index again
            // for every session.
            const auto names = ocs_read_display_names(dir / "sessions.json");
            for (const auto& file : files) {
                if (file.path.extension() != ".jsonl") continue;
                if (auto entry = read_openclaw_session_entry(file.path, &names, incomplete))
                    entries.push_back(std::move(*entry));
            }
        }
    }
    return entries;
}

// Builds a list entry without reading the middle of a long log. Identity, start time and texts
// come from the head, the last activity from the tail. Passing null for `names` skips the index
// title, as the delete does.
std::optional<SessionListEntry>
read_openclaw_session_entry(const fs::path& path, const std::map<std::string, std::string>* names, bool& incomplete) {
    // Ten lines from the start and thirty from the end: whatever first appears after the tenth
    // line, such as a late user message, does not reach the entry.
    auto lines = shared::ok_or_mark_incomplete(shared::read_head_and_tail_lines(path, 10, 30), incomplete);
    if (!lines) return std::nullopt;
    std::optional<std::int64_t> created;
    std::optional<std::string> session_id, project, first_text, first_user;
    // The lines are read as the loading reads them: what does not parse there (a byte order
    // mark before the first record) does not name the session here either.
    for (const auto& line : lines->head) {
        const auto parsed = shared::parse_session_json(line);
        if (!parsed || !parsed->is_object()) continue;
        const Json& record = *parsed;
        // The first readable timestamp counts, whatever the record's type. A stamp that cannot be
        // converted leaves `created` empty, so the next record gets a try.
        if (!created) {
            if (const Json* stamp = ocs_member(record, "timestamp")) created = shared::json_timestamp_to_millis(*stamp);
        }
        const auto type = ocs_text(record, "type");
        // A missing type is an empty optional, which equals neither string, so such a record can
        // supply only a timestamp.
        if (type == "session") {
            if (!session_id) session_id = ocs_text(record, "id");
            if (!project) project = ocs_text(record, "cwd");
        } else if (type == "message") {
            std::string text = ocs_message_text(record);
            if (!text.empty()) {
                // Safe to dereference below: non-empty text is returned only when `message` exists
                // and is an object.
                const Json* message = ocs_member(record, "message");
                // Copied here because the next line moves `text` away; swapping the two would
                // leave the user's text empty when one message is both firsts.
                if (!first_user && ocs_text(*message, "role") == "user") first_user = text;
                if (!first_text) first_text = std::move(text);
            }
        }
        if (created && session_id && project && first_text && first_user) break;
    }
    std::optional<std::int64_t> last_active;
    // Goes from the last line backwards and stops at the first usable timestamp, so a broken or
    // unstamped final line falls back to the one before it.
    for (auto it = lines->tail.rbegin(); it != lines->tail.rend() && !last_active; ++it) {
        const auto record = shared::parse_session_json(*it);
        if (!record) continue;
        if (const Json* stamp = ocs_member(*record, "timestamp"))
            last_active = shared::json_timestamp_to_millis(*stamp);
    }
    // Without a `session` record in the head, the file name stands in: `abc.jsonl` gives the id
    // `abc`.
    if (!session_id) {
        // A file name that is not exact text (invalid UTF-8, a lone UTF-16 surrogate) gives no id.
        session_id = core::text::path_to_exact_text(path.stem());
        if (!session_id) return std::nullopt;
    }
    SessionListEntry entry;
    entry.provider_id = "openclaw";
    entry.session_id = *session_id;
    // The title is picked in order: the index's display name, the first user message, then the
    // last part of the project path. With none of them it stays unset.
    if (names != nullptr) {
        if (auto found = names->find(*session_id); found != names->end() && !found->second.empty())
            entry.title = shared::truncate_chars_with_ellipsis(found->second, 80);
    }
    if (!entry.title && first_user) entry.title = shared::truncate_chars_with_ellipsis(*first_user, 80);
    if (!entry.title && project) entry.title = shared::path_file_name_text(*project);
    // Unlike the title, the summary takes the first non-empty text of any role.
    if (first_text) entry.summary = shared::truncate_chars_with_ellipsis(*first_text, 160);
    entry.project_dir = project;
    entry.created_at = created;
    entry.last_active_at = last_active;
    entry.source_path = core::text::path_to_text(path);
    return entry;
}

// Reads the log once from start to end. Messages go to `early` along the way, and the complete
// list is still assembled at the end.
std::expected<std::vector<SessionMessage>, std::string> load_openclaw_session_messages(const fs::path& source,
                                                                                       EarlyMessages* early) {
    auto collector = shared::pi_family::new_pi_message_collector();
    shared::pi_family::PiEarlyOffer offer;
    offer.taker = early;
    std::error_code size_ec;
    const double total_bytes = early ? static_cast<double>(fs::file_size(source, size_ec)) : 0.0;
    auto walked = shared::for_each_jsonl_value(
        source, [&](const Json& value, shared::LinePosition position) -> std::expected<void, std::string> {
            // The share of the file read so far: offset 250 in a file of 1000 bytes gives 0.25. It
            // stays 0 when the size is unknown or zero, which also avoids a division by zero.
            const double read = size_ec || total_bytes <= 0 ? 0.0 : static_cast<double>(position.offset) / total_bytes;
            // The offer comes before the current value is pushed, so it covers only what earlier
            // lines collected. A false result ends the walk with the stop text as its error, which
            // the caller receives unchanged.
            if (!shared::pi_family::offer_settled_pi_messages(collector, offer, read))
                return std::unexpected(std::string(kEarlyMessagesStopped));
            std::optional<std::string> id;
            if (const Json* own = ocs_member(value, "id"); own != nullptr && own->is_string())
                id = own->get<std::string>();
            shared::pi_family::push_pi_entry(collector, value, position, id);
            return {};
        });
    if (!walked) return std::unexpected(std::move(walked.error()));
    return shared::pi_family::finish_pi_messages(collector);
}

// Succeeds with true or returns an error text; false is never returned. The checks come first, so
// nothing is changed for a wrong target or id.
std::expected<bool, std::string> delete_openclaw_session(const fs::path& root, const fs::path& source,
                                                         const std::string& session_id) {
    (void)root;
    // The entry reader needs a flag to report into; the delete relies on its result alone and
    // ignores this one.
    bool scratch = false;
    const std::string shown = core::text::path_to_text(source);
    // The service has placed the log inside the root; the index beside it is rewritten, not removed.
    if (auto checked = shared::check_delete_target(source.parent_path(), source); !checked)
        return std::unexpected(checked.error());
    auto entry = read_openclaw_session_entry(source, nullptr, scratch);
    if (!entry) return std::unexpected("Failed to parse OpenClaw session metadata: " + shown);
    // Compares with the id found in the log itself, so a path that now holds another session is
    // refused instead of deleted.
    if (entry->session_id != session_id)
        return std::unexpected("OpenClaw session ID mismatch: expected " + session_id + ", found " + entry->session_id);
    const fs::path index_path = source.parent_path() / "sessions.json";
    const std::string index_shown = core::text::path_to_text(index_path);
    std::error_code ec;
    // Without an index there is nothing to rewrite, and only the log is removed.
    if (fs::exists(index_path, ec)) {
        auto text = config::read_utf8_file(index_path);
        if (!text) {
            const auto* io = std::get_if<IoError>(&text.error().cause());
            return std::unexpected("Failed to read OpenClaw sessions index " + index_shown + ": " +
                                   (io != nullptr ? io->text() : text.error().display()));
        }
        // An index whose parse would take far more than its size allows is not rewritten: the
        // refusal names the figures, and the session stays whole.
        const auto admitted = format::admit_parse(*text, format::ParsedFormat::Json);
        if (!admitted)
            return std::unexpected("Failed to parse OpenClaw sessions index " + index_shown + ": " + admitted.error());
        // Read as a map: an index of another shape is refused with the reader's own words.
        auto index = core::codec::read_from_text<Json>(*text, [](const Json& value) -> core::codec::ReadResult<Json> {
            if (!value.is_object()) return std::unexpected(core::codec::invalid_type(value, "a map"));
            return value;
        });
        if (!index)
            return std::unexpected("Failed to parse OpenClaw sessions index " + index_shown + ": " +
                                   index.error().text());
        // `erase` invalidates the current iterator and returns the next one, so the loop steps
        // forward only when it keeps an entry. It runs through the whole index, as several keys
        // may point to the same session.
        for (auto it = index->begin(); it != index->end();) {
            // Either the id or the log's path is enough. A missing member compares unequal to both
            // strings, so unrelated entries stay.
            const bool names_it = ocs_text(*it, "sessionId") == session_id || ocs_text(*it, "sessionFile") == shown;
            if (it->is_object() && names_it)
                it = index->erase(it);
            else
                ++it;
        }
        // Must succeed before the log is removed: on failure the function returns here and the
        // session file still exists.
        if (auto written = config::write_json_file_sorted(index_path, *index); !written)
            return std::unexpected("Failed to update OpenClaw sessions index " + index_shown + ": " +
                                   written.error().display());
    }
    // A file gone since it was read is told with the system's own words for a missing file.
    if (!fs::remove(source, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec)
        return std::unexpected("Failed to delete OpenClaw session file " + shown + ": " +
                               IoError::from_error_code(ec).text());
    return true;
}

} // namespace quvix::clients::openclaw
