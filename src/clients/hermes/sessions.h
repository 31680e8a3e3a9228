#pragma once
// The Hermes session reader: the newest sessions of its `state.db` (read directly, or inside
// WSL when the database lies on a WSL share) and the session files beside it, listed; one
// session turned into session messages; deletion is in sessions_rows.h.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/early_messages.h"
#include "clients/hermes/sessions_wsl.h"
#include "core/codec/json.h"
#include "records/session.h"

namespace quvix::clients::hermes {

std::vector<SessionListEntry> scan_hermes_sessions(bool& errors_seen);
// The same over a given Hermes home; `runner` reaches WSL (the platform's when empty).
std::vector<SessionListEntry> scan_hermes_sessions_in(const std::filesystem::path& home, bool& errors_seen,
                                                      const WslRunner& runner = {});

// The list entry of one `sessions` row object; none without a string "id".
std::optional<SessionListEntry> hermes_session_row_to_entry(const Json& row, std::string_view source_prefix);
// The role and display text of one session-file line; none without a role or with blank text.
std::optional<std::pair<std::string, std::string>> hermes_line_role_and_text(const Json& line);

// The messages of the database session a "sqlite:<db>#<id>" reference names. With `early`, the
// messages of a database read directly are offered to it as their rows come; a later copy of a
// row that takes an earlier one's place is the taker's to correct from the result.
SessionResult<std::vector<SessionMessage>>
load_hermes_session_messages(std::string_view source, const WslRunner& runner = {}, EarlyMessages* early = nullptr);
// With `early`, each message is offered to it once its line is read (a line is one message).
SessionResult<std::vector<SessionMessage>> read_hermes_session_file_messages(const std::filesystem::path& path,
                                                                             EarlyMessages* early = nullptr);

} // namespace quvix::clients::hermes
