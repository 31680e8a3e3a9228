#pragma once
// The Kimi Code session reader: "sessions/<workspace>/<session id>" folders with a state
// document and the main agent's wire log, listed and turned into session messages along the
// branch that is current at the end of the log.

#include <filesystem>
#include <vector>

#include "records/session.h"

namespace quvix::clients::kimi {

std::vector<SessionListEntry> scan_kimi_sessions();
std::vector<SessionListEntry> scan_kimi_sessions_in(const std::filesystem::path& home);
SessionResult<std::vector<SessionMessage>> load_kimi_session_messages(const std::filesystem::path& wire_path);

} // namespace quvix::clients::kimi
