#include "services/tools/cli_environment.h"

#include <algorithm>
#include <system_error>

#include "config/paths.h"
#include "core/text/ascii.h"
#include "core/text/unicode.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_locate.h"
#include "services/tools/windows_node.h"
#include "services/tools/windows_vscode.h"
#include "services/tools/wsl_node.h"

namespace quvix::services::tools {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kEnvironmentProbeDeadline{15};
constexpr std::string_view kVsCodeExtensions[] = {"openai.chatgpt", "anthropic.claude-code"};

struct InstallerProgram {
    InstallerKind kind;
    std::string_view id;
    std::string_view program;
    std::vector<std::string_view> places;
};

const std::vector<InstallerProgram>& installer_programs() {
    static const std::vector<InstallerProgram> table{
        {InstallerKind::Winget, "winget", "winget", {}},
        {InstallerKind::OfficialPackage, "official-package", "powershell.exe", {}},
        {InstallerKind::Homebrew,
         "homebrew",
         "brew",
         {"/opt/homebrew/bin/brew", "/usr/local/bin/brew", "/home/linuxbrew/.linuxbrew/bin/brew",
          "~/.linuxbrew/bin/brew", "~/.homebrew/bin/brew"}},
        {InstallerKind::Snap, "snap", "snap", {"/usr/bin/snap"}},
        {InstallerKind::Apt, "apt", "apt-get", {"/usr/bin/apt-get"}},
        {InstallerKind::Dnf, "dnf", "dnf", {"/usr/bin/dnf"}},
        {InstallerKind::Pacman, "pacman", "pacman", {"/usr/bin/pacman"}},
        {InstallerKind::Zypper, "zypper", "zypper", {"/usr/bin/zypper"}},
        {InstallerKind::ManagedRuntime, "managed-runtime", "powershell.exe", {}},
    };
    return table;
}

std::optional<std::string> run_for_text(const fs::path& program, std::vector<std::string> args,
                                        std::string_view path_value) {
    platform::SpawnOptions spawn;
    spawn.program = program;
    spawn.args = std::move(args);
    spawn.env_set["PATH"] = std::string(path_value);
    spawn.stdin_data = std::string();
    spawn.timeout = kEnvironmentProbeDeadline;
    spawn.max_output_bytes = 1024 * 1024;
    // npm.cmd and code.cmd answer through `call`, as their own consoles run them.
    spawn.batch_call = true;
    auto run = platform::run_process(spawn);
    if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
    return platform::decode_process_output(run->stdout_data);
}

std::vector<std::string_view> split_text_lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto at = text.find('\n');
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

// A leftover launcher or a broken install that cannot even print its version is not one to hand
// an installation to; the next candidate may be sound.
bool installer_answers_version(const fs::path& candidate, std::string_view path_value) {
    if (!is_runnable_file(candidate)) return false;
    // A test home runs its own fakes only, never the machine's package managers.
    if (const auto test_home = config::test_home_override();
        test_home && !config::path_is_same_or_inside(*test_home, candidate))
        return false;
    return probe_command_version(candidate, path_value).has_value();
}

// The first of one kind's candidates that starts and prints a version; the version is not kept.
std::optional<fs::path> first_runnable_candidate(const std::vector<fs::path>& candidates, std::string_view path_value) {
    for (const auto& candidate : candidates)
        if (installer_answers_version(candidate, path_value)) return candidate;
    return std::nullopt;
}

} // namespace

std::string_view installer_kind_id(InstallerKind kind) {
    for (const auto& row : installer_programs())
        if (row.kind == kind) return row.id;
    return "";
}

std::optional<LocatedInstaller> locate_installer(const std::vector<InstallerKind>& kinds, std::string_view path_value,
                                                 const fs::path& home) {
    for (const auto kind : kinds) {
        const auto row = std::find_if(installer_programs().begin(), installer_programs().end(),
                                      [kind](const InstallerProgram& p) { return p.kind == kind; });
        if (row == installer_programs().end()) continue;
        std::vector<fs::path> candidates;
        // The bare name as starting it would find it: on Windows "winget" is "winget.exe".
        if (auto found = resolve_program_on_path(row->program, path_value, kEnvironmentProbeDeadline))
            candidates.push_back(*found);
        const auto add = [&candidates](fs::path candidate) {
            if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end())
                candidates.push_back(std::move(candidate));
        };
        for (auto place : row->places) add(core::text::expand_home_marker(place, home));
        // winget is an app execution alias in the user's WindowsApps folder, which a PATH
        // assembled by some other program may leave out.
        if (kind == InstallerKind::Winget)
            for (const auto& [variable, tail] : {std::pair{"LOCALAPPDATA", "Microsoft/WindowsApps/winget.exe"},
                                                 std::pair{"SystemRoot", "System32/winget.exe"}})
                if (auto root = platform::env_var_strict(variable); root && !root->empty())
                    add((core::text::path_from_text(*root) / fs::path(tail).make_preferred()).lexically_normal());
        if (auto found = first_runnable_candidate(candidates, path_value)) return LocatedInstaller{kind, *found};
    }
    return std::nullopt;
}

std::optional<LocatedInstaller> select_node_installer(std::string_view path_value, const fs::path& home,
                                                      platform::HostOs host) {
    if (host == platform::HostOs::Windows) return select_windows_node_installer(path_value);
    return locate_installer({InstallerKind::Apt, InstallerKind::Dnf, InstallerKind::Pacman, InstallerKind::Zypper,
                             InstallerKind::Snap, InstallerKind::Homebrew},
                            path_value, home);
}

std::optional<LocatedInstaller> select_vscode_installer(std::string_view path_value, const fs::path& home) {
    return locate_installer({InstallerKind::Snap, InstallerKind::Apt, InstallerKind::Dnf, InstallerKind::Pacman,
                             InstallerKind::Zypper, InstallerKind::Homebrew},
                            path_value, home);
}

NodeRuntime probe_node_runtime(const fs::path& node, const fs::path& npm, std::optional<fs::path> dir,
                               std::string_view path_value) {
    NodeRuntime out;
    out.node_version = probe_command_version(node, path_value);
    out.npm_version = probe_command_version(npm, path_value);
    out.node_dir = std::move(dir);
    // The same reading of the major number as everywhere else ("v+20.1.0" is 20).
    const auto major = parse_node_major_version(out.node_version);
    out.node_ready = major && *major >= static_cast<std::uint32_t>(kMinimumNodeMajor);
    out.npm_ready = out.npm_version.has_value();
    return out;
}

int node_runtime_score(const NodeRuntime& runtime) {
    return (runtime.node_ready ? 4 : 0) + (runtime.npm_ready ? 2 : 0) + (runtime.node_version ? 1 : 0);
}

bool node_runtime_usable(const NodeRuntime& runtime) { return runtime.node_ready && runtime.npm_ready; }

std::optional<std::string> probe_command_version(const fs::path& program, std::string_view path_value) {
    if (program.empty()) return std::nullopt;
    auto text = run_for_text(program, {"--version"}, path_value);
    if (!text) return std::nullopt;
    std::string trimmed(core::text::trim_white_space(*text));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

NodeRuntime locate_node_runtime(std::string_view path_value, platform::HostOs host) {
    if (host == platform::HostOs::Windows) return locate_windows_node_runtime(path_value);
    // The bare names as PATH finds them; a missing one answers nothing.
    const auto path_node = find_program_on_path("node", path_value);
    const auto path_npm = find_program_on_path("npm", path_value);
    NodeRuntime best =
        probe_node_runtime(path_node.value_or(fs::path()), path_npm.value_or(fs::path()), std::nullopt, path_value);
    // The folders of the version managers and of the user's npm, then PATH's own.
    std::vector<fs::path> dirs;
    if (const auto* codex = find_tool("codex")) dirs = tool_search_dirs(*codex, path_value);
    for (const auto& dir : dirs) {
        if (node_runtime_score(best) == 7) break;
        // A folder with an npm but no node still counts: it is what the status shows of npm.
        const auto in_dir = [&dir](const char* name) { return is_runnable_file(dir / name) ? dir / name : fs::path(); };
        const fs::path node = in_dir("node");
        const fs::path npm = in_dir("npm");
        if (node.empty() && npm.empty()) continue;
        auto probe = probe_node_runtime(node, npm, dir, path_with_dir_first(dir, path_value));
        if (node_runtime_score(probe) > node_runtime_score(best)) best = std::move(probe);
    }
    return best;
}

VsCodeStatus detect_vscode(std::string_view path_value) {
    std::vector<fs::path> candidates;
    if (auto found = find_program_on_path("code", path_value)) candidates.push_back(*found);
    for (const char* place : {"/usr/bin/code", "/snap/bin/code", "/usr/share/code/bin/code"})
        if (is_runnable_file(place)) candidates.emplace_back(place);
    return detect_vscode_among(candidates, path_value);
}

Result<platform::ProcessOutput> run_vscode_cli(const fs::path& command, std::vector<std::string> args,
                                               std::string_view path_value, std::chrono::seconds deadline) {
    platform::SpawnOptions spawn;
    spawn.program = command;
    spawn.args = std::move(args);
    spawn.env_set["PATH"] = std::string(path_value);
    spawn.stdin_data = std::string();
    spawn.timeout = deadline;
    spawn.max_output_bytes = 1024 * 1024;
    spawn.batch_call = true;
    return platform::run_process(spawn);
}

VsCodeStatus detect_vscode_among(const std::vector<fs::path>& candidates, std::string_view path_value) {
    VsCodeStatus status;
    // Its standard output when it ran and exited with 0.
    const auto answer = [&path_value](const fs::path& command,
                                      std::vector<std::string> args) -> std::optional<std::string> {
        auto run = run_vscode_cli(command, std::move(args), path_value, kEnvironmentProbeDeadline);
        if (!run || run->timed_out || run->exit_code != 0) return std::nullopt;
        return platform::decode_process_output(run->stdout_data);
    };
    for (const auto& candidate : candidates) {
        auto text = answer(candidate, {"--version"});
        if (!text) continue;
        std::optional<std::string> version;
        for (const auto& line : split_text_lines(*text)) {
            const auto trimmed = core::text::trim_white_space(line);
            if (!trimmed.empty()) {
                version = std::string(trimmed);
                break;
            }
        }
        if (!version) continue;
        status.command = candidate;
        status.version = version;
        std::vector<std::pair<std::string, std::string>> recorded;
        if (auto listed = answer(candidate, {"--list-extensions", "--show-versions"}))
            for (const auto& raw : split_text_lines(*listed)) {
                const std::string line(core::text::trim_white_space(raw));
                if (line.empty()) continue;
                const auto at = line.find('@');
                std::string id(core::text::trim_white_space(line.substr(0, at)));
                id = core::text::ascii_lower(id);
                if (std::find(std::begin(kVsCodeExtensions), std::end(kVsCodeExtensions), id) ==
                    std::end(kVsCodeExtensions))
                    continue;
                const std::string ver(at == std::string::npos ? "" : core::text::trim_white_space(line.substr(at + 1)));
                if (ver.empty()) continue;
                std::erase_if(recorded, [&id](const auto& r) { return r.first == id; });
                recorded.emplace_back(id, ver);
            }
        for (auto id : kVsCodeExtensions) {
            VsCodeExtensionStatus ext{std::string(id), false, std::nullopt};
            for (const auto& [rid, ver] : recorded)
                if (rid == id) ext = {std::string(id), true, ver};
            status.extensions.push_back(std::move(ext));
        }
        return status;
    }
    for (auto id : kVsCodeExtensions) status.extensions.push_back({std::string(id), false, std::nullopt});
    return status;
}

std::vector<std::string> list_terminal_targets(std::string_view path_value) {
    std::vector<std::string> out;
    if (find_program_on_path("x-terminal-emulator", path_value)) out.emplace_back("x-terminal-emulator");
    return out;
}

CliEnvironmentStatus cli_environment_status(std::string_view path_value, const fs::path& home,
                                            const NpmRegistryChoice& registries, platform::HostOs host) {
    const bool windows = host == platform::HostOs::Windows;
    const NodeRuntime node = locate_node_runtime(path_value, host);
    const auto node_installer = select_node_installer(path_value, home, host);
    // On Windows VS Code comes through winget, else the installer script run by Windows PowerShell.
    const auto vscode_installer =
        windows ? select_windows_vscode_installer(path_value) : select_vscode_installer(path_value, home);
    VsCodeStatus vscode = windows ? detect_windows_vscode(path_value) : detect_vscode(path_value);
    const auto installer_id = [](const std::optional<LocatedInstaller>& found) -> std::optional<std::string> {
        if (!found) return std::nullopt;
        return std::string(installer_kind_id(found->kind));
    };
    CliEnvironmentStatus out;
    out.platform = windows ? std::string("windows") : std::string(host_env_type());
    out.node_version = node.node_version;
    out.node_ready = node.node_ready;
    out.npm_version = node.npm_version;
    out.npm_ready = node.npm_ready;
    out.terminal_targets = windows ? list_windows_terminal_targets(path_value) : list_terminal_targets(path_value);
    out.automatic_node_install_supported = node_installer.has_value();
    out.recommended_registry = registries.recommended;
    out.registries = registries.probes;
    out.vscode_version = vscode.version;
    out.vscode_ready = vscode.command.has_value();
    out.automatic_vscode_install_supported = vscode_installer.has_value();
    out.node_installer = installer_id(node_installer);
    out.vscode_installer = installer_id(vscode_installer);
    out.vscode_extensions = std::move(vscode.extensions);
    return out;
}

Json cli_environment_status_json(const CliEnvironmentStatus& status) {
    using R = CliEnvironmentStatus;
    using core::codec::Presence;
    static const core::codec::RecordCodec<R> codec = [] {
        // The lists of records only this answer writes.
        const auto list = [](auto member) {
            return [member](const R& r) -> std::optional<Json> {
                return core::codec::Codec<std::remove_cvref_t<decltype(r.*member)>>::write(r.*member);
            };
        };
        core::codec::RecordCodec<R> c("CliEnvironmentStatus");
        c.required("platform", &R::platform)
            .optional("node_version", &R::node_version)
            .required("node_ready", &R::node_ready)
            .optional("npm_version", &R::npm_version)
            .required("npm_ready", &R::npm_ready)
            .required("terminal_targets", &R::terminal_targets)
            .required("automatic_node_install_supported", &R::automatic_node_install_supported)
            .required("recommended_registry", &R::recommended_registry)
            .custom("registries", Presence::Required, nullptr, list(&R::registries))
            .optional("vscode_version", &R::vscode_version)
            .required("vscode_ready", &R::vscode_ready)
            .required("automatic_vscode_install_supported", &R::automatic_vscode_install_supported)
            .optional("node_installer", &R::node_installer)
            .optional("vscode_installer", &R::vscode_installer)
            .custom("vscode_extensions", Presence::Required, nullptr, list(&R::vscode_extensions))
            .required("desktop_apps", &R::desktop_apps);
        return c;
    }();
    return codec.write(status);
}

} // namespace quvix::services::tools

namespace quvix::core::codec {

Json Codec<quvix::services::tools::VsCodeExtensionStatus>::write(
    const quvix::services::tools::VsCodeExtensionStatus& ext) {
    using R = quvix::services::tools::VsCodeExtensionStatus;
    static const RecordCodec<R> codec = [] {
        RecordCodec<R> c("VsCodeExtensionStatus");
        c.required("id", &R::id).required("installed", &R::installed).optional("version", &R::version);
        return c;
    }();
    return codec.write(ext);
}

} // namespace quvix::core::codec
