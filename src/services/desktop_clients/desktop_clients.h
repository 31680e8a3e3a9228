#pragma once
// The two outside desktop applications of the client manager (ChatGPT and Claude Desktop):
// their detection through Windows PowerShell, the classification of a failed action, the
// redacted diagnostics report and the package-manager steps of the desktop set-up.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "services/desktop_app_manager/manager_error.h"
#include "services/desktop_app_manager/win_engine/powershell.h"
#include "services/tools/cli_environment.h"

namespace quvix::services::desktop_clients {

inline constexpr std::string_view kChatGptDesktop = "chatgpt-desktop";
inline constexpr std::string_view kClaudeDesktop = "claude-desktop";

struct DesktopClientInfo {
    std::string id;
    bool installed = false;
    std::optional<std::string> version;
    std::optional<std::string> path;
    std::optional<std::string> launch_target;
    bool automatic_install_supported = false;
    bool operator==(const DesktopClientInfo&) const = default;
};
Json desktop_client_info_json(const DesktopClientInfo& info);
Json desktop_client_list_json(const std::vector<DesktopClientInfo>& list);

// The fixed detection script; the Claude part is built from the client module's locations.
std::string desktop_detection_script();
// The script's standard output read as the list of both clients, ChatGPT first.
std::expected<std::vector<DesktopClientInfo>, std::string> read_detection_output(std::string_view output,
                                                                                 bool automatic_install_supported);
std::expected<std::vector<DesktopClientInfo>, std::string>
detect_desktop_clients(desktop_app_manager::win_engine::PowerShellScriptRunner& runner,
                       bool automatic_install_supported);

// The failed action as the manager's {code, message} record, the message unchanged: the network
// and timeout markers first, then the manager's classifier.
desktop_app_manager::ManagerCommandError classify_desktop_client_action_error(const std::string& message);

// Both texts exactly as the page sends them; capital letters are other ids.
bool is_desktop_client_id(std::string_view id);
bool is_desktop_client_action(std::string_view action);

// Rewrites every string value (never a key): addresses to their origin, secrets to
// "[REDACTED]", the profile folder to "~". `profile` none or a disk root: that pass is skipped.
void redact_diagnostics_value(Json& value, const std::optional<std::filesystem::path>& profile);

// Adds `clients` or `clientDetectionError` to `base`, redacts it and gives the indented text.
std::string build_client_diagnostics_report(Json base,
                                            const std::expected<std::vector<DesktopClientInfo>, std::string>& detection,
                                            const std::optional<std::filesystem::path>& profile);

// The requested ids kept in the fixed order, unknown ones dropped, duplicates once.
std::vector<std::string> select_desktop_apps(const std::vector<std::string>& requested);
std::vector<std::string> select_vscode_extensions(const std::vector<std::string>& requested);

// One run of an outside program: the exit code and the output, or the start failure's text.
struct ProgramRun {
    int exit_code = 0;
    std::string output;       // standard output, then the error output
    std::string error_output; // the error output alone
    bool timed_out = false;   // ended at its deadline, with its tree
};
using ProgramRunner = std::function<std::expected<ProgramRun, std::string>(const std::string& program,
                                                                           const std::vector<std::string>& args)>;
// Runs the program through PATH, hidden, with a bounded output and a deadline.
ProgramRunner system_program_runner();
// The program the runner starts for `program`: "winget" is the winget the installer locator
// finds, also in its apps folder off PATH, for the list that verifies an install as for the
// install itself (else a client installed by that winget would read as not installed); any
// other name is started as given.
std::filesystem::path desktop_client_program(const std::string& program, std::string_view path_value);

// The installer that carries out desktop-client actions, or none.
using DesktopInstallerSelector = std::function<std::optional<tools::LocatedInstaller>()>;
// The installer locator asked for winget alone, on every system: desktop clients have no
// PowerShell fallback.
std::optional<tools::LocatedInstaller> select_desktop_client_installer();

// The winget argument list of an action on a desktop client, or the refusal text.
std::expected<std::vector<std::string>, std::string> winget_arguments(std::string_view id, std::string_view action);
// The argument list for the installer kind that carries out the action: winget's, or a
// Homebrew cask's; any other kind has no recipe for desktop clients.
std::expected<std::vector<std::string>, std::string>
desktop_installer_arguments(tools::InstallerKind kind, std::string_view id, std::string_view action);
// Installs (or updates, uninstalls) one desktop client through the selected installer, then
// checks the result.
std::expected<void, std::string> apply_desktop_client_action(const ProgramRunner& run,
                                                             const DesktopInstallerSelector& select_installer,
                                                             std::string_view id, std::string_view action);

// The status of both desktop applications for the tools page, "claude-desktop" first.
struct DesktopAppStatus {
    std::string id;
    bool installed = false;
    bool automatic_install_supported = false;
    std::optional<std::string> installer;
};
// The installer is selected once for both.
std::vector<DesktopAppStatus> list_desktop_clients(const ProgramRunner& run,
                                                   const DesktopInstallerSelector& select_installer);
// A host without desktop applications: both absent, none installable.
std::vector<DesktopAppStatus> absent_desktop_apps();
Json desktop_app_status_json(bool windows_host, const std::vector<DesktopAppStatus>& list);
// "install" for each selected id in order; the first failure stops the rest.
std::expected<void, std::string> setup_desktop_apps(const ProgramRunner& run,
                                                    const DesktopInstallerSelector& select_installer,
                                                    const std::vector<std::string>& ids);

// The folder to open for a client's path: the parent of an existing file, else the path.
std::expected<std::filesystem::path, std::string> client_location_folder(const std::string& path);

// Starts a client and does not wait for it.
std::expected<void, std::string> launch_client(const std::string& program, const std::vector<std::string>& args);

} // namespace quvix::services::desktop_clients

namespace quvix::core::codec {
template <> struct Codec<quvix::services::desktop_clients::DesktopAppStatus> {
    static Json write(const quvix::services::desktop_clients::DesktopAppStatus& status);
};
} // namespace quvix::core::codec
