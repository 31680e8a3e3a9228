#pragma once
// Antigravity's conversations for the session manager: each store (the command-line
// client's, the editor's, each managed account's) holds a summary database beside its
// `brain` folder and one transcript per conversation inside it. The list merges database
// rows with transcripts; a conversation is loaded from its transcript. Antigravity sessions
// are never deleted.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/early_messages.h"
#include "records/session.h"

namespace quvix::clients::agy {

// The brain folders of every store, in the order the list reads them.
std::vector<std::filesystem::path> agy_session_roots();

// The local path a workspace URI names ("file:///home/me/p"), or none.
std::optional<std::string> agy_workspace_uri_path(std::string_view uri);
// A summary row's time text: RFC 3339, else "YYYY-MM-DD HH:MM:SS[.f]" taken as UTC. It is read
// as a JSON text, so digits alone (a count of seconds) are no time.
std::optional<std::int64_t> agy_last_modified_millis(std::string_view text);

std::vector<SessionListEntry> scan_agy_sessions();
// With `early`, the first steps are offered to it as messages while the rest is read.
std::expected<std::vector<SessionMessage>, std::string> load_agy_session_messages(const std::filesystem::path& source,
                                                                                  EarlyMessages* early = nullptr);

} // namespace quvix::clients::agy
