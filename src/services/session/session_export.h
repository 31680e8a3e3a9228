#pragma once
// Acting on a session from the session manager: saving the Markdown the page rendered,
// showing a session file in the file manager, and resuming a session in a terminal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/session/session_blocks_page.h"

namespace quvix::services::session {

// A "file://" URL of this machine (no host or "localhost") as a local path, escapes
// decoded; none when it is not one.
std::optional<std::filesystem::path> local_path_from_file_url(std::string_view url);

// Asks for a place with the save dialog (filter "Markdown", *.md, `default_name` proposed)
// and writes `content` there unchanged; none when the user cancelled.
ContentResult<std::optional<std::string>> export_session_markdown(const std::string& default_name,
                                                                  std::string_view content);

// Shows an existing absolute path (or file URL) selected in its folder.
ContentResult<bool> reveal_session_path(std::string_view path);

// Resumes a session in a terminal with its resume command, where the platform can open one.
ContentResult<bool> launch_session_terminal(std::string_view command, const std::optional<std::string>& cwd);

} // namespace quvix::services::session
