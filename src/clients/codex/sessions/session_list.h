#pragma once
// Listing and deleting Codex sessions: every rollout below "sessions" and "archived_sessions"
// of the Codex home (plain or ".jsonl.zst"), summarised from its first and last lines and
// cached per file, titled by Codex's own thread names when it keeps one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "records/session.h"

namespace quvix::clients::codex::sessions {

// "sessions" then "archived_sessions" in the Codex home; they need not exist.
std::vector<std::filesystem::path> codex_session_roots();

// Every Codex session; unreadable directories and files set `scan_incomplete`.
std::vector<SessionListEntry> scan_codex_sessions(bool& scan_incomplete);
// The same list, its entries those the scan's cache keeps (a titled one a copy).
SharedListEntries scan_codex_sessions_shared(bool& scan_incomplete);

// A sample of one rollout: its first 10 lines and its last 30 (of the last 16 KiB); for a
// compressed rollout only the head and the file's modification time.
struct SessionHeadTail {
    std::vector<std::string> head;
    std::vector<std::string> tail;
    std::optional<std::int64_t> fallback_modified_ms;
};
Result<SessionHeadTail> read_codex_head_tail(const std::filesystem::path& path);
// None when the rollout is no listable session (a sub-agent's, or without any id).
std::optional<SessionListEntry> build_codex_list_entry(const std::filesystem::path& path,
                                                       const SessionHeadTail& sample);
Result<std::optional<SessionListEntry>> read_codex_session_meta(const std::filesystem::path& path);

// Removes the rollout and its other storage form after checking that it holds `session_id`.
std::expected<bool, std::string> delete_codex_session(const std::filesystem::path& path, const std::string& session_id);

} // namespace quvix::clients::codex::sessions
