#pragma once
// A client started in a terminal window with one stored provider, on a POSIX host: the client's
// tool facet writes its private files into a fresh folder of this launch that only the user
// can enter, a POSIX sh script in that folder sets the provider's variables (their values
// travel as variables of the terminal's process, never in the file), runs the client and
// removes the folder when the client ends or the window is closed.

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/tool_facts.h"
#include "platform/terminal.h"
#include "records/provider.h"

namespace quvix::services::launch {

// The page's extra arguments: blanks separate, single or double quotes group (no escapes);
// "附加参数里不能有换行等控制字符", "附加参数里的引号没有配对", "附加参数最多 16 个".
std::expected<std::vector<std::string>, std::string> parse_extra_args(const std::optional<std::string>& text);

// The name of a provider terminal's folder before its 6 random characters:
// "quvix-provider-<id>-", where <id> is the provider id's first 48 characters with every one
// that is not an ASCII letter, digit or "-" (non-ASCII ones too) turned into one "_";
// "quvix-provider-" alone for an empty id. The folder names its provider for a user who
// finds one in the temporary folder, and nothing of the id can leave that folder.
std::string provider_terminal_dir_prefix(std::string_view provider_id);

struct PosixLauncherScript {
    std::string text;
    platform::ConsoleEnv carried; // QUVIX_LAUNCH_ENV_<k> → value, read and cleared by the script
    bool operator==(const PosixLauncherScript&) const = default;
};
// The script of one launch kept in `folder`; fails when a name is not an identifier or a
// value holds a NUL.
std::expected<PosixLauncherScript, std::string>
build_posix_launcher_script(const clients::ProviderLaunch& launch, const std::filesystem::path& folder,
                            const std::optional<std::filesystem::path>& cwd);

struct ProviderTerminalRequest {
    std::optional<std::filesystem::path> cwd; // already normalised
    bool skip_approvals = false;
    std::vector<std::string> extra_args;
    // The bound account's variables (ToolFacts::launch_sign_in_env); each replaces whatever
    // the launch itself set or cleared under its name.
    std::vector<std::pair<std::string, std::optional<std::string>>> sign_in_env = {};
    // Asked with the finished launch before its script is written: a text stops the launch
    // with that text (the caller's reason why no window can open for it).
    std::function<std::optional<std::string>(const clients::ProviderLaunch&)> vet = nullptr;
};

// Builds the launch through the tool facet, adds the approval flag (only when asked) and the
// extra arguments, writes the script and opens it with `x-terminal-emulator -e`. On every
// failure the launch folder is gone before the error returns. The start failure reads
// "启动终端失败: <why>".
std::expected<void, std::string> open_provider_terminal_posix(const clients::ToolFacts& tool, const Provider& provider,
                                                              const ProviderTerminalRequest& request);

// A command line in a terminal window on a POSIX host, through the same launcher: a fresh
// private folder holds only the script, which announces the command, starts it from `cwd`
// when given, waits for Enter once it ends (the window then shows why it stopped) and removes
// the folder when it exits or the window is closed. The start failure reads "启动终端失败: <why>".
std::expected<void, std::string> open_command_terminal_posix(const std::vector<std::string>& program_and_args,
                                                             const std::optional<std::filesystem::path>& cwd);

// This platform's command terminal: Windows' batch launcher (which starts in the current
// folder, so `cwd` is left to the command), elsewhere the POSIX one above. The error text is
// the launcher's.
std::expected<void, std::string> launch_command_in_terminal(const std::vector<std::string>& program_and_args,
                                                            std::string_view name,
                                                            const std::optional<std::filesystem::path>& cwd);

namespace detail {
// Where launch folders are made when a test has chosen it (provider_terminal_testing.h); none
// in the program: the system temporary folder.
struct LaunchParentOverride {
    std::mutex mutex;
    std::optional<std::filesystem::path> dir;
};
LaunchParentOverride& launch_parent_override();
} // namespace detail

} // namespace quvix::services::launch
