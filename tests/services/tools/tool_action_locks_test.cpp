/*
 * Checks that the registry hands out a separate mutex for each known tool id, and that a request
 * for several tools gets all of its locks or fails with a text and keeps none. The registry is one
 * shared instance, so both tests work on the same mutexes and must leave them unlocked. Contention
 * comes from short-lived threads, joined before their result is read.
 */
#include "services/tools/tool_action_locks.h"

#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace quvix::services::tools {
namespace {

TEST(ToolActionLocks, OneLockPerCatalogueTool) {
    const auto& reg = ToolActionRegistry::instance();
    EXPECT_EQ(&reg, &ToolActionRegistry::instance());
    // Holds addresses, so two ids sharing a mutex would leave fewer than 14 entries.
    std::set<std::mutex*> locks;
    for (std::string_view name : {"claude", "codex", "gemini", "grok", "opencode", "openclaw", "hermes", "pi", "mcode",
                                  "kimi", "dsh", "agy", "omp", "copilot"}) {
        ASSERT_NE(reg.target_lock(name), nullptr) << name;
        locks.insert(reg.target_lock(name));
    }
    EXPECT_EQ(locks.size(), 14u);
    EXPECT_EQ(reg.target_lock("grokbuild"), nullptr);
    EXPECT_EQ(reg.target_lock("claude-desktop"), nullptr);
    EXPECT_EQ(reg.target_lock("Codex"), nullptr);
    ASSERT_NE(reg.target_lock("grok"), nullptr);

    std::unique_lock held(*reg.target_lock("codex"));
    bool other_got_it = true;
    std::thread([&] { other_got_it = reg.target_lock("codex")->try_lock(); }).join();
    EXPECT_FALSE(other_got_it);
    EXPECT_TRUE(reg.target_lock("gemini")->try_lock());
    // The registry outlives this test: gemini left locked would make the next test's request for
    // codex and gemini fail.
    reg.target_lock("gemini")->unlock();
}

TEST(ToolActionLocks, TargetsAreTakenTogetherOrNotAtAll) {
    const auto& reg = ToolActionRegistry::instance();
    // Another thread stands for a second action: a mutex may not be tried by its holder.
    auto elsewhere = [&](std::vector<std::string> targets) {
        std::expected<std::vector<std::unique_lock<std::mutex>>, std::string> got;
        std::thread([&] { got = reg.acquire_tool_action_locks(targets); }).join();
        return got ? std::string("ok") : got.error();
    };
    EXPECT_EQ(elsewhere({"grokbuild"}), "Unsupported tool action target: grokbuild");
    // The unknown target comes after codex: codex's lock is given back with the failure.
    EXPECT_EQ(elsewhere({"codex", "nope"}), "Unsupported tool action target: nope");
    {
        auto first = reg.acquire_tool_action_locks({"codex", "gemini"});
        ASSERT_TRUE(first);
        EXPECT_EQ(first->size(), 2u);
        EXPECT_EQ(elsewhere({"claude", "codex"}), "TOOL_ACTION_IN_PROGRESS");
        EXPECT_EQ(elsewhere({"claude"}), "ok"); // claude was given back after the busy codex
    }
    // The end of the block destroyed first, which released codex and gemini, so all three are free
    // again.
    EXPECT_EQ(elsewhere({"codex", "gemini", "claude"}), "ok");
}

} // namespace
} // namespace quvix::services::tools
