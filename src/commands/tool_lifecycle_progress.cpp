/*
 * Sends the progress of tool installs, updates and uninstalls to the page as two event streams,
 * each with its own record codec. make_tool_lifecycle_reporter ties both streams to one reporter:
 * its stage callback leads to emit_tool_install_progress, its published records to
 * publish_tool_lifecycle_progress. Standard exceptions from encoding or emitting are caught in
 * both senders, so they do not stop the run being reported.
 */
#include "commands/tool_lifecycle_progress.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "app/events.h"
#include "core/codec/json.h"
#include "core/log/logging.h"

namespace quvix::commands {

namespace {

// Built once on first use and then shared. Initialization of a local static is thread-safe in C++,
// which matters because reporters may call from several threads.
const core::codec::RecordCodec<ToolInstallProgress>& tool_install_progress_codec() {
    static const core::codec::RecordCodec<ToolInstallProgress> c = [] {
        core::codec::RecordCodec<ToolInstallProgress> r("ToolInstallProgress");
        r.required("tool", &ToolInstallProgress::tool)
            .required("stage", &ToolInstallProgress::stage)
            .required("percent", &ToolInstallProgress::percent)
            .required("message", &ToolInstallProgress::message);
        return r;
    }();
    return c;
}

// Built once like the codec above. The stage is an enum, so a custom writer puts its name into the
// record instead of a number.
const core::codec::RecordCodec<ToolLifecycleProgress>& tool_lifecycle_progress_codec() {
    static const core::codec::RecordCodec<ToolLifecycleProgress> c = [] {
        core::codec::RecordCodec<ToolLifecycleProgress> r("ToolLifecycleProgress");
        r.required("tools", &ToolLifecycleProgress::tools)
            .custom("stage", core::codec::Presence::Required, nullptr,
                    [](const ToolLifecycleProgress& p) -> Json {
                        return std::string(services::tools::tool_lifecycle_stage_name(p.stage));
                    })
            .optional("line", &ToolLifecycleProgress::line, core::codec::Omit::IfNone);
        return r;
    }();
    return c;
}

// ["claude", "codex"]: the form the log lines name an action's tools in.
std::string listed_tools(const std::vector<std::string>& tools) {
    // The opening bracket is one character long, so a size above 1 means an id is already there
    // and a comma is due. For claude and codex, size 1 gives no comma, then size 9 gives one. An
    // empty list yields [].
    std::string listed = "[";
    for (const auto& id : tools) listed += (listed.size() > 1 ? ", \"" : "\"") + id + "\"";
    return listed + "]";
}

} // namespace

void emit_tool_install_progress(app::EventSink& events, std::string_view tool, std::string_view stage, int percent,
                                const std::string& message) {
    // The block covers building and encoding the record as well as the emit, so a failure in any
    // of them is dropped.
    try {
        events.emit("quvix-tool-lifecycle-progress", tool_install_progress_codec().write(ToolInstallProgress{
                                                         std::string(tool), std::string(stage), percent, message}));
    } catch (const std::exception&) {
        // A stage the page misses changes only the display.
    }
}

void publish_tool_lifecycle_progress(app::EventSink& events, const ToolLifecycleProgress& progress) {
    const auto log = core::log::log_target("quvix_lib::commands::misc::tool_lifecycle_progress");
    // Only these two stages are logged; other records go straight to the emit.
    if (progress.stage == ToolLifecycleStage::Queued)
        log->info("[tool-lifecycle] {} 排队等待前一个写入结束", listed_tools(progress.tools));
    else if (progress.stage == ToolLifecycleStage::Running)
        log->info("[tool-lifecycle] {} 开始执行", listed_tools(progress.tools));
    // A progress line the page misses changes only the display: the run goes on.
    try {
        events.emit("tool-lifecycle-progress", tool_lifecycle_progress_codec().write(progress));
    } catch (const std::exception& e) {
        // Logged at debug level since the run itself is unaffected.
        log->debug("推送工具安装进度失败: {}", e.what());
    }
}

services::tools::ToolLifecycleReporter make_tool_lifecycle_reporter(app::EventSink& events,
                                                                    const std::vector<std::string>& tools) {
    services::tools::ToolLifecycleReporter sink;
    // The callbacks outlive this function, so each holds its own pointer to the event sink. The
    // sink must exist for as long as the reporter can be called.
    sink.stage = [events = &events](std::string_view tool, std::string_view stage, int percent,
                                    const std::string& message) {
        emit_tool_install_progress(*events, tool, stage, percent, message);
    };
    sink.tools = tools;
    sink.publish_to([events = &events](const ToolLifecycleProgress& progress) {
        publish_tool_lifecycle_progress(*events, progress);
    });
    return sink;
}

} // namespace quvix::commands
