#include "core/log/phase_log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quvix::core::log {
namespace {

using namespace std::chrono_literals;

// A phase adds up every time spent in it, from this thread and from the threads the log is
// bound to, and keeps the place it first appeared at; a timer on a thread with no log, or
// after stop(), adds nothing.
TEST(PhaseLogLine, PhasesAddUpAcrossThreadsInFirstAppearanceOrder) {
    PhaseLog log;
    { PhaseTimer unbound("before the binding"); }
    {
        const PhaseLogBinding bound(&log);
        log.add("scan", 2ms);
        log.add("insert", 5ms);
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back([&log] {
                const PhaseLogBinding inner(&log);
                const PhaseTimer parsing("parse");
            });
        for (auto& w : workers) w.join();
        log.add("scan", 3ms);
        PhaseTimer stopped("stopped");
        stopped.stop();
        stopped.stop();
        {
            const PhaseLogBinding none(nullptr);
            const PhaseTimer ignored("ignored");
        }
        EXPECT_EQ(bound_phase_log(), &log);
    }
    EXPECT_EQ(bound_phase_log(), nullptr);
    EXPECT_DOUBLE_EQ(log.ms("scan"), 5.0);
    EXPECT_DOUBLE_EQ(log.ms("ignored"), 0.0);
    EXPECT_DOUBLE_EQ(log.ms("before the binding"), 0.0);
    const std::string text = log.text();
    EXPECT_EQ(text.rfind("scan 5.0 ms, insert 5.0 ms, parse ", 0), 0U) << text;
    EXPECT_NE(text.find(", stopped "), std::string::npos) << text;
    EXPECT_EQ(text.find("ignored"), std::string::npos) << text;
}

} // namespace
} // namespace quvix::core::log
