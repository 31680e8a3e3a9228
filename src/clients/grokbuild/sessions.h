#pragma once
// Grok Build's conversation sessions as the session list shows them: every `summary.json`
// below `sessions` and `archived_sessions` in Grok Build's directory becomes one entry.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"

namespace quvix::grokbuild_config {

// One session of the session list; absent values leave their keys out of the JSON form.
struct SessionListEntry {
    std::string providerId;
    std::string sessionId;
    std::optional<std::string> title;
    std::optional<std::string> summary;
    std::optional<std::string> projectDir;
    std::optional<std::int64_t> createdAt; // Unix milliseconds
    std::optional<std::int64_t> lastActiveAt;
    std::optional<std::string> sourcePath;
    std::optional<std::string> resumeCommand;
    bool operator==(const SessionListEntry&) const = default;
};
Json session_list_entry_to_json(const SessionListEntry& entry);

// `sessions` then `archived_sessions` in Grok Build's directory; neither needs to exist.
std::vector<std::filesystem::path> grok_session_roots();

// Every session found, in scan order. Never fails: a directory or file that could not be
// read sets `incomplete` (never cleared here); a summary that does not parse is skipped.
std::vector<SessionListEntry> scan_grok_build_sessions(bool& incomplete);

// Appends the paths of all files named exactly `summary.json` below `dir`, depth first, in
// the order the file system lists the entries.
void collect_grok_summary_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& out,
                                bool& incomplete);

// The entry of one summary file: none when it cannot be read (sets `incomplete`) or does
// not parse.
std::optional<SessionListEntry> read_grok_session_summary(const std::filesystem::path& path, bool& incomplete);

// Shared rules of the session list, kept here until the session manager offers them:
// trimmed, and past `limit` characters (Unicode scalar values) cut to that many plus "...".
std::string truncate_chars_with_ellipsis(std::string_view text, std::size_t limit);
// An RFC 3339 text, or a number taken as seconds up to 1e12 and as milliseconds above.
std::optional<std::int64_t> json_timestamp_to_millis(const Json& value);

} // namespace quvix::grokbuild_config
