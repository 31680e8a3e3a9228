#pragma once
// Small functions every session reader shares: listing a directory and reading metadata
// without failing a scan, the plain text of JSON message content, file names of paths given
// as text, previews cut by characters, a cheap read of the head and tail of a large log, and
// single-quoting for the resume commands shown to the user.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/shared/session_budget.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "core/text/shell_quote.h"

namespace quvix::clients::shared {

// ---- UTF-8 by characters (Unicode scalar values) ---------------------------------------------

// Characters of a UTF-8 text (a byte that does not start a sequence counts as one).
std::size_t utf8_char_count(std::string_view text);
// Byte length of the first `chars` characters (the whole text when it is shorter).
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t chars);

// ---- listing without failing a scan ---------------------------------------------------------

struct SessionDirEntry {
    std::filesystem::path path;
    std::string file_name;
    // The entry's own type: a symbolic link is a link, not what it points to.
    std::filesystem::file_type type = std::filesystem::file_type::unknown;
};

// A missing directory gives an empty list and leaves the flag alone; any other failure (of the
// directory or of one entry) sets the flag, is logged at debug level and is skipped.
std::vector<SessionDirEntry> list_dir_entries_or_empty(const std::filesystem::path& dir, bool& scan_incomplete);

struct SessionFileMetadata {
    std::filesystem::file_type type = std::filesystem::file_type::unknown; // links followed
    std::uint64_t size = 0;
    std::optional<std::filesystem::file_time_type> modified;
};

// A missing file gives nothing and leaves the flag alone; other failures set it.
std::optional<SessionFileMetadata> file_metadata_or_none(const std::filesystem::path& path, bool& scan_incomplete);
// Whether the path is a directory, links followed; a failure to tell other than a missing path
// sets the flag as above.
bool is_dir_noting_errors(const std::filesystem::path& path, bool& scan_incomplete);

// ---- texts -----------------------------------------------------------------------------------

// The plain text of a message's content: a string as it is; an array's parts joined with "\n"
// (blank parts dropped); an object's "text"; anything else "".
std::string json_content_text(const Json& value);

// The last component of a path given as text ("/" and "\" both separate); nothing when empty.
std::optional<std::string> path_file_name_text(std::string_view text);

// Trimmed; longer than `max_chars` characters: the first `max_chars` and "...".
std::string truncate_chars_with_ellipsis(std::string_view text, std::size_t max_chars);

// One POSIX shell word whatever the text holds ("'" becomes '\''): the profile assignments
// and the session path of the resume commands shown to the user.
using core::text::shell_single_quote;

// The first `head` lines and the last `tail` lines of a file, reading only the start and the
// last 16 KiB of a large one. A line that is not UTF-8 fails the call. Head lines that hold
// more than kSessionLineShareFrom together take the long line's share of the process's memory
// budget first (waiting for it), and past kMaxSessionLineBytes together they fail the call as
// a line too long would: such a file is passed over, not held.
struct HeadAndTail {
    std::vector<std::string> head;
    std::vector<std::string> tail;
    // Held while the lines are: it also pays for their parses on this thread (as the share
    // of a long line does), less the lines' own bytes.
    SessionMemoryShare share;
};
Result<HeadAndTail> read_head_and_tail_lines(const std::filesystem::path& path, std::size_t head, std::size_t tail);

// The same head and tail, for a list that would rather show a session than drop it: a line
// that is not UTF-8, or longer than kSessionLineShareFrom, is passed over (counted as a skip
// on this thread, see session_budget.h) instead of failing the call; the long line's bytes are
// never held. Fails only when the file cannot be opened or read.
Result<HeadAndTail> read_head_and_tail_lines_passing_over(const std::filesystem::path& path, std::size_t head,
                                                          std::size_t tail);

} // namespace quvix::clients::shared
