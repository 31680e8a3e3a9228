/*
 * Finds VS Code, installs it when no launcher answers, adds extensions to it, and lists the
 * terminals a Windows host offers. Both ensure functions take the same path: detect, return at
 * once when a command is found, otherwise pick an installer, run it and detect again, so success
 * rests on a launcher that answers and not on an exit code. On Windows the installer is winget or
 * a PowerShell script built here, which downloads into a staging folder made beforehand. Failures
 * come back as text ready to show, and nothing is remembered between calls except what lies on
 * disk.
 */
#include "services/tools/windows_vscode.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "config/paths.h"
#include "core/text/random.h"
#include "core/text/shell_quote.h"
#include "core/text/unicode.h"
#include "network/endpoints.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/powershell.h"
#include "platform/private_file.h"
#include "platform/process.h"
#include "platform/windows_shell.h"
#include "platform/wsl.h"
#include "services/tools/node_runtime.h"
#include "services/tools/tool_locate.h"
#include "services/tools/tool_verify.h"
#include "services/tools/windows_node.h"

namespace quvix::services::tools {

namespace {

namespace fs = std::filesystem;

// A `where.exe` lookup or a `wsl.exe --list` answers at once; one that does not counts as absent.
constexpr std::chrono::seconds kWindowsTerminalProbeDeadline{10};
// An extension download may be slow, never endless.
constexpr std::chrono::minutes kVsCodeExtensionDeadline{10};

// The system's own copy of a Windows program, else the one PATH names (a test's stand-in).
std::optional<fs::path> windows_vscode_system_program(std::string_view name, std::string_view path_value) {
    // System32 is tried before PATH, so a program of the same name in some PATH folder is not
    // picked while the system's copy can run. With SystemRoot unset, or no runnable file there,
    // the PATH lookup decides.
    if (auto root = platform::env_var_os("SystemRoot"); root && !root->empty()) {
        const fs::path full = *root / "System32" / core::text::path_from_text(std::string(name));
        if (is_runnable_file(full)) return full;
    }
    return find_program_on_path(name, path_value);
}

// The answer is where.exe's exit status, which is success when it finds at least one match; its
// output is not read. A missing where.exe or a failed start gives the same false as a program that
// is not there.
bool where_succeeds(std::string_view program, std::string_view path_value) {
    const auto where = windows_vscode_system_program("where.exe", path_value);
    if (!where) return false;
    platform::SpawnOptions options;
    options.program = *where;
    options.args = {std::string(program)};
    // where.exe searches the PATH of its own environment, so the caller's value has to be put
    // there, or the answer would be about this process's PATH.
    options.env_set["PATH"] = std::string(path_value);
    options.stdin_data = std::string();
    options.timeout = kWindowsTerminalProbeDeadline;
    options.max_output_bytes = 64 * 1024;
    auto run = platform::run_process(options);
    return run && run->success();
}

// `wsl.exe --list` writes UTF-16LE to a pipe; a NUL byte in the output tells it from a console
// code page, whose text never holds one.
std::string decode_wsl_listing(const std::string& bytes) {
    // An ASCII name such as "Ubuntu" has a zero high byte in each UTF-16 unit, so one NUL anywhere
    // settles the question.
    if (bytes.find('\0') == std::string::npos) return platform::decode_process_output(bytes);
    std::string out;
    std::size_t at = 0;
    // Steps over the byte order mark FF FE, which would otherwise decode to U+FEFF and stick to
    // the front of the first name.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        at = 2;
    // Little-endian, low byte first: the bytes 55 00 give 0x0055, "U". It reads bytes[i + 1], so
    // both callers check the size beforehand.
    const auto unit = [&bytes](std::size_t i) -> std::uint32_t {
        return static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    };
    // An odd byte at the end has no partner and is dropped.
    for (; at + 1 < bytes.size(); at += 2) {
        std::uint32_t cp = unit(at);
        // Joins a high surrogate with the low one behind it: D83D DE00 gives 0x10000 + (0x3D <<
        // 10) + 0x200 = 0x1F600. The extra step of two passes the low half, and the loop's own
        // step passes the high half.
        if (cp >= 0xD800 && cp < 0xDC00 && at + 3 < bytes.size() && unit(at + 2) >= 0xDC00 && unit(at + 2) < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(at + 2) - 0xDC00);
            at += 2;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            // Half a pair has no character of its own; U+FFFD takes its place so that the text
            // stays valid UTF-8.
            cp = 0xFFFD;
        }
        core::text::encode_utf8(static_cast<char32_t>(cp), out);
    }
    return out;
}

// True at the first line that holds more than white space. A run that fails counts as no
// distribution, so the caller simply does not offer WSL.
bool wsl_lists_a_distribution() {
    auto run = platform::run_wsl({"--list", "--quiet"}, kWindowsTerminalProbeDeadline);
    if (!run || !run->success()) return false;
    const std::string text = decode_wsl_listing(run->stdout_data);
    std::string_view rest(text);
    while (!rest.empty()) {
        // On a last line without a newline `end` is npos and substr takes all that is left. The
        // break below must then end the loop, because npos + 1 wraps to 0 and the same line would
        // be read for ever.
        const auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!core::text::trim_white_space(line).empty()) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

// --id with --exact matches this one identifier and not a package that merely resembles it. The
// agreement and interactivity options keep winget from stopping at a question nobody is there to
// answer.
std::vector<std::string> winget_vscode_args() {
    return {"install",
            "--id",
            "Microsoft.VisualStudioCode",
            "--exact",
            "--silent",
            "--disable-interactivity",
            "--accept-package-agreements",
            "--accept-source-agreements"};
}

// Both ensure functions give this text, which is why it names the installers of all three systems.
constexpr std::string_view kNoVsCodeInstaller =
    "未检测到 VS Code，也没有可用自动安装器。Windows 需要 winget；macOS 可使用官方安装包或 Homebrew；Linux "
    "可使用 snap、apt、dnf、pacman 或 zypper";

// The staging folder, removed with the installer however the run ends.
struct VsCodeStagingFolder {
    fs::path path;
    ~VsCodeStagingFolder() {
        // The script deletes the folder in its own finally block, so this matters when PowerShell
        // did not start or was ended midway. The result is dropped because a destructor has nobody
        // to report it to.
        if (!path.empty()) (void)platform::remove_owned_tree(path);
    }
};

// The opening of an error tells how far the install came: "启动 Quvix VS Code 安装器失败" for a refused
// address or a PowerShell that did not start, "Quvix 内置 VS Code 安装失败" for a temporary folder,
// staging folder or script run that failed.
std::expected<void, std::string> run_managed_vscode_installer(const fs::path& powershell, std::string_view path_value) {
    const std::string base = network::vendor_endpoints().vscode_update_base;
    // Downloaded code runs only from the fixed secure address.
    if (!base.starts_with("https://"))
        return std::unexpected(fmt::format("启动 Quvix VS Code 安装器失败: {}", "VS Code 下载地址必须使用 https"));
    // The staging folder is the install's own first step: one that cannot be made (no usable
    // temporary folder, no room) fails the install, and PowerShell is never started for it.
    std::error_code no_temp;
    // The error_code overload gives a missing temporary folder back as a value; the plain one
    // would throw past callers that expect std::expected.
    const fs::path temp = fs::temp_directory_path(no_temp);
    if (no_temp)
        return std::unexpected(
            fmt::format("Quvix 内置 VS Code 安装失败: {}", IoError::from_error_code(no_temp).message));
    auto made = make_vscode_staging_folder(temp);
    if (!made) return std::unexpected(fmt::format("Quvix 内置 VS Code 安装失败: {}", made.error().message));
    // Has to be alive before the run starts, so that its destructor removes the folder on every
    // return below.
    const VsCodeStagingFolder staging{*made};
    // -NoProfile keeps the user's profile scripts out of the run, -NonInteractive makes a prompt
    // fail instead of waiting, and the execution policy given here holds for this one process
    // only.
    std::vector<std::string> args{"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                  "Bypass",     "-Command",        vscode_managed_install_script(base, staging.path)};
    // The start error alone: the row's own words say what could not start.
    auto run = run_installer_program(powershell, args, path_value);
    if (!run) return std::unexpected(fmt::format("启动 Quvix VS Code 安装器失败: {}", run.error()));
    if (auto failed = summarize_command_failure(*run))
        return std::unexpected(fmt::format("Quvix 内置 VS Code 安装失败: {}", *failed));
    return {};
}

// The PowerShell that can run VS Code's installer script: the one Windows offers (powershell.exe
// or pwsh.exe as PATH finds them, else its own copy), or a test's stand-in, which counts only
// while its program is there, as a real one would.
std::optional<fs::path> vscode_installer_powershell() {
    if (const platform::PowerShellRunner* stand_in = platform::detail::powershell_override()) {
        auto program = stand_in->executable();
        if (program && is_runnable_file(*program)) return *program;
        return std::nullopt;
    }
    return platform::find_windows_powershell();
}

} // namespace

std::expected<fs::path, IoError> make_vscode_staging_folder(const fs::path& parent) {
    // A name taken by someone else is never used: a few fresh draws, then the last error.
    std::expected<void, IoError> made = std::unexpected(IoError::custom("no attempt"));
    // A failure of any kind uses up a draw, not just a taken name, so a parent that cannot be
    // written to is tried eight times and the eighth error is returned. The "no attempt" value is
    // replaced on the first pass.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string guid = core::text::unique_uuid_v4();
        // A UUID's 36 characters lose their four hyphens, which leaves 32 hex digits for the
        // folder name.
        std::erase(guid, '-');
        const fs::path candidate = parent / ("quvix-vscode-" + guid);
        made = platform::make_owner_only_dir(candidate);
        if (made) return candidate;
    }
    return std::unexpected(made.error());
}

std::vector<fs::path> windows_vscode_candidates(std::string_view path_value) {
    std::vector<fs::path> out;
    const auto add = [&out](fs::path candidate) {
        // In a 64-bit process ProgramFiles and ProgramW6432 name the same folder, so one path can
        // turn up twice. The list holds at most five entries, which makes a linear search enough
        // and keeps the order of discovery.
        if (std::find(out.begin(), out.end(), candidate) == out.end()) out.push_back(std::move(candidate));
    };
    // The bare name counts only where PATH holds it; run as found.
    if (auto found = find_program_on_path("code.cmd", path_value)) add(*found);
    const fs::path tail = fs::path("Microsoft VS Code") / "bin" / "code.cmd";
    if (auto local = platform::env_var_os("LOCALAPPDATA"); local && !local->empty()) add(*local / "Programs" / tail);
    // ProgramW6432 names the 64-bit folder even for a 32-bit process, whose own ProgramFiles
    // points to the x86 one.
    for (const char* name : {"ProgramFiles", "ProgramW6432", "ProgramFiles(x86)"})
        if (auto dir = platform::env_var_os(name); dir && !dir->empty()) add(*dir / tail);
    return out;
}

// Paths with no runnable file drop out first, so detect_vscode_among is handed only launchers that
// exist, in candidate order. With nothing installed it gets an empty list.
VsCodeStatus detect_windows_vscode(std::string_view path_value) {
    std::vector<fs::path> present;
    for (auto& candidate : windows_vscode_candidates(path_value))
        if (is_runnable_file(candidate)) present.push_back(std::move(candidate));
    return detect_vscode_among(present, path_value);
}

// ManagedRuntime stands here for the built-in script, and its `program` is the PowerShell that
// will run it, not a VS Code file. ensure_windows_vscode_installed branches on the kind to tell
// the two apart.
std::optional<LocatedInstaller> select_windows_vscode_installer(std::string_view path_value) {
    if (auto winget = locate_windows_winget(path_value)) return winget;
    if (auto powershell = vscode_installer_powershell())
        return LocatedInstaller{InstallerKind::ManagedRuntime, *powershell};
    return std::nullopt;
}

std::string vscode_managed_install_script(std::string_view update_base, const fs::path& staging) {
    // Trailing slashes go because the script adds "/latest/" itself; a base ending in "/" would
    // give "//latest/".
    std::string base(update_base);
    while (base.ends_with('/')) base.pop_back();
    // This is a fmt format string: a PowerShell brace is written twice, and the two single {} take
    // the quoted staging path first and the quoted base second. PROCESSOR_ARCHITEW6432 is read
    // first because it names the real machine when a 32-bit PowerShell runs on 64-bit Windows; an
    // architecture not listed gets the x64 build. The signature is tested before Start-Process,
    // -Wait keeps the finally block from deleting the installer while it runs, and !runcode keeps
    // VS Code from opening afterwards. Each throw passes through finally and makes PowerShell end
    // with a failure.
    return fmt::format(R"ps(
$ErrorActionPreference = 'Stop'
[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12
$arch = $env:PROCESSOR_ARCHITEW6432
if ([string]::IsNullOrEmpty($arch)) {{ $arch = $env:PROCESSOR_ARCHITECTURE }}
switch ("$arch".ToUpperInvariant()) {{
  'ARM64' {{ $asset = 'win32-arm64-user' }}
  'X86' {{ $asset = 'win32-user' }}
  default {{ $asset = 'win32-x64-user' }}
}}
$proxy = $env:HTTPS_PROXY
if ([string]::IsNullOrWhiteSpace($proxy)) {{ $proxy = $env:HTTP_PROXY }}
$staging = {}
$installer = Join-Path $staging 'vscode-setup.exe'
try {{
  $request = @{{ Uri = {} + '/latest/' + $asset + '/stable'; OutFile = $installer; UseBasicParsing = $true }}
  if (-not [string]::IsNullOrWhiteSpace($proxy)) {{ $request.Proxy = $proxy }}
  Invoke-WebRequest @request
  $signature = Get-AuthenticodeSignature -LiteralPath $installer
  if ($signature.Status -ne 'Valid') {{ throw "VS Code installer signature is not valid: $($signature.Status)" }}
  $process = Start-Process -FilePath $installer -ArgumentList '/VERYSILENT','/SUPPRESSMSGBOXES','/NORESTART','/MERGETASKS=!runcode' -Wait -PassThru
  if ($process.ExitCode -ne 0) {{ throw "VS Code installer exited with code $($process.ExitCode)" }}
}} finally {{
  if (Test-Path -LiteralPath $staging) {{ Remove-Item -LiteralPath $staging -Recurse -Force -ErrorAction SilentlyContinue }}
}}
)ps",
                       core::text::powershell_single_quote(core::text::path_to_utf8(staging)),
                       core::text::powershell_single_quote(base));
}

namespace {

// The command lines of the package managers that install VS Code off Windows.
std::vector<std::string> host_vscode_installer_args(InstallerKind kind) {
    // An empty list means that this kind cannot install VS Code, which
    // ensure_host_vscode_installed turns into an internal error. The answers to confirmation
    // prompts are given in advance, because nobody sits at the package manager.
    switch (kind) {
    case InstallerKind::Homebrew:
        return {"install", "--cask", "visual-studio-code"};
    case InstallerKind::Snap:
        // snap refuses a package with classic confinement unless --classic is given.
        return {"install", "code", "--classic"};
    case InstallerKind::Apt:
    case InstallerKind::Dnf:
        return {"install", "-y", "code"};
    case InstallerKind::Pacman:
        return {"-S", "--noconfirm", "code"};
    case InstallerKind::Zypper:
        return {"--non-interactive", "install", "code"};
    default:
        return {};
    }
}

} // namespace

std::expected<VsCodeStatus, std::string> ensure_host_vscode_installed(std::string_view path_value,
                                                                      const fs::path& home) {
    // A filled `command` is the only sign that VS Code is there; a status without one is dropped
    // and the install goes on.
    if (auto found = detect_vscode(path_value); found.command) return found;
    const auto installer = select_vscode_installer(path_value, home);
    if (!installer) return std::unexpected(std::string(kNoVsCodeInstaller));
    const auto args = host_vscode_installer_args(installer->kind);
    if (args.empty())
        return std::unexpected(
            fmt::format("internal error: installer {} cannot install VS Code", installer_kind_id(installer->kind)));
    auto run = run_system_installer(installer->kind, installer->program, args, path_value);
    if (!run) return std::unexpected(run.error());
    if (auto failed = summarize_command_failure(*run))
        return std::unexpected(fmt::format("{} 安装 VS Code 失败: {}", installer_kind_name(installer->kind), *failed));
    if (auto found = detect_vscode(path_value); found.command) return found;
    return std::unexpected(
        fmt::format("{} 安装后仍未检测到 code 命令；请完成系统安装提示后重试", installer_kind_id(installer->kind)));
}

std::expected<VsCodeStatus, std::string> ensure_windows_vscode_installed(std::string_view path_value) {
    if (auto found = detect_windows_vscode(path_value); found.command) return found;
    const auto installer = select_windows_vscode_installer(path_value);
    if (!installer) return std::unexpected(std::string(kNoVsCodeInstaller));
    // The kind chooses the run: winget gets its own arguments, ManagedRuntime gets the script, and
    // another kind ends as an internal error before anything starts.
    if (installer->kind == InstallerKind::Winget) {
        auto run = run_installer_program(installer->program, winget_vscode_args(), path_value);
        if (!run) return std::unexpected(fmt::format("启动 winget 安装 VS Code 失败: {}", run.error()));
        if (auto failed = summarize_command_failure(*run))
            return std::unexpected(fmt::format("winget 安装 VS Code 失败: {}", *failed));
    } else if (installer->kind != InstallerKind::ManagedRuntime) {
        // The Node.js package installer is never VS Code's.
        return std::unexpected(
            fmt::format("internal error: installer {} cannot install VS Code", installer_kind_id(installer->kind)));
    } else if (auto done = run_managed_vscode_installer(installer->program, path_value); !done) {
        return std::unexpected(done.error());
    }
    // path_value is still the text from before the install and may not name the new folder. The
    // fixed install folders among the candidates are what let a fresh launcher be found without a
    // new PATH.
    if (auto found = detect_windows_vscode(path_value); found.command) return found;
    return std::unexpected(
        fmt::format("{} 安装后仍未检测到 code 命令；请完成系统安装提示后重试", installer_kind_id(installer->kind)));
}

// Each extension has a run of its own, so a failure can name its id and one slow download does not
// use up another's deadline. Extensions installed before the failure stay installed, and an empty
// list succeeds as long as there is a command.
std::expected<void, std::string> install_vscode_extensions(const VsCodeStatus& status,
                                                           const std::vector<std::string>& ids,
                                                           std::string_view path_value) {
    if (!status.command) return std::unexpected(std::string("未检测到可用的 VS Code 命令"));
    for (const auto& id : ids) {
        auto run = run_vscode_cli(*status.command, {"--install-extension", id, "--force"}, path_value,
                                  kVsCodeExtensionDeadline);
        if (!run) return std::unexpected(fmt::format("启动 VS Code 扩展安装器失败: {}", system_text(run.error())));
        if (auto failed = summarize_command_failure(*run))
            return std::unexpected(fmt::format("安装 VS Code 扩展 {} 失败: {}", id, *failed));
    }
    return {};
}

// The probes run one after another with ten seconds each, so five that hang hold the caller for
// about 50 seconds.
std::vector<std::string> list_windows_terminal_targets(std::string_view path_value) {
    std::vector<std::string> out;
    // The first text of a pair is the id the caller gets, the second the file name that where.exe
    // looks for.
    constexpr std::pair<std::string_view, std::string_view> kFound[] = {
        {"cmd", "cmd.exe"}, {"powershell", "powershell.exe"}, {"pwsh", "pwsh.exe"}, {"wt", "wt.exe"}};
    for (const auto& [id, program] : kFound)
        if (where_succeeds(program, path_value)) out.emplace_back(id);
    // Asked for a distribution and not looked up by name, because wsl.exe can be present with no
    // distribution installed.
    if (wsl_lists_a_distribution()) out.emplace_back("wsl");
    return out;
}

} // namespace quvix::services::tools
