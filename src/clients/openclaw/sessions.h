#pragma once
// OpenClaw's conversations for the session manager: one JSON Lines file per session (the Pi
// session format) in `agents/<agent>/sessions` of OpenClaw's directory, beside a
// `sessions.json` index that gives sessions their display names. Deleting a session removes
// its index entries first, then the file.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clients/early_messages.h"
#include "core/codec/json.h"
#include "records/session.h"

namespace quvix::clients::openclaw {

// `agents` in OpenClaw's directory.
std::vector<std::filesystem::path> openclaw_session_roots();

// Session id -> display name, from the values of a `sessions.json` object.
std::map<std::string, std::string> openclaw_display_names(const Json& index);

std::vector<SessionListEntry> scan_openclaw_sessions(bool& incomplete);
std::optional<SessionListEntry> read_openclaw_session_entry(const std::filesystem::path& path,
                                                            const std::map<std::string, std::string>* names,
                                                            bool& incomplete);
// With `early`, the first messages are offered to it while the rest is read (the result is the
// same).
std::expected<std::vector<SessionMessage>, std::string>
load_openclaw_session_messages(const std::filesystem::path& source, EarlyMessages* early = nullptr);
std::expected<bool, std::string> delete_openclaw_session(const std::filesystem::path& root,
                                                         const std::filesystem::path& source,
                                                         const std::string& session_id);

} // namespace quvix::clients::openclaw
