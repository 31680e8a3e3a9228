#pragma once
// Where Pi keeps its session files: the directory PI_CODING_AGENT_SESSION_DIR or Pi's
// `sessionDir` setting names (files directly in it), else `sessions` in Pi's agent directory
// (one folder per project); and Pi's session-usage importer configuration.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "clients/session_store.h"
#include "clients/shared/pi_session_files.h"
#include "core/codec/json.h"

namespace quvix::clients::pi {

shared::pi_family::PiSessionDirResolution resolve_pi_session_dir();
// A directory the user configured ("~" and "~/" stand for the home); `source_label` is
// "environment" or "settings".
shared::pi_family::PiSessionDirResolution resolve_configured_pi_session_dir(const std::string& configured,
                                                                            const std::filesystem::path& home,
                                                                            std::string_view source_label);
shared::pi_family::PiSessionFileList list_pi_session_files();

// The session manager's view of Pi: provider id "pi", resumed with `pi --session <file>`.
const shared::pi_family::PiSessionProfile& pi_session_profile();
std::string build_pi_resume_command(const std::string& session_path);
// Pi's entries of the session list, in the order its files were found.
std::vector<SessionListEntry> scan_pi_sessions(bool& incomplete);

// Whether Pi's sessions can be found at all, as the settings page reports it: a JSON object
// whose "status" is "available", "requires_project_context" (with "configuredPath") or
// "unavailable" (with "reason").
Json pi_session_discovery();

// Its sessions as the session browser reads them.
SessionRecord pi_session_record();

const shared::pi_family::PiSessionUsageConfig& pi_session_usage_config();

} // namespace quvix::clients::pi
