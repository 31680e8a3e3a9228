// The engine's close step before an install folder's files change: what the platform's native
// close reports becomes the engine's answer and its warning lines, and on Linux a real child
// started from a throwaway install folder is closed politely, or by force when it ignores that.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "platform/install_processes.h"
#include "platform/os_support.h"
#include "platform/process.h"
#include "services/desktop_app_manager/win_engine/fake_powershell.h"
#include "services/desktop_app_manager/win_engine/managed_processes.h"
#include "services/desktop_app_manager/win_engine/system_engine.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kManagedProcessTarget = "codex_win_engine::windows_process::imp";

TEST(ManagedProcessClose, ThePlatformReportBecomesTheEngineAnswerAndItsWarnings) {
    struct Row {
        const char* name;
        Result<platform::InstallCloseReport> report;
        std::optional<std::string> error; // none: success
        std::vector<std::string> lines;   // what the close step logs, in order
    };
    const std::string survivors = "install error: managed install process is still running after native close "
                                  "request (pids=[4242, 77]); no files were replaced";
    const std::string no_rights =
        "managed install process cannot be force-closed without PROCESS_TERMINATE access pid=77";
    const std::vector<Row> rows = {
        {"nothing found", platform::InstallCloseReport{}, std::nullopt, {}},
        {"closed within the grace", platform::InstallCloseReport{{4242}, {}, {}, {}}, std::nullopt, {}},
        {"forced",
         platform::InstallCloseReport{{4242, 77}, {4242, 77}, {}, {}},
         std::nullopt,
         {"warning managed install processes required native force-close pids=[4242, 77]"}},
        {"forced, one without the right to",
         platform::InstallCloseReport{{4242, 77}, {4242, 77}, {no_rights}, {}},
         std::nullopt,
         {"warning managed install processes required native force-close pids=[4242, 77]"}},
        // The force step's own lines are the platform's, logged before its last wait.
        {"survivors", platform::InstallCloseReport{{4242, 77}, {4242, 77}, {no_rights}, {4242, 77}}, survivors, {}},
        {"process list unreadable",
         AppError::message("create process snapshot: Access is denied."),
         "install error: create process snapshot: Access is denied.",
         {}},
    };
    test::TempDir dir;
    for (const auto& row : rows) {
        test::TargetLogCapture log(kManagedProcessTarget);
        std::vector<std::pair<fs::path, std::chrono::seconds>> calls;
        const NativeInstallClose close = [&](const fs::path& d, std::chrono::seconds grace) {
            calls.emplace_back(d, grace);
            return row.report;
        };
        auto closed = close_install_folder_processes(close, 30, dir.path());
        EXPECT_EQ(calls, (std::vector<std::pair<fs::path, std::chrono::seconds>>{{dir.path(), 30s}})) << row.name;
        if (row.error) {
            ASSERT_FALSE(closed) << row.name;
            EXPECT_EQ(fmt_win_engine_error(closed.error()), *row.error) << row.name;
        } else {
            EXPECT_TRUE(closed) << row.name << ": " << fmt_win_engine_error(closed.error());
        }
        EXPECT_EQ(log.lines(), row.lines) << row.name;
    }

    // A negative grace is no grace; a root or a relative folder would reach every process
    // below it, so the platform is never asked.
    std::vector<std::chrono::seconds> graces;
    const NativeInstallClose counting = [&](const fs::path&, std::chrono::seconds grace) {
        graces.push_back(grace);
        return Result<platform::InstallCloseReport>(platform::InstallCloseReport{});
    };
    EXPECT_TRUE(close_install_folder_processes(counting, -3, dir.path()));
    for (const fs::path& bad : {dir.path().root_path(), fs::path("apps/Codex"), fs::path(""), fs::path("/.")}) {
        auto refused = close_install_folder_processes(counting, 30, bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().kind, WinEngineErrorKind::Install);
    }
    EXPECT_EQ(graces, std::vector<std::chrono::seconds>{0s});
}

bool managed_wait_for_line(platform::PipedChild& child, std::string_view line) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = child.read_output(100ms);
        if (!got) return false;
        seen += *got;
        if (seen.find(line) != std::string::npos) return true;
    }
    return false;
}

// Until the child has exec'd the copy under `dir` (its image is the shell before that).
void managed_wait_until_found(const fs::path& dir, std::int64_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto found = platform::find_install_processes(dir);
        ASSERT_TRUE(found.has_value());
        if (std::find(found->begin(), found->end(), static_cast<std::uint32_t>(pid)) != found->end()) return;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "never ran from " << dir;
        std::this_thread::sleep_for(20ms);
    }
}

TEST(ManagedProcessClose, TheEngineClosesAChildRunningFromAThrowawayInstallFolder) {
    test::TempDir tmp{"quvix-managed"};
    const fs::path app = tmp.path() / "Codex";
    for (const auto& dir : {app / "ui", app / "resources", tmp.path() / "Codex-beta"}) {
        fs::create_directories(dir);
        fs::copy_file("/bin/sh", dir / "sh");
    }
    platform::SpawnOptions polite_options;
    polite_options.program = "sh";
    polite_options.args = {"-c", "echo ready; exec '" + (app / "ui" / "sh").string() + "' -c 'read line'"};
    auto polite = platform::spawn_piped_process(polite_options);
    auto stubborn_options = platform::test_os::child(platform::test_os::Child::ReadyThenLoop);
    stubborn_options.program = app / "resources" / "sh";
    auto stubborn = platform::spawn_piped_process(stubborn_options);
    auto sibling_options = stubborn_options;
    sibling_options.program = tmp.path() / "Codex-beta" / "sh";
    auto sibling = platform::spawn_piped_process(sibling_options);
    ASSERT_TRUE(polite && stubborn && sibling);
    ASSERT_TRUE(managed_wait_for_line(**polite, "ready"));
    ASSERT_TRUE(managed_wait_for_line(**stubborn, "ready"));
    ASSERT_TRUE(managed_wait_for_line(**sibling, "ready"));
    platform::test_os::wait_until_ignoring_polite_stop((*stubborn)->pid());
    managed_wait_until_found(app, (*polite)->pid());

    SystemEngineConfig config;
    config.powershell = std::make_shared<test::FakePowerShell>();
    SystemWindowsEngine engine(std::move(config));
    test::TargetLogCapture log(kManagedProcessTarget);

    // Each process found is logged as found; a warning only for one that had to be forced.
    auto warnings = [&log] {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.starts_with("warning ")) out.push_back(line);
        return out;
    };
    auto found = [&log](int pid) {
        const std::string said = fmt::format("info managed install process discovered pid={} ", pid);
        const auto lines = log.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(said); });
    };

    // The one that takes the close request ends within its grace: no warning.
    auto closed = engine.close_managed_install_processes(60, app / "ui");
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_FALSE(platform::test_os::process_is_running((*polite)->pid()));
    EXPECT_TRUE(warnings().empty());
    EXPECT_TRUE(found((*polite)->pid()));
    ASSERT_TRUE(find_running_install_processes(app).value());

    // The one that ignores it is ended once the grace is over, and its id is logged.
    closed = engine.close_managed_install_processes(1, app);
    ASSERT_TRUE(closed) << closed.error();
    EXPECT_TRUE(found((*stubborn)->pid()));
    EXPECT_EQ(warnings(),
              std::vector<std::string>{fmt::format(
                  "warning managed install processes required native force-close pids=[{}]", (*stubborn)->pid())});
    EXPECT_FALSE(find_running_install_processes(app).value());
    EXPECT_TRUE(platform::test_os::process_is_running((*sibling)->pid())) << "a sibling folder is not the install";
    (*sibling)->kill_tree();
}
} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
