#include "clients/codex/history/unified_restore.h"

#include <gmock/gmock.h>

#include "clients/codex/history/backup_set.h"
#include "clients/codex/history/migrations.h"
#include "clients/codex/history/session_rewrite_testing.h"
#include "history_fixture.h"

namespace quvix::clients::codex::history::test {
namespace {

class UnifiedRestore : public HistoryTest {
  protected:
    fs::path unify_root() const { return backups() / "codex-official-history-unify-v1"; }
    fs::path restore_root() const { return backups() / "codex-official-history-unify-restore-v1"; }

    // Unification as a user runs it: turned on with the request, the live file on "custom",
    // the migration, then turned off again (which drops the record and the request).
    void unify_then_turn_off() {
        set_unify(true, true);
        write_text(codex_home() / "config.toml", "model_provider = \"custom\"\n");
        auto outcome = run_codex_official_history_unify_migration();
        ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
        ASSERT_EQ(outcome->skip_reason, std::nullopt);
        set_unify(false, std::nullopt);
    }
};

TEST_F(UnifiedRestore, PutsBackExactlyWhatUnificationMoved) {
    write_text(session("official.jsonl"), session_text("o1", "openai"));
    write_text(session("third.jsonl"), session_text("t1", "custom"));
    make_state_db(state_db(), {{"a", "openai"}, {"b", "openai"}, {"c", "custom"}});
    unify_then_turn_off();
    EXPECT_TRUE(codex_unify_history_backup_exists());

    // Recorded under "custom" after unification: in no backup copy, so it stays.
    write_text(session("later.jsonl"), session_text("n1", "custom"));
    make_state_db(state_db(), {{"d", "custom"}});

    auto result = run_codex_unified_history_restore();
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, (CodexHistoryRestoreResult{1, 2, std::nullopt}));
    EXPECT_EQ(codex_history_restore_result_to_json(*result).dump(),
              R"({"restoredJsonlFiles":1,"restoredStateRows":2})");
    EXPECT_EQ(read_text(session("official.jsonl")), session_text("o1", "openai"));
    EXPECT_EQ(read_text(session("third.jsonl")), session_text("t1", "custom"));
    EXPECT_EQ(read_text(session("later.jsonl")), session_text("n1", "custom"));
    EXPECT_EQ(thread_buckets(state_db()),
              (std::map<std::string, std::string>{{"a", "openai"}, {"b", "openai"}, {"c", "custom"}, {"d", "custom"}}));
    ASSERT_EQ(count_entries(restore_root()), 1u);
    const fs::path restore_set = fs::directory_iterator(restore_root())->path();
    EXPECT_EQ(read_text(restore_set / "jsonl/sessions/official.jsonl"), session_text("o1", "custom"));
    EXPECT_TRUE(fs::exists(restore_set / "state/state_5.sqlite"));
    EXPECT_FALSE(fs::exists(restore_set / "meta.json"));

    // Nothing is left to change: no second restore set appears.
    fs::remove_all(restore_root());
    auto again = run_codex_unified_history_restore();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->skipped_reason, "nothing_to_restore");
    EXPECT_FALSE(fs::exists(restore_root()));
}

TEST_F(UnifiedRestore, SkipsWhileOnAndWithoutALedger) {
    set_unify(true, std::nullopt);
    auto on = run_codex_unified_history_restore();
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ(codex_history_restore_result_to_json(*on).dump(),
              R"({"restoredJsonlFiles":0,"restoredStateRows":0,"skippedReason":"unify_toggle_on"})");

    set_unify(false, std::nullopt);
    EXPECT_FALSE(codex_unify_history_backup_exists());
    auto none = run_codex_unified_history_restore();
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->skipped_reason, "no_backup_ledger");

    // A set of another Codex home is ignored by both.
    const fs::path foreign = unify_root() / "20260101_000000";
    write_text(foreign / "jsonl/sessions/a.jsonl", session_text("o1", "openai"));
    write_text(foreign / "meta.json", R"({"codexConfigDir":"/another/.codex"})");
    write_text(session("a.jsonl"), session_text("o1", "custom"));
    EXPECT_FALSE(codex_unify_history_backup_exists());
    auto foreign_only = run_codex_unified_history_restore();
    ASSERT_TRUE(foreign_only.has_value());
    EXPECT_EQ(foreign_only->skipped_reason, "no_backup_ledger");
    EXPECT_EQ(read_text(session("a.jsonl")), session_text("o1", "custom"));
}

TEST_F(UnifiedRestore, AFailedRestoreLeavesFilesWholeAndCanBeRunAgain) {
    write_text(session("a.jsonl"), session_text("o1", "openai"));
    make_state_db(state_db(), {{"t", "openai"}});
    unify_then_turn_off();
    testing::set_session_rewrite_interleave([](const fs::path& path) {
        std::ofstream(path, std::ios::binary | std::ios::app) << "{\"type\":\"event\"}\n";
    });
    auto failed = run_codex_unified_history_restore();
    testing::set_session_rewrite_interleave(nullptr);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(thread_buckets(state_db())["t"], "custom") << "the database comes after the files";
    EXPECT_EQ(read_text(session("a.jsonl")), session_text("o1", "custom") + "{\"type\":\"event\"}\n");

    auto retried = run_codex_unified_history_restore();
    ASSERT_TRUE(retried.has_value()) << retried.error().display();
    EXPECT_EQ(*retried, (CodexHistoryRestoreResult{1, 1, std::nullopt}));
    EXPECT_EQ(read_text(session("a.jsonl")), session_text("o1", "openai") + "{\"type\":\"event\"}\n");
}

} // namespace
} // namespace quvix::clients::codex::history::test
