#pragma once
// Grok Build's conversation sessions as the session list shows them: every `summary.json`
// below `sessions` and `archived_sessions` in Grok Build's directory becomes one entry.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/early_messages.h"
#include "core/codec/json.h"
#include "records/session.h"

namespace quvix::clients::grokbuild {

using quvix::SessionListEntry;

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

// The chat history a session's messages come from: `chat_history.jsonl` beside its summary
// file (the source); the loader reads it, so a change to it alone changes the session.
std::filesystem::path grok_chat_history_path(const std::filesystem::path& source);
// The messages of a session's `chat_history.jsonl` (beside its summary file, the source). With
// `early`, each message is offered to it once its line is read (a line is one message, and no
// later line changes it).
std::expected<std::vector<quvix::SessionMessage>, std::string>
load_grok_build_session_messages(const std::filesystem::path& source, EarlyMessages* early = nullptr);
// Removes the whole session folder once the summary names the requested id, the folder is
// named by it and lies inside `root` (and is not the root itself).
std::expected<bool, std::string> delete_grok_build_session(const std::filesystem::path& root,
                                                           const std::filesystem::path& source,
                                                           const std::string& session_id);

} // namespace quvix::clients::grokbuild
