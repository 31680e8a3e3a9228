#pragma once
// Where Oh My Pi keeps its session files (PI_CODING_AGENT_SESSION_DIR when set, else
// `sessions` in its agent directory) and its session-usage importer configuration. Oh My Pi
// may share a directory with Pi; its own files begin with a "title" line, which tells them
// apart there.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "clients/session_store.h"
#include "clients/shared/pi_session_files.h"
#include "records/session.h"

namespace quvix::clients::omp {

shared::pi_family::PiSessionDirResolution resolve_omp_session_dir();
// Keeps the files whose first line (within the session line bound, trimmed) is a JSON object with
// `type` "title".
std::vector<std::filesystem::path> keep_omp_titled_files(std::vector<std::filesystem::path> files);
shared::pi_family::PiSessionFileList list_omp_session_files();

// The session manager's view of Oh My Pi: provider id "omp"; titles come from "title" lines
// and the header, and "model_change" lines carry "provider/model" in one field.
const shared::pi_family::PiSessionProfile& omp_session_profile();
// `omp --resume <file>` behind the assignments that put Oh My Pi's own environment (profile,
// agent directory, configuration and XDG folders) back in place.
std::expected<std::string, std::string> build_omp_resume_command(const std::string& session_path);
// The session list; in a directory shared with Pi only Oh My Pi's own (titled) files.
std::vector<SessionListEntry> scan_omp_sessions(bool& incomplete);
// Deletes the session file, then its artifact folder and the backups beside it.
std::expected<bool, std::string> delete_omp_session(const std::filesystem::path& root,
                                                    const std::filesystem::path& source, const std::string& session_id);

const shared::pi_family::PiSessionUsageConfig& omp_session_usage_config();

// Its sessions as the session browser reads them.
SessionRecord omp_session_record();

} // namespace quvix::clients::omp
