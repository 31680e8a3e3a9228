#include "services/tools/windows_uninstall.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "clients/shared/windows_tool_lines.h"
#include "core/text/unicode.h"
#include "core/winpath/winpath.h"
#include "services/tools/installer_batch.h"
#include "services/tools/tool_locate.h"

namespace quvix::services::tools {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kNpmLookupDeadline{10};

// The npm of the launcher's own prefix first, so the package leaves the prefix it is in; else
// the one the command interpreter would run from this PATH (a failed lookup counts as none).
std::optional<std::string> windows_uninstall_npm(const std::string& launcher_dir, std::string_view path_value) {
    for (const std::string_view name : {"npm.cmd", "npm.exe"}) {
        const fs::path beside =
            core::text::path_from_text(launcher_dir) / core::text::path_from_text(std::string(name));
        std::error_code ec;
        if (fs::exists(beside, ec)) return core::text::path_to_utf8(beside);
    }
    const auto found = resolve_on_windows_path_value("npm", path_value, kNpmLookupDeadline);
    if (!found || !*found) return std::nullopt;
    // The lookup names the file in its verbatim form, which the standard library's checks
    // cannot read on Windows.
    std::string plain = core::winpath::strip_verbatim_prefix(**found);
    std::error_code ec;
    if (!fs::exists(core::text::path_from_text(plain), ec)) return std::nullopt;
    return plain;
}

// npm's global layout on Windows: `<prefix>\<tool>.cmd` launching `<prefix>\node_modules\<package>`.
std::optional<std::string> windows_npm_uninstall_command(const clients::ToolFacts& tool,
                                                         const ToolInstallation& install, std::string_view path_value) {
    const auto package = tool.npm_package();
    static constexpr std::string_view kWindowsNpmSources[] = {"nvm", "fnm", "mise", "system", "homebrew"};
    if (!package || std::ranges::find(kWindowsNpmSources, install.source) == std::end(kWindowsNpmSources))
        return std::nullopt;
    if (tool.installed_by_own_installer(core::text::path_from_text(install.path), install.real_path))
        return std::nullopt;
    const std::string launcher_dir = clients::shared::text_parent(install.path);
    // npm's own name for a project's shim folder, exactly as npm writes it.
    const auto cut = launcher_dir.find_last_of("/\\");
    if (launcher_dir.empty() || launcher_dir.substr(cut == std::string::npos ? 0 : cut + 1) == ".bin")
        return std::nullopt;
    if (!owning_npm_package_dir(tool, install, core::text::path_from_text(launcher_dir) / "node_modules"))
        return std::nullopt;
    const auto npm = windows_uninstall_npm(launcher_dir, path_value);
    if (!npm) return std::nullopt;
    const auto quoted_npm = clients::shared::quote_cmd_program(*npm);
    const auto quoted_dir = clients::shared::quote_cmd_program(launcher_dir);
    if (!quoted_npm || !quoted_dir) return std::nullopt;
    // The package name is the facet's fixed text: no quoting needed.
    return fmt::format("{} uninstall -g --prefix {} {}", *quoted_npm, *quoted_dir, *package);
}

} // namespace

std::expected<HostUninstall, std::string>
plan_windows_uninstall(const clients::ToolFacts& tool, const ToolInstallation& install, std::string_view path_value) {
    HostUninstall out;
    out.plan.tool = std::string(tool.tool_id());
    out.plan.path = install.path;
    out.plan.real_path = core::text::path_to_utf8(install.real_path);
    std::string real_text = out.plan.real_path;
    std::replace(real_text.begin(), real_text.end(), '\\', '/');
    // A path no `cmd.exe` line can carry as itself is never pasted into one.
    const auto quoted_path = clients::shared::quote_cmd_program(install.path);

    if (auto brew = homebrew_removal(tool, real_text)) {
        if (!*brew) return std::unexpected(brew->error());
        const auto quoted_brew = clients::shared::quote_cmd_program((*brew)->brew);
        const auto quoted_package = clients::shared::quote_cmd_program((*brew)->package);
        if (!quoted_brew || !quoted_package) return std::unexpected(uninstall_unavailable_reason(tool, install));
        out.plan.command = fmt::format("{} uninstall {} {}", *quoted_brew, (*brew)->flag, *quoted_package);
    } else if (auto own = tool.own_uninstall_args()) {
        if (!quoted_path) return std::unexpected(uninstall_unavailable_reason(tool, install));
        out.plan.command = fmt::format("{} {}", *quoted_path, *own);
    } else if (auto npm = windows_npm_uninstall_command(tool, install, path_value)) {
        out.plan.command = *npm;
        // The tool's own service goes before its package; `call` brings the batch back after a
        // launcher that is itself a batch file.
        if (auto before = tool.pre_uninstall_args()) {
            if (!quoted_path) return std::unexpected(uninstall_unavailable_reason(tool, install));
            out.plan.command = fmt::format("{} {} && call {}", *quoted_path, *before, *npm);
        }
    } else if (is_standalone_install(tool, install)) {
        out.targets = native_uninstall_targets(tool, install, path_value);
        out.plan.native = true;
        // Shown to the user and compared at uninstall time; this program deletes the files
        // itself, never by running the line.
        out.plan.command = "Remove-Item -LiteralPath ";
        for (std::size_t i = 0; i < out.targets.size(); ++i)
            out.plan.command +=
                (i ? ", " : "") + clients::shared::quote_powershell_literal(core::text::path_to_utf8(out.targets[i]));
    } else {
        return std::unexpected(uninstall_unavailable_reason(tool, install));
    }
    return out;
}

std::string windows_uninstall_script(std::string_view command) {
    return fmt::format("@chcp 65001>nul\r\n@echo off\r\ncall {}\r\nexit /b %errorlevel%", command);
}

std::expected<void, std::string> run_windows_uninstall_batch(const ToolUninstallPlan& plan,
                                                             const ToolLifecycleReporter& sink,
                                                             std::chrono::milliseconds deadline) {
    // The command is the fresh plan's, built here from the disk (the page's copy never runs);
    // a control character would still start a batch line of its own.
    if (std::ranges::any_of(plan.command, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return std::unexpected(fmt::format("Cannot write the uninstall command of {} into a cmd.exe line", plan.tool));
    return run_installer_batch(windows_uninstall_script(plan.command), "tool_uninstall", InstallerOptions{}, sink,
                               deadline);
}

} // namespace quvix::services::tools
