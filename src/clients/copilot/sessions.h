#pragma once
// The GitHub Copilot CLI session reader: one folder per session under "session-state", its
// event log "events.jsonl" and its "workspace.yaml". Listing samples the head and tail of
// each log (cached per file); loading reads one log line by line. The client's sessions are
// not deleted from here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "clients/early_messages.h"
#include "core/codec/json.h"
#include "records/session.h"

namespace quvix::clients::copilot {

std::vector<std::filesystem::path> copilot_session_roots();
std::vector<SessionListEntry> scan_copilot_sessions(bool& errors_seen);
std::vector<SessionListEntry> scan_copilot_sessions_in(const std::filesystem::path& state_dir, bool& errors_seen);
// The same lists, their entries those the scan's cache keeps.
SharedListEntries scan_copilot_sessions_shared(bool& errors_seen);
SharedListEntries scan_copilot_sessions_shared_in(const std::filesystem::path& state_dir, bool& errors_seen);
// The list entry of one events file; none when it cannot be sampled.
std::optional<SessionListEntry> read_copilot_session_entry(const std::filesystem::path& events_file);
// With `early`, the messages read so far are offered to it while the rest is read (every
// event makes its message whole, so all of them are final).
SessionResult<std::vector<SessionMessage>> load_copilot_session_messages(const std::filesystem::path& events_file,
                                                                         EarlyMessages* early = nullptr);

// A mapping's time stamp: a non-blank string (tags looked through), as a JSON time stamp.
std::optional<std::int64_t> yaml_timestamp_to_millis(const Json& mapping, std::string_view key);

} // namespace quvix::clients::copilot
