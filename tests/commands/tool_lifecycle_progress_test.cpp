// The reporter of a tool action when the page's stream refuses an event: the run is never
// told, a lost run line is logged at debug level, a lost stage not at all.

#include "commands/tool_lifecycle_progress.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "app/events.h"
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
    EXPECT_NO_THROW(sink.line("queued", std::nullopt));
    EXPECT_NO_THROW(sink.line("output", std::string("added 3 packages")));
    EXPECT_NO_THROW(sink.stage("claude", "failed", 99, "npm exited with code 1"));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "info [tool-lifecycle] [\"claude\", \"codex\"] 排队等待前一个写入结束",
                               "debug 推送工具安装进度失败: window gone", "debug 推送工具安装进度失败: window gone"}));
}

} // namespace
} // namespace quvix::commands
