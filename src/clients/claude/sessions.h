#pragma once
// Claude Code sessions: one JSON Lines file per session below "projects" of the Claude Code
// configuration directory. Listing (a sample of each file, cached), deletion (the file and
// its side directory) and loading a session's messages.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clients/early_messages.h"
#include "core/result.h"
#include "records/session.h"

namespace quvix::clients::claude {

// "projects" in the Claude Code configuration directory.
std::filesystem::path claude_projects_dir();

std::vector<SessionListEntry> scan_claude_sessions(bool& scan_incomplete);
// The same list, its entries those the scan's cache keeps.
SharedListEntries scan_claude_sessions_shared(bool& scan_incomplete);
void collect_claude_session_files(const std::filesystem::path& dir, std::vector<std::filesystem::path>& files,
                                  bool& scan_incomplete);
// None for files that are no listable session ("agent-*", "journal.jsonl").
Result<std::optional<SessionListEntry>> read_claude_session_meta(const std::filesystem::path& path);
// Removes the side directory (or file) and then the session file, after checking the id.
std::expected<bool, std::string> delete_claude_session(const std::filesystem::path& path,
                                                       const std::string& session_id);

// Error: "Failed to open session file: <cause>". A read error later in the file ends the
// reading with what was read so far. With `early`, the first messages are offered to it while
// the rest is read (the result is the same).
std::expected<std::vector<SessionMessage>, std::string> load_claude_session_messages(const std::filesystem::path& path,
                                                                                     EarlyMessages* early = nullptr);

} // namespace quvix::clients::claude
