#pragma once
// The Kimi Code session reader: "sessions/<workspace>/<session id>" folders with a state
// document and the main agent's wire log, listed and turned into session messages along the
// branch that is current at the end of the log.

#include <filesystem>
#include <vector>

#include "clients/early_messages.h"
#include "records/session.h"

namespace quvix::clients::kimi {

std::vector<SessionListEntry> scan_kimi_sessions();
std::vector<SessionListEntry> scan_kimi_sessions_in(const std::filesystem::path& home);
// With `early`, the first messages are offered to it while the rest is read, as the lines read so
// far give them (a fork or a format the rest of the log shows is corrected from the result).
SessionResult<std::vector<SessionMessage>> load_kimi_session_messages(const std::filesystem::path& wire_path,
                                                                      EarlyMessages* early = nullptr);

} // namespace quvix::clients::kimi
