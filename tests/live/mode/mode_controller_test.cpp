/*
 * Checks the two outcomes of check_mode_settled: with nothing pending it hands back the client's
 * lock, and with a stuck operation it returns an error and leaves the record in place. Each test
 * gets its own engine directory from TempHome, so a record published by one cannot unsettle
 * another.
 */
#include "live/mode/mode_controller.h"

#include "live/live_test_support.h"

using namespace quvix;

using ModeController = live::test::TempHome;

TEST_F(ModeController, SettledClientReturnsTheHeldLock) {
    auto guard = live::mode::check_mode_settled(AppType::Codex, {}, engine_dir());
    ASSERT_TRUE(guard);
    EXPECT_TRUE(guard->owns_lock());
}

TEST_F(ModeController, UnsettlableOperationIsRefusedAndKept) {
    // A published record whose commit cannot run (no provider store) cannot be settled.
    live::Pending pending{"switch",
                          {live::PendingFile{(root() / "c.toml").string(), std::nullopt, std::nullopt, std::nullopt}},
                          live::new_live_apply_context("p1"),
                          true};
    // The record has to be stored before the check, which finds it through the same engine
    // directory and client name.
    ASSERT_TRUE(live::update_live_state(engine_dir(), "codex", pending));
    auto guard = live::mode::check_mode_settled(AppType::Codex, {}, engine_dir());
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error().key(), "mode.unsettled");
    EXPECT_TRUE(guard.error().text().starts_with("codex 上一次写配置文件的操作没做完，现在也补不完："));
    EXPECT_TRUE(guard.error().text().ends_with("。本次什么都没做，请排查后重试")) << guard.error().text();
    EXPECT_TRUE(guard.error().english().starts_with(
        "The previous write to codex's config files is unfinished and cannot be completed now: "))
        << guard.error().english();
    EXPECT_TRUE(guard.error().english().ends_with(". Nothing was done; fix the cause and retry"));
    // A refusal must not discard the record, or the next check would take the half-done write for
    // a settled one.
    EXPECT_TRUE(live::has_unsettled_live_operation(engine_dir(), "codex"));
    // The client lock was released: it can be taken again.
    EXPECT_TRUE(live::mode::lock_client_config_blocking(AppType::Codex).owns_lock());
}
