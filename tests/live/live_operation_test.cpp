/*
 * Runs whole file-writing operations in a temporary home and checks what remains on disk, in the
 * journal and in the list of commits. Transforms turn a file's current content into the planned
 * one, run_live_operation journals, publishes, applies and commits the plan, and a step hook
 * breaks in to edit a file or to throw in place of a crash. Recovery then settles what the journal
 * still holds, and its outcome is compared with the files. The engine folder, the client files and
 * the commit list are the state these parts share.
 */
#include "live/live_operation.h"

#include <thread>

#include "live/live_test_support.h"
#include "network/hmac.h"

using namespace quvix;
using namespace quvix::live;

namespace {

// A transform that writes fixed content (none: delete).
format::LiveTransform fixed(std::optional<std::string> content) {
    // The content is captured by value because the transform is kept and called after this
    // function has returned.
    return [content](const std::string&,
                     const std::optional<format::Bytes>&) -> format::LiveResult<std::optional<format::Bytes>> {
        return content;
    };
}

// A transform that appends a line to whatever the file holds.
format::LiveTransform append(std::string line) {
    return [line](const std::string&,
                  const std::optional<format::Bytes>& current) -> format::LiveResult<std::optional<format::Bytes>> {
        // A file that does not exist counts as empty here, so the first append creates it with
        // just the line.
        return std::optional<format::Bytes>(current.value_or("") + line);
    };
}

// Not derived from std::exception, so a handler for ordinary errors does not take it for one, and
// a test can tell a simulated crash from a real failure.
struct SimulatedCrash {};

class LiveOperationTest : public live::test::TempHome {
  protected:
    // Hooks capture the fixture or locals of a test by reference. One left set would run in a
    // later test after those objects are gone, so it is cleared here even when a test stops early.
    void TearDown() override {
        fault::set_step_hook(nullptr);
        TempHome::TearDown();
    }

    std::string config() const { return (root() / ".codex" / "config.toml").string(); }
    std::string auth() const { return (root() / ".codex" / "auth.json").string(); }

    // The pointer update is replaced by a recorder that succeeds and appends "app:id", so a test
    // sees both how often a commit ran and for which provider. The lambda holds `this` and must
    // not outlive the fixture.
    LiveCommitServices services() {
        return LiveCommitServices{[this](const std::string& app, const std::string& id) -> Result<void> {
            commits.push_back(app + ":" + id);
            return {};
        }};
    }
    CommitStep commit() { return standard_commit(services(), engine_dir(), "codex"); }

    // The target and the operation name are fixed, so tests differ by their files and provider.
    // The provider passes through the apply context and comes back in the commit list: the default
    // gives "codex:p1".
    Result<LiveRunReport> run(std::vector<LiveFileSpec> files, std::string provider = "p1") {
        return run_live_operation(engine_dir(), "codex", "switch", files, new_live_apply_context(provider), commit());
    }

    // Filled by the recorder in services(), by a normal run and by recovery alike. It starts empty
    // for each test, but a test that loops over several rounds has to clear it itself.
    std::vector<std::string> commits;
};

} // namespace

TEST_F(LiveOperationTest, WritesFilesBacksUpOnceAndCommits) {
    write(config(), "old config");
    // The first pass writes both files. In passes 2 and 3 auth.json already holds "{}", so just
    // the config is written, yet each pass commits.
    for (int i = 1; i <= 3; ++i) {
        auto report = run({{config(), false, fixed("config " + std::to_string(i))}, {auth(), true, fixed("{}")}});
        ASSERT_TRUE(report) << report.error().display();
        EXPECT_EQ(report->written.size(), i == 1 ? 2u : 1u);
    }
    EXPECT_EQ(*read(config()), "config 3");
    // The second value of the auth spec is true, which has to give a file that the group cannot
    // read.
    EXPECT_EQ(std::filesystem::status(auth()).permissions() & std::filesystem::perms::group_read,
              std::filesystem::perms::none);
    EXPECT_EQ(commits, (std::vector<std::string>{"codex:p1", "codex:p1", "codex:p1"}));
    EXPECT_FALSE(has_unsettled_live_operation(engine_dir(), "codex"));
    // One content copy (the content before the first write) and a marker per path; the
    // file that did not exist has only its marker.
    auto backups = files_in(live_first_write_dir(engine_dir()));
    // Three names: the config's copy and its marker, and the marker for auth.json. Passes 2 and 3
    // add nothing, so the copy still holds "old config" and not "config 1".
    ASSERT_EQ(backups.size(), 3u);
    int contents = 0;
    for (const auto& name : backups) {
        if (name.ends_with(".source")) continue;
        ++contents;
        EXPECT_TRUE(name.ends_with("-config.toml"));
        EXPECT_EQ(*read(live_first_write_dir(engine_dir()) / name), "old config");
        // Saved copies may hold keys: readable by the user alone.
        EXPECT_EQ(std::filesystem::status(live_first_write_dir(engine_dir()) / name).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_EQ(contents, 1);
    // An exact listing of the folder also proves that no staged temporary file stayed behind.
    EXPECT_EQ(files_in(root() / ".codex"), (std::vector<std::string>{"auth.json", "config.toml"}));
}

// Copies are named by a prefix of the path's digest and the file's name, so two files of one
// name never share a copy, and a path without a name still gets one.
TEST_F(LiveOperationTest, BackupNamesKeepSameNamedFilesApart) {
    const std::string claude_config = (root() / ".claude" / "config.toml").string();
    ASSERT_TRUE(backup_before_first_write(engine_dir(), config(), std::string("codex")));
    ASSERT_TRUE(backup_before_first_write(engine_dir(), claude_config, std::string("claude")));
    // The trailing separator leaves the path without a file name, which is where the substitute
    // name "file" comes from. With nullopt for the third argument a marker is made but no copy.
    ASSERT_TRUE(backup_before_first_write(engine_dir(), (root() / "odd" / "").string(), std::nullopt));
    const std::vector<std::string> names = files_in(live_first_write_dir(engine_dir()));
    // Two names for each config path and one for the nameless path: 2 + 2 + 1 = 5.
    ASSERT_EQ(names.size(), 5u);
    std::vector<std::string> expected;
    for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{
             {config(), "config.toml"}, {claude_config, "config.toml"}, {(root() / "odd" / "").string(), "file"}}) {
        // The digest covers the full path, so the two config.toml files get different stems
        // although they end alike. The first 12 hex digits are enough to name them.
        const std::string stem = network::sha256_hex(path).substr(0, 12) + "-" + name;
        expected.push_back(stem + ".source");
        if (name != "file") expected.push_back(stem);
        // The marker holds the whole path, since the shortened digest in its name cannot be turned
        // back into one.
        EXPECT_EQ(read(live_first_write_dir(engine_dir()) / (stem + ".source")), path);
    }
    // The order of the names depends on the digests, so the expected list is sorted before it is
    // compared with the folder listing.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// Both kinds of no change are covered: content equal to the plan, and a deletion planned for a
// file that does not exist. Neither leaves a journal or a backup folder, but the commit still has
// to run, because the provider can change while the files stay the same.
TEST_F(LiveOperationTest, UnchangedFilesWriteNothingButStillCommit) {
    write(config(), "same");
    auto report = run({{config(), false, fixed("same")}, {auth(), false, fixed(std::nullopt)}});
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->written.empty());
    EXPECT_EQ(commits.size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(engine_dir() / "live-state.json"));
    EXPECT_FALSE(std::filesystem::exists(live_first_write_dir(engine_dir())));
}

// "x = " is a key without a value, which TOML does not allow. The transform has no steps to apply,
// yet it still parses the text, and its error ends the operation before a journal is written or a
// commit is made.
TEST_F(LiveOperationTest, TransformErrorsWriteNothing) {
    write(config(), "x = ");
    auto report = run({{config(), false, format::toml_steps_transform({})}});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().key(), "live.parse_error");
    EXPECT_EQ(*read(config()), "x = ");
    EXPECT_TRUE(commits.empty());
    EXPECT_FALSE(std::filesystem::exists(engine_dir() / "live-state.json"));
}

// A directory cannot be read as file content. The failure has to come back as an error value, with
// the directory left in place.
TEST_F(LiveOperationTest, FolderAtATargetPathIsAnErrorNotACrash) {
    std::filesystem::create_directories(config());
    auto report = run({{config(), false, format::toml_steps_transform({})}});
    ASSERT_FALSE(report);
    EXPECT_TRUE(std::filesystem::is_directory(config()));
    EXPECT_TRUE(commits.empty());
}

TEST_F(LiveOperationTest, ExternalEditBetweenPlanAndWriteIsReplanned) {
    write(config(), "a\n");
    fault::set_step_hook([&](std::string_view step) {
        // The plan was made from "a\n", so this edit makes it stale. Writing the same bytes
        // whenever the step comes round lets a second plan hold; an edit that grew each time would
        // make every plan stale.
        if (step == "journal") write(config(), "a\nuser\n");
    });
    auto report = run({{config(), false, append("engine\n")}});
    ASSERT_TRUE(report) << report.error().display();
    // The line is appended to the user's version: the transform ran again on the new content, and
    // the result planned from "a\n" was dropped. Writing the first plan would have lost "user".
    EXPECT_EQ(*read(config()), "a\nuser\nengine\n");
    EXPECT_EQ(files_in(root() / ".codex"), std::vector<std::string>{"config.toml"});
}

TEST_F(LiveOperationTest, FileThatKeepsChangingIsAConflict) {
    write(config(), "0");
    int edits = 0;
    // The content passed in was read before this write, so the plan is out of date as soon as it
    // is returned. The first call gets "0", leaves "1" on disk and plans "0!".
    format::LiveTransform meddling =
        [&](const std::string& path,
            const std::optional<format::Bytes>& current) -> format::LiveResult<std::optional<format::Bytes>> {
        // Another program rewrites the file every time the engine has planned it.
        write(path, std::to_string(++edits));
        return std::optional<format::Bytes>(current.value_or("") + "!");
    };
    auto report = run({{config(), false, meddling}});
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), AppError::Kind::Conflict);
    // Planning is given up after four tries. The fourth edit leaves "4", and the file must keep
    // that instead of any planned text ending in "!".
    EXPECT_EQ(edits, 4);
    EXPECT_EQ(*read(config()), "4");
    // Giving up must also settle the journal and remove the staged copies, or the next operation
    // would find a plan that was never carried out.
    EXPECT_FALSE(has_unsettled_live_operation(engine_dir(), "codex"));
    EXPECT_EQ(files_in(root() / ".codex"), std::vector<std::string>{"config.toml"});
}

// The files are in place before the commit runs, so a failed commit cannot be answered by
// forgetting the operation: the journal record has to stay until a later call completes it.
TEST_F(LiveOperationTest, CommitFailureKeepsThePublishedRecordForTheNextSettle) {
    auto failing = [](const PendingTarget&) -> Result<void> { return AppError::database("locked"); };
    auto report = run_live_operation(engine_dir(), "codex", "switch", {{config(), false, fixed("new")}},
                                     new_live_apply_context("p"), failing);
    ASSERT_FALSE(report);
    // Just the beginning is compared, because the cause of the failure follows the colon.
    EXPECT_TRUE(report.error().text().starts_with("文件已写入，但状态更新失败，将在下次操作或启动时补完: "));
    auto published = pending_operation_published(engine_dir(), "codex");
    ASSERT_TRUE(published) << published.error().display();
    // The inner optional separates two answers: none means that nothing is pending, while true or
    // false tells whether the pending plan was published.
    EXPECT_EQ(*published, std::optional<bool>(true));
    // Settles the leftover first and then reports that as an error, so the caller has to start
    // again from the settled state. The second call finds nothing pending and succeeds.
    auto begun = begin_live_operation(services(), engine_dir(), "codex");
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error().key(), "live.recovered_before_write");
    // The entry comes from the settling call: the failing commit above did not record anything.
    EXPECT_EQ(commits, std::vector<std::string>{"codex:p"});
    EXPECT_TRUE(begin_live_operation(services(), engine_dir(), "codex"));
}

TEST_F(LiveOperationTest, SettlingLeavesForeignFilesAlone) {
    write(config(), "old c");
    write(auth(), "old a");
    // Crash right after the first of two files was replaced.
    fault::set_step_hook([](std::string_view step) {
        if (step == "applied") throw SimulatedCrash{};
    });
    EXPECT_THROW((void)run({{config(), false, fixed("new c")}, {auth(), false, fixed("new a")}}), SimulatedCrash);
    fault::set_step_hook(nullptr);
    // The config already holds its new content, while auth.json now holds neither the content the
    // plan started from nor the planned one. Recovery cannot tell what the edit was for, so it
    // must leave that file and name it in the outcome.
    write(auth(), "user a");
    auto entries = recover_live_operations(services(), engine_dir());
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].result);
    EXPECT_EQ(**entries[0].result, (RecoveryOutcome{RecoveryOutcome::Kind::RolledForwardExcept, {auth()}}));
    EXPECT_EQ(*read(config()), "new c");
    EXPECT_EQ(*read(auth()), "user a");
    // The staged copy for auth.json has to go as well, although it was not used.
    EXPECT_EQ(files_in(root() / ".codex"), (std::vector<std::string>{"auth.json", "config.toml"}));
}

// A staged copy that no longer holds what the journal planned (damaged on disk) never
// replaces the client's file; the intact one beside it is put in place.
TEST_F(LiveOperationTest, DamagedStagedCopyNeverReplacesTheFile) {
    write(config(), "old c");
    write(auth(), "old a");
    // At this step the plan is binding and both copies are staged, but neither target has been
    // replaced. Recovery therefore depends entirely on the staged copies.
    fault::set_step_hook([](std::string_view step) {
        if (step == "published") throw SimulatedCrash{};
    });
    EXPECT_THROW((void)run({{config(), false, fixed("new c")}, {auth(), false, fixed("new a")}}), SimulatedCrash);
    fault::set_step_hook(nullptr);
    int damaged = 0;
    for (const auto& name : files_in(root() / ".codex"))
        if (name.starts_with("config.toml.tmp.")) {
            // The copy is still present under its proper name but no longer has the digest in the
            // journal. A check that the file exists would not be enough to catch this.
            write((root() / ".codex" / name).string(), "new c, torn");
            ++damaged;
        }
    // Guards the setup: if the temporary names took another form, the loop would damage nothing
    // and the checks below would test the wrong case.
    ASSERT_EQ(damaged, 1);
    auto entries = recover_live_operations(services(), engine_dir());
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].result);
    EXPECT_EQ(**entries[0].result, (RecoveryOutcome{RecoveryOutcome::Kind::RolledForwardExcept, {config()}}));
    EXPECT_EQ(*read(config()), "old c");
    EXPECT_EQ(*read(auth()), "new a");
    EXPECT_EQ(files_in(root() / ".codex"), (std::vector<std::string>{"auth.json", "config.toml"}));
}

// A published plan that deletes a file has no staged copy for it, and finishing it deletes the
// file; a file whose staged copy vanished before recovery is left as it was and reported.
TEST_F(LiveOperationTest, RollingForwardDeletesPlannedDeletionsAndKeepsFilesWithoutTheirCopy) {
    write(config(), "old c");
    write(auth(), "old a");
    fault::set_step_hook([](std::string_view step) {
        if (step == "published") throw SimulatedCrash{};
    });
    EXPECT_THROW((void)run({{config(), false, fixed("new c")}, {auth(), false, fixed(std::nullopt)}}), SimulatedCrash);
    fault::set_step_hook(nullptr);
    // The journal keeps the files in the order they were given, so index 0 is the config and index
    // 1 the deletion of auth.json.
    auto pending = load_pending_operation(engine_dir(), "codex");
    ASSERT_TRUE(pending && *pending);
    ASSERT_EQ((*pending)->files.size(), 2u);
    // An absent planned digest is how a deletion is recorded. It has no staged copy by design,
    // which recovery must not confuse with a copy that was lost.
    EXPECT_FALSE((*pending)->files[1].planned.has_value());
    EXPECT_FALSE((*pending)->files[1].staged.has_value());
    ASSERT_TRUE((*pending)->files[0].staged.has_value());
    std::filesystem::remove(*(*pending)->files[0].staged);

    auto entries = recover_live_operations(services(), engine_dir(), {config(), auth()});
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_TRUE(entries[0].result);
    EXPECT_EQ(**entries[0].result, (RecoveryOutcome{RecoveryOutcome::Kind::RolledForwardExcept, {config()}}));
    EXPECT_EQ(*read(config()), "old c");
    EXPECT_FALSE(std::filesystem::exists(auth()));
    // The commit still runs when a file had to be left out, because the plan was published.
    // Otherwise the provider record would disagree with the files that did change.
    EXPECT_EQ(commits, std::vector<std::string>{"codex:p1"});
    EXPECT_FALSE(has_unsettled_live_operation(engine_dir(), "codex"));
    EXPECT_EQ(files_in(root() / ".codex"), std::vector<std::string>{"config.toml"});
}

// A journal is only trusted with staged copies the engine could have made: beside their
// target, under the engine's temporary name. A record naming any other file as staged is
// dropped without touching a file, whether its digests match or not.
TEST_F(LiveOperationTest, RecoveryIgnoresStagedFilesAwayFromTheirTarget) {
    // Three ways to be wrong: another folder, the right folder without the temporary name, and a
    // proper temporary name that belongs to auth.json while the target is config.toml.
    const std::string victim = (root() / "elsewhere" / "precious.txt").string();
    const std::string near_but_wrong = (root() / ".codex" / "config.toml.bak").string();
    const std::string other_target = (root() / ".codex" / "auth.json.tmp.quvix-live.1.2.3").string();
    for (const std::string& staged : {victim, near_but_wrong, other_target}) {
        write(config(), "old c");
        write(staged, "new c");
        // With true, the planned digest is that of "new c", which is what the staged file holds,
        // so the path alone can cause the refusal. With false, the digest would rule the file out
        // too.
        for (bool digests_match : {false, true}) {
            Pending pending;
            pending.op = "switch";
            // Published plans are normally finished, so this makes the case strict: even then the
            // record must be abandoned and nothing committed.
            pending.published = true;
            pending.files.push_back(
                PendingFile{config(), live_digest(std::optional<format::Bytes>("old c")),
                            live_digest(std::optional<format::Bytes>(digests_match ? "new c" : "other")), staged});
            ASSERT_TRUE(update_live_state(engine_dir(), "codex", pending));
            auto entries = recover_live_operations(services(), engine_dir(), {config()});
            ASSERT_EQ(entries.size(), 1u) << staged;
            ASSERT_TRUE(entries[0].result);
            EXPECT_EQ(**entries[0].result, (RecoveryOutcome{RecoveryOutcome::Kind::Abandoned, {config()}})) << staged;
            EXPECT_EQ(*read(config()), "old c") << staged;
            // The named file must be neither moved over the target nor deleted as a leftover
            // temporary file.
            EXPECT_EQ(*read(staged), "new c") << staged;
            EXPECT_FALSE(has_unsettled_live_operation(engine_dir(), "codex"));
            EXPECT_TRUE(commits.empty());
        }
    }
}

TEST_F(LiveOperationTest, UnpublishedPlanWithAForeignFileIsAbandoned) {
    write(config(), "old");
    fault::set_step_hook([](std::string_view step) {
        // The plan is in the journal but not yet published, so recovery is free to drop it.
        if (step == "journal") throw SimulatedCrash{};
    });
    EXPECT_THROW((void)run({{config(), false, fixed("new")}}), SimulatedCrash);
    fault::set_step_hook(nullptr);
    write(config(), "user");
    auto outcome = settle_target_under_lock(services(), engine_dir(), "codex");
    ASSERT_TRUE(outcome);
    // "user" is neither the old nor the new content. The plan is given up, the user's text stays,
    // and the staged copy is removed, as the folder listing below confirms.
    EXPECT_EQ(**outcome, (RecoveryOutcome{RecoveryOutcome::Kind::Abandoned, {config()}}));
    EXPECT_EQ(outcome->value().text(), "Abandoned { paths: [\"" + config() + "\"] }");
    EXPECT_TRUE(commits.empty());
    EXPECT_EQ(files_in(root() / ".codex"), std::vector<std::string>{"config.toml"});
}

// A journal that cannot be read blocks nothing by itself, but a caller that must know whether a
// plan was published gets the error instead of a guess.
TEST_F(LiveOperationTest, UnreadableJournalIsNotAnUnsettledOperation) {
    // A directory in the journal's place makes reading fail, which differs from a journal that
    // does not exist.
    std::filesystem::create_directories(engine_dir() / "live-state.json");
    EXPECT_FALSE(has_unsettled_live_operation(engine_dir(), "codex"));
    // This tests the Result itself, so it passes because an error came back. A successful answer
    // of "not published" would be a true Result and fail here.
    EXPECT_FALSE(pending_operation_published(engine_dir(), "codex"));
    // The start-up sweep cannot tell which targets wait: one entry for them all, with the cause.
    const auto entries = recover_live_operations(services(), engine_dir());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].key, "*");
    EXPECT_FALSE(entries[0].result);
    EXPECT_TRUE(commits.empty());
}

// One target that cannot be settled does not stop the sweep: each pending target gives its
// entry, in order, the failed one with its error.
TEST_F(LiveOperationTest, TheSweepGoesOnPastATargetThatFails) {
    write(config(), "c");
    write(auth(), "a");
    // Builds an unpublished plan whose file still has its starting content, so settling it changes
    // no file. The digest of `content` has to match what is on disk.
    const auto untouched = [](const std::string& path, const char* content) {
        return Pending{"apply",
                       {PendingFile{path, live_digest(std::optional<format::Bytes>(content)),
                                    live_digest(std::optional<format::Bytes>("new")), std::nullopt}},
                       {},
                       false};
    };
    // Target "b" points at a directory, so its content cannot be compared with the recorded digest
    // and settling it fails. It sits between two good targets to show that the sweep goes on.
    const auto folder = (root() / "folder").string();
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(update_live_state(engine_dir(), "a", untouched(config(), "c")));
    ASSERT_TRUE(update_live_state(engine_dir(), "b", untouched(folder, "x")));
    ASSERT_TRUE(update_live_state(engine_dir(), "c", untouched(auth(), "a")));
    const auto entries = recover_live_operations(services(), engine_dir());
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, "a");
    EXPECT_TRUE(entries[0].result) << entries[0].result.error().display();
    EXPECT_EQ(entries[1].key, "b");
    EXPECT_FALSE(entries[1].result);
    EXPECT_EQ(entries[2].key, "c");
    EXPECT_TRUE(entries[2].result) << entries[2].result.error().display();
    EXPECT_EQ(*read(config()), "c");
    EXPECT_EQ(*read(auth()), "a");
    // The failed target keeps its record and can be settled later, while the other two have been
    // cleared.
    EXPECT_EQ(*list_pending_live_targets(engine_dir()), std::vector<std::string>{"b"});
}

TEST_F(LiveOperationTest, TargetLockSerialisesOneKey) {
    auto guard = acquire_live_target_lock("codex");
    // Written by the second thread and read by this one without a lock, so it has to be atomic.
    std::atomic<bool> entered{false};
    std::thread other([&] {
        auto g = acquire_live_target_lock("codex");
        entered = true;
    });
    // Taken on this thread while "codex" is held: if the keys shared a lock, the test would hang
    // here.
    auto claude = acquire_live_target_lock("claude"); // another key does not wait
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until the other thread is known to be blocked. Without this, the check that it has not
    // entered could pass just because it had not started yet. The time limit turns a missing
    // waiter into a failed check.
    while (live_target_lock_waiters() == 0 && !entered && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(live_target_lock_waiters(), 1u) << "the second holder of the key waits";
    EXPECT_FALSE(entered);
    // Has to come before the join, since the other thread cannot finish while this guard holds the
    // key.
    guard.release();
    other.join();
    EXPECT_TRUE(entered);
}

TEST(LiveRecoveryOutcome, TextForms) {
    EXPECT_EQ((RecoveryOutcome{RecoveryOutcome::Kind::RolledForward, {}}).text(), "RolledForward");
    // Paths are quoted, with backslashes and quotes escaped: C:\a"b is printed as "C:\\a\"b". An
    // outcome without paths, as above, prints just its name.
    EXPECT_EQ((RecoveryOutcome{RecoveryOutcome::Kind::RolledForwardExcept, {"C:\\a\"b", "/x"}}).text(),
              "RolledForwardExcept { paths: [\"C:\\\\a\\\"b\", \"/x\"] }");
    EXPECT_EQ(debug_path_list({}), "[]");
}

// Crash safety: the operation is interrupted at every step (and recovery itself at each of
// its steps); after recovery every file holds exactly its old or its new content, both
// files agree, no temporary file is left and the journal is settled. A plan that was
// published is always finished (with the first-write backup of every file it replaced); one
// that was not and is discarded commits nothing.
TEST_F(LiveOperationTest, CrashAtEveryStepRecoversToOldOrNew) {
    const std::string old_config = "model = \"a\"\n", new_config = "model = \"b\"\n";
    const std::string old_auth = "{\"k\":1}", new_auth = "{\"k\":2}";
    // Rebuilds the name of a saved copy from 12 digits of the path's digest and the file name. It
    // reads as none if no copy was made, which then fails the comparison with the old content.
    auto backup_of = [&](const std::string& path) {
        return read(live_first_write_dir(engine_dir()) /
                    (live_digest(path)->substr(0, 12) + "-" + std::filesystem::path(path).filename().string()));
    };
    // There is no upper bound because the number of steps is not fixed here: the loop ends at the
    // first run that gets through without reaching `crash_at`.
    for (int crash_at = 1;; ++crash_at) {
        // 0 leaves recovery undisturbed; 1 to 3 interrupt it at that step of its own. Every crash
        // point of the run is thus tried four times.
        for (int recovery_crash_at = 0; recovery_crash_at <= 3; ++recovery_crash_at) {
            SCOPED_TRACE(::testing::Message()
                         << "crash at step " << crash_at << ", recovery crash " << recovery_crash_at);
            // Every round starts from an emptied home, so no journal or backup from the last one
            // can make it pass.
            std::filesystem::remove_all(root());
            write(config(), old_config);
            write(auth(), old_auth);
            commits.clear();
            int steps = 0;
            bool crashed = false;
            std::string crash_step;
            fault::set_step_hook([&](std::string_view step) {
                if (++steps == crash_at) {
                    crash_step = step;
                    throw SimulatedCrash{};
                }
            });
            try {
                auto r = run({{config(), false, fixed(new_config)}, {auth(), true, fixed(new_auth)}});
                ASSERT_TRUE(r);
            } catch (const SimulatedCrash&) {
                crashed = true;
            }
            if (!crashed) {
                fault::set_step_hook(nullptr);
                EXPECT_EQ(*read(config()), new_config);
                // With N steps in a full run, the first value that does not crash is N + 1. For
                // example, 6 steps end the loop at 7; any other value would mean that a crash
                // point was skipped.
                EXPECT_EQ(crash_at, steps + 1);
                return; // every step has been interrupted once
            }
            fault::set_step_hook(nullptr);
            // Has to be read before recovery, which clears the record. No pending plan gives none
            // and counts as not published.
            auto published = pending_operation_published(engine_dir(), "codex");
            ASSERT_TRUE(published);
            const bool was_published = published->value_or(false);
            if (recovery_crash_at > 0) {
                int recovery_steps = 0;
                fault::set_step_hook([&](std::string_view step) {
                    // Other steps are not counted, so the number refers to recovery alone. If
                    // recovery has fewer steps than asked for, it simply completes.
                    if (step.starts_with("recovery") && ++recovery_steps == recovery_crash_at) throw SimulatedCrash{};
                });
                try {
                    (void)recover_live_operations(services(), engine_dir(), {config(), auth()});
                } catch (const SimulatedCrash&) {
                }
            }
            fault::set_step_hook(nullptr);
            // This second recovery starts from whatever the interrupted one left, so it shows that
            // recovery can be repeated. If the first one completed, there is nothing more for it
            // to do.
            auto entries = recover_live_operations(services(), engine_dir(), {config(), auth()});
            for (const auto& e : entries) EXPECT_TRUE(e.result) << e.result.error().display();
            const auto config_text = read(config());
            const auto auth_text = read(auth());
            ASSERT_TRUE(config_text && auth_text) << "a recovery left a file missing";
            const auto& c = *config_text;
            const auto& a = *auth_text;
            // Checking the files as a pair rejects a mixed state, such as a new config beside an
            // old auth.json, which separate checks would accept.
            EXPECT_TRUE((c == old_config && a == old_auth) || (c == new_config && a == new_auth)) << c << a;
            if (was_published) {
                EXPECT_EQ(c, new_config) << "a published plan was not finished";
            }
            if (c == new_config) {
                // The number of commits is left open, because a crash between a commit and the
                // clearing of the journal makes recovery commit again. A commit therefore has to
                // bear being repeated.
                EXPECT_FALSE(commits.empty()); // the new state was committed
                // Whichever of the run and recovery replaced a file took its backup first.
                EXPECT_EQ(backup_of(config()), old_config);
                EXPECT_EQ(backup_of(auth()), old_auth);
            } else {
                EXPECT_TRUE(commits.empty()) << "a discarded plan was committed";
            }
            EXPECT_FALSE(has_unsettled_live_operation(engine_dir(), "codex"));
            // Also the staged copies made before the plan reached the journal are gone.
            EXPECT_EQ(files_in(root() / ".codex"), (std::vector<std::string>{"auth.json", "config.toml"}))
                << "crashed at " << crash_step;
        }
    }
}
