#pragma once
// What the Hermes session readers share that needs no session records: the database and
// its source references, the visibility filter of `messages`, a cell's display text, the
// message rows (from SQLite or from the WSL reader) and how duplicate rows collapse.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/codec/json.h"

namespace quvix::database {
class Connection;
class Statement;
} // namespace quvix::database

namespace quvix::clients::hermes {

// "state.db" in the Hermes home.
std::filesystem::path get_hermes_state_db_path();
// The state database of the Hermes home `home` (a WSL share keeps its own separator).
std::filesystem::path hermes_state_db_path_in(const std::filesystem::path& home);

// ("sqlite:" + database path + "#" + session id) split at its last "#": (path, id). None
// without the prefix, without a "#" or with an empty id.
std::optional<std::pair<std::string, std::string>> parse_hermes_sqlite_source(std::string_view source);

// Column names of `table` in table order; a failing statement or row sets `errors_seen`.
// The name is one of our own fixed table names, never outside input.
std::vector<std::string> list_table_columns(database::Connection& conn, std::string_view table, bool& errors_seen);

// The condition appended to a WHERE on `messages` that keeps the rows Hermes shows.
std::string hermes_visible_message_filter(const std::vector<std::string>& columns);

// A `content` cell as shown: JSON stored behind a 0x00 "json:" prefix becomes its text.
std::string hermes_content_text(std::string_view cell);
// True when the cell holds that prefix (its full value is then no plain text to point at).
bool hermes_content_is_json(std::string_view cell);

struct HermesMessageRow {
    std::int64_t id = 0;
    std::string role;
    std::optional<std::string> content;
    std::optional<double> timestamp; // seconds since the Unix epoch
    std::optional<std::string> tool_call_id;
    std::optional<std::string> tool_calls;
    std::optional<std::string> tool_name;
    std::int64_t active = 1;
    std::optional<std::string> display_metadata;
    std::optional<std::string> reasoning;
};

// The statement reading one session's visible rows, with NULL for columns the table lacks.
std::string hermes_messages_sql(const std::vector<std::string>& columns);
// One row of that statement; none without an integer id and a text role.
std::optional<HermesMessageRow> decode_hermes_message_row(const database::Statement& row);
// One row object of the WSL reader's reply.
std::optional<HermesMessageRow> decode_hermes_message_json_row(const Json& item);

// Rows Hermes keeps for the model only (`display_metadata` says "model_only").
bool is_model_only_message(const HermesMessageRow& row);

// Drops model-only rows and collapses rows compaction duplicated: of equal rows (role,
// content, time, tool fields) the active one, then the later one, stays at the first place.
std::vector<HermesMessageRow> collapse_hermes_rows(std::vector<HermesMessageRow> rows);

// The same collapse one row at a time, for a loader that shows rows before it has read them all.
class HermesRowCollapser {
  public:
    // True when the row was kept as a new one (the last of `kept()`); false when it was dropped
    // or took the place of an equal row before it.
    bool add(HermesMessageRow row);
    const std::vector<HermesMessageRow>& kept() const { return m_kept; }
    std::vector<HermesMessageRow> take() { return std::move(m_kept); }

  private:
    // Equal rows by content; the time by its bit pattern so that NaN equals itself.
    using Key = std::tuple<std::string, std::optional<std::string>, std::optional<std::uint64_t>,
                           std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;
    std::vector<HermesMessageRow> m_kept;
    std::map<Key, std::size_t> m_seen;
};

// Milliseconds of a positive, finite time in seconds, rounded half away from zero.
std::optional<std::int64_t> hermes_row_millis(std::optional<double> seconds);

// Deletes the session's rows (messages, then the session) in one transaction, once the
// source is proved to name the Hermes database and `session_id`. True when a session row went.
std::expected<bool, std::string> delete_hermes_session_from_db(std::string_view session_id, std::string_view source);
// Removes a session file; the id is not compared (the file holds no proof of it).
std::expected<bool, std::string> delete_hermes_session_file(std::string_view session_id,
                                                            const std::filesystem::path& source_path);

} // namespace quvix::clients::hermes
