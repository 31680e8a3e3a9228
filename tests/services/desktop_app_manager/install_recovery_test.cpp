// Install transactions and their recovery at start: each row of the decision table as a
// fixture on disk, records that are not records, paths that are not the manager's, and real
// crashes: a second process performs a portable install on the fake engine and is killed with
// SIGKILL at each journaled step; the next start ends every install before or after.

#include <algorithm>

#include <gtest/gtest.h>

#include "services/desktop_app_manager/child_process.h"
#include "services/desktop_app_manager/fake_windows_engine.h"
#include "services/desktop_app_manager/install_tx.h"
#include "services/desktop_app_manager/manager_fixture.h"
#include "services/desktop_app_manager/manager_store_testing.h"
#include "services/desktop_app_manager/portable_install.h"
#include "services/desktop_app_manager/self_update_policy.h"
#include "support/log_capture.h"

namespace quvix::services::desktop_app_manager {
namespace {

using test::read_text;
using test::write_text;
using S = InstallTransactionStep;

class InstallRecovery : public test::ManagerDataDir {
  protected:
    std::filesystem::path apps = home.path() / "apps";
    std::filesystem::path root = apps / "Codex";
    std::filesystem::path backup = portable_rollback_path(root, "id1");
    std::filesystem::path staged = portable_staging_path(root, "id1") / "payload";
    std::shared_ptr<OperationLock> lock = OperationLock::open_operation_lock(data / "operation.lock");

    void SetUp() override {
        ManagerDataDir::SetUp();
        auto settings = read_manager_settings();
        settings.install_root = root.string();
        ASSERT_TRUE(save_manager_settings(settings));
    }
    InstallTransaction record(InstallTransactionStep step, bool had_previous) {
        InstallTransaction tx;
        tx.id = "00000000-0000-4000-8000-000000000001";
        tx.step = step;
        tx.install_path = root.string();
        tx.new_path = staged.string();
        tx.backup_path = backup.string();
        tx.had_previous = had_previous;
        tx.started_unix = tx.updated_unix = 1;
        return tx;
    }
    void make_tree(const std::filesystem::path& dir, const std::string& version) {
        write_text(dir / "Codex.exe", "exe");
        write_text(dir / "version.txt", version);
    }
    std::filesystem::path log_file() const {
        return data / "install-transactions" / "00000000-0000-4000-8000-000000000001.json";
    }
};

TEST_F(InstallRecovery, EachDecisionRowEndsAsTheTableSays) {

    struct Row {
        S step;
        bool had_previous, i, b, n;
        const char* outcome;       // completed, rolled_back, continued, cleared, manual
        const char* version_after; // "new", "old", "" (absent) or nullptr (not checked)
    };
    const Row rows[] = {
        {S::Prepared, false, true, false, false, "completed", "new"},
        {S::Prepared, false, false, false, true, "cleared", ""},
        {S::Prepared, false, true, false, true, "manual", nullptr},
        {S::Prepared, false, false, false, false, "manual", ""},
        {S::Prepared, true, true, false, true, "cleared", "old"},
        {S::Prepared, true, false, true, true, "continued", "new"},
        {S::Prepared, true, false, true, false, "rolled_back", "old"},
        {S::Prepared, true, false, false, true, "manual", ""},
        {S::OldMoved, true, true, true, false, "completed", "new"},
        {S::OldMoved, true, false, true, true, "continued", "new"},
        {S::OldMoved, true, false, true, false, "rolled_back", "old"},
        // A fresh install journals old-moved without moving anything; the general rows judge it
        // all the same: a staged tree alone is kept for the user.
        {S::OldMoved, false, false, false, true, "manual", ""},
        {S::OldMoved, false, true, false, false, "completed", "new"},
        {S::OldMoved, false, true, false, true, "completed", "new"},
        {S::NewInstalled, true, true, true, false, "completed", "new"},
        {S::NewInstalled, true, false, true, false, "rolled_back", "old"},
        {S::NewInstalled, true, false, false, false, "manual", ""},
        {S::RollingBack, true, true, true, false, "rolled_back", "old"},
        {S::RollingBack, true, true, false, false, "rolled_back", "new"},
        {S::RollingBack, false, true, false, false, "rolled_back", ""},
        {S::RollingBack, true, false, false, false, "manual", ""},
        {S::NeedsManual, true, true, true, true, "manual", nullptr},
    };
    for (const auto& row : rows) {
        std::filesystem::remove_all(apps);
        std::filesystem::remove_all(data / "install-transactions");
        // What is at each place: the install root holds the new tree once it was moved in,
        // except while rolling back, where it holds whatever is left.
        if (row.i) make_tree(root, "new");
        if (row.b) make_tree(backup, "old");
        if (row.n) make_tree(staged, "new");
        if (row.step == S::Prepared && row.had_previous && row.i) make_tree(root, "old");
        auto tx = record(row.step, row.had_previous);
        ASSERT_TRUE(write_install_transaction(tx));
        const std::string what = fmt::format("step={} prev={} I={} B={} N={}", install_step_name(row.step),
                                             row.had_previous, row.i, row.b, row.n);
        auto s = recover_install_transactions(*lock);
        EXPECT_EQ(s.scanned, 1u) << what;
        EXPECT_EQ(s.failed, 0u) << what;
        const std::string outcome = s.completed     ? "completed"
                                    : s.rolled_back ? "rolled_back"
                                    : s.continued   ? "continued"
                                    : s.cleared     ? "cleared"
                                    : s.kept_manual ? "manual"
                                                    : "none";
        EXPECT_EQ(outcome, row.outcome) << what;
        if (outcome == "manual") {
            auto kept = read_install_transaction(log_file());
            ASSERT_TRUE(kept) << what;
            EXPECT_EQ(kept->step, S::NeedsManual) << what;
            EXPECT_FALSE(kept->notes.empty()) << what;
        } else {
            EXPECT_FALSE(std::filesystem::exists(log_file())) << what;
        }
        if (row.version_after) {
            const std::string v = std::filesystem::exists(root) ? read_text(root / "version.txt") : "";
            EXPECT_EQ(v, row.version_after) << what;
        }
        if (outcome == "completed" || outcome == "continued") {
            EXPECT_FALSE(std::filesystem::exists(backup)) << what;
        }
    }
}

// A record that reached its end is only tidied: the policy of that end is settled, the file
// goes, and no decision is made or logged.
TEST_F(InstallRecovery, AFinishedRecordSettlesItsEndsPolicyAndGoes) {
    std::vector<std::string> commands;
    set_powershell_runner([&](std::string_view command) {
        commands.emplace_back(command);
        return PowerShellRun{};
    });
    const std::pair<S, bool> cases[] = {{S::Completed, true}, {S::RolledBack, false}};
    for (const auto& [step, disabled_after] : cases) {
        auto tx = record(step, true);
        tx.self_update_policy = SelfUpdatePolicyTransition{false, true};
        ASSERT_TRUE(write_install_transaction(tx));
        test::TargetLogCapture log("codex_manager_core::app::install_tx");
        const auto s = recover_install_transactions(*lock);
        EXPECT_EQ(s.scanned, 1u);
        EXPECT_EQ(s.cleared, 1u);
        EXPECT_FALSE(std::filesystem::exists(log_file()));
        EXPECT_EQ(read_manager_settings().disable_codex_self_updates, disabled_after) << install_step_name(step);
        EXPECT_EQ(commands.back(), std::string("[Environment]::SetEnvironmentVariable('CODEX_SPARKLE_ENABLED',") +
                                       (disabled_after ? "'false'" : "$null") + ",'User')");
        const auto lines = log.lines();
        EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find("install transaction recover id=") != std::string::npos;
        })) << ::testing::PrintToString(lines);
    }
}

// Nothing to recover is said with nothing: no folder, or an empty one.
TEST_F(InstallRecovery, NoRecordsMeanNoCountsAndNoLogLines) {
    test::TargetLogCapture log("codex_manager_core::app::install_tx");
    EXPECT_EQ(recover_install_transactions(*lock), InstallRecoverySummary{});
    std::filesystem::create_directories(data / "install-transactions");
    EXPECT_EQ(recover_install_transactions(*lock), InstallRecoverySummary{});
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
}

TEST_F(InstallRecovery, ANeedsManualRecordCollectsANoteEachStart) {
    auto tx = record(InstallTransactionStep::NeedsManual, true);
    tx.notes = {"first"};
    ASSERT_TRUE(write_install_transaction(tx));
    EXPECT_EQ(recover_install_transactions(*lock).kept_manual, 1u);
    auto kept = read_install_transaction(log_file());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->notes, (std::vector<std::string>{"first", "previous recovery already marked needs-manual"}));
}

// Whoever opens the log after a start must find each record's decision, why one was left to
// them, which file could not be handled, and the totals, in that order.
TEST_F(InstallRecovery, TheLogTellsEachDecisionFailureAndTheTotals) {
    ASSERT_TRUE(write_install_transaction(record(InstallTransactionStep::NeedsManual, true)));
    {
        test::TargetLogCapture log("codex_manager_core::app::install_tx");
        recover_install_transactions(*lock);
        const std::string paths =
            " install=" + root.string() + " backup=" + backup.string() + " new=" + staged.string();
        EXPECT_EQ(log.lines(),
                  (std::vector<std::string>{
                      "info install transaction recover id=00000000-0000-4000-8000-000000000001 step=needs-manual "
                      "action=KeepManual { reason: \"previous recovery already marked needs-manual\" } "
                      "install=false backup=false new=false",
                      "error install transaction needs manual recovery id=00000000-0000-4000-8000-000000000001 "
                      "reason=previous recovery already marked needs-manual" +
                          paths,
                      "info install transaction recovery summary scanned=1 continued=0 rolled_back=0 completed=0 "
                      "cleared=0 kept_manual=1 failed=0"}));
    }
    std::filesystem::remove(log_file());
    const auto broken = data / "install-transactions" / "broken.json";
    write_text(broken, "{");
    test::TargetLogCapture log("codex_manager_core::app::install_tx");
    recover_install_transactions(*lock);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("error install transaction recovery failed path=" + broken.string() +
                                     " error=解析事务日志失败: "))
        << lines[0];
    EXPECT_EQ(lines[1], "info install transaction recovery summary scanned=1 continued=0 rolled_back=0 completed=0 "
                        "cleared=0 kept_manual=0 failed=1");
}

// The record reads as an object or as its values in key order; a missing trailing value takes
// its default, a required one or a null outside the two nullable keys refuses the record.
TEST_F(InstallRecovery, ARecordReadsAsAnObjectOrAsItsValuesInOrder) {
    const std::string nine =
        R"("id":"x","kind":"windows-portable","step":"old-moved","installPath":"a","newPath":"b","backupPath":"c",)"
        R"("hadPrevious":true,"startedUnix":1,"updatedUnix":2)";
    const std::pair<std::string, bool> cases[] = {
        {"{" + nine + "}", true},
        {R"([1,"x","windows-portable","old-moved","a","b","c",true,null,null,1,2])", true},
        {R"([1,"x","windows-portable","old-moved","a","b","c",true,null,null,1])", false},
        {R"([1,"x","windows-portable","old-moved","a","b","c",true,null,null,1,2,[],0])", false},
        {"{" + nine + R"(,"notes":null})", false},
        {"{" + nine + R"(,"schemaVersion":null})", false},
        {"{" + nine + R"(,"wasRunning":null,"selfUpdatePolicy":null,"schemaVersion":9})", true},
        {"{" + nine + R"(,"origin":{"by":"an older manager"}})", true},
        {R"({"id":"x","kind":"linux-swap","step":"old-moved","installPath":"a","newPath":"b","backupPath":"c",)"
         R"("hadPrevious":true,"startedUnix":1,"updatedUnix":2})",
         false},
    };
    for (const auto& [text, readable] : cases) {
        auto read = read_install_transaction_json(*parse_json(text));
        ASSERT_EQ(read.has_value(), readable) << text << (read ? "" : " " + read.error());
        if (!read) continue;
        EXPECT_EQ(read->step, InstallTransactionStep::OldMoved);
        EXPECT_EQ(read->was_running, std::nullopt);
        EXPECT_EQ(read->self_update_policy, std::nullopt);
        EXPECT_TRUE(read->notes.empty());
        EXPECT_EQ(read->updated_unix, 2u);
    }
    // Written back: all thirteen keys, the absent ones as null.
    auto read = read_install_transaction_json(*parse_json("{" + nine + "}"));
    ASSERT_TRUE(read);
    const Json written = install_transaction_json(*read);
    std::vector<std::string> keys;
    for (const auto& item : written.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "id", "kind", "step", "installPath", "newPath",
                                              "backupPath", "hadPrevious", "wasRunning", "selfUpdatePolicy",
                                              "startedUnix", "updatedUnix", "notes"}));
    EXPECT_EQ(written["wasRunning"], Json(nullptr));
    EXPECT_EQ(written["selfUpdatePolicy"], Json(nullptr));
    // A path that cannot be written as JSON fails the write and leaves no file.
    read->install_path = "/apps/\xff";
    auto refused = write_install_transaction(*read);
    ASSERT_FALSE(refused);
    // The JSON writer's own words follow the step, with no second "failed" wrapper between.
    EXPECT_TRUE(refused.error().display().starts_with("序列化事务日志失败: [json.exception."))
        << refused.error().display();
    EXPECT_FALSE(std::filesystem::exists(*install_transaction_log_path("x")));
}

// A holder dropped before anything moved takes its record along; one dropped half-way
// leaves it for the recovery. Rewriting keeps the older copy, and clearing leaves that copy.
TEST_F(InstallRecovery, ADroppedHolderKeepsItsRecordOnlyWhenTheInstallMayBeHalfSwapped) {
    make_tree(root, "1.0.0.0");
    {
        InstallTransactionGuard empty;
        EXPECT_TRUE(finalize_install_transaction(empty).empty());
    }
    auto untouched = begin_install_transaction(InstallTransactionKind::WindowsPortable, root.string(), staged.string(),
                                               backup.string(), true, std::nullopt);
    ASSERT_TRUE(untouched) << untouched.error().display();
    const auto untouched_file = *install_transaction_log_path(untouched->id);
    ASSERT_TRUE(std::filesystem::exists(untouched_file));
    { InstallTransactionGuard holder(*untouched); }
    EXPECT_FALSE(std::filesystem::exists(untouched_file));

    std::filesystem::remove_all(root);
    make_tree(staged, "2.0.0.0");
    auto half = begin_install_transaction(InstallTransactionKind::WindowsPortable, root.string(), staged.string(),
                                          backup.string(), false, std::nullopt);
    ASSERT_TRUE(half);
    const auto half_file = *install_transaction_log_path(half->id);
    {
        test::TargetLogCapture log("codex_manager_core::app::install_tx");
        { InstallTransactionGuard holder(*half); }
        EXPECT_EQ(log.lines(), std::vector<std::string>{"warning install transaction left pending for recovery id=" +
                                                        half->id + " step=prepared half_swapped=true"});
    }
    ASSERT_TRUE(std::filesystem::exists(half_file));

    ASSERT_TRUE(set_install_transaction_step(*half, InstallTransactionStep::OldMoved));
    const auto bak = half_file.string() + ".bak";
    EXPECT_EQ(read_install_transaction(bak)->step, InstallTransactionStep::Prepared);
    ASSERT_TRUE(clear_install_transaction(*half));
    EXPECT_FALSE(std::filesystem::exists(half_file));
    EXPECT_TRUE(std::filesystem::exists(bak));
    EXPECT_TRUE(clear_install_transaction(*half)) << "a record already gone is cleared";
}

// Finalising runs every step it can: a failed completion write or policy change is a warning,
// and the record stays for the next start.
TEST_F(InstallRecovery, FinalisingTurnsEachFailureIntoAWarningAndKeepsTheRecord) {
    struct Case {
        const char* name;
        bool write_fails, policy_fails;
        const char* warning;
        InstallTransactionStep kept_step;
    };
    const Case cases[] = {
        {"completion write fails", true, false, "应用已安装，但安装事务的完成状态暂未写入（", S::NewInstalled},
        {"policy fails", false, true, "应用已安装，但所选自动更新策略暂未完成（", S::Completed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tx = begin_install_transaction(InstallTransactionKind::WindowsPortable, root.string(), staged.string(),
                                            backup.string(), false, std::nullopt);
        ASSERT_TRUE(tx);
        InstallTransactionGuard holder(*tx);
        ASSERT_TRUE(record_install_transaction_policy(holder, false, true));
        ASSERT_TRUE(set_install_transaction_step(*holder.record(), S::NewInstalled));
        const auto file = *install_transaction_log_path(tx->id);
        set_powershell_runner([&](std::string_view) {
            return c.policy_fails ? PowerShellRun{std::nullopt, 1, "denied"} : PowerShellRun{};
        });
        if (c.write_fails) testing::set_manager_replace_fault(file, EACCES);
        auto warnings = finalize_install_transaction(holder);
        testing::set_manager_replace_fault(file, std::nullopt);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_TRUE(warnings[0].starts_with(c.warning)) << warnings[0];
        auto kept = read_install_transaction(file);
        ASSERT_TRUE(kept) << kept.error().display();
        EXPECT_EQ(kept->step, c.kept_step);
        std::filesystem::remove(file);
    }
    // An empty holder has nothing to finish: no warning, and no record appears.
    auto records = [] {
        std::error_code ec;
        std::size_t n = 0;
        for (std::filesystem::directory_iterator it(*install_transactions_dir(), ec), end; !ec && it != end;
             it.increment(ec))
            n += it->path().extension() == ".json" ? 1 : 0;
        return n;
    };
    const auto before = records();
    InstallTransactionGuard empty;
    EXPECT_TRUE(finalize_install_transaction(empty).empty());
    EXPECT_EQ(records(), before);
}

TEST_F(InstallRecovery, RecordsThatAreNotRecordsAreCountedAndLeftAlone) {
    const auto dir = data / "install-transactions";
    const std::pair<const char*, const char*> files[] = {
        {"broken.json", "{"},
        {"typed.json", R"({"id":1,"kind":"windows-portable","step":"prepared","installPath":"a","newPath":"b",
                          "backupPath":"c","hadPrevious":true,"startedUnix":1,"updatedUnix":1})"},
        {"step.json", R"({"id":"x","kind":"windows-portable","step":"exploded","installPath":"a","newPath":"b",
                         "backupPath":"c","hadPrevious":true,"startedUnix":1,"updatedUnix":1})"},
    };
    for (const auto& [name, text] : files) write_text(dir / name, text);
    write_text(dir / "upper.JSON", "{");
    write_text(dir / "x.json.bak", "{");
    auto s = recover_install_transactions(*lock);
    EXPECT_EQ(s.scanned, 3u);
    EXPECT_EQ(s.failed, 3u);
    for (const auto& [name, text] : files) EXPECT_EQ(read_text(dir / name), text);
    auto step = read_install_transaction(dir / "step.json");
    ASSERT_FALSE(step);
    // The reader's own words, with the place where it stopped.
    EXPECT_EQ(step.error().display(),
              "解析事务日志失败: unknown variant `exploded`, expected one of `prepared`, `old-moved`, "
              "`new-installed`, `rolling-back`, `completed`, `rolled-back`, `needs-manual` at line 1 column 53");
    // A key written twice refuses the record, also inside the policy object.
    for (const char* twice : {R"({"id":"x","id":"y","kind":"windows-portable","step":"prepared","installPath":"a",
                                 "newPath":"b","backupPath":"c","hadPrevious":true,"startedUnix":1,"updatedUnix":1})",
                              R"({"id":"x","kind":"windows-portable","step":"prepared","installPath":"a","newPath":"b",
                                 "backupPath":"c","hadPrevious":true,"startedUnix":1,"updatedUnix":1,
                                 "selfUpdatePolicy":{"previousDisabled":true,"previousDisabled":false,
                                                     "requestedDisabled":true}})"}) {
        write_text(dir / "twice.json", twice);
        auto read = read_install_transaction(dir / "twice.json");
        ASSERT_FALSE(read) << twice;
        EXPECT_TRUE(read.error().display().starts_with("解析事务日志失败: duplicate field `"))
            << read.error().display();
    }
    std::filesystem::remove(dir / "twice.json");
    // A key the record does not know is skipped whatever it holds; the same value in a key it
    // reads refuses the record.
    const std::string required =
        R"("kind":"windows-portable","step":"prepared","installPath":"a","newPath":"b","backupPath":"c",)"
        R"("hadPrevious":true,"startedUnix":1,"updatedUnix":1)";
    for (const char* odd : {"1e400", R"("\ud800")"}) {
        write_text(dir / "odd.json", std::string(R"({"id":"x",)") + required + R"(,"later":)" + odd + "}");
        auto skipped = read_install_transaction(dir / "odd.json");
        ASSERT_TRUE(skipped) << odd << " " << skipped.error().display();
        EXPECT_EQ(skipped->id, "x");
        write_text(dir / "odd.json", std::string(R"({"id":)") + odd + "," + required + "}");
        auto refused = read_install_transaction(dir / "odd.json");
        ASSERT_FALSE(refused) << odd;
        EXPECT_TRUE(refused.error().display().starts_with("解析事务日志失败: ")) << refused.error().display();
    }
    std::filesystem::remove(dir / "odd.json");
    EXPECT_EQ(to_json_compact(recovery_summary_json(s)),
              R"({"scanned":3,"rolledBack":0,"completed":0,"failed":3,"manual":0})");
}

// A record's id names the file recovery rewrites or removes: an id that leads out of the folder
// is refused, so the manager's own files beside it are neither replaced nor deleted.
TEST_F(InstallRecovery, ARecordWhoseIdLeavesTheFolderIsRefused) {
    const auto dir = data / "install-transactions";
    const std::string settings_before = read_text(data / "settings.json");
    const char* ids[] = {"../settings", "..", ".", "", "sub/x", "sub\\x", "C:x"};
    int n = 0;
    for (const char* id : ids) {
        // needs-manual is rewritten in place and prepared with the install present is removed.
        for (S step : {S::NeedsManual, S::Prepared}) {
            auto tx = record(step, true);
            tx.id = id;
            const auto file = dir / ("r" + std::to_string(n++) + ".json");
            const std::string text = to_json_compact(install_transaction_json(tx));
            write_text(file, text);
            auto read = read_install_transaction(file);
            ASSERT_FALSE(read) << id;
            EXPECT_EQ(read.error().display(),
                      std::string("解析事务日志失败: id is not a file name inside install-transactions: ") + id);
        }
    }
    make_tree(root, "1.0");
    auto s = recover_install_transactions(*lock);
    EXPECT_EQ(s.scanned, 14u);
    EXPECT_EQ(s.failed, 14u);
    EXPECT_EQ(read_text(data / "settings.json"), settings_before);
    EXPECT_FALSE(std::filesystem::exists(data / "..json"));
    EXPECT_TRUE(std::filesystem::exists(root / "Codex.exe"));
}

#ifndef _WIN32
// The record's file failures carry the system's own text and number after the manager's words.
TEST_F(InstallRecovery, RecordFileFailuresCarryTheSystemsText) {
    const auto dir = data / "install-transactions";
    auto missing = read_install_transaction(dir / "gone.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "读取事务日志失败: " + IoError::from_errno(ENOENT).text());

    const auto tx = record(S::Prepared, true);
    // A folder in the record's place, empty or not, is not the record: it stays, and clearing
    // fails with the system's reason.
    for (const bool empty : {true, false}) {
        std::filesystem::create_directories(log_file());
        if (!empty) write_text(log_file() / "held", "x");
        auto cleared = clear_install_transaction(tx);
        ASSERT_FALSE(cleared) << empty;
        EXPECT_EQ(cleared.error().display(),
                  "删除事务日志失败（" + log_file().string() + "）: " + IoError::from_errno(EISDIR).text());
        EXPECT_TRUE(std::filesystem::is_directory(log_file())) << empty;
        std::filesystem::remove_all(dir);
    }

    write_text(dir, "not a folder");
    auto written = write_install_transaction(tx);
    ASSERT_FALSE(written);
    const std::string text = written.error().display();
    EXPECT_TRUE(text.starts_with("创建事务日志目录失败: ")) << text;
    EXPECT_TRUE(text.ends_with(")") && text.find(" (os error ") != std::string::npos) << text;
    std::filesystem::remove(dir);
}
#endif

TEST_F(InstallRecovery, PathsThatAreNotTheManagersAreNeverDeleted) {
    // A record planted (or damaged) to name a folder of the user's: Complete would remove the
    // "backup" and "new" trees it names.
    const auto precious = home.path() / "Documents";
    make_tree(root, "new");
    make_tree(precious, "mine");
    auto tx = record(InstallTransactionStep::NewInstalled, true);
    tx.backup_path = precious.string();
    ASSERT_TRUE(write_install_transaction(tx));
    auto s = recover_install_transactions(*lock);
    EXPECT_EQ(s.kept_manual, 1u);
    EXPECT_EQ(read_text(precious / "version.txt"), "mine");
    // An install path the manager never installed to or adopted.
    auto foreign = record(InstallTransactionStep::RollingBack, false);
    foreign.id = "00000000-0000-4000-8000-000000000002";
    foreign.install_path = precious.string();
    ASSERT_TRUE(write_install_transaction(foreign));
    recover_install_transactions(*lock);
    EXPECT_EQ(read_text(precious / "version.txt"), "mine");
}

// A staged path that starts in the staging folder and climbs out of it with ".." names the
// user's folder: continuing the install would move it over the install root. The record is
// kept for the user and the folder stays where it is.
TEST_F(InstallRecovery, AStagedPathThatClimbsOutIsKeptForTheUser) {
    const auto precious = home.path() / "Documents";
    make_tree(precious, "mine");
    make_tree(backup, "old");
    std::filesystem::create_directories(portable_staging_path(root, "id1"));
    auto tx = record(InstallTransactionStep::OldMoved, true);
    tx.new_path = (portable_staging_path(root, "id1") / ".." / ".." / ".." / "Documents").string();
    ASSERT_EQ(std::filesystem::canonical(tx.new_path), std::filesystem::canonical(precious));
    ASSERT_TRUE(write_install_transaction(tx));
    auto s = recover_install_transactions(*lock);
    EXPECT_EQ(s.kept_manual, 1u);
    EXPECT_EQ(s.continued, 0u);
    EXPECT_EQ(read_text(precious / "version.txt"), "mine");
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_EQ(read_text(backup / "version.txt"), "old");
    auto kept = read_install_transaction(log_file());
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->step, InstallTransactionStep::NeedsManual);
}

TEST_F(InstallRecovery, ABusyLockDefersRecoveryWithoutTouchingAFile) {
    ASSERT_TRUE(write_install_transaction(record(InstallTransactionStep::OldMoved, true)));
    const auto before = read_text(log_file());
    auto token = lock->acquire_operation_lock(OperationKind::Update, true);
    ASSERT_TRUE(token);
    test::TargetLogCapture log("codex_manager_core::app::install_tx");
    EXPECT_EQ(recover_install_transactions(*lock), InstallRecoverySummary{});
    EXPECT_EQ(read_text(log_file()), before);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"warning install transaction recovery deferred (operation busy) "
                                                    "error=已有操作正在进行（update），请等待完成后再试"});
}

TEST_F(InstallRecovery, ALiveInstallJournalsAndClearsItsRecord) {
    FakeWindowsEngine engine;
    const auto tree = home.path() / "package";
    make_tree(tree, "2.0.0");
    make_tree(root, "1.0.0");
    std::vector<std::string> steps;
    engine.on_point = [&](std::string_view point) {
        for (const auto& entry : std::filesystem::directory_iterator(data / "install-transactions"))
            if (entry.path().extension() == ".json")
                steps.push_back(std::string(point) + ":" +
                                std::string(install_step_name(read_install_transaction(entry.path())->step)));
    };
    auto done = install_portable_journaled(engine, tree, root, std::nullopt);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(steps, (std::vector<std::string>{"observed-BeforeMoveOld:prepared", "moved-old:prepared",
                                               "observed-AfterMoveOld:old-moved", "observed-OnMoveNew:old-moved",
                                               "moved-new:old-moved", "observed-AfterMoveNew:new-installed",
                                               "removed-rollback:new-installed", "removed-staging:new-installed"}));
    EXPECT_EQ(read_text(root / "version.txt"), "2.0.0");
    EXPECT_TRUE(
        is_managed_install(load_provenance_store(), root.string(), engine.pack_windows_package_version("2.0.0")));
    for (const auto& entry : std::filesystem::directory_iterator(data / "install-transactions"))
        EXPECT_NE(entry.path().extension(), ".json") << entry.path();
    // A failure after the new tree is in rolls back and closes the record as rolled back.
    engine.fail_after_move_new = true;
    make_tree(tree, "3.0.0");
    EXPECT_FALSE(install_portable_journaled(engine, tree, root, std::nullopt));
    EXPECT_EQ(read_text(root / "version.txt"), "2.0.0");
}

TEST_F(InstallRecovery, AKilledInstallEndsBeforeOrAfterAtTheNextStart) {
    const auto tree = home.path() / "package";
    make_tree(tree, "new");
    const char* points[] = {"observed-BeforeMoveOld", "moved-old",      "observed-AfterMoveOld",
                            "observed-OnMoveNew",     "moved-new",      "observed-AfterMoveNew",
                            "removed-rollback",       "removed-staging"};
    for (bool had_previous : {true, false}) {
        for (const char* point : points) {
            if (!had_previous && std::string(point) == "moved-old") continue; // nothing is moved aside
            if (!had_previous && std::string(point) == "removed-rollback") continue;
            std::filesystem::remove_all(apps);
            std::filesystem::remove_all(data / "install-transactions");
            if (had_previous) make_tree(root, "old");
            test::ChildProcess child({test::desktop_manager_child_path().string(), "install", data.string(),
                                      tree.string(), root.string(), point});
            ASSERT_TRUE(child.started());
            child.close_stdin();
            const int status = child.wait();
            const std::string what = std::string(point) + (had_previous ? " (update)" : " (fresh)");
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what << " status=" << status;

            auto s = recover_install_transactions(*lock);
            EXPECT_EQ(s.failed, 0u) << what;
            // A fresh install stopped after journaling old-moved, its tree still staged, is the
            // one state recovery leaves to the user (its record stays, marked needs-manual).
            const bool left_to_user = !had_previous && (std::string(point) == "observed-AfterMoveOld" ||
                                                        std::string(point) == "observed-OnMoveNew");
            EXPECT_EQ(s.kept_manual, left_to_user ? 1u : 0u) << what;
            EXPECT_EQ(s.scanned, s.completed + s.continued + s.rolled_back + s.cleared + s.kept_manual) << what;
            const std::string version =
                std::filesystem::exists(root / "version.txt") ? read_text(root / "version.txt") : "";
            // Before (the old tree, or nothing for a fresh install) or after (the new tree).
            EXPECT_TRUE(version == "new" || version == (had_previous ? "old" : "")) << what << " got " << version;
            std::size_t left = 0;
            for (const auto& entry : std::filesystem::directory_iterator(data / "install-transactions"))
                left += entry.path().extension() == ".json";
            EXPECT_EQ(left, left_to_user ? 1u : 0u) << what;
            // No rollback place survives next to the install root.
            for (const auto& entry : std::filesystem::directory_iterator(apps))
                EXPECT_FALSE(entry.path().filename().string().starts_with("Codex.rollback-")) << what;
        }
    }
}

} // namespace
} // namespace quvix::services::desktop_app_manager
