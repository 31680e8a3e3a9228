#pragma once
// An install, update or uninstall batch script of a Windows host run as the installer: the
// installer environment (the merged PATH with the run's Node.js folder first, the npm registry,
// the proxy), its output streamed as progress lines (at most one per 150 ms), its failure
// worded from what it printed.

#include <chrono>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/installer_batch.h"
#include "services/tools/lifecycle.h"

namespace quvix::services::tools {

struct InstallerOptions {
    std::optional<std::string> extra_path_dir; // put in front of the merged PATH
    std::optional<std::string> proxy;          // the installer's download proxy
    std::optional<std::string> npm_registry;   // the registry npm must use
};

// The variables a batch run sets over the inherited ones: PATH (the extra folder, then ";"
// and the merged PATH when that is not empty); NPM_CONFIG_REGISTRY with a registry;
// HTTP_PROXY, HTTPS_PROXY, http_proxy and https_proxy with a proxy that is not blank (its text
// as given).
std::map<std::string, std::string> installer_environment(const InstallerOptions& options, std::string_view merged_path);

// The outcome of a batch run: "创建批处理目录失败: <e>", "写入批处理文件失败: <e>",
// "启动安装进程失败: <e>" for the step that failed, else the failure text of a non-zero exit.
std::expected<void, std::string>
installer_batch_outcome(const std::expected<platform::ProcessOutput, platform::BatchFailure>& run);

// Runs the script as `<label>.bat` ("tool_uninstall" for uninstalls) with the installer
// environment, every output line passed to the sink as "output" (throttled), the tree ended at
// the deadline.
std::expected<void, std::string> run_installer_batch(std::string_view script, std::string_view label,
                                                     const InstallerOptions& options, const ToolLifecycleReporter& sink,
                                                     std::chrono::milliseconds deadline = std::chrono::minutes(30));

} // namespace quvix::services::tools
