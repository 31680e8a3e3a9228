#pragma once
// The Gemini CLI session reader: the chats under "tmp/<project>/chats" of the Gemini
// directory listed, one chat turned into the session manager's messages, one deleted after
// its file is proved to hold the session asked for.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "clients/early_messages.h"
#include "records/session.h"

namespace quvix::clients::gemini {

std::vector<SessionListEntry> scan_gemini_sessions(bool& errors_seen);
// Every session of the "tmp" folder `gemini_dir` holds.
std::vector<SessionListEntry> scan_gemini_sessions_in(const std::filesystem::path& gemini_dir, bool& errors_seen);
std::optional<SessionListEntry> read_gemini_session_entry(const std::filesystem::path& path, bool& errors_seen);
// With `early`, the first messages of a line log are offered to it while the rest is read (the
// result is the same).
SessionResult<std::vector<SessionMessage>> load_gemini_session_messages(const std::filesystem::path& path,
                                                                        EarlyMessages* early = nullptr);
// Removes the session file (and, for a ".jsonl" one, its legacy ".json" copy first).
SessionResult<bool> delete_gemini_session(const std::filesystem::path& path, std::string_view expected_id);

} // namespace quvix::clients::gemini
