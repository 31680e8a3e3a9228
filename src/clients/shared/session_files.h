#pragma once
// Session log files as several clients write them: JSON Lines, plain or zstd-compressed
// (".jsonl.zst"), read line by line through one large buffer so that a gigabyte of logs is
// read once and never held whole. Also the small text checks the importers share (session
// ids, time stamps that are texts or numbers).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <chrono>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "clients/shared/session_budget.h"
#include "config/atomic_write.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "database/sqlite.h"
#include "records/session.h"

namespace quvix::clients::shared {

// True when the extension is "jsonl" or the file name ends in ".jsonl.zst".
bool is_jsonl_session_path(const std::filesystem::path& path);
// True when the file name ends in ".jsonl.zst" (a name of exactly those ten characters counts).
bool is_jsonl_zst_path(const std::filesystem::path& path);
// A compressed session path without its final ".zst"; any other path unchanged.
std::filesystem::path uncompressed_session_path(const std::filesystem::path& path);
// The text after the last "/" or "\", without the final ".zst" of a ".jsonl.zst" name.
std::string session_log_file_name(std::string_view path);
// `paths` without every compressed path whose plain twin is also listed; order kept.
std::vector<std::filesystem::path> dedupe_session_log_paths(std::vector<std::filesystem::path> paths);
// The final path component as text; none when there is none or it is not valid UTF-8.
std::optional<std::string> file_name_utf8(const std::filesystem::path& path);
// The other form of the same log in the same directory: a compressed log gives its plain
// path, a ".jsonl" path the compressed one; anything else gives nothing.
std::optional<std::filesystem::path> sibling_session_path(const std::filesystem::path& path);

// Unix milliseconds of a time stamp: an RFC 3339 text, or a number of seconds (up to
// 1,000,000,000,000) or milliseconds (above). Fractions are cut, NaN counts as 0 and numbers
// beyond 64 bits are clamped. Anything else, or a text that is no date, gives nothing.
std::optional<std::int64_t> json_timestamp_to_millis(const nlohmann::json& value);
std::optional<std::int64_t> json_timestamp_to_millis(const Json& value);

// 1 to 128 ASCII letters, digits, "-", "_" or ".", not beginning with "-" and not "." or "..":
// an id that can stand in a command line as it is and as no option. A session whose id is
// anything else gets no resume command.
bool is_plain_session_id(std::string_view text);

// 1 to 256 ASCII letters, digits, "-", "." or "_", starting and ending with a letter or digit:
// safe to use as a file name and in a request id.
bool is_valid_session_id(std::string_view text);

// The texts of a session database's deletion transaction that failed to begin or to commit,
// the same for every client that keeps its sessions in SQLite; `sqlite_message` is SQLite's own.
std::string map_session_delete_begin_error(std::string_view sqlite_message);
std::string map_session_delete_commit_error(std::string_view sqlite_message);
// The Hermes "DELETE FROM sessions" statement's outcome: the rows it deleted, or its failure
// worded for the user with SQLite's own text after it.
std::expected<std::int64_t, std::string> map_session_delete_row_error(const database::SqlResult<std::int64_t>& deleted);

// A line longer than this is not held in memory: its bytes are skipped and it is reported
// as oversized. No client writes a usage record anywhere near it.
inline constexpr std::size_t kMaxSessionLineBytes = 64U << 20;
// A line growing past this takes its share of the pass's memory budget for the longest line
// at once (one wait, not one per doubling of its buffer), and its buffer the room for it.
inline constexpr std::size_t kSessionLineShareFrom = 4U << 20;
// That share: the line, its padded copy and its parse, which the share pays for as well
// (SessionMemoryShare::cover_parses), so that a long line never takes a second share beside
// its first. One long line is read at a time in the whole pass.
inline constexpr std::size_t kSessionLongLineShare = 4 * kMaxSessionLineBytes;

// Takes the long line's share and makes room in `line` for the longest line, once its text
// grows past kSessionLineShareFrom; the room is then never reallocated (which would hold the
// old and new buffers at once). Gives both back once a line is short again.
void hold_session_long_line(std::string& line, std::size_t growing_to, SessionMemoryShare& share);
void drop_session_long_line(std::string& line, SessionMemoryShare& share);
inline constexpr std::size_t kSessionReaderBuffer = 1U << 20;
// The longest working folder a session may name: the longest path a system takes (32,767
// UTF-16 units on Windows, each at most three bytes of UTF-8). A log's `cwd` past it names no
// folder, and a hundred thousand sessions each carrying one would make the list's answer
// gigabytes: such a session is listed without its project.
inline constexpr std::size_t kMaxSessionCwdBytes = 32767 * 3;

struct SessionLine {
    // Without the line feed; a "\r" before it is kept. Valid until the next read.
    std::string_view text;
    // False for the last bytes of a file that lack their line feed (a writer mid-line).
    bool complete = true;
    // The line was longer than the bound; `text` is empty, its bytes were skipped.
    bool oversized = false;
};

// Opens a session file for reading. A directory, a pipe or any other non-regular file is
// refused before it is opened: opening a pipe would wait for a writer forever.
Result<std::ifstream> open_session_file(const std::filesystem::path& path);

class LineReader;

class SessionFileReader {
  public:
    SessionFileReader(const SessionFileReader&) = delete;
    SessionFileReader& operator=(const SessionFileReader&) = delete;
    SessionFileReader(SessionFileReader&&) noexcept;
    SessionFileReader& operator=(SessionFileReader&&) noexcept;
    ~SessionFileReader();

    // The next line, nothing at the end, or the I/O error (a broken zstd frame included).
    std::expected<std::optional<SessionLine>, IoError> next_line();
    // Moves past `count` bytes of the (decoded) content without returning them.
    std::expected<void, IoError> skip(std::uint64_t count);
    // Appends the rest of the (decoded) content to `out`, whatever its lines; false, with `out`
    // left short, once `out` would pass `max_bytes`.
    std::expected<bool, IoError> append_rest(std::string& out, std::uint64_t max_bytes);
    // Appends the next `count` bytes of the (decoded) content to `out`, fewer at its end; no
    // more than that is decoded.
    std::expected<void, IoError> append_next(std::string& out, std::uint64_t count);
    // Bytes of (decoded) content consumed so far, line feeds included.
    std::uint64_t consumed() const { return m_consumed; }

  private:
    // Moves `count` bytes on (fewer at the end), appending them to `out` when one is given.
    std::expected<void, IoError> take(std::uint64_t count, std::string* out);
    struct Decoder;
    SessionFileReader(std::ifstream file, std::unique_ptr<Decoder> decoder);
    friend Result<SessionFileReader> new_session_file_reader(const std::filesystem::path& path, std::ifstream file);
    friend Result<LineReader> new_buffered_line_reader(const std::filesystem::path& path);

    // Refills the buffer; false at the end of the content.
    std::expected<bool, IoError> fill();

    std::ifstream m_file;
    std::unique_ptr<Decoder> m_decoder;
    std::vector<char> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::string m_line;
    // Held once a line grows large: readers of long lines in parallel share the pass's budget.
    SessionMemoryShare m_line_share;
    std::uint64_t m_consumed = 0;
    bool m_eof = false;
};

// A line reader over `file` (opened on `path`, positioned where reading starts) with a
// 1 MiB buffer, decoding zstd when `path` is a compressed session file. A decoder that
// cannot be set up is an I/O error.
Result<SessionFileReader> new_session_file_reader(const std::filesystem::path& path, std::ifstream file);
// Opens the file (a regular file only) and sets the reader up over it.
Result<SessionFileReader> open_session_file_reader(const std::filesystem::path& path);

// The whole text of a session file, a compressed log decompressed. Text that is not UTF-8
// is an error: the callers parse it as JSON. The text is held whole, so a text past
// `max_bytes` (the bound of one log file) is refused, however small the compressed file.
Result<std::string> read_session_file_text(const std::filesystem::path& path,
                                           std::uint64_t max_bytes = config::kMaxLogFileBytes);
// Writes a session file atomically. A compressed log is written compressed (zstd level 3)
// and keeps its last-write time, so that a rewrite of its content is not taken for new
// activity in the session.
Result<void> write_session_file_text(const std::filesystem::path& path, std::string_view text);

// ---- lines with their byte positions ----------------------------------------------------------

// Where a line lies in the plain (or decompressed) stream: its first byte and its length
// with the line end, saturating at 4294967295. This is what a jsonl content reference keeps.
struct LinePosition {
    std::uint64_t offset = 0;
    std::uint32_t len = 0;
    bool operator==(const LinePosition&) const = default;
};

struct LineBytes {
    // Without "\n" and a "\r" before it; a last line without "\n" is given whole. Not
    // checked for UTF-8. Valid until the next read.
    std::string_view bytes;
    LinePosition position;
    // Longer than kMaxSessionLineBytes: its bytes were skipped (but counted) and `bytes` is empty.
    bool oversized = false;
};

class LineReader {
  public:
    explicit LineReader(SessionFileReader reader) : m_reader(std::move(reader)) {}
    std::uint64_t offset() const { return m_reader.consumed(); }
    SessionFileReader& source() { return m_reader; }

  private:
    SessionFileReader m_reader;
};

// A line reader over the file's own bytes whatever its name: a client that never compresses
// its logs reads a ".zst" name as it stands, so positions count the bytes on disk.
Result<LineReader> new_buffered_line_reader(const std::filesystem::path& path);
// A line reader over a session file reader already set up: Codex keeps both forms of a log,
// and `open_session_file_reader` decompresses a compressed one, so positions count the
// decompressed stream.
LineReader new_buffered_line_reader(SessionFileReader reader);
// The next line and its position; nothing at the end of the file.
std::expected<std::optional<LineBytes>, IoError> read_line_bytes(LineReader& reader);

// Visits every JSON value line of a JSONL file with its position; blank lines and lines that
// are not JSON are skipped. A visitor's error text stops the walk and is the result.
using JsonlVisitor = std::function<std::expected<void, std::string>(const Json& value, LinePosition position)>;
std::expected<void, std::string> for_each_jsonl_value(const std::filesystem::path& path, const JsonlVisitor& visit);

inline ContentRef jsonl_content_ref(LinePosition position, std::string_view pointer) {
    return JsonlContentRef{position.offset, position.len, std::string(pointer)};
}

// A session line without the white space JSON Lines writers put around a value: space, tab,
// line feed, form feed and carriage return at both ends (a vertical tab is no such space).
std::string_view trim_session_line(std::string_view line);

// Lines of a text: runs ending with "\n" or the end; a final "\n" starts none; saturating.
std::uint32_t count_text_lines(std::string_view text);

// ---- list scans that never fail ----------------------------------------------------------------

inline constexpr std::string_view kSessionUtilsLogTarget = "quvix_lib::session_manager::providers::utils";

// Logs "Session scan incomplete: <error>" at debug level and sets the flag.
void mark_scan_incomplete(bool& scan_incomplete, std::string_view error_text);

std::string session_error_text(const AppError& error);
std::string session_error_text(const IoError& error);
// A failed query or row of a client's session database: SQLite's own message.
inline std::string session_error_text(const database::SqlError& error) { return error.message; }
inline std::string session_error_text(const std::string& error) { return error; }

// Whether the scans' debug lines are written at all.
bool session_scan_debug_enabled();

// A success gives its value; a failure sets the scan-incomplete flag, is logged at debug level
// and gives nothing. Readers wrap every fallible step of a list scan in it. The error's text is
// built only for a line that is written: a scan over a store of unreadable files would
// otherwise build one text per file for nothing.
template <class T, class E> std::optional<T> ok_or_mark_incomplete(std::expected<T, E> result, bool& scan_incomplete) {
    if (result) return std::move(*result);
    scan_incomplete = true;
    if (session_scan_debug_enabled()) mark_scan_incomplete(scan_incomplete, session_error_text(result.error()));
    return std::nullopt;
}
template <class T> std::optional<T> ok_or_mark_incomplete(Result<T> result, bool& scan_incomplete) {
    return ok_or_mark_incomplete(static_cast<std::expected<T, AppError>&&>(result), scan_incomplete);
}
// A session file read whole for a list: its text, or nothing once the scan is marked incomplete
// with the cause, whatever the failure (a file gone since the listing included).
template <class T, class E> std::optional<T> note_session_read_error(std::expected<T, E> read, bool& scan_incomplete) {
    return ok_or_mark_incomplete(std::move(read), scan_incomplete);
}

// One file's summary as the last scan left it, reused while size and last-write time stay.
struct CachedListEntry {
    // Null: read fine, but no listable session. Shared with the lists made from it, so the
    // cache and a list of the same hundred thousand sessions hold each entry once.
    SharedListEntry entry;
    std::uint64_t len = 0;
    std::optional<std::filesystem::file_time_type> modified;
    // Values the summary passed over as too large to build: the summary stands, and every scan
    // that reuses it says the list is incomplete, as the one that made it did.
    std::size_t passed_over = 0;
};

// The per-file summaries of one provider's scans (Claude Code, Codex, Copilot CLI each own one).
struct SessionFileCache {
    std::mutex mutex;
    // By the path as the system spells it: as text, every lone surrogate of a Windows name
    // reads as U+FFFD, and two files so named would share one summary.
    std::unordered_map<std::filesystem::path::string_type, CachedListEntry> entries;
};

using SessionFileSummarizer = std::function<Result<std::optional<SessionListEntry>>(const std::filesystem::path&)>;

// One entry per path that yields one, in path order. Unchanged files are taken from the
// cache; a file whose summary failed is not cached, so the next scan reads it again. The
// entries are the cache's own.
SharedListEntries scan_session_files_cached(SessionFileCache& cache, std::vector<std::filesystem::path> paths,
                                            bool& scan_incomplete, const SessionFileSummarizer& summarize);
// The entries as copies.
std::vector<SessionListEntry> copy_list_entries(const SharedListEntries& entries);

} // namespace quvix::clients::shared
