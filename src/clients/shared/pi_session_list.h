#pragma once
// Pi-family sessions in the session list, their deletion, and loading one for the content
// view. Both clients share this code; the profile names the client and its differences.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/shared/pi_session_files.h"
#include "records/session.h"

namespace quvix::clients::shared::pi_family {

// The root's session files for the list (size-checked), or none when the root cannot be
// determined (logged at warn level, scan marked incomplete).
std::optional<std::vector<std::filesystem::path>> collect_pi_family_session_files(const PiSessionProfile& profile,
                                                                                  bool& incomplete);
// One entry per file that reads; the others are logged at debug level and left out.
std::vector<SessionListEntry> read_pi_session_entries(const PiSessionProfile& profile,
                                                      const std::vector<std::filesystem::path>& files,
                                                      bool& incomplete);
std::vector<SessionListEntry> scan_pi_family_sessions(const PiSessionProfile& profile, bool& incomplete);

// The messages of the active branch, in file order.
std::expected<std::vector<SessionMessage>, std::string> load_pi_session_messages(const PiSessionProfile& profile,
                                                                                 const std::filesystem::path& source);

// Removes the session file once the root is unchanged, the source checks out and its
// header carries the requested id.
std::expected<bool, std::string> delete_pi_session(const PiSessionProfile& profile, const std::filesystem::path& root,
                                                   const std::filesystem::path& source, const std::string& session_id);

} // namespace quvix::clients::shared::pi_family
