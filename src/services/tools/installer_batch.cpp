#include "services/tools/installer_batch.h"

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "services/launch/merged_path.h"
#include "services/tools/streamed_output.h"
#include "services/tools/tool_verify.h"

namespace quvix::services::tools {

std::map<std::string, std::string> installer_environment(const InstallerOptions& options,
                                                         std::string_view merged_path) {
    std::map<std::string, std::string> env;
    if (options.extra_path_dir)
        env["PATH"] =
            merged_path.empty() ? *options.extra_path_dir : fmt::format("{};{}", *options.extra_path_dir, merged_path);
    else
        env["PATH"] = std::string(merged_path);
    if (options.npm_registry) env["NPM_CONFIG_REGISTRY"] = *options.npm_registry;
    if (options.proxy && !core::text::is_blank(*options.proxy))
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) env[name] = *options.proxy;
    return env;
}

std::expected<void, std::string>
installer_batch_outcome(const std::expected<platform::ProcessOutput, platform::BatchFailure>& run) {
    if (!run) {
        switch (run.error().step) {
        case platform::BatchStep::Folder:
            return std::unexpected(fmt::format("创建批处理目录失败: {}", run.error().text));
        case platform::BatchStep::Write:
            return std::unexpected(fmt::format("写入批处理文件失败: {}", run.error().text));
        case platform::BatchStep::Start:
            break;
        }
        return std::unexpected(fmt::format("启动安装进程失败: {}", run.error().text));
    }
    // The failure is worded from the output as `cmd.exe` wrote it: the last lines are cut at the
    // line feeds alone, as every other installer's failure is.
    if (auto failed = summarize_command_failure(*run)) return std::unexpected(*failed);
    return {};
}

std::expected<void, std::string> run_installer_batch(std::string_view script, std::string_view label,
                                                     const InstallerOptions& options, const ToolLifecycleReporter& sink,
                                                     std::chrono::milliseconds deadline) {
    platform::BatchOptions batch;
    batch.env_set = installer_environment(options, launch::merged_windows_path());
    batch.deadline = deadline;
    // The held-back line is shown at the run's end, before the script goes.
    auto run = run_process_streaming_output(
        [&](const OutputStreams& streams) {
            batch.on_output = streams.on_output;
            batch.on_stream_end = streams.on_stream_end;
            batch.on_run_end = streams.on_run_end;
            return platform::run_batch_script(script, label, batch);
        },
        sink);
    return installer_batch_outcome(run);
}

} // namespace quvix::services::tools
