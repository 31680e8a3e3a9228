// The registered-package operations driven by a PowerShell runner that answers by script
// kind: detection, the full name, the framework precheck, the sideload with the Windows
// Update release (only after approval, the paused services signalled on every way out), the
// health check, removal, launch, closing, and the capability report.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "services/desktop_app_manager/win_engine/capability.h"
#include "services/desktop_app_manager/win_engine/fake_powershell.h"
#include "services/desktop_app_manager/win_engine/msix_fixture.h"
#include "services/desktop_app_manager/win_engine/msix_ops.h"
#include "services/desktop_app_manager/win_engine/msix_scripts.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {
namespace fs = std::filesystem;
using Kind = PowerShellScriptKind;
using Error = PowerShellError;

// The parent folders are created first because an ofstream doesn't create them. Tests also use
// this to play the elevated helper, writing its signal files into the signal folder.
void put_ops_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// A file that can't be opened reads as an empty string, so comparing the result with "restore"
// checks in one step that the file exists and what it holds.
std::string read_ops_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The text field is left empty on purpose. Tests below still expect "powershell: process exceeded
// total deadline", so those words have to come from the kind and not from this field.
const Error kTimedOut{Error::Kind::TimedOut, {}, false};
const Error kFailed{Error::Kind::Failed, "powershell failed: boom", false};

struct OpsWorld {
    test::TempDir dir;
    test::FakePowerShell ps;
    fs::path portable = dir.path() / "portable";
    fs::path store = dir.path() / "WindowsApps" / "OpenAI.Codex_2.0.0.0_x64";
    std::vector<std::pair<int, fs::path>> closed;
    MsixSystemSeams seams;

    OpsWorld() {
        put_ops_file(portable / "Codex.exe", "MZ");
        // The executable is Codex.exe and not the fixture's default app\Codex.exe, because a
        // portable folder holds the application at its root.
        put_ops_file(portable / "AppxManifest.xml", test::appx_manifest("OpenAI.Codex", "1.0.0.0", "x64", "Codex.exe"));
        put_ops_file(store / "resources" / "app.asar", test::asar_archive(test::codex_package_json("26.2.0")));
        // The closure keeps a pointer to this object. A copied or moved world would still record
        // into the old one, so tests build their world in place and leave it there.
        seams.close_processes = [this](int grace, const fs::path& d) -> EngineResult<void> {
            closed.emplace_back(grace, d);
            return {};
        };
    }
    // The detection script's answer for the registered package. The version in it is the package
    // version, and the path leads to the folder whose asar gives the application's version.
    std::string registered() const {
        return Json{{"path", store.string()},
                    {"version", "2.0.0.0"},
                    {"arch", nullptr},
                    {"source", "msix"},
                    {"packageFamilyName", "OpenAI.Codex_2p2nqsd0c76g0"}}
            .dump();
    }
};

TEST(MsixDetection, TheRegisteredPackageWinsAndEveryFailureFallsToThePortableFolder) {
    OpsWorld world;
    // The first round has a usable answer, and the rounds below replace it with unusable ones
    // while both folders stay on disk. What changes the outcome is therefore the answer alone.
    world.ps.answer(Kind::Detection, world.registered());
    auto found = detect_installed_windows_codex(world.ps, world.portable);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->source, "msix");
    EXPECT_EQ(found->version, "26.2.0") << "the application's own version";
    // The script's answer has no installation time, so detection has to find one for itself.
    EXPECT_TRUE(found->installed_at);

    // An answer counts only when it is exactly one well-formed package. Two valid documents in a
    // row and an array of two are refused as well, since neither says which package is meant, and
    // a number in path is not converted to text.
    const std::vector<std::pair<const char*, std::expected<std::string, Error>>> answers = {
        {"time-out", std::unexpected(kTimedOut)},
        {"exit code", std::unexpected(kFailed)},
        {"no package", std::string()},
        {"not JSON", std::string("Get-AppxPackage : not recognized")},
        {"two documents", world.registered() + "\n" + world.registered()},
        {"an array of two", "[" + world.registered() + "," + world.registered() + "]"},
        {"a non-string field", R"({"path":1,"version":"2","arch":null,"source":"msix","packageFamilyName":null})"},
    };
    for (const auto& [name, answer] : answers) {
        // A stored answer is either output text or an error, so the map is written directly here
        // and one table can hold both kinds.
        world.ps.answers.insert_or_assign(Kind::Detection, answer);
        auto fallback = detect_installed_windows_codex(world.ps, world.portable);
        ASSERT_TRUE(fallback) << name;
        EXPECT_EQ(fallback->source, "portable") << name;
        EXPECT_EQ(fallback->version, "1.0.0.0") << name;
    }
}

// Get-AppxPackage gives Version as text: a text sort would take 2.9.0.0 over 2.10.0.0.
TEST(MsixDetection, EveryScriptThatPicksTheNewestPackageComparesVersionsAsNumbers) {
    // The scripts are checked as text because the sorting happens inside PowerShell, which the
    // fake runner doesn't execute. A new script that picks a package by version belongs in this
    // list.
    for (const auto& script :
         {detection_script(), registered_full_name_script(), sideload_script("C:\\p.msix"), health_check_script(false),
          launch_script(), app_entry_query_script("F_x"), install_location_script()}) {
        EXPECT_EQ(script.find("Sort-Object -Property Version"), std::string::npos) << script;
        // A version that can't be parsed is ranked as 0.0, so it sorts behind any real version and
        // doesn't break the pipeline. With -Descending, the first object is then the newest
        // package.
        EXPECT_NE(script.find("[version]::TryParse([string]$_.Version, [ref]$v)) { $v } else { [version]'0.0' } } } "
                              "-Descending | Select-Object -First 1"),
                  std::string::npos)
            << script;
    }
}

TEST(MsixDetection, RegisteredFullNameReadsOneJsonString) {
    test::FakePowerShell ps;
    struct Case {
        std::expected<std::string, Error> output;
        // When name and error are both empty, no package is registered, which is an ordinary
        // result and not a failure.
        std::optional<std::string> name;
        std::optional<std::string> error;
    };
    // Both null and empty output mean that nothing is registered, and so does a name of spaces
    // only. A real name is trimmed. An object, a number or two strings in a row are errors,
    // because guessing a name from them could point later steps at the wrong package.
    const Case cases[] = {
        {std::string("null"), std::nullopt, std::nullopt},
        {std::string(""), std::nullopt, std::nullopt},
        {std::string("\" OpenAI.Codex_2.0.0.0_x64__2p2nqsd0c76g0 \""), "OpenAI.Codex_2.0.0.0_x64__2p2nqsd0c76g0",
         std::nullopt},
        {std::string("\"  \""), std::nullopt, std::nullopt},
        {std::string("{}"), std::nullopt,
         "io error: parse registered MSIX package full name: invalid type: map, expected a string at line 1 column "},
        {std::string("5"), std::nullopt,
         "io error: parse registered MSIX package full name: invalid type: integer `5`, expected a string at line 1 "
         "column "},
        {std::string("\"a\" \"b\""), std::nullopt, "io error: parse registered MSIX package full name: "},
        {std::unexpected(kFailed), std::nullopt, "capability probe error: powershell failed: boom"},
    };
    for (const auto& c : cases) {
        ps.answers.insert_or_assign(Kind::RegisteredFullName, c.output);
        auto got = get_registered_msix_full_name(ps);
        if (c.error) {
            ASSERT_FALSE(got);
            // The comparison covers the start of the message, so the table needn't repeat the
            // column or the parser's closing words.
            EXPECT_TRUE(fmt_win_engine_error(got.error()).starts_with(*c.error)) << fmt_win_engine_error(got.error());
        } else {
            ASSERT_TRUE(got) << fmt_win_engine_error(got.error());
            EXPECT_EQ(*got, c.name);
        }
    }
}

TEST(MsixPrecheck, MissingFrameworksAreDeterminedOnlyFromTheProbesAnswer) {
    OpsWorld world;
    const fs::path msix = world.dir.path() / "Codex.msix";
    test::write_codex_msix(msix);
    // The probe returns its findings as one comma-separated text. Splitting this one gives the
    // VCLibs entry and two blank pieces, which are dropped, so the list below has one element. It
    // follows that an entry can't itself contain a comma.
    world.ps.answer(
        Kind::FrameworkPrecheck,
        R"({"missing":"Microsoft.VCLibs.140.00.UWPDesktop >= 14.0.30704.0 required (installed 14.0.1), , "})");
    auto result = precheck_msix_dependencies(world.ps, msix);
    // The two flags answer different questions: determined says whether the probe gave a usable
    // answer, and ok says whether the sideload may go ahead. Here the probe did answer and a
    // framework is missing, so the first is true and the second false.
    EXPECT_TRUE(result.determined);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.missing, std::vector<std::string>{
                                  "Microsoft.VCLibs.140.00.UWPDesktop >= 14.0.30704.0 required (installed 14.0.1)"});
    ASSERT_EQ(world.ps.runs.size(), 1u);
    // The x64 comes from the Identity in the package's manifest, which means the script depends on
    // the package and not just on the machine.
    EXPECT_NE(world.ps.runs[0].script.find("$mainArch = 'x64'"), std::string::npos);
    EXPECT_EQ(world.ps.runs[0].script.find("Example.Other"), std::string::npos) << "only frameworks are probed";

    for (const auto& broken : {std::expected<std::string, Error>(std::unexpected(kTimedOut)),
                               std::expected<std::string, Error>(std::string("{} {}"))}) {
        world.ps.answers.insert_or_assign(Kind::FrameworkPrecheck, broken);
        auto undetermined = precheck_msix_dependencies(world.ps, msix);
        EXPECT_FALSE(undetermined.determined);
        // With no usable answer ok stays true. A failed probe proves nothing about the frameworks,
        // and treating it as a finding would block installations that might work.
        EXPECT_TRUE(undetermined.ok);
        EXPECT_EQ(undetermined.message, "framework dependency probe could not run; proceeding with sideload");
    }

    const fs::path plain = world.dir.path() / "Plain.msix";
    test::ZipBuilder()
        .deflated("AppxManifest.xml",
                  "<Package><Identity Name=\"OpenAI.Codex\" Publisher=\"CN=P\" Version=\"2.0.0.0\" "
                  "ProcessorArchitecture=\"x64\"/><Dependencies><PackageDependency Name=\"Example.Other\"/>"
                  "</Dependencies></Package>")
        .write(plain);
    // The number of runs so far is kept so that the checks below can show that no further script
    // was started.
    const auto before = world.ps.runs.size();
    auto none = precheck_msix_dependencies(world.ps, plain);
    EXPECT_TRUE(none.determined && none.ok && none.missing.empty());
    EXPECT_EQ(world.ps.runs.size(), before) << "no frameworks, no PowerShell";

    // A package whose manifest cannot be read decides nothing: the sideload goes ahead.
    test::TargetLogCapture log("codex_win_engine::sys");
    auto unread = precheck_msix_dependencies(world.ps, world.dir.path() / "Missing.msix");
    EXPECT_FALSE(unread.determined);
    EXPECT_TRUE(unread.ok);
    EXPECT_TRUE(unread.missing.empty());
    EXPECT_TRUE(unread.message.starts_with("could not read staged MSIX dependencies: ")) << unread.message;
    // The manifest is read before any script is built, so an unreadable package ends the precheck
    // without running PowerShell.
    EXPECT_EQ(world.ps.runs.size(), before);
    // The size is asserted first because the next statement indexes the first line.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("warning MSIX dependency precheck could not read manifest error="))
        << log.lines()[0];
    // The missing list is logged once, joined.
    world.ps.answers.insert_or_assign(Kind::FrameworkPrecheck,
                                      std::string(R"({"missing":"A not installed, B not installed"})"));
    (void)precheck_msix_dependencies(world.ps, msix);
    // The log gets the split list joined again with commas, and has() finds this line among those
    // captured since the unreadable package above.
    EXPECT_TRUE(log.has("warning MSIX dependency precheck missing frameworks missing=A not installed, B not installed"))
        << ::testing::PrintToString(log.lines());
}

// Adds what a sideload needs to OpsWorld: a signal folder, release options with a fixed id,
// counters for the two callbacks and ready-made answers. The base is built first, so the
// initializers here may use dir and call registered().
struct SideloadWorld : OpsWorld {
    fs::path signals = dir.path() / "tmp";
    ReleaseOptions release;
    // Counts the calls of the callback that reports an unknown outcome, that is, an elevated
    // helper that began but may not have finished.
    int ambiguous = 0;
    // Counts the runs of the default step before the deployment. A test that passes its own step
    // leaves this number alone.
    int deploys = 0;
    std::string success = R"({"success":true,"message":"Add-AppxPackage succeeded","fallbackRecommended":false,)"
                          R"("rawError":null,"installed":)" +
                          registered() + "}";
    // The activity id is in braces, the form in which the probe reports it, and the file id is 40
    // hex digits. Both have to pass the release's checks for the conflict tests to reach the
    // elevation prompt.
    const std::string conflict = R"({"active":true,"activityId":"{8A4C5B2E-1D3F-4E5A-9B6C-7D8E9F0A1B2C}",)"
                                 R"("fileId":"0123456789abcdef0123456789abcdef01234567","message":"SYSTEM Windows )"
                                 R"(Update owns an active stage operation for the exact target package"})";

    SideloadWorld() {
        fs::create_directories(signals);
        release.signal_dir = signals;
        // A fixed id makes the signal file names predictable, which signal() below relies on. If
        // one changes, the other has to change with it.
        release.new_id = [] { return std::string("11111111-2222-4333-8444-555555555555"); };
        // The signal outlives every check that reads it (its clean-up runs behind the call; with
        // no delay it could beat the check on a busy machine); the test removes it itself.
        release.restore_delete_after = std::chrono::hours(1);
    }
    // Rebuilds the path of one of the release's files: a fixed prefix, the id from new_id and the
    // extension that tells the signals apart.
    fs::path signal(const char* extension) const {
        return signals / (std::string("codex-offline-appx-11111111-2222-4333-8444-555555555555.") + extension);
    }
    EngineResult<MsixSideloadReport> sideload(BeforeDeploy before = {}) {
        // An empty function stands for the default step, which counts itself and succeeds. It is
        // filled in here and not in the signature because it needs this object.
        if (!before)
            before = [this]() -> EngineResult<void> {
                ++deploys;
                return {};
            };
        // This struct writes no Codex.msix. The path is only handed on to the fake runner and to
        // the log, so a sideload test needs no package on disk.
        return sideload_msix_package(
            ps, dir.path() / "Codex.msix", "OpenAI.Codex_2.0.0.0_x64__2p2nqsd0c76g0", [this] { ++ambiguous; }, before,
            release);
    }
};

// The plain path first, then the ways it can go wrong: deployment output that can't be used is an
// error, a failing conflict probe changes nothing, and a deployment that reports failure is still
// a report.
TEST(MsixSideload, WithoutAConflictAddAppxPackageRunsOnceAndTheReportIsRead) {
    SideloadWorld world;
    world.ps.answer(Kind::ConflictProbe, R"({"active":false,"activityId":null,"fileId":null,"message":"No )"
                                         R"(conflicting SYSTEM Windows Update deployment"})");
    world.ps.answer(Kind::Sideload, world.success);
    auto report = world.sideload();
    ASSERT_TRUE(report) << fmt_win_engine_error(report.error());
    EXPECT_TRUE(report->success);
    ASSERT_TRUE(report->installed);
    EXPECT_EQ(report->installed->version, "26.2.0");
    EXPECT_EQ(world.ps.count(Kind::ElevatedRecovery), 0u);
    EXPECT_EQ(world.deploys, 1);
    EXPECT_TRUE(fs::is_empty(world.signals)) << "no signal files without a conflict";

    struct Bad {
        std::expected<std::string, Error> output;
        std::string error;
    };
    // A timeout, empty output, two documents in a row and an installed object without its fields
    // are all errors. None may be taken for success, because then the manager would record an
    // installation it knows nothing about.
    const Bad bad[] = {
        {std::unexpected(kTimedOut), "install error: run Add-AppxPackage: powershell: process exceeded total deadline"},
        {std::string(""), "install error: parse Add-AppxPackage result: "},
        {world.success + world.success, "install error: parse Add-AppxPackage result: "},
        {std::string(R"({"success":true,"message":"m","fallbackRecommended":false,"installed":{}})"),
         "install error: parse Add-AppxPackage result: missing field `path`"},
    };
    for (const auto& b : bad) {
        // The conflict probe's answer from above stays in place, so each failure can only come
        // from the deployment step.
        world.ps.answers.insert_or_assign(Kind::Sideload, b.output);
        auto failed = world.sideload();
        ASSERT_FALSE(failed);
        EXPECT_TRUE(fmt_win_engine_error(failed.error()).starts_with(b.error)) << fmt_win_engine_error(failed.error());
    }
    // A conflict probe that cannot run or answers nonsense never stops the sideload; nonsense
    // is logged with the reader's words.
    for (const auto& probe : {std::expected<std::string, Error>(std::unexpected(kFailed)),
                              std::expected<std::string, Error>(std::string("[1,2]"))}) {
        world.ps.answers.insert_or_assign(Kind::ConflictProbe, probe);
        // The loop above left a malformed deployment answer behind, so the good one has to be put
        // back.
        world.ps.answers.insert_or_assign(Kind::Sideload, world.success);
        test::TargetLogCapture probe_log("codex_win_engine::sys");
        EXPECT_TRUE(world.sideload());
        if (probe) {
            EXPECT_TRUE(probe_log.has("warning offline AppX conflict probe returned invalid JSON; proceeding with "
                                      "verified local MSIX error=invalid type: integer `1`, expected a boolean at "
                                      "line 1 column 2"))
                << ::testing::PrintToString(probe_log.lines());
        }
    }
    // Add-AppxPackage ran and refused the package. That comes back as a value with success false,
    // so the caller can read fallbackRecommended and choose the portable route; an error is kept
    // for output that can't be understood.
    world.ps.answers.insert_or_assign(
        Kind::Sideload, std::string(R"({"success":false,"message":"0x80073CF3","fallbackRecommended":true,)"
                                    R"("rawError":"full record","installed":null})"));
    test::TargetLogCapture log("codex_win_engine::sys");
    auto refused = world.sideload();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->success);
    EXPECT_TRUE(refused->fallbackRecommended);
    const std::string path = (world.dir.path() / "Codex.msix").string();
    EXPECT_TRUE(log.has("info MSIX sideload start path=" + path)) << ::testing::PrintToString(log.lines());
    // The log line carries the short message, while the longer rawError is not part of it.
    EXPECT_TRUE(log.has("error MSIX sideload failed path=" + path + " error=0x80073CF3"))
        << ::testing::PrintToString(log.lines());
}

// The temporary folder holds only a release's signal files: a sideload without a conflict
// never asks for it, and one with a conflict names the folder as the environment gives it,
// even when it is missing, instead of the whole sideload failing with an exception.
TEST(MsixSideload, AMissingTemporaryFolderStopsNoSideload) {
    SideloadWorld world;
    const fs::path missing = world.dir.path() / "no-such-temp";
    // Without an explicit folder, the release has to take the temporary folder from the
    // environment, which is the path under test here.
    world.release.signal_dir.reset();
    test::ScopedEnv env;
    // These are the four names that the standard library looks at for the temporary folder on
    // POSIX systems. Setting them all to the missing folder leaves none that could lead to a real
    // one.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) env.set(name, missing.string());
    world.ps.answer(Kind::ConflictProbe, R"({"active":false,"activityId":null,"fileId":null,"message":"No )"
                                         R"(conflicting SYSTEM Windows Update deployment"})");
    world.ps.answer(Kind::Sideload, world.success);
    // The call is made without release options and with an empty callback for the ambiguous
    // outcome. Neither matters as long as there is no conflict, and the lambda counts the step in
    // place of the world's default.
    auto installed = sideload_msix_package(world.ps, world.dir.path() / "Codex.msix", "OpenAI.Codex_2.0.0.0_x64", {},
                                           [&]() -> EngineResult<void> {
                                               ++world.deploys;
                                               return {};
                                           });
    ASSERT_TRUE(installed) << fmt_win_engine_error(installed.error());
    EXPECT_TRUE(installed->success);

    // Approved: the restore signal goes to the folder the environment names, and its failed
    // write is said there.
    world.ps.answer(Kind::ConflictProbe, world.conflict);
    // Started with exit code 0 means that the prompt was approved and the helper released the
    // transaction, so the sideload may deploy.
    world.ps.answer(Kind::ElevatedRecovery, R"({"started":true,"exitCode":0,"error":""})");
    test::TargetLogCapture log("codex_win_engine::sys");
    // The world's options still have no folder but do have the fixed id, so the name of the
    // restore file is known although its folder comes from the environment.
    auto released = world.sideload();
    ASSERT_TRUE(released) << fmt_win_engine_error(released.error());
    const std::string restore = (missing / "codex-offline-appx-11111111-2222-4333-8444-555555555555.restore").string();
    // The restore file can't be written because its folder doesn't exist, and that is logged
    // without turning the finished deployment into a failure. The reason is built from strerror
    // and ENOENT so that the test doesn't depend on the platform's wording.
    EXPECT_TRUE(log.has("error signal Windows update service restoration failed path=" + restore +
                        " error=" + std::strerror(ENOENT) + " (os error " + std::to_string(ENOENT) + ")"))
        << ::testing::PrintToString(log.lines());
    // One step was counted by the direct call and one by the world's own sideload, so both
    // attempts got as far as deploying.
    EXPECT_EQ(world.deploys, 2);
}

// One world goes through the outcomes in turn, so the counters add up over the phases and the
// restore file is removed between them. A phase inserted in the middle changes the numbers that
// later checks expect.
TEST(MsixSideload, AConflictIsReleasedOnlyAfterApprovalAndThePausedServicesAreSignalledOnEveryWayOut) {
    SideloadWorld world;
    world.ps.answer(Kind::ConflictProbe, world.conflict);

    // Declined at the elevation prompt: nothing is installed and nothing is signalled.
    world.ps.answer(Kind::ElevatedRecovery,
                    R"({"started":false,"exitCode":-1,"error":"The operation was canceled by the user."})");
    auto declined = world.sideload();
    ASSERT_FALSE(declined);
    // The message is compared in full because it tells the user what to do next, and it ends with
    // the reason the prompt gave.
    EXPECT_EQ(fmt_win_engine_error(declined.error()),
              "install error: Windows Update owns this Codex deployment; administrator approval is required to release "
              "only that transaction. The verified local MSIX remains staged; retry and approve the prompt: The "
              "operation was canceled by the user.");
    EXPECT_EQ(world.ps.count(Kind::Sideload), 0u);
    EXPECT_EQ(world.deploys, 0);
    // No helper ran, so no service was paused and there is nothing to restore.
    EXPECT_FALSE(fs::exists(world.signal("restore")));
    // The helper runs only through the elevation prompt.
    const auto& launcher = world.ps.runs.back().script;
    // The launcher text is a reference into the list of runs, so it is checked here, before the
    // next sideload adds to that list.
    EXPECT_NE(launcher.find("-Verb RunAs"), std::string::npos);

    // A launcher answer that cannot be read stops the sideload as an install failure.
    world.ps.answer(Kind::ElevatedRecovery, R"({"started":true,"exitCode":1.0,"error":""})");
    // The exit code must be an integer. 1.0 is refused although its value is whole, because an
    // answer in an unexpected form is no proof of how the helper ended.
    auto unreadable = world.sideload();
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(fmt_win_engine_error(unreadable.error())
                    .starts_with("install error: parse elevated AppX recovery result: invalid type: floating point"))
        << fmt_win_engine_error(unreadable.error());
    EXPECT_EQ(world.ps.count(Kind::Sideload), 0u);
    EXPECT_EQ(world.deploys, 0);

    // Approved: the deployment runs while the services are still paused, and the restore
    // signal is written once the call returns.
    world.ps.answer(Kind::ElevatedRecovery, R"({"started":true,"exitCode":0,"error":""})");
    // The hook is asked before the stored answers. Returning nothing passes the script on to them,
    // so this one can look at the state in the middle of a sideload while world.success still
    // supplies the output.
    world.ps.respond = [&](Kind kind, const std::string&) -> std::optional<std::expected<std::string, Error>> {
        if (kind == Kind::Sideload) {
            // This runs at the moment of the deployment. A restore signal already present here
            // would let Windows Update start again and take the package back before
            // Add-AppxPackage is done.
            EXPECT_FALSE(fs::exists(world.signal("restore"))) << "restored before deploying";
        }
        return std::nullopt;
    };
    world.ps.answer(Kind::Sideload, world.success);
    auto installed = world.sideload();
    ASSERT_TRUE(installed) << fmt_win_engine_error(installed.error());
    EXPECT_EQ(read_ops_file(world.signal("restore")), "restore");
    // The file is removed so that the same check in the next phase proves a new write and doesn't
    // find this one.
    fs::remove(world.signal("restore"));

    // The core's step before the deployment fails: its error comes back unchanged, nothing is
    // deployed, and the services are still signalled.
    const auto sideloads = world.ps.count(Kind::Sideload);
    // The failing step takes the place of the counting one. It runs after the helper has paused
    // the services, so this early return has to write the restore signal too, or they would stay
    // stopped until the watchdog's limit.
    auto stopped = world.sideload(
        []() -> EngineResult<void> { return engine_error(WinEngineErrorKind::Install, "persist policy failed"); });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(fmt_win_engine_error(stopped.error()), "install error: persist policy failed");
    EXPECT_EQ(world.ps.count(Kind::Sideload), sideloads);
    EXPECT_EQ(read_ops_file(world.signal("restore")), "restore");
    fs::remove(world.signal("restore"));

    // The helper ran past its deadline: the watchdog's file makes the outcome ambiguous.
    world.ps.respond = [&](Kind kind, const std::string&) -> std::optional<std::expected<std::string, Error>> {
        // The fake plays launcher and helper at once: both signal files exist before the
        // launcher's answer returns, just as if the watchdog had ended a helper that had already
        // begun.
        if (kind == Kind::ElevatedRecovery) {
            put_ops_file(world.signal("recovery-started"), "started");
            put_ops_file(world.signal("recovery-timed-out"), "timed-out");
            return std::expected<std::string, Error>(std::string(R"({"started":true,"exitCode":1,"error":""})"));
        }
        return std::nullopt;
    };
    auto timed_out = world.sideload();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(fmt_win_engine_error(timed_out.error()),
              "install error: could not release the exact SYSTEM Windows Update deployment (exit 1)");
    // The returned error only says exit 1. That the system may have been changed halfway is passed
    // on through the callback, which ran once.
    EXPECT_EQ(world.ambiguous, 1);
    // The helper's files are removed even after a failure, so a later attempt doesn't take an old
    // start or timeout mark for its own.
    EXPECT_FALSE(fs::exists(world.signal("recovery-started")));
    EXPECT_FALSE(fs::exists(world.signal("recovery-timed-out")));

    // The launcher timed out before the helper began: nothing can have changed.
    world.ps.respond = [&](Kind kind, const std::string&) -> std::optional<std::expected<std::string, Error>> {
        // No signal file is written in this phase, and its absence is what shows that the helper
        // never began.
        if (kind != Kind::ElevatedRecovery) return std::nullopt;
        return std::expected<std::string, Error>(std::unexpected(kTimedOut));
    };
    ASSERT_FALSE(world.sideload());
    // Still 1 from the phase before: a launcher that times out without a start mark must not be
    // reported as ambiguous.
    EXPECT_EQ(world.ambiguous, 1);

    // The launcher itself timed out after the helper began.
    world.ps.respond = [&](Kind kind, const std::string&) -> std::optional<std::expected<std::string, Error>> {
        if (kind != Kind::ElevatedRecovery) return std::nullopt;
        // The launcher gives the same timeout as before, and the start file is the only
        // difference. It makes the outcome ambiguous, because the helper may have gone on after
        // the launcher was given up.
        put_ops_file(world.signal("recovery-started"), "started");
        return std::expected<std::string, Error>(std::unexpected(kTimedOut));
    };
    auto launcher_timeout = world.sideload();
    ASSERT_FALSE(launcher_timeout);
    EXPECT_EQ(fmt_win_engine_error(launcher_timeout.error()),
              "install error: run administrator-approved offline AppX recovery: powershell: process exceeded total "
              "deadline");
    // One call from the watchdog case and one from this case. The launcher timeout between them
    // added none.
    EXPECT_EQ(world.ambiguous, 2);
}

// A restore signal that cannot be written is said, with the system's reason; the restore
// watchdog's own limit then starts the services.
TEST(MsixSideload, AnUnwritableRestoreSignalIsLogged) {
    test::TempDir dir;
    // The parent folder is missing, so opening the file fails with ENOENT. The guard writes when
    // its scope ends, which is why it stands in a block of its own and the log is read after that
    // block.
    const fs::path unwritable = dir.path() / "missing-folder" / "codex-offline-appx-x.restore";
    test::TargetLogCapture log("codex_win_engine::sys");
    { RestoreSignalGuard guard(unwritable, std::chrono::hours(1)); }
    EXPECT_FALSE(fs::exists(unwritable));
    // Equality with a list of one shows that the failure is said once and that the guard logs
    // nothing else.
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "error signal Windows update service restoration failed path=" + unwritable.string() +
                               " error=" + std::strerror(ENOENT) + " (os error " + std::to_string(ENOENT) + ")"});
}

TEST(MsixSideload, TheReleaseChecksTheConflictsIdsBeforeAskingAnyone) {
    SideloadWorld world;
    struct Case {
        std::string report;
        // When this is empty, the ids are acceptable and the sideload runs to its end.
        std::optional<std::string> error;
        // A code for what the helper should get. Two quote marks mean that a path was given but is
        // no file id, so the helper gets an empty text and a warning is logged. An empty code
        // means there was no file id to pass on and no warning. The word kept stands for the 40
        // letters a.
        std::string helper_file_id;
    };
    // The activity id is required and must be a UUID in one of its usual written forms, while the
    // file id is optional. The braced id ending in 1b2 looks right but has 11 digits in its last
    // group instead of 12, so it is refused.
    const Case cases[] = {
        {R"({"active":true,"activityId":null,"fileId":null,"message":"m"})",
         "install error: SYSTEM AppX conflict had no activity id", ""},
        {R"({"active":true,"activityId":"{not-a-guid}","fileId":null,"message":"m"})",
         "install error: SYSTEM AppX conflict had an invalid activity id", ""},
        {R"({"active":true,"activityId":"8a4c5b2e-1d3f-4e5a-9b6c-7d8e9f0a1b2c","fileId":"C:\\Windows\\x.msix","message":"m"})",
         std::nullopt, "''"},
        {R"({"active":true,"activityId":"{8a4c5b2e-1d3f-4e5a-9b6c-7d8e9f0a1b2}","fileId":null,"message":"m"})",
         "install error: SYSTEM AppX conflict had an invalid activity id", ""},
        // The other written forms of a UUID: 32 plain digits, and a URN.
        {R"({"active":true,"activityId":"{8A4C5B2E1D3F4E5A9B6C7D8E9F0A1B2C}","fileId":null,"message":"m"})",
         std::nullopt, ""},
        {R"({"active":true,"activityId":"urn:uuid:8a4c5b2e-1d3f-4e5a-9b6c-7d8e9f0a1b2c","fileId":null,"message":"m"})",
         std::nullopt, ""},
        // Braces around a GUID are the probe's own form: accepted, and a file id of hex digits kept.
        {R"({"active":true,"activityId":"{8A4C5B2E-1D3F-4E5A-9B6C-7D8E9F0A1B2C}","fileId":")" + std::string(40, 'a') +
             R"(","message":"m"})",
         std::nullopt, "kept"},
    };
    world.ps.answer(Kind::Sideload, world.success);
    world.ps.answer(Kind::ElevatedRecovery, R"({"started":true,"exitCode":0,"error":""})");
    const auto now = std::chrono::system_clock::time_point(std::chrono::milliseconds(1'767'000'000'000));
    // The clock is fixed so that the helper's deadline can be compared exactly: 1'767'000'000'000
    // ms plus 240 s is the 1'767'000'240'000 expected below.
    world.release.now = [now] { return now; };
    for (const auto& c : cases) {
        world.ps.answers.insert_or_assign(Kind::ConflictProbe, c.report);
        // The count before the call shows whether this case brought up the elevation prompt.
        const auto launches = world.ps.count(Kind::ElevatedRecovery);
        test::TargetLogCapture log("codex_win_engine::sys");
        auto result = world.sideload();
        // A Path that is no Delivery Optimization file id is said and not handed to the helper.
        EXPECT_EQ(log.has("warning AppX conflict event had a non-FileId Path payload; skipping Delivery "
                          "Optimization cache cleanup"),
                  c.helper_file_id == "''")
            << c.report;
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(fmt_win_engine_error(result.error()), *c.error);
            // A bad activity id ends the release before the prompt, so nobody is asked to approve
            // something that can't be carried out.
            EXPECT_EQ(world.ps.count(Kind::ElevatedRecovery), launches);
        } else {
            ASSERT_TRUE(result) << fmt_win_engine_error(result.error());
            EXPECT_EQ(world.ps.count(Kind::ElevatedRecovery), launches + 1);
            // The helper gets the activity id as the probe printed it (braces and all), the
            // file id only when it is one, the four signal files and a deadline 240 s ahead.
            const RecoveryHelperValues expected{"OpenAI.Codex_2.0.0.0_x64__2p2nqsd0c76g0",
                                                Json::parse(c.report)["activityId"].get<std::string>(),
                                                c.helper_file_id == "kept" ? std::string(40, 'a') : std::string(),
                                                world.signal("restore"),
                                                world.signal("recovery-started"),
                                                world.signal("recovery-done"),
                                                world.signal("recovery-timed-out"),
                                                1'767'000'240'000ull,
                                                std::chrono::seconds(600)};
            // The search runs backwards to find this case's launcher. The last run of all is the
            // deployment that followed it, and earlier cases left launchers of their own in the
            // list.
            const auto launch = std::find_if(world.ps.runs.rbegin(), world.ps.runs.rend(),
                                             [](const auto& run) { return run.kind == Kind::ElevatedRecovery; });
            // The expected script is built by the same two functions from the expected values. The
            // comparison therefore checks which values were handed over and not how the script is
            // worded.
            EXPECT_EQ(launch->script, recovery_launcher_script(recovery_helper_script(expected))) << c.report;
            // The launcher may take 300 s, which is longer than the helper's own 240 s. The
            // helper's limit runs out first and can leave its timeout mark before the launcher is
            // given up.
            EXPECT_EQ(launch->deadline, std::chrono::seconds(300));
        }
    }
    for (const auto& run : world.ps.runs) {
        if (run.kind == Kind::ConflictProbe) {
            EXPECT_EQ(run.deadline, std::chrono::seconds(45));
        }
    }
}

TEST(MsixHealth, TheReportFollowsTheProbesFactsInOrderAndFailuresRouteToPortable) {
    OpsWorld world;
    // The clean-up after a failed probe asks for the installation folder with a script of its own,
    // and this is its answer.
    world.ps.answer(Kind::InstallLocation, world.store.string());
    struct Case {
        std::string doc;
        bool healthy;
        const char* kind;
        const char* reason;
    };
    // The facts are judged in a fixed order: registration, status, app entry, frameworks,
    // activation. Each row keeps the earlier ones good, so the first bad one gives the kind. The
    // text yes is not the boolean true and counts as unresolved, and a failed activation without a
    // failureKind gets the general one.
    const Case cases[] = {
        {R"({"packageRegistered":true,"statusOk":true,"status":"Ok","aumidResolved":true,"missingDependencies":"","activationOk":true})",
         true, "", ""},
        {R"({"packageRegistered":false,"statusOk":false,"status":"not-registered"})", false, "not-registered",
         "the package is not registered after install"},
        {R"({"packageRegistered":true,"statusOk":false,"status":"NeedsRemediation"})", false, "status-bad",
         "package status is NeedsRemediation"},
        {R"({"packageRegistered":true,"statusOk":true,"aumidResolved":"yes"})", false, "aumid-unresolved",
         "could not resolve the app entry (AUMID)"},
        {R"({"packageRegistered":true,"statusOk":true,"aumidResolved":true,"missingDependencies":"A not installed, ,B not installed"})",
         false, "missing-dependencies", "missing framework dependencies: A not installed, B not installed"},
        {R"({"packageRegistered":true,"statusOk":true,"aumidResolved":true,"activationOk":false,"failureKind":"immediate-exit","activationDetail":"package process started then exited during the liveness window"})",
         false, "immediate-exit",
         "package activation failed: package process started then exited during the liveness window"},
        {R"({"packageRegistered":true,"statusOk":true,"aumidResolved":true,"activationOk":false})", false,
         "activation-failed", "package failed real activation / liveness check"},
    };
    for (const auto& c : cases) {
        world.ps.answers.insert_or_assign(Kind::HealthCheck, c.doc);
        const auto r = check_msix_health(world.ps, world.seams, false);
        EXPECT_EQ(r.healthy, c.healthy) << c.doc;
        // This says that the probe gave a usable answer, not that the package is healthy, so it is
        // true for the bad rows as well.
        EXPECT_TRUE(r.verified);
        EXPECT_EQ(r.failureKind, c.kind) << c.doc;
        EXPECT_EQ(r.reason, c.reason) << c.doc;
    }
    EXPECT_TRUE(world.closed.empty()) << "a report that ran needs no clean-up here";
    EXPECT_EQ(world.ps.runs.back().deadline, std::chrono::seconds(123));
    // Any activation that did not end healthy, a failed clean-up included, stops the package's
    // processes once more before the portable route meets their files.
    EXPECT_NE(world.ps.runs.back().script.find("if (-not $activationOk) { $null = StopPackageProcs $root }"),
              std::string::npos);

    // A timeout is a finding: the package was started and didn't come through in time, so the
    // report is verified and unhealthy. Its processes may still be running, which is why the
    // clean-up follows.
    world.ps.fail(Kind::HealthCheck, kTimedOut);
    const auto timeout = check_msix_health(world.ps, world.seams, false);
    EXPECT_EQ(msix_health_report_json(timeout).dump(),
              R"({"healthy":false,"verified":true,"packageRegistered":true,"status":"timeout","statusOk":false,)"
              R"("aumidResolved":false,"missingDependencies":[],"activationOk":false,"failureKind":"timeout",)"
              R"("reason":"health probe timed out; routed to portable fallback"})");
    ASSERT_EQ(world.closed.size(), 1u);
    // The grace period of 15 goes with the folder that the InstallLocation script named.
    EXPECT_EQ(world.closed[0], std::make_pair(15, world.store));

    // Output that can't be read says nothing about the package, so this report is not verified.
    // Processes may have been left behind all the same, and the clean-up runs a second time.
    world.ps.answer(Kind::HealthCheck, "not json");
    const auto failed = check_msix_health(world.ps, world.seams, true);
    EXPECT_FALSE(failed.verified);
    EXPECT_EQ(failed.failureKind, "probe-failed");
    EXPECT_EQ(world.closed.size(), 2u);
}

TEST(MsixRemovalAndLaunch, ReportsAreReadStrictlyAndTheLaunchChecksTheRegisteredEntry) {
    OpsWorld world;
    // The answer has no notes at all, which reads as an empty list. The loop below shows the
    // difference: notes set to null is refused.
    world.ps.answer(Kind::Removal, R"({"success":true,"message":"MSIX package was not installed","rawError":null})");
    auto removed = remove_msix_package(world.ps);
    ASSERT_TRUE(removed);
    EXPECT_TRUE(removed->notes.empty());
    for (const auto& [output, error] : std::vector<std::pair<std::expected<std::string, Error>, std::string>>{
             {std::string(R"({"success":true,"message":"m","notes":null})"),
              "install error: parse Remove-AppxPackage result: "},
             {std::unexpected(kFailed), "install error: run Remove-AppxPackage: powershell failed: boom"}}) {
        world.ps.answers.insert_or_assign(Kind::Removal, output);
        auto bad = remove_msix_package(world.ps);
        ASSERT_FALSE(bad);
        EXPECT_TRUE(fmt_win_engine_error(bad.error()).starts_with(error)) << fmt_win_engine_error(bad.error());
    }

    InstalledWindowsCodex msix{world.store.string(), "26.2.0", std::nullopt, "msix", "OpenAI.Codex_2p2nqsd0c76g0", {}};
    std::vector<std::pair<std::string, std::string>> activations;
    // Stands in for the Windows activation and records what it is given, so the tests can check
    // the application id and the arguments without starting anything.
    const MsixActivator activate = [&](const std::string& aumid, const std::string& args) -> EngineResult<void> {
        activations.emplace_back(aumid, args);
        return {};
    };
    // The family comes back in another case and the application id is padded. Family names are
    // compared without regard to case, and the id is trimmed.
    world.ps.answer(Kind::AppEntryQuery, R"({"packageFamilyName":"openai.codex_2P2NQSD0C76G0","appId":" App "})");
    ASSERT_TRUE(launch_msix_codex(world.ps, world.seams, msix, {9222, false}, activate));
    ASSERT_EQ(activations.size(), 1u);
    // The id is made of family, exclamation mark and application id. The family is spelled as the
    // query returned it and not as detection had stored it.
    EXPECT_EQ(activations[0].first, "openai.codex_2P2NQSD0C76G0!App");
    // The port from the options becomes two switches, and the address is fixed to the local
    // machine so that the debugging port isn't offered to the network.
    EXPECT_EQ(activations[0].second, "--remote-debugging-address=127.0.0.1 --remote-debugging-port=9222");
    // The query is limited to the family that detection found. A different family in the answer
    // therefore means that the registration changed in between, which the first refusal below
    // covers.
    EXPECT_NE(world.ps.runs.back().script.find("$family = 'OpenAI.Codex_2p2nqsd0c76g0'"), std::string::npos);

    // Each of these would activate something other than the detected application, or nothing
    // definite: another family, no application id, or a list where one object is expected.
    const std::pair<const char*, const char*> refusals[] = {
        {R"({"packageFamilyName":"Other_1","appId":"App"})",
         "io error: registered MSIX package family changed: expected OpenAI.Codex_2p2nqsd0c76g0, got Other_1"},
        {R"({"packageFamilyName":"OpenAI.Codex_2p2nqsd0c76g0","appId":"  "})",
         "io error: registered MSIX app entry has no application id"},
        {R"([{"packageFamilyName":"x","appId":"y"}])", "io error: parse registered MSIX app entry: "},
    };
    for (const auto& [answer, error] : refusals) {
        world.ps.answer(Kind::AppEntryQuery, answer);
        auto launched = launch_msix_codex(world.ps, world.seams, msix, {9222, false}, activate);
        ASSERT_FALSE(launched);
        EXPECT_TRUE(fmt_win_engine_error(launched.error()).starts_with(error))
            << fmt_win_engine_error(launched.error());
    }
    // The count is unchanged since the successful launch, so the refusals come before the
    // activator is called.
    EXPECT_EQ(activations.size(), 1u);

    // Without a port the shell starts the package; a portable install that exits at once fails.
    world.ps.answer(Kind::Launch, "");
    // No activator is passed here, because without arguments the Launch script is enough. The
    // empty output is an acceptable answer.
    EXPECT_TRUE(launch_msix_codex(world.ps, world.seams, msix, {std::nullopt, true}));
    world.seams.spawn_and_wait =
        [](platform::SpawnOptions options,
           std::chrono::milliseconds wait) -> std::expected<BoundedWaitOutcome, ChildRunError> {
        // The launch waits 3 s to see whether the process stays up. The expectations in this
        // function run while the launch is being made, as its options are not kept anywhere
        // afterwards.
        EXPECT_EQ(wait, std::chrono::seconds(3));
        EXPECT_EQ(options.env_set.at("CODEX_SPARKLE_ENABLED"), "false");
        // Started as the user would start it: in the folder the manager runs in, no arguments.
        EXPECT_FALSE(options.cwd);
        EXPECT_TRUE(options.args.empty());
        // The user's window stays open when this program quits.
        EXPECT_TRUE(options.outlives_program);
        // The process is no longer running, its exit code is -1 and there is no child to hand
        // back. The code appears again in the expected message.
        return BoundedWaitOutcome{false, -1, nullptr};
    };
    InstalledWindowsCodex portable{world.portable.string(), "1.0.0.0", "x64", "portable", std::nullopt, {}};
    auto exited = launch_msix_codex(world.ps, world.seams, portable, {std::nullopt, true});
    ASSERT_FALSE(exited);
    EXPECT_EQ(fmt_win_engine_error(exited.error()), "io error: Codex exited immediately after launch (exit=-1)");
}

TEST(MsixRemovalAndLaunch, TheDebuggingPortLaunchNeedsWindowsActivation) {
    OpsWorld world;
    InstalledWindowsCodex msix{world.store.string(), "26.2.0", std::nullopt, "msix", "OpenAI.Codex_2p2nqsd0c76g0", {}};
    world.ps.answer(Kind::AppEntryQuery, R"({"packageFamilyName":"OpenAI.Codex_2p2nqsd0c76g0","appId":"App"})");
    // The real activator is used here in place of a recording one. The expected text is the answer
    // of a platform without packaged applications, and it shows how the launch puts its own
    // context in front of the activator's error.
    auto launched = launch_msix_codex(world.ps, world.seams, msix, {9222, false}, platform_msix_activator());
    ASSERT_FALSE(launched);
    EXPECT_EQ(fmt_win_engine_error(launched.error()),
              "io error: activate MSIX Codex with arguments: Activating a packaged application is not supported on "
              "this platform");
}

// The portable health check: the entry executable must still run after its 3 s; the test
// instance is then left running or closed, and each way it can fail names itself.
// A test launch that is still up: it only records being ended.
class TestLaunch final : public platform::PipedChild {
  public:
    // Only a reference to the list is kept, so the list has to outlive the object, which the
    // health check may destroy at any point.
    explicit TestLaunch(std::vector<std::string>& steps) : m_steps(steps) {}
    std::int64_t pid() const override { return 4242; }
    bool has_output_pipe() const override { return false; }
    bool has_input_pipe() const override { return false; }
    Result<void> write_input(std::string_view) override { return ok(); }
    std::optional<std::string> read_output(std::chrono::milliseconds) override { return std::nullopt; }
    // The step is recorded instead of ending anything. If the health check killed the instance
    // before closing it, "end" would show up in the list and the comparison would fail.
    void kill_tree() override { m_steps.emplace_back("end"); }
    // No exit status means that the process is still running.
    std::optional<Exit> exit_status() override { return std::nullopt; }
    void close_input() override {}

  private:
    std::vector<std::string>& m_steps;
};

TEST(PortableHealth, TheTestLaunchMustSurviveAndIsLeftOrClosed) {
    struct Case {
        const char* name;
        // Chooses the folder to check: the portable one with Codex.exe in it, or an empty one.
        bool executable;
        bool process_check;
        bool relaunch;
        // The outer optional says whether a launch is expected at all, and the inner value is what
        // that launch gives back, either an outcome or an error.
        std::optional<std::expected<BoundedWaitOutcome, ChildRunError>> spawn; // none: never started
        std::optional<std::string> close_failure;
        std::expected<bool, std::string> answer; // left running, or the error's display text
        std::vector<int> graces;                 // of the closes after the test launch
        std::vector<std::string> steps = {};     // "end" when the test instance is ended, "close" per close
    };
    OpsWorld world;
    const auto empty = world.dir.path() / "empty";
    fs::create_directories(empty);
    // What happened to the test instance and to the processes under the root, in order.
    std::vector<std::string> steps;
    // Every use makes a new outcome, since the child inside is held by a unique_ptr and can't be
    // shared between cases.
    auto running = [&] {
        return std::expected<BoundedWaitOutcome, ChildRunError>(
            BoundedWaitOutcome{true, {}, std::make_unique<TestLaunch>(steps)});
    };
    // The cases are added one by one because a Case may hold a unique_ptr and can't be copied,
    // which a braced list of them would require.
    std::vector<Case> cases;
    cases.push_back({"no entry executable",
                     false,
                     true,
                     false,
                     std::nullopt,
                     std::nullopt,
                     std::unexpected("install error: portable health check failed: no app entry executable "
                                     "(ChatGPT.exe / Codex.exe) in " +
                                     empty.string()),
                     {}});
    // Without the process check nothing is started. The answer is false although a relaunch was
    // asked for, so the caller isn't told of an instance that doesn't exist.
    cases.push_back({"no process check", true, false, true, std::nullopt, std::nullopt, false, {}});
    cases.push_back({"cannot start",
                     true,
                     true,
                     false,
                     std::expected<BoundedWaitOutcome, ChildRunError>(
                         std::unexpected(ChildRunError{ChildRunError::Kind::Spawn, "access denied"})),
                     std::nullopt,
                     std::unexpected(std::string("install error: portable health check launch failed: ")),
                     {}});
    cases.push_back({"exits at once",
                     true,
                     true,
                     false,
                     std::expected<BoundedWaitOutcome, ChildRunError>(BoundedWaitOutcome{false, 3, {}}),
                     std::nullopt,
                     std::unexpected(std::string("install error: portable health check failed: entry executable "
                                                 "exited immediately after launch (exit=3)")),
                     {}});
    // Left to the user, the instance is not touched; otherwise it is closed with everything
    // under the root, asked first like any of them, not ended ahead of the close.
    cases.push_back({"left running", true, true, true, running(), std::nullopt, true, {}});
    cases.push_back({"closed again", true, true, false, running(), std::nullopt, false, {5}, {"close"}});
    // The health check itself went well, but the test instance could not be closed. The close's
    // error is returned, because going on would leave a process running that holds files in the
    // folder.
    cases.push_back({"close refused",
                     true,
                     true,
                     false,
                     running(),
                     "access denied",
                     std::unexpected("io error: access denied"),
                     {5},
                     {"close"}});
    // The loop variable is not const because the launch outcome is moved out of its case, so each
    // case can be used just once.
    for (auto& c : cases) {
        world.closed.clear();
        steps.clear();
        int spawned = 0;
        world.seams.spawn_and_wait = [&](platform::SpawnOptions options, std::chrono::milliseconds wait) {
            ++spawned;
            EXPECT_EQ(wait, std::chrono::seconds(3)) << c.name;
            EXPECT_EQ(options.program, world.portable / "Codex.exe") << c.name;
            // Started as the user's launch starts it: no working folder of its own.
            EXPECT_FALSE(options.cwd) << c.name;
            // Only an instance left to the user outlives this program; a test one stays ours.
            EXPECT_EQ(options.outlives_program, c.relaunch) << c.name;
            // If a case expects no launch, spawn is empty and must not be reached here; the
            // spawned count below states the same rule for the other cases.
            return std::move(*c.spawn);
        };
        // Replaces the recorder from OpsWorld, because these cases also need the order of steps
        // and a way for the close to fail. The test instance writes into the same list of steps.
        world.seams.close_processes = [&](int grace, const fs::path& d) -> EngineResult<void> {
            world.closed.emplace_back(grace, d);
            steps.emplace_back("close");
            if (c.close_failure) return engine_error(WinEngineErrorKind::Io, *c.close_failure);
            return {};
        };
        const auto root = c.executable ? world.portable : empty;
        auto still_running = [&](const fs::path& d) -> EngineResult<bool> {
            // The query has to be about the folder under check and not about a subfolder or the
            // executable.
            EXPECT_EQ(d, root) << c.name;
            return false;
        };
        auto result = check_portable_health(world.seams, root, c.process_check, c.relaunch, still_running);
        if (c.answer) {
            ASSERT_TRUE(result) << c.name << ": " << fmt_win_engine_error(result.error());
            EXPECT_EQ(*result, *c.answer) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_TRUE(fmt_win_engine_error(result.error()).starts_with(c.answer.error()))
                << c.name << ": " << fmt_win_engine_error(result.error());
        }
        // A case with an outcome must launch exactly once and a case without one not at all.
        EXPECT_EQ(spawned, c.spawn ? 1 : 0) << c.name;
        std::vector<int> graces;
        for (const auto& [grace, dir] : world.closed) graces.push_back(grace);
        EXPECT_EQ(graces, c.graces) << c.name;
        // The exact list is compared. For the closed case it is a single "close", which shows that
        // the instance got the normal request with its grace period and was not killed first.
        EXPECT_EQ(steps, c.steps) << c.name;
    }
}

TEST(MsixClosing, OnlyAResolvedLocationIsClosed) {
    OpsWorld world;
    for (const auto& answer : {std::expected<std::string, Error>(std::string("no-package")),
                               std::expected<std::string, Error>(std::string("no-location")),
                               std::expected<std::string, Error>(std::unexpected(kFailed))}) {
        world.ps.answers.insert_or_assign(Kind::InstallLocation, answer);
        // No package, no known location and a failed query all count as success with nothing
        // closed. There is no folder to match processes against, and closing by guesswork could
        // hit other programs.
        EXPECT_TRUE(close_msix_codex_processes(world.ps, world.seams, 20));
    }
    EXPECT_TRUE(world.closed.empty());
    world.ps.answer(Kind::InstallLocation, world.store.string());
    EXPECT_TRUE(close_msix_codex_processes(world.ps, world.seams, 20));
    // The grace period is passed on unchanged, together with the folder from the answer.
    EXPECT_EQ(world.closed, (std::vector<std::pair<int, fs::path>>{{20, world.store}}));
}

TEST(Capability, EachFactIsGradedAndOnlyBlockingOnesRouteToPortable) {
    test::FakePowerShell ps;
    auto report_for = [&](Json doc) {
        ps.answers.insert_or_assign(Kind::CapabilityProbe, doc.dump());
        return probe_windows_capabilities(ps);
    };
    // The reference answer with nothing that blocks. It contains two facts that look bad but are
    // not: the service is stopped, yet it can be started on demand, and the connection is metered.
    const Json ok = {{"languageMode", "FullLanguage"},
                     {"addAppxPackage", true},
                     {"appxSvcExists", true},
                     {"appxSvcStatus", "Stopped"},
                     {"appxSvcStartType", "Manual"},
                     {"appInstallerInstalled", true},
                     {"appInstallerVersion", "1.21"},
                     {"allowAllTrustedApps", 1},
                     {"allowAllTrustedAppsSource", "HKLM:\\P"},
                     {"meteredKnown", true},
                     {"metered", true},
                     {"networkCostType", "Fixed"},
                     {"msixDeploymentKnown", true},
                     {"msixDeploymentOk", true},
                     {"msixDeploymentError", ""}};
    auto good = report_for(ok);
    EXPECT_EQ(good.recommendation, InstallRecommendation::MsixPreferred)
        << "a metered connection never changes the route";
    EXPECT_EQ(good.meteredNetwork,
              (CapabilityProbe{InstallCheckState::Unavailable, "current connection is metered (Fixed)"}));
    EXPECT_EQ(good.appxService,
              (CapabilityProbe{InstallCheckState::Available, "AppXSvc is Stopped, start type Manual"}));
    EXPECT_EQ(good.notes, std::vector<std::string>{"Certificate trust is verified after the MSIX is staged."});

    // Takes a copy of the good answer and replaces just the given keys, so whatever differs in a
    // report comes from the change named at the call.
    auto with = [&](Json change) {
        Json doc = ok;
        for (auto& [k, v] : change.items()) doc[k] = v;
        return report_for(doc);
    };
    auto policy0 = with({{"allowAllTrustedApps", 0}});
    EXPECT_EQ(policy0.sideloadPolicy,
              (CapabilityProbe{InstallCheckState::Unavailable, "AllowAllTrustedApps=0 at HKLM:\\P"}));
    EXPECT_EQ(policy0.recommendation, InstallRecommendation::PortableFallback);
    EXPECT_EQ(policy0.notes.back(), "MSIX sideloading appears blocked; use the portable fallback when available.");
    // 0 forbids sideloading and 1 allows it. Any other number is not understood, so the state is
    // unknown, a note is added and the MSIX route is still tried.
    auto policy2 = with({{"allowAllTrustedApps", 2}});
    EXPECT_EQ(policy2.sideloadPolicy,
              (CapabilityProbe{InstallCheckState::Unknown, "AllowAllTrustedApps=2 at HKLM:\\P"}));
    EXPECT_EQ(policy2.recommendation, InstallRecommendation::MsixPreferred);
    EXPECT_TRUE(policy2.notes.back().starts_with("Sideload policy is not explicitly enabled"));
    // The first two are integers, and their digits must show up unchanged in the detail, up to the
    // largest unsigned 64-bit value. 1.0 and the text 1 are not integers and are treated as if the
    // policy had not been set.
    for (const Json& odd : {Json(18446744073709551615u), Json(-1), Json(1.0), Json("1")}) {
        const auto policy = with({{"allowAllTrustedApps", odd}}).sideloadPolicy;
        EXPECT_EQ(policy,
                  (CapabilityProbe{InstallCheckState::Unknown,
                                   odd.is_number_integer() ? "AllowAllTrustedApps=" + odd.dump() + " at HKLM:\\P"
                                                           : "AllowAllTrustedApps is not explicitly set"}))
            << odd.dump();
    }
    auto broken =
        with({{"msixDeploymentOk", false}, {"msixDeploymentError", "Class not registered (HRESULT=0x80040154)"}});
    EXPECT_EQ(broken.msixDeployment.detail,
              "PackageManager (MSIX deployment runtime) cannot activate: Class not registered (HRESULT=0x80040154)");
    EXPECT_TRUE(broken.notes.back().starts_with("MSIX deployment is broken on this machine"));
    // Both values are given in lower case and must still be recognized. The note then uses the
    // usual spelling, ConstrainedLanguage.
    auto disabled = with({{"appxSvcStartType", "disabled"}, {"languageMode", "constrainedlanguage"}});
    EXPECT_EQ(disabled.appxService.state, InstallCheckState::Unavailable);
    // Index 1 is used because the note on certificate trust comes first.
    EXPECT_EQ(disabled.notes[1],
              "PowerShell is running in ConstrainedLanguage; restricted WinRT probes remain unknown.");

    // When the probe itself fails, every check becomes unknown. None of them blocks, so the MSIX
    // route remains the recommendation and the installation decides.
    ps.fail(Kind::CapabilityProbe, kTimedOut);
    const auto failed = probe_windows_capabilities(ps);
    EXPECT_EQ(
        windows_capability_report_json(failed)["notes"],
        Json::array({"Could not complete Windows capability probe.",
                     "Sideload policy is not explicitly enabled; installation may still succeed on modern Windows "
                     "and will fall back if it fails."}));
    EXPECT_EQ(failed.addAppxPackage,
              (CapabilityProbe{InstallCheckState::Unknown, "PowerShell capability probe failed"}));
    EXPECT_EQ(failed.recommendation, InstallRecommendation::MsixPreferred);

    // The page looks its labels up by these keys and state names: all six checks, always, in order.
    const Json unknown = {{"state", "unknown"}, {"detail", "PowerShell capability probe failed"}};
    // The notes are taken from the report itself because their wording was checked above. This
    // comparison is about the keys, the states and the order.
    EXPECT_EQ(windows_capability_report_json(failed).dump(),
              Json({{"addAppxPackage", unknown},
                    {"appxService", unknown},
                    {"sideloadPolicy", unknown},
                    {"appInstaller", unknown},
                    {"msixDeployment", unknown},
                    {"meteredNetwork", unknown},
                    {"recommendation", "msix-preferred"},
                    {"notes", windows_capability_report_json(failed)["notes"]}})
                  .dump());
    const Json blocked = windows_capability_report_json(policy0);
    EXPECT_EQ(blocked["sideloadPolicy"]["state"], "unavailable");
    EXPECT_EQ(blocked["appxService"]["state"], "available");
    EXPECT_EQ(blocked["recommendation"], "portable-fallback");
}

// A support log shows every grade but the App Installer's, and a block names its reason.
TEST(Capability, TheAssessmentIsLogged) {
    test::TargetLogCapture log("codex_win_engine::capability");
    const CapabilityProbe available{InstallCheckState::Available, "ok"};
    WindowsCapabilityReport report;
    report.addAppxPackage = report.appxService = report.appInstaller = available;
    report.sideloadPolicy = {InstallCheckState::Unknown, "not set"};
    // Of the three facts that are not available here, this is the one that blocks: the policy is
    // merely unknown, and the metered network doesn't affect the route.
    report.msixDeployment = {InstallCheckState::Unavailable, "no class"};
    report.meteredNetwork = {InstallCheckState::Unavailable, "metered"};
    const auto blocked = assess_sideload_capability(report);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "info Windows capability probe result add_appx=available appx_service=available "
                  "sideload_policy=unknown msix_deployment=unavailable developer_mode=unknown metered=unavailable",
                  "warning MSIX sideload blocked; recommending portable fallback reason=" + blocked.notes.back()}));
    // The reason in the warning is the last note, so the note about the block has to be added
    // after the others.
    EXPECT_EQ(blocked.notes.back(), "MSIX deployment is broken on this machine (the PackageManager COM class is not "
                                    "registered, e.g. 0x80040154); using the portable build.");

    // The deployment state is the only change, and it turns the recommendation around. The capture
    // still holds the earlier lines, hence the count taken before the call.
    report.msixDeployment = available;
    const std::size_t before = log.lines().size();
    EXPECT_EQ(assess_sideload_capability(report).recommendation, InstallRecommendation::MsixPreferred);
    ASSERT_EQ(log.lines().size(), before + 1); // not blocked: the grades alone
    EXPECT_TRUE(log.lines().back().starts_with("info Windows capability probe result "));
}

// The plan is what the user confirms: the digest as the download is checked against it, the
// route the probe recommends, the probe's notes, and whether the portable copy can run here.
TEST(Capability, ThePlanCarriesTheReleaseTheRouteAndTheNotes) {
    MirrorWindowsRelease release;
    release.version = "26.1.2";
    release.package_version = "26.1.2.0";
    release.package_moniker = "OpenAI.Codex_26.1.2.0_x64__2p2nqsd0c76g0";
    WindowsCapabilityReport report;
    report.recommendation = InstallRecommendation::PortableFallback;
    report.notes = {"Certificate trust is verified after the MSIX is staged.", "blocked"};
    // The digest goes in as ABCDEF0123 and is expected in lower case. No size and no installed
    // version are known, so both appear as null in the plan and it isn't up to date.
    const auto fresh =
        build_windows_update_plan(release, "ABCDEF0123", "https://mirror.test/win", std::nullopt, report, false);
    EXPECT_EQ(windows_update_plan_json(fresh).dump(), Json({{"upToDate", false},
                                                            {"currentVersion", nullptr},
                                                            {"latestVersion", "26.1.2"},
                                                            {"packageMoniker", release.package_moniker},
                                                            {"packageUrl", "https://mirror.test/win"},
                                                            {"downloadSize", nullptr},
                                                            {"sha256", "abcdef0123"},
                                                            {"route", "portable-fallback"},
                                                            {"portableFallbackReady", false},
                                                            {"warnings", report.notes}})
                                                          .dump());

    release.content_length = 42;
    report.recommendation = InstallRecommendation::MsixPreferred;
    // The installed version has four parts, like the release's package version, while the plan's
    // latest version is 26.1.2. The two must be recognized as the same release, or the user would
    // be offered the same update again and again.
    const InstalledWindowsCodex installed{"C:\\Codex", "26.1.2.0", "x64", "msix", std::nullopt, std::nullopt};
    const auto current = build_windows_update_plan(release, "ab", "u", installed, report, true);
    EXPECT_TRUE(current.up_to_date);
    EXPECT_EQ(current.current_version, "26.1.2.0");
    EXPECT_EQ(current.download_size, 42u);
    // The recommendation msix-preferred turns into the sideload route, as the fallback
    // recommendation above turned into the portable one.
    EXPECT_EQ(current.route, WindowsInstallRoute::MsixSideload);
    EXPECT_TRUE(current.portable_fallback_ready);
}

TEST(Capability, PackageVersionsCompareNumericallyAndPackInSixteenBitParts) {
    // The parts are compared as numbers, so 10 is greater than 9 although the text 1 sorts before
    // 9. Missing parts count as zero, which makes 1.2 equal to 1.2.0.0.
    EXPECT_GT(compare_windows_versions("26.1.10", "26.1.9"), 0);
    EXPECT_EQ(compare_windows_versions("1.2", "1.2.0.0"), 0);
    // One text that is no version is enough to switch to the byte comparison, where the letter b
    // comes after the digit 2.
    EXPECT_GT(compare_windows_versions("beta", "26.1.0"), 0) << "unparsable texts compare byte by byte";
    // Each part takes 16 bits, the first one highest: 1 shifted by 48, 2 by 32, 3 by 16, and 4.
    // That is 281474976710656 + 8589934592 + 196608 + 4.
    EXPECT_EQ(pack_windows_package_version("1.2.3.4"), 281483566841860u);
    // 70000 doesn't fit in 16 bits and is held at 0xFFFF instead of wrapping round to a small
    // number. Shifting right by 32 leaves the first two parts, 65535 * 65536 + 1.
    EXPECT_EQ(pack_windows_package_version("70000.1") >> 32, 0xFFFFu * 65536 + 1);
    // More than four parts, an empty part, a minus sign, a plus without digits or a letter make
    // the whole text invalid, and the result is 0 and not a partly filled value.
    for (const char* bad : {"1.2.3.4.5", "", "1..2", "-1", "+", "1.x"})
        EXPECT_EQ(pack_windows_package_version(bad), 0u) << bad;
    // Spaces around the text and a plus before the digits are accepted, so this packs like 1.2
    // with two zero parts added.
    EXPECT_EQ(pack_windows_package_version(" +1.+2 "), pack_windows_package_version("1.2.0.0"));
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
