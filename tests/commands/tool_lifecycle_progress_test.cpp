// The reporter of a tool action: what each of its three stages puts on the page, and, when the
// page's stream refuses an event, a run that is never told (a lost run line logged at debug
// level, a lost stage not at all).

#include "commands/tool_lifecycle_progress.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "app/events.h"
#include "shell/recording_event_sink.h"
#include "support/log_capture.h"

namespace quvix::commands {
namespace {

class RefusingSink final : public app::EventSink {
  public:
    void emit(std::string_view, const Json&) override { throw std::runtime_error("window gone"); }
    void emit_to(std::string_view, std::string_view, const Json&) override { throw std::runtime_error("window gone"); }
};

TEST(ToolLifecycleProgress, AnEventThePageRefusesIsLoggedOrDroppedAndTheRunGoesOn) {
    RefusingSink events;
    test::TargetLogCapture log("quvix_lib::commands::misc::tool_lifecycle_progress");
    const auto sink = make_tool_lifecycle_reporter(events, {"claude", "codex"});
    EXPECT_NO_THROW(report_lifecycle_progress(sink, ToolLifecycleStage::Queued));
    EXPECT_NO_THROW(report_lifecycle_progress(sink, ToolLifecycleStage::Output, "added 3 packages"));
    EXPECT_NO_THROW(sink.stage("claude", "failed", 99, "npm exited with code 1"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "info [tool-lifecycle] [\"claude\", \"codex\"] 排队等待前一个写入结束",
                               "debug 推送工具安装进度失败: window gone", "debug 推送工具安装进度失败: window gone"}));
}

// Every copy of a run's reporter (the job's, each process runner's) names the run's tools and
// publishes through the one callback; the stage is written in lower case, and a stage without
// a line has no `line` key.
TEST(ToolLifecycleProgress, EveryCopyOfTheReporterPublishesTheRunsToolsWithItsStage) {
    shell::RecordingEventSink events;
    const auto sink = make_tool_lifecycle_reporter(events, {"claude", "codex"});
    const auto copy = sink;
    EXPECT_EQ(copy.publish, sink.publish);
    report_lifecycle_progress(sink, ToolLifecycleStage::Queued);
    report_lifecycle_progress(copy, ToolLifecycleStage::Running);
    report_lifecycle_progress(copy, ToolLifecycleStage::Output, "added 3 packages");
    std::vector<std::string> written;
    for (const auto& payload : events.payloads_of("tool-lifecycle-progress")) written.push_back(payload.dump());
    EXPECT_EQ(written,
              (std::vector<std::string>{R"({"tools":["claude","codex"],"stage":"queued"})",
                                        R"({"tools":["claude","codex"],"stage":"running"})",
                                        R"({"tools":["claude","codex"],"stage":"output","line":"added 3 packages"})"}));
}

} // namespace
} // namespace quvix::commands
