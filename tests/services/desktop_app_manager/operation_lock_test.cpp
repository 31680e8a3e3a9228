// The operation lock in one process: tokens, leases, the 300 s stale rule on an injected
// clock, outcome states, the 16-entry history, pause and cancel against the phase, and the
// lock file's content.

#include <gtest/gtest.h>

#include <atomic>

#include "platform/current_process.h"
#include "platform/file_lock.h"
#include "services/desktop_app_manager/desktop_app_manager_testing.h"
#include "services/desktop_app_manager/download_controls.h"
#include "services/desktop_app_manager/manager_commands.h"
#include "services/desktop_app_manager/manager_fixture.h"
#include "services/desktop_app_manager/operation_lock.h"
#include "services/desktop_app_manager/source_rules.h"
#include "support/log_capture.h"

namespace quvix::services::desktop_app_manager {
namespace {

// Drives the operation lock through its public calls and checks the returned results, the shared
// download flags and the lock file on disk. In the usual path an acquisition hands out a token, a
// claim adds a lease holder, and phase, progress, evidence and outcome are attached through that
// token until the last release ends the operation. The fixture gives each of its tests a lock file
// in the data directory and a clock the test moves by hand. The download flags are shared with the
// lock, so tests that mark a transfer active clear that mark again.
class OperationLockTest : public test::ManagerDataDir {
  protected:
    // Must stay declared before the lock: members are built in this order and destroyed in
    // reverse, and the lock's clock reads this value through the captured fixture. Adding to it
    // moves the lock's time without waiting.
    std::atomic<std::uint64_t> now{1'000'000};
    std::shared_ptr<OperationLock> lock =
        OperationLock::open_operation_lock(data / "operation.lock", [this] { return now.load(); });
};

// Walks the stale limit from both sides. The Update operation is never claimed, so its age counts
// from the acquisition at 1000000.
TEST_F(OperationLockTest, OneOperationAtATimeAndAStaleUnclaimedOneIsReclaimed) {
    auto first = lock->acquire_operation_lock(OperationKind::Update, true);
    ASSERT_TRUE(first);
    auto second = lock->acquire_operation_lock(OperationKind::Install, true);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "已有操作正在进行（update），请等待完成后再试");
    // The whole text is compared, so the order of the lines and the final newline count too. The
    // start time is exact because it comes from the injected clock.
    EXPECT_EQ(test::read_text(data / "operation.lock"), "pid=" + std::to_string(platform::current_process_id()) +
                                                            "\nkind=update\ntoken=" + *first +
                                                            "\nstarted_unix=1000000\n");
    // At 1000299 the age is 299, one second short of the limit, so the guard is still refused.
    now += 299;
    EXPECT_FALSE(lock->acquire_operation_guard(OperationKind::Adopt));
    // At 1000300 the age is exactly 300 and the operation can be reclaimed, so the limit itself
    // already counts as stale.
    now += 1;
    auto reclaimed = lock->acquire_operation_guard(OperationKind::Adopt);
    ASSERT_TRUE(reclaimed);
    // After the reclaim the old token names nothing. A late holder gets InvalidToken instead of
    // ending the Adopt operation that took its place.
    EXPECT_EQ(lock->release_operation_lease(*first).error().kind, OperationLockError::Kind::InvalidToken);
}

// The log says what changed: a reclaimed operation's age, a lease that leaves others open,
// and nothing for a phase that stays.
TEST_F(OperationLockTest, TheLogNamesTheReclaimTheRemainingLeasesAndOnlyRealPhaseChanges) {
    test::TargetLogCapture log("codex_manager_core::app::oplock");
    (void)*lock->acquire_operation_lock(OperationKind::Update, true);
    // Exactly the stale limit, which is also the age the reclaim line must report.
    now += 300;
    auto token = *lock->acquire_operation_lock(OperationKind::Install, true);
    EXPECT_TRUE(log.has("info reclaiming stale unclaimed detached operation kind=update age_secs=300"))
        << ::testing::PrintToString(log.lines());
    // Two claims on one token make two holders, so the single release below leaves 2 - 1 = 1, the
    // number expected in the log.
    ASSERT_TRUE(lock->claim_operation_lease(token, std::nullopt));
    ASSERT_TRUE(lock->claim_operation_lease(token, std::nullopt));
    // Counted after the claims, so that only lines from the next two calls enter the comparison.
    const auto before = log.lines().size();
    // The operation is already in Preparing. The call succeeds, but it must add no line, which the
    // exact one-line comparison below would reveal.
    ASSERT_TRUE(lock->set_operation_phase(token, OperationPhase::Preparing));
    ASSERT_TRUE(lock->release_operation_lease(token));
    const auto lines = log.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              std::vector<std::string>{"debug released operation lease holder kind=install remaining=1 token_prefix=" +
                                       token_prefix(token)});
    EXPECT_EQ(lock->current_operation_phase(), OperationPhase::Preparing); // still running
}

// pid-time-sequence in lower-case hex; an attempt another instance refused takes its number
// all the same, one refused as busy in this process does not.
TEST_F(OperationLockTest, TokensNameTheProcessAndCountEveryAttemptPastABusyProcess) {
    // Splits a token at its dashes. The piece after the last dash is added behind the loop, so a
    // text without a dash comes back as one piece and the size checks below catch it.
    const auto parts = [](const std::string& token) {
        std::vector<std::string> out;
        std::size_t from = 0;
        for (auto dash = token.find('-'); dash != std::string::npos; from = dash + 1, dash = token.find('-', from))
            out.push_back(token.substr(from, dash - from));
        out.push_back(token.substr(from));
        return out;
    };
    auto first = *lock->acquire_operation_lock(OperationKind::Update, false);
    // Refused as Busy before a sequence number is taken, so this attempt leaves no gap in the
    // count.
    ASSERT_EQ(lock->acquire_operation_lock(OperationKind::Install, true).error().kind, OperationLockError::Kind::Busy);
    // The first operation has to end here. While it ran, the next attempt would be refused as Busy
    // and never get as far as the file lock.
    lock->release_operation_guard(first, OperationKind::Update);
    {
        // A second handle on the same file plays the other instance. It lives only in this block,
        // since the acquisition after it needs the file lock to be free again.
        auto other = platform::LockFile::open(data / "operation.lock");
        ASSERT_TRUE(other);
        ASSERT_EQ(*(*other)->try_lock(), platform::FileLockAttempt::Acquired);
        ASSERT_EQ(lock->acquire_operation_lock(OperationKind::Install, true).error().kind,
                  OperationLockError::Kind::OtherInstance);
    }
    // Succeeds only once the other handle has gone. Its number shows how many attempts were
    // counted in between.
    auto second = *lock->acquire_operation_lock(OperationKind::Install, true);
    const auto a = parts(first), b = parts(second);
    ASSERT_EQ(a.size(), 3u) << first;
    ASSERT_EQ(b.size(), 3u) << second;
    // Upper-case digits are missing from the allowed set on purpose, so a token written in
    // upper-case hex fails here.
    for (const auto& part : {a[0], a[1], a[2], b[1]})
        EXPECT_EQ(part.find_first_not_of("0123456789abcdef"), std::string::npos) << part;
    EXPECT_EQ(a[0], fmt::format("{:x}", platform::current_process_id()));
    // With n as the first number, the Busy attempt takes none, the attempt refused for the other
    // instance takes n + 1, and this one gets n + 2.
    EXPECT_EQ(std::stoull(b[2], nullptr, 16), std::stoull(a[2], nullptr, 16) + 2);
}

// A claim takes the operation out of the stale rule. From then on only its holders end it, one
// release for each claim.
TEST_F(OperationLockTest, AClaimedOperationNeverGoesStaleAndTheLastHolderEndsIt) {
    auto token = *lock->acquire_operation_lock(OperationKind::Uninstall, true);
    // A claim can set the phase as it adds the holder. The second claim passes none and leaves
    // Committing in place, as the check after the first release shows.
    ASSERT_TRUE(lock->claim_operation_lease(token, OperationPhase::Committing));
    ASSERT_TRUE(lock->claim_operation_lease(token, std::nullopt));
    // Far beyond 300 seconds, yet the next acquisition is refused because two holders remain.
    now += 100000;
    EXPECT_FALSE(lock->acquire_operation_lock(OperationKind::Install, true));
    // Takes the holders from two to one, so the operation and its phase stay.
    ASSERT_TRUE(lock->release_operation_lease(token));
    EXPECT_EQ(lock->current_operation_phase(), OperationPhase::Committing);
    // The last holder leaves, which ends the operation and puts the phase back to Idle.
    ASSERT_TRUE(lock->release_operation_lease(token));
    EXPECT_EQ(lock->current_operation_phase(), OperationPhase::Idle);
    // A release too many is an error, not a silent success, because the token no longer belongs to
    // a running operation.
    EXPECT_FALSE(lock->release_operation_lease(token));
    // The file keeps the last operation's lines after its end.
    EXPECT_NE(test::read_text(data / "operation.lock").find("kind=uninstall\n"), std::string::npos);
}

// A mark for an operation that is no longer the lock's is refused and logged; nothing else.
TEST_F(OperationLockTest, RefusedEvidenceIsLoggedAndTheOperationGoesOn) {
    test::TargetLogCapture log("codex_manager_core::commands");
    auto token = *lock->acquire_operation_lock(OperationKind::Update, true);
    // The operation is running, so the mark is accepted and the helper must stay silent on a
    // success.
    log_refused_operation_evidence(lock->mark_operation_mutation_started(token));
    EXPECT_TRUE(log.lines().empty());
    ASSERT_TRUE(lock->claim_operation_lease(token, std::nullopt));
    // The only holder leaves, so the operation ends and the token is out of date for the mark that
    // follows.
    ASSERT_TRUE(lock->release_operation_lease(token));
    const auto refused = lock->mark_operation_rolled_back(token);
    ASSERT_FALSE(refused);
    log_refused_operation_evidence(refused);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"error failed to record Windows operation evidence: " +
                                                     refused.error().display()}));
}

// Each row sets a mix of evidence marks and gives the state that must follow when the outcome is
// recorded.
TEST_F(OperationLockTest, OutcomeFollowsTheEvidence) {
    struct Case {
        bool mutation, rolled_back, ambiguous, succeeded;
        const char* state;
    };
    // Success wins over everything, even an ambiguous mark. Without it, a started mutation gives
    // outcome-unknown unless a rollback was marked, an ambiguous mark gives outcome-unknown even
    // with no mutation, and no evidence at all means failed-before-commit.
    const Case cases[] = {
        {false, false, false, false, "failed-before-commit"},
        {true, false, false, false, "outcome-unknown"},
        {true, true, false, false, "rolled-back"},
        {false, false, true, false, "outcome-unknown"},
        {true, false, true, true, "succeeded"},
    };
    for (const auto& c : cases) {
        auto token = *lock->acquire_operation_lock(OperationKind::Update, true);
        ASSERT_TRUE(lock->claim_operation_lease(token, std::nullopt));
        if (c.mutation) {
            ASSERT_TRUE(lock->mark_operation_mutation_started(token));
        }
        if (c.rolled_back) {
            ASSERT_TRUE(lock->mark_operation_rolled_back(token));
        }
        if (c.ambiguous) {
            ASSERT_TRUE(lock->mark_operation_outcome_ambiguous(token));
        }
        // Recorded while the lease is still held. The state is worked out from the marks made so
        // far together with the success flag.
        auto entry = lock->record_operation_outcome(token, c.succeeded);
        ASSERT_TRUE(entry);
        EXPECT_EQ(operation_outcome_name(entry->state), c.state);
        // Ends the operation so that the next row can acquire. The entry must still be found by
        // its token afterwards, with the same state in its JSON form.
        ASSERT_TRUE(lock->release_operation_lease(token));
        EXPECT_EQ(outcome_entry_json(*lock->find_operation_outcome(token))["state"], c.state);
    }
}

// A command's token guard: the error hook alone leaves the outcome to the flow's evidence,
// whatever the phase; only the late-stop mark, once the change may have begun, makes it unknown.
TEST_F(OperationLockTest, AGuardMakesTheOutcomeUnknownOnlyWhenMarkedLate) {
    struct Case {
        OperationPhase phase;
        const char* error; // none: no error hook
        bool marked_late;
        const char* state;
    };
    // The last row is the counterpart of the two before it: the same late mark made in Applying,
    // before the commit phases, leaves the outcome at failed-before-commit.
    const Case cases[] = {
        {OperationPhase::Committing, "download cancelled", false, "failed-before-commit"},
        {OperationPhase::Finishing, "download cancelled", false, "failed-before-commit"},
        {OperationPhase::Committing, "install failed", false, "failed-before-commit"},
        {OperationPhase::Committing, nullptr, true, "outcome-unknown"},
        {OperationPhase::Finishing, nullptr, true, "outcome-unknown"},
        {OperationPhase::Applying, "download cancelled", true, "failed-before-commit"},
    };
    for (const auto& c : cases) {
        auto token = *lock->acquire_operation_lock(OperationKind::Update, true);
        // This is the one claim on the token, and the guard below gives it back. A second claim
        // would keep the operation alive past the guard's scope.
        ASSERT_TRUE(lock->claim_operation_lease(token, c.phase));
        {
            // Nothing here records an outcome or releases the lease by hand. Leaving the block
            // does both, which is why the checks come after it.
            TokenGuard guard(lock, token, true);
            // Rows without an error text skip the hook, so the late mark is tried on its own.
            if (c.error) guard.on_error(ManagerError::engine(c.error));
            if (c.marked_late) guard.mark_ambiguous_if_late();
        }
        EXPECT_FALSE(lock->snapshot_active_operation()) << operation_phase_name(c.phase);
        auto entry = lock->find_operation_outcome(token);
        ASSERT_TRUE(entry);
        EXPECT_EQ(operation_outcome_name(entry->state), c.state)
            << operation_phase_name(c.phase) << " " << (c.error ? c.error : "-") << " " << c.marked_late;
    }
}

// Seventeen outcomes are one more than the history holds, so 17 - 16 = 1 entry must drop out, and
// it has to be the oldest.
TEST_F(OperationLockTest, HistoryKeepsSixteen) {
    std::vector<std::string> tokens;
    for (int i = 0; i < 17; ++i) {
        auto token = *lock->acquire_operation_lock(OperationKind::Update, false);
        // The outcome is recorded before the guard is released, while the token still names the
        // running operation.
        ASSERT_TRUE(lock->record_operation_outcome(token, true));
        lock->release_operation_guard(token, OperationKind::Update);
        tokens.push_back(token);
    }
    // Index 0 has been pushed out and index 1 is now the oldest entry kept. Checking both sides
    // catches a history that is one too short or one too long.
    EXPECT_FALSE(lock->find_operation_outcome(tokens.front()));
    EXPECT_TRUE(lock->find_operation_outcome(tokens[1]));
}

// The page reads the live operation whole: every key in its place, progress as a record.
TEST_F(OperationLockTest, TheSnapshotCarriesEveryKeyInItsPlace) {
    auto token = *lock->acquire_operation_lock(OperationKind::Update, true);
    // The record is filled source first, while the JSON puts the source last, after downloaded and
    // total.
    ASSERT_TRUE(lock->record_operation_download_progress(token, DownloadProgress{"mirror", 10, 40}));
    // Compared as text, because comparing parsed values could hide a change in key order. The
    // operation is visible here without having been claimed.
    EXPECT_EQ(to_json_compact(*lock->snapshot_active_operation()),
              R"({"id":")" + token +
                  R"(","kind":"update","phase":"preparing","progress":{"downloaded":10,"total":40,"source":"mirror"},)"
                  R"("paused":false,"historical":null,"resume":null,"cancellable":true,"interruptible":true})");
}

// Pause and cancel need the right token, a running transfer and a phase that can still be
// interrupted. The steps take these conditions away one at a time.
TEST_F(OperationLockTest, PauseAndCancelOnlyWhileInterruptible) {
    auto token = *lock->acquire_operation_lock(OperationKind::Update, true);
    ASSERT_TRUE(lock->claim_operation_lease(token, std::nullopt));
    // No transfer running: nothing to pause.
    EXPECT_FALSE(lock->pause_operation_download(token));
    // Stands in for a running transfer, so the refusals that follow come from the wrong token and
    // not from a missing download.
    download_flags().active = true;
    // Another operation's token reaches nothing.
    EXPECT_FALSE(lock->pause_operation_download(token + "0"));
    EXPECT_FALSE(lock->cancel_operation_download(token + "0"));
    EXPECT_FALSE(download_flags().stop_transfer.load());
    EXPECT_FALSE(download_flags().cancel.load());
    // A pause raises the stop flag but leaves delete_partial down, so the part already downloaded
    // stays for a later resume.
    EXPECT_TRUE(lock->pause_operation_download(token));
    EXPECT_TRUE(download_flags().stop_transfer.load());
    EXPECT_FALSE(download_flags().delete_partial.load());
    auto snapshot = *lock->snapshot_active_operation();
    // A paused operation can still be cancelled as long as its phase allows it.
    EXPECT_EQ(snapshot["paused"], true);
    EXPECT_EQ(snapshot["cancellable"], true);
    // The transfer flag is still set and the token is right, so it is the phase that turns the
    // cancel down from here on.
    ASSERT_TRUE(lock->set_operation_phase(token, OperationPhase::Committing));
    EXPECT_FALSE(lock->pause_operation_download(token));
    EXPECT_FALSE(lock->cancel_operation_download(token));
    EXPECT_EQ((*lock->snapshot_active_operation())["interruptible"], false);
    // The test takes down the flags it used itself, except for cancel, which is left for the
    // release to clear.
    download_flags().active = false;
    download_flags().stop_transfer = false;
    // A cancel left standing is cleared when the operation ends.
    download_flags().cancel = true;
    ASSERT_TRUE(lock->release_operation_lease(token));
    EXPECT_FALSE(download_flags().cancel.load());
}

// The order matters: pause, let the transfer end, confirm the pause, record the outcome, then
// release. The paused snapshot appears only after the last step.
TEST_F(OperationLockTest, APausedDownloadLeavesItsSnapshotForTheResume) {
    auto token = *lock->acquire_operation_lock(OperationKind::Update, true);
    ASSERT_TRUE(lock->claim_operation_lease(token, std::nullopt));
    Json resume = {{"kind", "perform"}, {"installRoot", nullptr}, {"expectation", {{"latestVersion", "2"}}}};
    // The request is opaque to this test and holds a null and a nested object, so the final
    // comparison shows that it comes back unchanged.
    ASSERT_TRUE(lock->set_operation_resume_request(token, resume));
    ASSERT_TRUE(lock->record_operation_download_progress(token, {"mirror.example.com", 50, 100}));
    download_flags().active = true;
    ASSERT_TRUE(lock->pause_operation_download(token));
    download_flags().active = false;
    // A pause request alone is not enough. This confirms that the flow really stopped because of
    // it, which is what earns the snapshot its place.
    ASSERT_TRUE(lock->confirm_operation_paused_terminal(token));
    ASSERT_TRUE(lock->record_operation_outcome(token, false));
    EXPECT_FALSE(lock->paused_operation_snapshot()); // still held
    // The last holder leaves and the paused snapshot becomes readable, with the progress and the
    // resume request recorded while the operation ran.
    ASSERT_TRUE(lock->release_operation_lease(token));
    auto paused = lock->paused_operation_snapshot();
    ASSERT_TRUE(paused);
    EXPECT_EQ((*paused)["progress"]["downloaded"], 50);
    EXPECT_EQ((*paused)["resume"], resume);
    lock->discard_paused_operation_snapshot();
    EXPECT_FALSE(lock->paused_operation_snapshot());
}

// The guard's error hook reads the error's words, whatever its kind: a flow that ended on a
// cancel confirms the pause, and only then is the paused snapshot kept for the resume.
TEST_F(OperationLockTest, AGuardConfirmsThePauseOnlyForAnErrorThatReadsCancelled) {
    struct Case {
        ManagerError error;
        bool kept;
    };
    // The rows cross error kind with wording: an internal error that says cancelled keeps the
    // snapshot, while an engine error that does not say so loses it.
    const Case cases[] = {
        {ManagerError::engine("download cancelled"), true},
        {ManagerError::internal("copy of the package cancelled"), true},
        {ManagerError::engine("curl failed for host=h exit=6"), false},
        {ManagerError::internal("no data directory"), false},
    };
    for (const auto& c : cases) {
        auto token = *lock->acquire_operation_lock(OperationKind::Update, true);
        ASSERT_TRUE(lock->claim_operation_lease(token, std::nullopt));
        download_flags().active = true;
        // All rows pause in the same way, so the error text is the only thing that can decide
        // whether the snapshot is kept.
        ASSERT_TRUE(lock->pause_operation_download(token));
        download_flags().active = false;
        download_flags().stop_transfer = false;
        {
            // The hook confirms the pause and the end of the block releases the lease. The
            // snapshot can be judged only after both.
            TokenGuard guard(lock, token, true);
            guard.on_error(c.error);
        }
        ASSERT_FALSE(lock->snapshot_active_operation());
        EXPECT_EQ(lock->paused_operation_snapshot().has_value(), c.kept) << c.error.text();
        // Removes a snapshot that was kept, so it cannot be mistaken for one left by the next row.
        lock->discard_paused_operation_snapshot();
    }
}

// A call that leaves by an exception may have left the state half-changed: from then on
// nothing trusts it. Calls with a token and acquisitions are refused, queries answer nothing.
TEST(OperationLockState, ACallThatThrowsLeavesTheStateRefusingEveryone) {
    test::TempDir dir;
    // Captured by reference in the clock, so it has to be declared before the lock and outlive it.
    std::atomic<bool> clock_fails{false};
    auto lock = OperationLock::open_operation_lock(dir.path() / "operation.lock", [&]() -> std::uint64_t {
        if (clock_fails.load()) throw std::runtime_error("clock failed");
        return 1'000'000;
    });
    const auto token = *lock->acquire_operation_lock(OperationKind::Update, true);
    // Puts a real entry into the history. Without it, the empty answer to the later outcome query
    // would prove nothing.
    ASSERT_TRUE(lock->record_operation_outcome(token, false));
    clock_fails = true;
    // The stale check reads the clock with the state held.
    EXPECT_ANY_THROW((void)lock->acquire_operation_lock(OperationKind::Install, false));
    // The clock works again, so the refusals below come from the state the lock remembers and not
    // from another failed reading.
    clock_fails = false;

    const std::string refused = "无法获取操作锁：operation mutex poisoned";
    auto acquired = lock->acquire_operation_lock(OperationKind::Install, true);
    ASSERT_FALSE(acquired);
    EXPECT_EQ(acquired.error().kind, OperationLockError::Kind::Unavailable);
    EXPECT_EQ(acquired.error().display(), refused);
    // Callers above the lock see even this permanent refusal as a busy operation.
    EXPECT_EQ(lock_error_to_manager_error(acquired.error()).kind(), ManagerError::Kind::OperationBusy);
    EXPECT_EQ(lock->acquire_operation_guard(OperationKind::Adopt).error().display(), refused);
    // All nine calls run while the list is being built, before the first check, so each must
    // refuse without relying on another having been called.
    const std::vector<LockResult<void>> with_token = {
        lock->claim_operation_lease(token, std::nullopt),
        lock->set_operation_phase(token, OperationPhase::Applying),
        lock->mark_operation_mutation_started(token),
        lock->mark_operation_rolled_back(token),
        lock->mark_operation_outcome_ambiguous(token),
        lock->record_operation_download_progress(token, DownloadProgress{"h", 1, 2}),
        lock->confirm_operation_paused_terminal(token),
        lock->set_operation_resume_request(token, Json::object()),
        lock->release_operation_lease(token),
    };
    for (const auto& r : with_token) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), refused);
    }
    // Kept out of the list because it returns an outcome entry on success, not an empty result.
    EXPECT_EQ(lock->record_operation_outcome(token, true).error().display(), refused);
    // With a transfer marked active, the two refusals cannot be blamed on a missing download.
    // Neither may leave a flag raised.
    download_flags().active = true;
    EXPECT_FALSE(lock->pause_operation_download(token));
    EXPECT_FALSE(lock->cancel_operation_download(token));
    download_flags().active = false;
    EXPECT_FALSE(download_flags().stop_transfer.load());
    EXPECT_FALSE(download_flags().cancel.load());
    // The Update operation was never ended, yet the queries answer as if there were none, even for
    // the outcome recorded earlier.
    EXPECT_EQ(lock->current_operation_phase(), OperationPhase::Idle);
    EXPECT_FALSE(lock->find_operation_outcome(token));
    EXPECT_FALSE(lock->snapshot_active_operation());
    EXPECT_FALSE(lock->paused_operation_snapshot());
    EXPECT_FALSE(lock->is_operation_lock_busy());
    // These last two calls give no answer to check. They only have to return without throwing.
    lock->discard_paused_operation_snapshot();
    lock->release_operation_guard(token, OperationKind::Update);
}

// Opening the lock still hands back a usable object. The failure shows up as Unavailable when an
// operation is acquired.
TEST(OperationLockFile, AFileThatCannotBeOpenedRefusesEveryAcquisition) {
    test::TempDir dir;
    std::filesystem::create_directories(dir.path() / "operation.lock"); // a folder, not a file
    auto lock = OperationLock::open_operation_lock(dir.path() / "operation.lock");
    auto refused = lock->acquire_operation_lock(OperationKind::Install, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, OperationLockError::Kind::Unavailable);
    // The system's words alone, as the page shows them after its own.
    EXPECT_EQ(refused.error().display(), "无法获取操作锁：" + IoError::from_errno(EISDIR).text());
    // A refused acquisition leaves no operation behind, so the lock does not report itself busy.
    EXPECT_FALSE(lock->is_operation_lock_busy());
}

// An unlock the file refuses keeps a detached operation for its next end, but never strands a
// guard's: nobody is left to end that one again.
TEST_F(OperationLockTest, ARefusedUnlockKeepsALeasedOperationButEndsAGuard) {
    auto token = lock->acquire_operation_lock(OperationKind::Update, true);
    ASSERT_TRUE(token);
    ASSERT_TRUE(lock->claim_operation_lease(*token, std::nullopt));
    // The fault stays in force until it is cleared, so every unlock in between fails with this
    // error.
    testing::set_operation_unlock_fault(EIO);
    auto ended = lock->release_operation_lease(*token);
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().display(), "无法获取操作锁：" + IoError::from_errno(EIO).text());
    EXPECT_EQ(lock->current_operation_phase(), OperationPhase::Preparing) << "the operation is still there";
    testing::set_operation_unlock_fault(std::nullopt);
    // The same token works a second time, which shows that the failed release did not use up the
    // holder.
    ASSERT_TRUE(lock->release_operation_lease(*token));

    {
        // The fault is set after the guard is acquired and is still in force when the block ends,
        // so it hits the guard's own release, which has no caller to report to.
        auto guard = lock->acquire_operation_guard(OperationKind::Adopt);
        ASSERT_TRUE(guard);
        testing::set_operation_unlock_fault(EIO);
    }
    testing::set_operation_unlock_fault(std::nullopt);
    // The guard's operation is gone despite the failed unlock, and the acquisition that follows
    // shows that the lock is not stuck.
    EXPECT_EQ(lock->current_operation_phase(), OperationPhase::Idle);
    EXPECT_TRUE(lock->acquire_operation_lock(OperationKind::Install, true));
}

// The folder "sub" does not exist beforehand, so the lock has to create it as well as the file.
TEST(OperationLockFile, ANewLockFileIsTheOwnersAlone) {
    test::TempDir dir;
    auto lock = OperationLock::open_operation_lock(dir.path() / "sub" / "operation.lock");
    ASSERT_TRUE(lock->acquire_operation_lock(OperationKind::Install, true));
    // The mask keeps only the group and other bits: mode 0600 leaves 0 and passes, while 0644
    // would leave 044 and fail.
    const auto perms = std::filesystem::status(dir.path() / "sub" / "operation.lock").permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

// An acquisition writes its lines into the lock file. Had the link been followed, they would have
// replaced the text of its target, so both the refusal and the untouched text are checked.
TEST(OperationLockFile, ALinkPlantedUnderTheNameIsNotFollowed) {
    test::TempDir dir;
    test::write_text(dir.path() / "victim", "keep me");
    std::filesystem::create_symlink(dir.path() / "victim", dir.path() / "operation.lock");
    auto lock = OperationLock::open_operation_lock(dir.path() / "operation.lock");
    EXPECT_FALSE(lock->acquire_operation_lock(OperationKind::Install, true));
    EXPECT_EQ(test::read_text(dir.path() / "victim"), "keep me");
}

} // namespace
} // namespace quvix::services::desktop_app_manager
