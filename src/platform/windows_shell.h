#pragma once
// What the post-install checks of a Windows host ask Windows itself: which PowerShell to run,
// a PowerShell script run hidden as an encoded command (no quoting stands between the script
// and PowerShell), and a command's `--version` in a fresh `cmd.exe` given the PATH a new
// terminal would get. Elsewhere the runs answer "not supported on this platform"; a test puts
// a fake PowerShell in place through `testing::ScopedPowerShellOverride` (powershell_testing.h).

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/powershell.h"
#include "platform/process.h"

namespace quvix::platform {

// The PowerShell programs to try, in order: "powershell.exe" and "pwsh.exe" by bare name, then
// the system's own copy under `system_root` (when given).
std::vector<std::filesystem::path>
windows_powershell_candidates(const std::optional<std::filesystem::path>& system_root);

// The first candidate that is an existing file, or whose name `where.exe` resolves; the
// candidate as written (a bare name stays bare). None where there is no Windows.
std::optional<std::filesystem::path> find_windows_powershell();

// A runner of the PowerShell `find_windows_powershell` names, or of `program` (such a find's
// answer): its runs hidden, standard input empty, output captured. A test's stand-in
// (`testing::ScopedPowerShellOverride`) takes the place of either. None when there is none.
std::unique_ptr<PowerShellRunner> located_windows_powershell();
std::unique_ptr<PowerShellRunner> windows_powershell_at(const std::filesystem::path& program);

// One run of the PowerShell at `program` as every runner here runs it: hidden, standard input
// empty, output captured up to 8 MiB, within the limits given. No stand-in takes its place.
Result<ProcessOutput> run_powershell_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                                             const PowerShellRunLimits& limits);

// The UTF-16LE bytes of the script in standard Base64 with padding (bytes that are not UTF-8
// count as U+FFFD).
std::string encode_powershell_command(std::string_view script);

// "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-EncodedCommand", the script.
std::vector<std::string> powershell_script_arguments(std::string_view script);

// Runs the script under the PowerShell `find_windows_powershell` names, hidden, standard input
// empty, output captured; the whole tree ended at the deadline (`timed_out` set). A finished
// run is returned whatever its exit code. Errors: "未找到可用的 Windows PowerShell",
// "启动 Windows PowerShell 失败: <the system's words>".
Result<ProcessOutput> run_powershell_script(std::string_view script, std::chrono::milliseconds deadline);

// A command name that can stand unquoted in a `cmd.exe` line: 1 to 64 ASCII letters, digits,
// ".", "_" or "-", not starting with "." or "-".
bool is_plain_command_name(std::string_view name);

// `cmd.exe /D /S /C call <command> --version`, the /C line as it stands, with PATH set to
// `path_value`, hidden, standard input empty, output captured, the tree ended at the deadline.
// Refuses a name that is not plain ("Invalid command name: <name>") before anything runs; a
// start failure is the error.
Result<ProcessOutput> run_version_in_new_terminal(std::string_view command, std::string_view path_value,
                                                  std::chrono::milliseconds deadline);

namespace detail {
// The host's own PowerShell run of `arguments` (Windows: the program found, with the deadline).
Result<ProcessOutput> host_run_powershell(const std::vector<std::string>& arguments,
                                          std::chrono::milliseconds deadline);
} // namespace detail

} // namespace quvix::platform
