#include "services/tools/installer_batch.h"

#include <fmt/format.h>

#include "core/text/unicode.h"
#include "services/launch/merged_path.h"
#include "services/tools/installer_output.h"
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
    OutputThrottle throttle([&sink](const std::string& line) { sink.emit(ToolLifecycleStage::Output, line); });
    // One splitter per stream, one throttle for the run: a piece of a line on one stream is
    // never finished by the other stream's bytes.
    LineSplitter out_lines(throttle);
    LineSplitter error_lines(throttle);
    platform::BatchOptions batch;
    batch.env_set = installer_environment(options, launch::merged_windows_path());
    batch.deadline = deadline;
    batch.on_output = [&out_lines, &error_lines](std::string_view chunk, bool is_error) {
        (is_error ? error_lines : out_lines).feed(chunk);
    };
    // A stream's unfinished last line is shown when that stream ends, so of two streams that
    // end without a line break the one that ended last gives the line left on screen.
    batch.on_stream_end = [&out_lines, &error_lines](bool is_error) { (is_error ? error_lines : out_lines).finish(); };
    const auto finish = [&out_lines, &error_lines, &throttle] {
        out_lines.finish();
        error_lines.finish();
        throttle.flush();
    };
    batch.on_run_end = finish;
    auto run = platform::run_batch_script(script, label, batch);
    // A run that ended on another path (a failed wait) still shows what it had read; each
    // step is a no-op once done.
    finish();
    return installer_batch_outcome(run);
}

} // namespace quvix::services::tools
