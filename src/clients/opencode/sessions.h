#pragma once
// The OpenCode session reader: sessions of the file storage and of the database listed
// together (the database wins), loaded into the session manager's messages, and deleted.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "clients/early_messages.h"
#include "clients/opencode/sessions_parts.h"
#include "records/session.h"

namespace quvix::database {
class Statement;
}

namespace quvix::clients::opencode {

std::vector<SessionListEntry> scan_opencode_sessions(bool& errors_seen);
// The same over a given storage folder and database (tests, and the paths the scan resolves).
std::vector<SessionListEntry> scan_opencode_sessions_at(const std::filesystem::path& storage_dir,
                                                        const std::filesystem::path& db_path, bool& errors_seen);

// A part file as a part whose source is its path below `storage_root`; none when it does not
// parse or lies elsewhere.
std::optional<OpenCodePart> read_opencode_part_file(const std::filesystem::path& storage_root,
                                                    const std::filesystem::path& path);
// The messages of the session whose message folder is `source_path`. With `early`, the first
// messages are offered to it from a look of their own, in the order of the session; its
// `whole_read_begins` is called before the whole read whose messages are returned.
SessionResult<std::vector<SessionMessage>>
load_opencode_session_messages_from_files(const std::filesystem::path& source_path, EarlyMessages* early = nullptr);
// The messages of the session a "sqlite:<db>:<id>" reference names. With `early`, the messages of
// the current tables are offered to it as their rows come; of the legacy ones, from a look of
// their own before the whole load.
SessionResult<std::vector<SessionMessage>> load_opencode_session_messages_from_db(std::string_view source,
                                                                                  EarlyMessages* early = nullptr);

// One row (id, title, directory, time_created, time_updated) of a listing query.
SessionResult<SessionListEntry> opencode_db_row_to_entry(const database::Statement& row, std::string_view db_path_text);

} // namespace quvix::clients::opencode
