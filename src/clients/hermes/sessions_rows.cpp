/*
 * Covers the Hermes state database from locating it to reading its message rows, collapsing
 * duplicates and deleting a session. The SELECT built from the table's real columns fixes the
 * positions that the row decoder reads by index, while replies from the WSL reader are decoded by
 * key into the same struct. Either kind of row then goes through HermesRowCollapser, which drops
 * model-only rows and merges equal ones. Deletion checks the source reference against the expected
 * database before it opens a connection.
 */
#include "clients/hermes/sessions_rows.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>
#include <tuple>

#include "clients/hermes/paths.h"
#include "clients/shared/delete_target.h"
#include "clients/shared/session_files.h"
#include "clients/shared/session_read.h"
#include "core/text/unicode.h"
#include "database/database.h"
#include "database/sqlite.h"
#include "platform/fs.h"

namespace quvix::clients::hermes {

namespace fs = std::filesystem;

fs::path hermes_state_db_path_in(const fs::path& home) {
    // A home inside WSL is a share path whose separator is "\\" on every platform.
    if (const std::string text = core::text::path_to_text(home); text.starts_with("\\\\"))
        return core::text::path_from_text(text + "\\state.db");
    return home / "state.db";
}

fs::path get_hermes_state_db_path() { return hermes_state_db_path_in(hermes::get_hermes_home_dir()); }

std::optional<std::pair<std::string, std::string>> parse_hermes_sqlite_source(std::string_view source) {
    constexpr std::string_view prefix = "sqlite:";
    if (!source.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = source.substr(prefix.size());
    // The last "#" splits, because a folder name may hold one: "sqlite:/a#b/state.db#s1" gives
    // "/a#b/state.db" and "s1". In turn, a session id with a "#" in it cannot be expressed.
    const std::size_t hash = rest.rfind('#');
    if (hash == std::string_view::npos || hash + 1 == rest.size()) return std::nullopt;
    return std::pair{std::string(rest.substr(0, hash)), std::string(rest.substr(hash + 1))};
}

std::vector<std::string> list_table_columns(database::Connection& conn, std::string_view table, bool& errors_seen) {
    // Every failure marks the scan and says why at debug level, as the other scan steps do.
    std::vector<std::string> columns;
    auto stmt = conn.prepare("PRAGMA table_info(" + std::string(table) + ")");
    if (!stmt) {
        shared::mark_scan_incomplete(errors_seen, stmt.error().message);
        return columns;
    }
    while (true) {
        auto row = stmt->step();
        if (!row) {
            shared::mark_scan_incomplete(errors_seen, row.error().message);
            // A failing step discards the names collected so far, whereas a single unreadable name
            // below is merely left out.
            return {};
        }
        if (!*row) break;
        // Column 1 of table_info is the name; column 0 is the position.
        auto name = stmt->text(1);
        if (!name) {
            shared::mark_scan_incomplete(errors_seen, name.error().message);
            continue;
        }
        columns.push_back(std::move(*name));
    }
    return columns;
}

// The text begins with " AND", so it has to follow an existing condition. Tables without an
// "active" column get no filter, as naming it would make the statement fail to prepare.
std::string hermes_visible_message_filter(const std::vector<std::string>& columns) {
    const auto has = [&](std::string_view name) {
        for (const auto& c : columns)
            if (c == name) return true;
        return false;
    };
    if (!has("active")) return {};
    if (has("compacted")) return " AND (active = 1 OR compacted = 1)";
    return " AND active = 1";
}

namespace {

// The length is given because the text starts with a NUL: built from the bare literal, the view
// would be empty and every cell would seem to start with it.
constexpr std::string_view kHermesJsonPrefix{"\0json:", 6};

} // namespace

bool hermes_content_is_json(std::string_view cell) { return cell.starts_with(kHermesJsonPrefix); }

std::string hermes_content_text(std::string_view cell) {
    if (!hermes_content_is_json(cell)) return std::string(cell);
    Json value = Json::parse(cell.substr(kHermesJsonPrefix.size()), nullptr, false);
    // A cell with the prefix but broken JSON is returned whole, prefix included, rather than lost.
    if (value.is_discarded()) return std::string(cell);
    // The same reading of a content value as every other client's messages get.
    return shared::json_content_text(value);
}

// The column order is a contract with decode_hermes_message_row: id, role and content are 0 to 2,
// and the names in the list below follow as 3 to 9. A table without "reasoning" selects "NULL AS
// reasoning", which keeps index 9 in place. The first three are not checked, so a table lacking
// one of them fails at prepare.
std::string hermes_messages_sql(const std::vector<std::string>& columns) {
    std::string sql = "SELECT id, role, content";
    for (const char* name :
         {"timestamp", "tool_call_id", "tool_calls", "tool_name", "active", "display_metadata", "reasoning"}) {
        bool present = false;
        for (const auto& c : columns) present = present || c == name;
        sql += ", ";
        sql += present ? std::string(name) : std::string("NULL AS ") + name;
    }
    sql += " FROM messages WHERE session_id = ?1" + hermes_visible_message_filter(columns) + " ORDER BY id ASC";
    return sql;
}

namespace {

// SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT as the C API numbers them.
constexpr int kHmInteger = 1;
constexpr int kHmFloat = 2;
constexpr int kHmText = 3;

// Cells are whatever a writer stored; the page's JSON takes only well-formed UTF-8.
std::optional<std::string> hm_text_column(const database::Statement& row, int index) {
    // NULL, numbers and blobs all read as no value rather than being converted to text.
    if (row.column_type(index) != kHmText) return std::nullopt;
    return core::text::to_valid_utf8(row.text_or_empty(index));
}

} // namespace

std::optional<HermesMessageRow> decode_hermes_message_row(const database::Statement& row) {
    if (row.column_type(0) != kHmInteger || row.column_type(1) != kHmText) return std::nullopt;
    HermesMessageRow out;
    out.id = row.integer_or_zero(0);
    out.role = core::text::to_valid_utf8(row.text_or_empty(1));
    out.content = hm_text_column(row, 2);
    // Whole seconds stored as an integer are accepted like reals; a time stored as text leaves the
    // row without one.
    if (const int type = row.column_type(3); type == kHmInteger || type == kHmFloat) {
        auto value = row.real(3);
        if (value) out.timestamp = *value;
    }
    out.tool_call_id = hm_text_column(row, 4);
    out.tool_calls = hm_text_column(row, 5);
    out.tool_name = hm_text_column(row, 6);
    // Without a usable flag the row counts as active, the same default the struct and the JSON
    // decoder use.
    out.active = row.column_type(7) == kHmInteger ? row.integer_or_zero(7) : 1;
    out.display_metadata = hm_text_column(row, 8);
    out.reasoning = hm_text_column(row, 9);
    return out;
}

std::optional<HermesMessageRow> decode_hermes_message_json_row(const Json& item) {
    if (!item.is_object()) return std::nullopt;
    auto id = item.find("id");
    auto role = item.find("role");
    if (id == item.end() || role == item.end() || !role->is_string()) return std::nullopt;
    HermesMessageRow out;
    // The unsigned test has to come first, because is_number_integer() is also true for unsigned
    // values. An id above the int64 maximum is refused instead of wrapping to a negative one.
    if (id->is_number_unsigned()) {
        const auto v = id->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        out.id = static_cast<std::int64_t>(v);
    } else if (id->is_number_integer()) {
        out.id = id->get<std::int64_t>();
    } else {
        return std::nullopt;
    }
    out.role = role->get<std::string>();
    const auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = item.find(key);
        if (it == item.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    out.content = text("content");
    out.tool_call_id = text("tool_call_id");
    out.tool_calls = text("tool_calls");
    out.tool_name = text("tool_name");
    out.display_metadata = text("display_metadata");
    out.reasoning = text("reasoning");
    if (auto ts = item.find("timestamp"); ts != item.end() && ts->is_number()) out.timestamp = ts->get<double>();
    // A missing, non-integer or too large flag leaves the default of 1; unlike a bad id, it does
    // not reject the row.
    if (auto active = item.find("active"); active != item.end()) {
        if (active->is_number_unsigned()) {
            const auto v = active->get<std::uint64_t>();
            if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                out.active = static_cast<std::int64_t>(v);
        } else if (active->is_number_integer()) {
            out.active = active->get<std::int64_t>();
        }
    }
    return out;
}

bool is_model_only_message(const HermesMessageRow& row) {
    if (!row.display_metadata) return false;
    Json value = *row.display_metadata;
    // The metadata may be JSON text or JSON text encoded once more as a string. {"model_only":1}
    // becomes an object in the first round; the same text wrapped in quotes and escapes needs the
    // second. Anything still not an object after that counts as not model-only.
    for (int round = 0; round < 2 && value.is_string(); ++round) {
        Json parsed = Json::parse(value.get_ref<const std::string&>(), nullptr, false);
        if (parsed.is_discarded()) break;
        value = std::move(parsed);
    }
    if (!value.is_object()) return false;
    auto flag = value.find("model_only");
    if (flag == value.end()) return false;
    // The flag is read by truthiness: any non-empty string sets it, even "false", and so does any
    // non-zero number. Null, arrays and objects do not.
    if (flag->is_string()) return !flag->get_ref<const std::string&>().empty();
    if (flag->is_boolean()) return flag->get<bool>();
    if (flag->is_number_float()) return flag->get<double>() != 0.0;
    if (flag->is_number_unsigned()) return flag->get<std::uint64_t>() != 0;
    if (flag->is_number_integer()) return flag->get<std::int64_t>() != 0;
    return false;
}

bool HermesRowCollapser::add(HermesMessageRow row) {
    if (is_model_only_message(row)) return false;
    std::optional<std::uint64_t> bits;
    if (row.timestamp) {
        std::uint64_t b = 0;
        static_assert(sizeof(b) == sizeof(double));
        std::memcpy(&b, &*row.timestamp, sizeof b);
        bits = b;
    }
    // The parts are copied because `row` is still needed below. Id, active, reasoning and display
    // metadata are not in the key, so rows differing only in those count as equal.
    Key key{row.role, row.content, bits, row.tool_call_id, row.tool_calls, row.tool_name};
    // Stores the index the row is about to get, so the size has to be read before the push. An
    // index stays good when the vector reallocates, which a pointer would not.
    auto [it, fresh] = m_seen.try_emplace(std::move(key), m_kept.size());
    if (fresh) {
        m_kept.push_back(std::move(row));
        return true;
    }
    HermesMessageRow& old = m_kept[it->second];
    // With id 5 kept and id 9 arriving, both inactive, 9 takes over the slot of 5. If 5 is active
    // and 9 is not, 5 stays. The slot itself does not move, so the conversation order holds.
    if (row.active > old.active || (row.active == old.active && row.id > old.id)) old = std::move(row);
    return false;
}

std::vector<HermesMessageRow> collapse_hermes_rows(std::vector<HermesMessageRow> rows) {
    HermesRowCollapser collapser;
    for (HermesMessageRow& row : rows) collapser.add(std::move(row));
    return collapser.take();
}

// 1700000000.25 gives 1700000000250. Zero, negative and non-finite times count as no time at all.
std::optional<std::int64_t> hermes_row_millis(std::optional<double> seconds) {
    if (!seconds || !std::isfinite(*seconds) || *seconds <= 0) return std::nullopt;
    const double ms = std::round(*seconds * 1000.0);
    // The constant is 2^63, the first double beyond the int64 range; converting such a value would
    // be undefined. A product that overflowed to infinity is caught here too.
    if (ms >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(ms);
}

namespace {

// `failure` is the message prefix that tells the two callers' paths apart.
std::expected<fs::path, std::string> hm_canonical(const fs::path& path, std::string_view failure) {
    std::error_code ec;
    fs::path canonical = platform::canonical_path(path, ec);
    if (ec) return std::unexpected(std::string(failure) + IoError::from_error_code(ec).text());
    return canonical;
}

} // namespace

std::expected<bool, std::string> delete_hermes_session_from_db(std::string_view session_id, std::string_view source) {
    auto parsed = parse_hermes_sqlite_source(source);
    if (!parsed) return std::unexpected("Invalid SQLite source reference: " + std::string(source));
    auto db_path =
        hm_canonical(core::text::path_from_text(parsed->first), "Failed to canonicalize Hermes database path: ");
    if (!db_path) return std::unexpected(db_path.error());
    // Both paths are resolved before they are compared, so a link or another spelling of the same
    // file still matches.
    auto expected = hm_canonical(get_hermes_state_db_path(), "Failed to canonicalize expected Hermes database path: ");
    if (!expected) return std::unexpected(expected.error());
    if (parsed->second != session_id)
        return std::unexpected("Hermes SQLite session ID mismatch: expected " + std::string(session_id) + ", found " +
                               parsed->second);
    if (*db_path != *expected) return std::unexpected("SQLite path does not match expected Hermes database");
    auto conn = database::Connection::open(*db_path, database::OpenMode::ReadWriteCreate);
    if (!conn) return std::unexpected("Failed to open Hermes database: " + conn.error().message);
    // Declared after the connection, so it is destroyed first on every return below.
    database::Transaction tx(*conn);
    if (auto begun = tx.begin_sql(); !begun)
        return std::unexpected(shared::map_session_delete_begin_error(begun.error().message));
    // A database without a messages table still holds the session row.
    (void)conn->execute("DELETE FROM messages WHERE session_id = ?1", parsed->second);
    // This result alone decides the outcome; the rows removed from messages are not counted.
    auto deleted =
        shared::map_session_delete_row_error(conn->execute("DELETE FROM sessions WHERE id = ?1", parsed->second));
    if (!deleted) return std::unexpected(std::move(deleted).error());
    if (auto committed = tx.commit_sql(); !committed)
        return std::unexpected(shared::map_session_delete_commit_error(committed.error().message));
    // False means that no session row had this id, which is not an error.
    return *deleted > 0;
}

std::expected<bool, std::string> delete_hermes_session_file(std::string_view session_id, const fs::path& source_path) {
    (void)session_id;
    // Runs before the file is touched; a refusal returns its own message.
    if (auto checked = shared::check_delete_target(source_path.parent_path(), source_path); !checked)
        return std::unexpected(checked.error());
    std::error_code ec;
    // Only a file is removed: remove() would also take an empty folder, which no session is,
    // and which the user may have made there.
    std::error_code type_ec;
    // `type_ec` is kept apart from `ec`, so a failed type lookup does not by itself fail the
    // deletion. Both branches report through `ec`, which gives them one error message below.
    if (platform::entry_status(source_path, type_ec).type() == fs::file_type::directory) {
        ec = std::make_error_code(std::errc::is_a_directory);
    } else {
        // remove() on a missing file reports no error by itself; the caller asked for this file.
        const bool removed = fs::remove(source_path, ec);
        if (!ec && !removed) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (ec)
        return std::unexpected("Failed to delete Hermes session file " + core::text::path_to_text(source_path) + ": " +
                               IoError::from_error_code(ec).text());
    return true;
}

} // namespace quvix::clients::hermes
