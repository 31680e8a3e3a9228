#pragma once
// Acting on a session from the session manager: saving the Markdown the page rendered,
// showing a session file in the file manager, and resuming a session in a terminal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "records/provider.h"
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

// The saved Antigravity provider a resume command was built for (its private profile), with the
// conversation id the command selects, to be reopened there in a terminal of its own
// (launch::launch_isolated_provider_terminal). None when no saved Antigravity provider claims
// the command; a failure to read the providers is the display text of the error.
ContentResult<std::optional<std::pair<Provider, std::string>>> find_provider_profile_resume(const app::AppState& state,
                                                                                            std::string_view command);

// The words of a resume command as a POSIX shell would split it (blanks separate; single
// quotes keep everything, double quotes all but \" \\ \$ \` escapes, a backslash outside
// quotes keeps the next character), so that each reaches the terminal as one argument. A
// control character (a line break included), an open quote or an empty command is the error
// "Resume command is empty" / "Resume command is not a plain command line".
ContentResult<std::vector<std::string>> split_resume_command(std::string_view command);
// Whether the words end with the session they reopen: a last word, or the value of a last
// "--name=value" word, that does not begin with "-". Every client's resume command ends so;
// a session id that begins with "-" would run as an option of the client's
// ("claude --resume --dangerously-skip-permissions"), and the terminal refuses it.
bool resume_command_ends_with_session(const std::vector<std::string>& words);

// Any other resume command, in a terminal window: its words, each quoted for the terminal's
// shell, never the text as it came. On POSIX hosts the window starts in `cwd` when given
// (normalised: a line break or a missing folder is refused before anything runs).
ContentResult<bool> plain_resume_in_terminal(std::string_view command, const std::optional<std::string>& cwd);

} // namespace quvix::services::session
