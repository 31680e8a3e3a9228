#pragma once
// mcode's sessions for the session manager, read (never written) from its runtime-state
// SQLite database: the visible top-level sessions, and one session's user and assistant
// messages from its message rows once migrated, else from its display-message array. A
// session's source is "mcode:" followed by its id. mcode sessions are never deleted.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/early_messages.h"
#include "records/session.h"

namespace quvix::clients::mcode {

// `v2/sqlite/runtime-state.sqlite` in mcode's data directory.
std::filesystem::path mcode_runtime_state_db_path();

std::vector<SessionListEntry> scan_mcode_sessions(bool& incomplete);
// With `early`, each message is offered to it as its row comes.
std::expected<std::vector<SessionMessage>, std::string> load_mcode_session_messages(const std::string& source,
                                                                                    EarlyMessages* early = nullptr);

} // namespace quvix::clients::mcode
