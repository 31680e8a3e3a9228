#pragma once
// Removing a client tool installed natively on a Windows host: the plan of one installation in
// the `cmd.exe` flavour (a Homebrew package the vendor publishes, the tool's own uninstall, the
// npm package through the npm beside its launcher in that prefix, else a standalone install
// whose listed files this program deletes itself), and the batch that runs a plan's command.
// Every path in a line is quoted for `cmd.exe`; a path no line can carry gets no plan.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "clients/tool_facts.h"
#include "services/tools/lifecycle.h"
#include "services/tools/tool_installations.h"
#include "services/tools/tool_uninstall.h"

namespace quvix::services::tools {

// How one Windows installation is removed, or the reason it is left to the user. A native plan
// is shown as "Remove-Item -LiteralPath '<target>', …" and never run.
std::expected<HostUninstall, std::string>
plan_windows_uninstall(const clients::ToolFacts& tool, const ToolInstallation& install, std::string_view path_value);

// "@chcp 65001>nul", "@echo off", "call <command>", "exit /b %errorlevel%", joined with CR LF.
std::string windows_uninstall_script(std::string_view command);

// Runs the plan's command as the "tool_uninstall" batch with no installer option (no extra
// PATH folder, registry or proxy), its output lines reaching the sink.
std::expected<void, std::string> run_windows_uninstall_batch(const ToolUninstallPlan& plan,
                                                             const ToolLifecycleReporter& sink,
                                                             std::chrono::milliseconds deadline);

} // namespace quvix::services::tools
