#pragma once
// The page's two progress streams of a tool's install, update or uninstall: the named stages
// of one tool with a percentage ("quvix-tool-lifecycle-progress"), and the run's waiting,
// starting and output lines ("tool-lifecycle-progress"). Neither is acknowledged: an event the
// page misses changes only the display.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/tools/lifecycle.h"

namespace quvix::app {
class EventSink;
} // namespace quvix::app

namespace quvix::commands {

// {tool, stage, percent, message}, every key always written.
struct ToolInstallProgress {
    std::string tool;
    std::string stage;
    int percent = 0;
    std::string message;
};

// {tools, stage, line}; a stage without a line has no `line` key at all. The reporters of the
// runs (services/tools/lifecycle.h) build it.
using services::tools::ToolLifecycleProgress;
using services::tools::ToolLifecycleStage;

// To every window; a failed emit is dropped without a word.
void emit_tool_install_progress(app::EventSink& events, std::string_view tool, std::string_view stage, int percent,
                                const std::string& message);

// To every window, waiting and starting logged first (output lines come often and are not);
// a failed emit is logged at debug level and the caller goes on.
void publish_tool_lifecycle_progress(app::EventSink& events, const ToolLifecycleProgress& progress);

// The reporter of one action on `tools`: each stage goes out through
// `emit_tool_install_progress`, each run stage or line through `publish_tool_lifecycle_progress`.
// Callable from any thread for as long as the events live (the application's own, which
// outlive every run).
services::tools::ToolLifecycleReporter make_tool_lifecycle_reporter(app::EventSink& events,
                                                                    const std::vector<std::string>& tools);

} // namespace quvix::commands
