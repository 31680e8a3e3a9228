/*
 * Lists mcode's sessions and loads their messages from its runtime SQLite database, opened
 * read-only. Listing gives each session a source string made of a prefix and the session id, and
 * loading takes that string apart again to find the rows. When the caller wants early messages, a
 * quick look first feeds them from the same connection, and the full query then supplies the
 * authoritative list. Both routes build messages through one helper, so a row is shown the same
 * way in either. Column text is checked for valid UTF-8 on the way in.
 */
#include "clients/mcode/sessions.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>

#include "clients/mcode/paths.h"
#include "clients/shared/early_feed.h"
#include "clients/shared/json_array_scan.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "core/codec/json.h"
#include "core/error.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/sqlite.h"

namespace quvix::clients::mcode {

namespace {

namespace fs = std::filesystem;

// Lists top-level, unarchived, visible sessions, most recently updated first. A NULL in
// `visibility`, `archived` or `session_kind` also leaves a session out, because SQL comparisons
// with NULL are not true.
constexpr std::string_view kMsListSql =
    "SELECT session_id, title, workspace_dir, created_at_ms, updated_at_ms\n"
    "         FROM local_runtime_sessions WHERE visibility <> 'hidden' AND archived = 0\n"
    "         AND parent_session_id IS NULL AND session_kind NOT IN ('peek', 'channel', 'cron')\n"
    "         ORDER BY updated_at_ms DESC";

// Messages live in one of two places, and the `migrated` check picks exactly one per session:
// separate rows once the session has a migration record, otherwise the elements of its JSON array.
// The array branch gives NULL as time, so the time is later sought inside the message. `sequence`
// is the row id or the array index, which keeps the stored order.
constexpr std::string_view kMsMessagesSql =
    "WITH migrated AS (SELECT 1 FROM local_runtime_message_row_migrations WHERE session_id = ?1),\n"
    "display AS (\n"
    "SELECT role, data_json, created_at_ms, id AS sequence\n"
    "FROM local_runtime_message_rows\n"
    "WHERE session_id = ?1 AND EXISTS (SELECT 1 FROM migrated)\n"
    "UNION ALL\n"
    "SELECT json_extract(message.value, '$.role'), message.value, NULL, message.key\n"
    "FROM local_runtime_messages, json_each(display_messages_json) AS message\n"
    "WHERE session_id = ?1 AND NOT EXISTS (SELECT 1 FROM migrated))\n"
    "SELECT role, data_json, created_at_ms FROM display\n"
    "WHERE role IN ('user', 'assistant') ORDER BY sequence";

// Allows ASCII letters, digits, `_` and `-`. The id is put unquoted into a shell command, where a
// space or a semicolon would change what is run.
bool ms_resumable_id(std::string_view id) {
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// Doubles single quotes, the way PowerShell escapes them inside a single-quoted string: `it's`
// becomes `it''s`.
std::string ms_double_quotes(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out;
}

// Rounds down, so -0.5 gives -1, and saturates at the 64-bit limits; casting a double beyond them
// would be undefined. NaN and infinities give no value.
std::optional<std::int64_t> ms_floor(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double floored = std::floor(value);
    if (floored >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (floored <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(floored);
}

// Whether a decimal number beyond a double's range is beyond it by being tiny (its value is
// then zero) rather than huge (infinite): the decimal exponent of its first non-zero digit is
// negative. `text` is a whole number in from_chars' general form.
bool ms_tiny_number(std::string_view text) {
    std::size_t i = text.starts_with('-') ? 1 : 0;
    std::int64_t lead = 0; // exponent of the first non-zero digit, before the written exponent
    std::int64_t integer_digits = 0;
    bool nonzero = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (nonzero || text[i] != '0') {
            // Leading zeros are skipped, but zeros after the first non-zero digit count: "0120"
            // has three integer digits.
            nonzero = true;
            ++integer_digits;
        }
    // With three integer digits the first one stands for hundreds, so its exponent is 2.
    if (nonzero) lead = integer_digits - 1;
    if (i < text.size() && text[i] == '.') {
        std::int64_t zeros = 0;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Once a non-zero digit has been seen, further decimals cannot change the leading
            // exponent; they are just stepped over.
            if (nonzero) continue;
            if (text[i] == '0') {
                ++zeros;
            } else {
                nonzero = true;
                // "0.001" has two zeros after the point, which puts its first non-zero digit at
                // exponent -3.
                lead = -zeros - 1;
            }
        }
    }
    // A number made of zeros alone is zero whatever exponent is written after it.
    if (!nonzero) return true;
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        const bool negative = i < text.size() && text[i] == '-';
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        // Past a billion the side of zero it lands on is already plain.
        for (; i < text.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (text[i] - '0');
        if (negative) exponent = -exponent;
    }
    // The two exponents add up: "0.001e-400" gives -3 - 400 = -403 and is tiny, while "12e400"
    // gives 1 + 400 = 401 and is huge.
    return lead + exponent < 0;
}

// A number (an integer read as a floating-point value too), or a text that is exactly a
// decimal number: a text with white space around it is no time.
std::optional<std::int64_t> ms_time_value(const Json& value) {
    if (value.is_number()) return ms_floor(value.get<double>());
    if (value.is_string()) {
        std::string_view text = value.get_ref<const std::string&>();
        // from_chars takes no sign of its own for a positive number.
        if (text.starts_with('+') && !text.substr(1).starts_with('-')) text.remove_prefix(1);
        double parsed = 0;
        const auto* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
        // This comes before the range checks because from_chars also sets `ptr` for a number out
        // of range. "1e-400x" is thus rejected for its tail, and the tiny-number test sees nothing
        // but complete numbers.
        if (text.empty() || ptr != end) return std::nullopt;
        // A number too small for a double is still a number: its floor is 0 ("1e-400").
        if (ec == std::errc::result_out_of_range)
            return ms_tiny_number(text) ? std::optional<std::int64_t>(0) : std::nullopt;
        if (ec != std::errc()) return std::nullopt;
        return ms_floor(parsed);
    }
    return std::nullopt;
}

std::optional<std::int64_t> ms_message_time(const Json& message) {
    if (!message.is_object()) return std::nullopt;
    auto stamp = message.find("timestamp");
    // A `timestamp` that is present and not null decides alone: if it cannot be read as a time,
    // the result is empty and `created_at` is not tried.
    if (stamp != message.end() && !stamp->is_null()) return ms_time_value(*stamp);
    auto created = message.find("created_at");
    if (created != message.end()) return ms_time_value(*created);
    return std::nullopt;
}

// A text column is read as text: bytes that are not UTF-8 fail the read as a column of another
// type does, rather than reaching the page as replacement characters.
std::optional<database::SqlError> ms_not_utf8(const std::string& text, int index) {
    const auto bad = core::text::first_invalid_utf8(text);
    if (!bad) return std::nullopt;
    // Names the column index and the bad bytes, so the failure looks like an ordinary column error
    // to the callers.
    return database::SqlError{0, "Conversion error from type Text at index: " + std::to_string(index) + ", " +
                                     core::text::describe_invalid_utf8(text, *bad)};
}

database::SqlResult<std::string> ms_text(const database::Statement& stmt, int index) {
    auto text = stmt.text(index);
    if (text)
        if (auto failed = ms_not_utf8(*text, index)) return std::unexpected(std::move(*failed));
    return text;
}

database::SqlResult<std::optional<std::string>> ms_optional_text(const database::Statement& stmt, int index) {
    auto text = stmt.optional_text(index);
    // NULL passes through as an empty optional; the UTF-8 check applies to actual text.
    if (text && *text)
        if (auto failed = ms_not_utf8(**text, index)) return std::unexpected(std::move(*failed));
    return text;
}

void ms_warn(const std::string& error) {
    core::log::log_target("quvix_lib::session_manager::providers::mcode")
        ->warn("Cannot read MCode sessions: {}", error);
}

} // namespace

fs::path mcode_runtime_state_db_path() {
    return mcode::get_mcode_data_dir() / "v2" / "sqlite" / "runtime-state.sqlite";
}

// Returns all listed sessions or none: an error on a single row drops those already collected and
// sets `incomplete`, which lets the caller tell a failed scan from an empty one.
std::vector<SessionListEntry> scan_mcode_sessions(bool& incomplete) {
    std::error_code ec;
    // The path ends up in the resume command, which may be run from another directory, so a
    // relative data directory has to be made absolute here.
    const fs::path data_dir = fs::absolute(mcode::get_mcode_data_dir(), ec);
    if (ec) {
        shared::mark_scan_incomplete(incomplete, IoError::from_error_code(ec).text());
        return {};
    }
    const fs::path db_path = data_dir / "v2" / "sqlite" / "runtime-state.sqlite";
    // Without metadata for the database there is nothing to list, and the scan ends before SQLite
    // is asked to open the file.
    if (!shared::file_metadata_or_none(db_path, incomplete)) return {};
    // PowerShell syntax that sets the data directory before starting mcode, so the resumed session
    // is looked up in the same place it was listed from.
    const std::string prefix =
        "$env:MINIMAX_DATA_DIR = '" + ms_double_quotes(core::text::path_to_text(data_dir)) + "'; mcode";

    std::vector<SessionListEntry> entries;
    // Shared exit for database errors: marks the scan, logs the message and gives back an empty
    // list in place of `entries`.
    auto failed = [&](const database::SqlError& error) {
        incomplete = true;
        ms_warn(error.message);
        return std::vector<SessionListEntry>{};
    };
    auto conn = database::Connection::open(db_path, database::OpenMode::ReadOnly);
    if (!conn) return failed(conn.error());
    auto stmt = conn->prepare(kMsListSql);
    if (!stmt) return failed(stmt.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return failed(row.error());
        if (!*row) break;
        auto id = ms_text(*stmt, 0);
        if (!id) return failed(id.error());
        auto title = ms_optional_text(*stmt, 1);
        if (!title) return failed(title.error());
        auto workspace = ms_optional_text(*stmt, 2);
        if (!workspace) return failed(workspace.error());
        auto created = stmt->optional_integer(3);
        if (!created) return failed(created.error());
        auto updated = stmt->optional_integer(4);
        if (!updated) return failed(updated.error());
        SessionListEntry entry;
        entry.provider_id = "mcode";
        entry.session_id = *id;
        entry.title = std::move(*title);
        entry.project_dir = std::move(*workspace);
        entry.created_at = *created;
        entry.last_active_at = *updated;
        // The message loader expects this exact prefix and takes the remainder as the session id.
        entry.source_path = "mcode:" + *id;
        // An id with other characters is still listed, just without a resume command.
        if (ms_resumable_id(*id)) entry.resume_command = prefix + " --session " + *id;
        entries.push_back(std::move(entry));
    }
    return entries;
}

namespace {

// One display row as a message; none when it shows nothing.
std::optional<SessionMessage> ms_row_message(std::string role, std::string_view data,
                                             std::optional<std::int64_t> created) {
    // Parsing without exceptions turns malformed JSON into a discarded value. It is then replaced
    // by null, so the row yields no blocks and is skipped instead of failing the whole session.
    Json message = Json::parse(data, nullptr, false);
    if (message.is_discarded()) message = Json();
    // The time column wins over times inside the JSON, which are used when the column is NULL.
    std::optional<std::int64_t> ts = created ? created : ms_message_time(message);
    std::vector<SessionBlock> blocks;
    if (message.is_object()) {
        if (auto content = message.find("msg_content"); content != message.end()) {
            std::string text = shared::json_content_text(*content);
            if (!core::text::is_blank(text)) blocks.push_back(new_text_content_block(std::move(text)));
        }
    }
    if (blocks.empty()) return std::nullopt;
    return new_session_message(std::move(role), ts, std::move(blocks));
}

constexpr std::string_view kMsMigratedSql =
    "SELECT EXISTS(SELECT 1 FROM local_runtime_message_row_migrations WHERE session_id = ?1)";
// Ordering by `id` matches the `sequence` of the full query for migrated sessions, and it lets
// rows arrive one at a time.
constexpr std::string_view kMsEarlyRowsSql = "SELECT role, data_json, created_at_ms FROM local_runtime_message_rows\n"
                                             "WHERE session_id = ?1 AND role IN ('user', 'assistant') ORDER BY id";
constexpr std::string_view kMsEarlyDisplaySql =
    "SELECT display_messages_json FROM local_runtime_messages WHERE session_id = ?1";

// `Done` also covers a look that failed or was cut short, since the full query runs next in those
// cases. `Stopped` means the feed asked to end, and the load is abandoned.
enum class MsEarly { Done, Stopped };

// The session's first messages offered from a look of their own: its message rows one by one,
// or the start of its display-message array, which the whole query below reads whole (and
// sorts) before its first row comes. Anything this look cannot read is left to that query;
// what it reads otherwise (rows of equal order, several arrays of one session) is corrected
// from its result.
MsEarly ms_offer_early(database::Connection& conn, const std::string& session_id, shared::EarlyMessageFeed& feed) {
    auto migrated_stmt = conn.prepare(kMsMigratedSql);
    if (!migrated_stmt || !migrated_stmt->bind(1, session_id)) return MsEarly::Done;
    auto migrated_row = migrated_stmt->step();
    if (!migrated_row || !*migrated_row) return MsEarly::Done;
    // The same question the full query asks, so both read from the same one of the two stores.
    const bool migrated = migrated_stmt->integer_or_zero(0) != 0;
    if (migrated) {
        auto stmt = conn.prepare(kMsEarlyRowsSql);
        if (!stmt || !stmt->bind(1, session_id)) return MsEarly::Done;
        while (feed.active()) {
            // Asked before each row, so a stop request takes effect without reading another one.
            // The progress value stays 0 because the number of rows is not known.
            if (!feed.record_read(0.0)) return MsEarly::Stopped;
            auto row = stmt->step();
            if (!row || !*row) return MsEarly::Done;
            auto role = ms_text(*stmt, 0);
            auto data = ms_text(*stmt, 1);
            auto created = stmt->optional_integer(2);
            // A row that cannot be read ends the early look without an error; the full query meets
            // it again and reports it.
            if (!role || !data || !created) return MsEarly::Done;
            if (auto message = ms_row_message(std::move(*role), *data, *created)) feed.settle(*message);
        }
        return MsEarly::Done;
    }
    auto stmt = conn.prepare(kMsEarlyDisplaySql);
    if (!stmt || !stmt->bind(1, session_id)) return MsEarly::Done;
    auto row = stmt->step();
    if (!row || !*row) return MsEarly::Done;
    auto cell = stmt->optional_text(0);
    if (!cell || !*cell) return MsEarly::Done;
    const std::string& text = **cell;
    bool stopped = false;
    (void)shared::for_each_json_array_element(text, "", [&](std::string_view element, std::size_t) {
        if (!feed.active()) return false;
        const Json value = Json::parse(element, nullptr, false);
        // Returning false ends the walk at a malformed element. `stopped` remains false, so this
        // counts as `Done`.
        if (value.is_discarded()) return false;
        if (value.is_object())
            if (auto role = value.find("role");
                role != value.end() && role->is_string() && (*role == "user" || *role == "assistant"))
                if (auto message = ms_row_message(role->get<std::string>(), std::string(element), std::nullopt))
                    feed.settle(*message);
        // Progress is the share of the array text behind the end of this element: ending at byte
        // 250 of 1000 gives 0.25.
        const double read =
            static_cast<double>(element.data() + element.size() - text.data()) / static_cast<double>(text.size());
        stopped = !feed.record_read(read);
        return !stopped;
    });
    return stopped ? MsEarly::Stopped : MsEarly::Done;
}

} // namespace

// Loads one session as a complete list or an error text, with no partial result. `early` may be
// null, which skips the preview; messages offered early do not replace the returned list.
std::expected<std::vector<SessionMessage>, std::string> load_mcode_session_messages(const std::string& source,
                                                                                    EarlyMessages* early) {
    constexpr std::string_view kPrefix = "mcode:";
    // A source without the prefix belongs to no mcode session and is refused before the database
    // is opened.
    if (!source.starts_with(kPrefix)) return std::unexpected(std::string("Invalid MCode session source"));
    const std::string session_id = source.substr(kPrefix.size());
    auto fail = [](const database::SqlError& error) { return std::unexpected(error.message); };
    auto conn = database::Connection::open(mcode_runtime_state_db_path(), database::OpenMode::ReadOnly);
    if (!conn) return fail(conn.error());
    if (early != nullptr) {
        shared::EarlyMessageFeed feed(early);
        // A stop is reported as an error with a fixed text, which lets the caller tell it from a
        // database failure.
        if (ms_offer_early(*conn, session_id, feed) == MsEarly::Stopped)
            return std::unexpected(std::string(kEarlyMessagesStopped));
    }
    auto stmt = conn->prepare(kMsMessagesSql);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind(1, session_id); !bound) return fail(bound.error());
    std::vector<SessionMessage> messages;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto role = ms_text(*stmt, 0);
        if (!role) return fail(role.error());
        // The message text is required: a row without one fails the read like a mistyped column.
        auto data = ms_text(*stmt, 1);
        if (!data) return fail(data.error());
        auto created = stmt->optional_integer(2);
        if (!created) return fail(created.error());
        // Rows with no visible text produce no message, so the list can be shorter than the query
        // result.
        if (auto message = ms_row_message(std::move(*role), *data, *created)) messages.push_back(std::move(*message));
    }
    // Runs on the finished list, after blank rows have been dropped, so the labels are assigned to
    // the messages that are returned.
    shared::assign_user_turn_labels(messages);
    return messages;
}

} // namespace quvix::clients::mcode
