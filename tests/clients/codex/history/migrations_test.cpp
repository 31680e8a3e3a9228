/*
 * Runs the migrations that move Codex session history from one provider bucket to another, along
 * with the id lookups, the split hint and the shared lock around them. A test lays out the live
 * config, session logs, state rows and stored providers, runs one migration, then checks files,
 * rows, backup sets and the marker in the settings. That marker lets a later run stop early.
 * Having nothing to do is a success with skip_reason set, while a real failure comes back as an
 * error in the Result.
 */
#include "clients/codex/history/migrations.h"
#include "support/log_capture.h"
#include "support/pattern.h"

#include <gmock/gmock.h>

#include "app/application.h"
#include "app/events.h"
#include "clients/codex/history/backup_set.h"
#include "clients/codex/history/session_rewrite_testing.h"
#include "clients/registry.h"
#include "commands/codex_sessions.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "format/toml/toml_document.h"
#include "history_fixture.h"
#include "services/settings_save.h"
#include "settings/accessors.h"

namespace quvix::clients::codex::history::test {
namespace {

using ::testing::HasSubstr;

// The config is TOML text held as one string inside the JSON settings, so a provider can be stored
// even when its template does not parse. The id also serves as the display name.
database::dao::Provider codex_provider(const std::string& id, const std::string& config,
                                       std::optional<std::string> category = std::nullopt) {
    database::dao::Provider p;
    p.id = id;
    p.name = id;
    p.settingsConfig = Json{{"auth", Json{{"OPENAI_API_KEY", "sk-test"}}}, {"config", config}};
    p.category = std::move(category);
    return p;
}

class HistoryMigrations : public HistoryTest {
  protected:
    void SetUp() override {
        // The base set-up goes first so that the settings are fresh before the database is opened
        // in the same temporary data folder.
        HistoryTest::SetUp();
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_db = *opened;
    }
    void add_provider(const database::dao::Provider& p) {
        ASSERT_TRUE(database::dao::upsert_provider_row(*m_db, "codex", p, database::dao::ReplaceEndpoints::No));
    }
    void write_live(const std::string& toml) { write_text(codex_home() / "config.toml", toml); }
    // Returns a copy, with empty markers when none was ever recorded, so a test can check one
    // marker without first checking the outer optional.
    settings::LocalMigrations markers() {
        return settings::read_settings_snapshot().local_migrations.value_or(settings::LocalMigrations{});
    }

    database::SharedDatabase m_db;
};

TEST(CodexHistoryIds, KnownThirdPartyIds) {
    std::set<std::string_view> distinct(KNOWN_THIRD_PARTY_PROVIDER_IDS.begin(), KNOWN_THIRD_PARTY_PROVIDER_IDS.end());
    // Comparing the size of a set with a fixed number catches an entry listed twice as well as one
    // lost; a deliberate change to the list must change the number too.
    EXPECT_EQ(distinct.size(), 48u);
    EXPECT_FALSE(distinct.contains(""));
    // Lookup ignores case but does not trim: "AiHubMix" is found while " deepseek" with its
    // leading space is not. Callers that read ids from TOML have to trim first.
    EXPECT_TRUE(is_known_third_party_provider_id("AiHubMix"));
    EXPECT_TRUE(is_known_third_party_provider_id("xiaomi_mimo_token_plan"));
    EXPECT_FALSE(is_known_third_party_provider_id(" deepseek"));
    EXPECT_FALSE(is_known_third_party_provider_id("custom"));
    // The canonical lower-case spelling is returned rather than the caller's, so results can be
    // compared and stored without further folding.
    EXPECT_EQ(known_third_party_provider_id("ZHIPU_GLM_EN"), "zhipu_glm_en");
}

TEST(CodexHistoryIds, LiveModelProviderAndReferencedIds) {
    // An absent, blank or non-string value means Codex's default "openai". Only text that is not
    // TOML gives nullopt, so callers can tell "default" from "unknown".
    EXPECT_EQ(read_codex_model_provider(""), "openai");
    EXPECT_EQ(read_codex_model_provider("model_provider = \"  custom \""), "custom");
    EXPECT_EQ(read_codex_model_provider("model_provider = \"  \""), "openai");
    EXPECT_EQ(read_codex_model_provider("model_provider = 1"), "openai");
    EXPECT_EQ(read_codex_model_provider("model_provider = "), std::nullopt);

    // The root value is trimmed to "deepseek" and has a table of its own, so it is collected. The
    // profiles add three candidates, each of which fails the table check in a different way.
    auto doc = format::toml::Document::parse(R"(model_provider = " deepseek "
[model_providers.deepseek]
name = "DeepSeek"
[model_providers.kimi]
name = "Kimi"
[model_providers]
openrouter = { name = "inline" }
[profiles.a]
model_provider = "Kimi"
[profiles.b]
model_provider = "openrouter"
[profiles.c]
model_provider = "minimax"
)",
                                             nullptr);
    ASSERT_TRUE(doc.has_value());
    // "Kimi" has no table of that exact key; openrouter's entry is inline; minimax has none.
    EXPECT_EQ(collect_referenced_third_party_ids(*doc), (std::set<std::string>{"deepseek"}));
    EXPECT_TRUE(codex_toml_has_provider_table(*doc, "kimi"));
    // The entry exists but is an inline table, and the check asks for a table with its own header.
    EXPECT_FALSE(codex_toml_has_provider_table(*doc, "openrouter"));
}

TEST(CodexHistoryIds, CompletionTimeIsUtcWithExplicitOffset) {
    // The offset must be written as +00:00, not Z, and the fraction is either absent or has 3, 6
    // or 9 digits.
    EXPECT_TRUE(quvix::test::pattern_matches(history_migration_completed_at(),
                                             R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)"))
        << history_migration_completed_at();
}

// Deleting the program's Codex history backups holds the lock the migrations and the restore
// take, so a deletion never runs while one of them writes a backup.
TEST(CodexHistoryLock, TheModulesBackupLockIsTheHistoryLock) {
    std::mutex* held = nullptr;
    {
        // The inner scope releases this lock before the second one is taken; a std::mutex locked
        // twice by one thread would hang the test.
        auto backups = clients::client_module(AppType::Codex).lock_own_backups();
        ASSERT_TRUE(backups.owns_lock());
        held = backups.mutex();
    }
    // Only the addresses are compared. The temporary lock lives until the end of this statement
    // and is then released.
    EXPECT_EQ(lock_codex_history().mutex(), held);
}

TEST_F(HistoryMigrations, UnifyMovesOfficialHistoryAndTellsTheSettingsPage) {
    set_unify(true, true);
    write_live("model_provider = \"custom\"\n");
    // Three rows under "openai" must move and the one already under "custom" must not be counted,
    // which gives the 3 in the event and in the record.
    make_state_db(state_db(), {{"t1", "openai"}, {"t2", "openai"}, {"t3", "openai"}, {"t4", "custom"}});
    write_text(session("a.jsonl"), session_text("s1", "openai"));
    write_text(session("b.jsonl"), session_text("s2", "openai"));
    // Unifying moves official history only, so a third-party session keeps its provider and the
    // file count stays at 2.
    write_text(session("c.jsonl"), session_text("s3", "deepseek"));

    // Through the hook save_settings runs, so the event carries the real counts.
    struct Recorder final : app::EventSink {
        std::vector<std::pair<std::string, Json>> events;
        void emit(std::string_view e, const Json& p) override { events.emplace_back(std::string(e), p); }
        void emit_to(std::string_view, std::string_view, const Json&) override {}
    } recorder;
    app::Application app(recorder, 1, 1);
    // The hooks are process-wide, so the earlier ones are kept and put back after the run;
    // otherwise later tests would run with the Codex hook installed.
    const services::SettingsSaveHooks saved_hooks = services::settings_save_hooks();
    commands::install_codex_history_settings_hook();
    services::run_codex_unify_migration_task(app);
    services::set_settings_save_hooks(saved_hooks);
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].first, "codex-unify-migration-finished");
    // Comparing the dumped text also fixes the key names, their order and the explicit null for no
    // error.
    EXPECT_EQ(recorder.events[0].second.dump(), R"({"migratedStateRows":3,"migratedJsonlFiles":2,"error":null})");

    EXPECT_EQ(thread_buckets(state_db())["t2"], "custom");
    EXPECT_EQ(read_text(session("a.jsonl")), session_text("s1", "custom"));
    EXPECT_EQ(read_text(session("c.jsonl")), session_text("s3", "deepseek"));
    const fs::path root = backups() / "codex-official-history-unify-v1";
    // This has to be an ASSERT: the next line dereferences the first entry, which an empty folder
    // does not have.
    ASSERT_EQ(count_entries(root), 1u);
    const fs::path set = fs::directory_iterator(root)->path();
    // Inside a set, logs keep their path relative to the Codex home under jsonl, and databases go
    // under state.
    EXPECT_TRUE(fs::exists(set / "jsonl/sessions/a.jsonl"));
    EXPECT_TRUE(fs::exists(set / "state/state_5.sqlite"));
    EXPECT_TRUE(history_backup_matches_codex_dir(set, normalize_codex_dir_text(codex_home())));
    EXPECT_THAT(read_text(set / "meta.json"), HasSubstr("codexConfigDir"));
    auto record = markers().codex_official_history_unify_v1;
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->target_provider_id, "custom");
    EXPECT_EQ(record->migrated_state_rows, 3u);
    EXPECT_EQ(record->migrated_jsonl_files, 2u);
    EXPECT_EQ(record->codex_config_dir, normalize_codex_dir_text(codex_home()));

    // Run again: nothing left under "openai".
    auto again = run_codex_official_history_unify_migration();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->skip_reason, "nothing_to_migrate");
}

TEST_F(HistoryMigrations, UnifySkipReasons) {
    write_text(session("a.jsonl"), session_text("s1", "openai"));
    struct Case {
        const char* name;
        bool unify;
        std::optional<bool> migrate_existing;
        std::string live;
        bool with_db;
        const char* reason;
    };
    // Each row leaves just one condition unmet, so the expected reason can come from that
    // condition alone. In the last row the log still says "openai", but the database has no such
    // thread and its answer decides.
    const Case cases[] = {
        {"toggle off", false, true, "model_provider = \"custom\"", false, "unify_toggle_off"},
        {"not requested", true, std::nullopt, "model_provider = \"custom\"", false, "stock_migration_not_requested"},
        {"live still official", true, true, "model_provider = \"openai\"", false, "live_not_unified"},
        {"live unparsable", true, true, "model_provider = ", false, "live_not_unified"},
        {"no thread under openai", true, true, "model_provider = \"custom\"", true, "nothing_to_migrate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_unify(c.unify, c.migrate_existing);
        write_live(c.live);
        // Clears a database a previous case may have left; removing a file that is not there is no
        // error.
        fs::remove(state_db());
        if (c.with_db) make_state_db(state_db(), {{"t", "custom"}});
        auto outcome = run_codex_official_history_unify_migration();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->skip_reason, c.reason);
        // A skipped run must not touch the log, whichever condition stopped it.
        EXPECT_EQ(read_text(session("a.jsonl")), session_text("s1", "openai"));
    }
    // Checked after all the cases: a run that is skipped does not even create the backup folder.
    EXPECT_FALSE(fs::exists(backups()));
}

TEST_F(HistoryMigrations, UnifyWithoutStateDatabaseRunsUntilRecorded) {
    set_unify(true, true);
    write_live("model_provider = \"custom\"\n");
    write_text(session("a.jsonl"), session_text("s1", "openai"));
    // With no database there are no threads to count, so the run cannot conclude that nothing is
    // left and goes through the logs instead.
    auto first = run_codex_official_history_unify_migration();
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(first->skip_reason, std::nullopt);
    EXPECT_EQ(first->migrated_jsonl_files, 1u);
    auto second = run_codex_official_history_unify_migration();
    ASSERT_TRUE(second.has_value());
    // The record written by the first run is what stops this one, since there is still no database
    // to ask.
    EXPECT_EQ(second->skip_reason, "already_migrated");
}

TEST_F(HistoryMigrations, UnifyTurnedOffMidwayKeepsTheMoveButNoRecord) {
    set_unify(true, true);
    write_live("model_provider = \"custom\"\n");
    write_text(session("a.jsonl"), session_text("s1", "openai"));
    make_state_db(state_db(), {{"t1", "openai"}});
    // The hook is called while a log is being rewritten, so the user's change lands after the run
    // has passed its opening checks and before it records its result.
    testing::set_session_rewrite_interleave([this](const fs::path&) { set_unify(false, std::nullopt); });
    auto outcome = run_codex_official_history_unify_migration();
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    EXPECT_EQ(outcome->skip_reason, "toggle_disabled_during_migration");
    // What was moved stays moved; the changed toggle does not roll back the rows or hide their
    // count.
    EXPECT_EQ(outcome->migrated_state_rows, 1u);
    // Without a record the migration is not taken as done, so it is free to run again if unify is
    // turned back on.
    EXPECT_FALSE(markers().codex_official_history_unify_v1.has_value());
    EXPECT_EQ(thread_buckets(state_db())["t1"], "custom");
}

TEST_F(HistoryMigrations, LegacyOfficialBucket) {
    // The root provider is already "openai", but a profile still names the old bucket, with blanks
    // around it. Moving the history now would take it away from a route still in use.
    write_live("model_provider = \"openai\"\n[profiles.old]\nmodel_provider = \" quvix-official \"\n");
    write_text(session("a.jsonl"), session_text("s1", "quvix-official"));
    make_state_db(state_db(), {{"t1", "quvix-official"}, {"t2", "custom"}});
    auto blocked = run_codex_legacy_official_history_bucket_migration();
    ASSERT_TRUE(blocked.has_value());
    EXPECT_EQ(blocked->skip_reason, "legacy_route_in_use");

    write_live("model_provider = \"openai\"\n");
    // The refused run left no marker, so once the profile is gone the same history can be moved.
    // One log and one row match; t2 under "custom" is not part of this migration.
    auto done = run_codex_legacy_official_history_bucket_migration();
    ASSERT_TRUE(done.has_value()) << done.error().display();
    EXPECT_EQ(done->skip_reason, std::nullopt);
    EXPECT_EQ(done->migrated_jsonl_files, 1u);
    EXPECT_EQ(done->migrated_state_rows, 1u);
    EXPECT_EQ(thread_buckets(state_db())["t1"], "openai");
    EXPECT_EQ(read_text(session("a.jsonl")), session_text("s1", "openai"));
    EXPECT_EQ(count_entries(backups() / "codex-history-provider-migration-v1"), 1u);
    auto record = markers().codex_legacy_official_history_bucket_v1;
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->target_provider_id, "openai");
    EXPECT_EQ(record->codex_config_dir, normalize_codex_dir_text(codex_home()));

    // The config, logs and database would allow another pass; the marker alone now ends the run.
    auto again = run_codex_legacy_official_history_bucket_migration();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->skip_reason, "already_migrated");
}

TEST_F(HistoryMigrations, ThirdPartyBucketFromProviderIdsTemplatesAndNames) {
    add_provider(
        codex_provider("deepseek", "model_provider = \"deepseek\"\n[model_providers.deepseek]\nname = \"d\"\n"));
    // The table key "custom" says nothing about the vendor, so the id comes from the name: "
    // AiHubMix " becomes "aihubmix" after trimming and case folding.
    add_provider(codex_provider(
        "my-mix", "model_provider = \"custom\"\n[model_providers.custom]\nname = \" AiHubMix \"\nbase_url = \"x\"\n"));
    // One template can give two ids: its name resolves to "eflowcode" and its table key is a known
    // id as well.
    add_provider(
        codex_provider("flow", "model_provider = \"quvix\"\n[model_providers.quvix]\nname = \"E-FlowCode\"\n"));
    add_provider(codex_provider("loose", "model_provider = \"minimax\"\n")); // no table: contributes nothing
    // A template that does not parse is passed over; it must not fail the run for the other
    // providers.
    add_provider(codex_provider("broken", "model_provider = "));
    // The id "kimi" is a known third-party id, so it is the category that keeps it out, and with
    // it the session in d.jsonl.
    add_provider(codex_provider("kimi", "", "official")); // official: passed over
    write_text(session("a.jsonl"), session_text("s1", "deepseek"));
    write_text(session("b.jsonl"), session_text("s2", "aihubmix"));
    write_text(session("c.jsonl"), session_text("s3", "minimax"));
    write_text(session("d.jsonl"), session_text("s4", "kimi"));
    // Of the two rows only t1 has a bucket among the collected ids; "openai" is not a third-party
    // source and stays.
    make_state_db(state_db(), {{"t1", "eflowcode"}, {"t2", "openai"}});

    auto outcome = run_codex_third_party_history_bucket_migration(*m_db);
    ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
    // "quvix" is itself a known id with its own table in the last template.
    EXPECT_EQ(outcome->source_ids, (std::vector<std::string>{"aihubmix", "deepseek", "eflowcode", "quvix"}));
    EXPECT_EQ(outcome->migrated_jsonl_files, 2u);
    EXPECT_EQ(outcome->migrated_state_rows, 1u);
    // "minimax" is named by a stored provider but without a table of its own, so history under it
    // is left where it is.
    EXPECT_EQ(read_text(session("c.jsonl")), session_text("s3", "minimax"));
    EXPECT_EQ(read_text(session("d.jsonl")), session_text("s4", "kimi"));
    auto record = markers().codex_third_party_history_provider_bucket_v1;
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->source_provider_ids, outcome->source_ids);
    EXPECT_TRUE(record->scanned_history_files);

    auto again = run_codex_third_party_history_bucket_migration(*m_db);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->skip_reason, "already_migrated");
}

TEST_F(HistoryMigrations, ThirdPartyBucketRecordsEvenWithNothingToMove) {
    auto outcome = run_codex_third_party_history_bucket_migration(*m_db);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->skip_reason, "no_third_party_provider_ids");
    // A skip for lack of ids is still recorded, which spares later starts the same search.
    ASSERT_TRUE(markers().codex_third_party_history_provider_bucket_v1.has_value());
    auto next_start = run_codex_third_party_history_bucket_migration(*m_db);
    ASSERT_TRUE(next_start.has_value());
    EXPECT_EQ(next_start->skip_reason, "already_migrated");

    // A record from before the scan existed does not count as done.
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
                    // Both optionals may be dereferenced here because the first run filled them,
                    // as the ASSERT above has confirmed.
                    s.local_migrations->codex_third_party_history_provider_bucket_v1->scanned_history_files = false;
                    return {};
                }).has_value());
    auto rerun = run_codex_third_party_history_bucket_migration(*m_db);
    ASSERT_TRUE(rerun.has_value());
    // Getting the first run's reason again, not "already_migrated", shows that the old marker was
    // ignored and the whole check was repeated.
    EXPECT_EQ(rerun->skip_reason, "no_third_party_provider_ids");
}

TEST_F(HistoryMigrations, SwitchHintOnlyAcrossTheTwoBucketsWithUnifyOff) {
    const std::string to_custom = "model_provider = \"custom\"\n";
    EXPECT_EQ(compute_codex_history_split("openai", to_custom), std::nullopt); // no state database to ask
    make_state_db(state_db(), {{"1", "openai"}, {"2", "openai"}, {"3", "openai"}, {"4", "openai"}, {"5", "openai"}});
    // The hint concerns moves between "openai" and "custom" only; "openrouter" is neither, so the
    // five threads do not matter.
    EXPECT_EQ(compute_codex_history_split("openai", "model_provider = \"openrouter\"\n"), std::nullopt);
    EXPECT_EQ(compute_codex_history_split("openai", "model_provider = "), std::nullopt); // not TOML after
    // The count is of threads under the bucket being left: five rows say "openai", and after the
    // switch to "custom" they are the ones reported as locked.
    EXPECT_EQ(compute_codex_history_split("openai", to_custom), (CodexHistorySplit{"openai", "custom", 5}));
    EXPECT_EQ(codex_history_split_codec().write(CodexHistorySplit{"openai", "custom", 5}).dump(),
              R"({"previousBucket":"openai","currentBucket":"custom","lockedThreads":5})");
    // The bucket is the same before and after, so no thread is cut off.
    EXPECT_EQ(compute_codex_history_split("custom", to_custom), std::nullopt);
    EXPECT_EQ(compute_codex_history_split("deepseek", to_custom), std::nullopt);
    // An unknown previous provider, such as one from a config that did not parse, gives no hint
    // rather than a guess.
    EXPECT_EQ(compute_codex_history_split(std::nullopt, to_custom), std::nullopt);
    // An empty config means "openai", so this is a real switch from "custom", but no row sits
    // there and a count of zero gives no hint.
    EXPECT_EQ(compute_codex_history_split("custom", ""), std::nullopt); // nothing left under "custom"
    set_unify(true, std::nullopt);
    // The same call gave 5 above; turning unify on is enough to silence it, although the rows have
    // not moved.
    EXPECT_EQ(compute_codex_history_split("openai", to_custom), std::nullopt);
}

// At start-up each of the four migrations writes at most one line, in order, and a run that
// changed no provider template writes none for that migration.
TEST_F(HistoryMigrations, StartupRunLogsEachOutcomeOnceInOrder) {
    // The capture must be in place before the task starts, since it can only hold lines logged
    // during its lifetime.
    quvix::test::TargetLogCapture log("quvix_lib");
    run_codex_history_migrations_task(*m_db);
    // A fresh home: nothing to move for the third-party and unify runs, no template to change.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "debug ○ Codex history provider bucket migration skipped: no_third_party_provider_ids",
                               "info ✓ Codex legacy official history bucket migration completed: jsonl_files=0, "
                               "state_rows=0",
                               "debug ○ Codex official history unify migration skipped: unify_toggle_off",
                           }));
}

// The two runs that read the stored providers fail without them; the two after them still run
// and each outcome has its own line.
TEST_F(HistoryMigrations, AFailedRunDoesNotStopTheRunsAfterIt) {
    {
        // The inner scope gives the database lock back before the task starts; the task needs the
        // same database and would otherwise wait on this thread.
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(database::exec(lock->conn(), "DROP TABLE providers;"));
    }
    quvix::test::TargetLogCapture log("quvix_lib");
    run_codex_history_migrations_task(*m_db);
    const auto lines = log.lines();
    // An ASSERT, because the checks below index four lines and would read past the end of a
    // shorter list.
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
    // Only the start is compared, since the rest of the line is the error's own text.
    EXPECT_TRUE(lines[0].starts_with("warning ✗ Codex history provider bucket migration failed: ")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("warning ✗ Codex provider template bucket migration failed: ")) << lines[1];
    EXPECT_EQ(lines[2], "info ✓ Codex legacy official history bucket migration completed: jsonl_files=0, state_rows=0");
    EXPECT_EQ(lines[3], "debug ○ Codex official history unify migration skipped: unify_toggle_off");
}

} // namespace
} // namespace quvix::clients::codex::history::test
