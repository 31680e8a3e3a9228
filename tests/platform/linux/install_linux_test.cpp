// The Linux side of the install-folder operations: the lock another process holds (flock(1)
// takes the same kind of lock), the processes of an install folder closed with SIGTERM and
// then SIGKILL, a tree deletion that unlinks symbolic links, and a rename that never waits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/install_processes.h"
#include "platform/os_support.h"
#include "platform/process.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the child's output until `line` came or the allowance passed.
bool linux_wait_for_line(PipedChild& child, std::string_view line) {
    // Output may arrive in pieces that split the text, so it is gathered here and searched as a
    // whole. The match is a substring, not a complete line.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        // Short reads let the 20-second deadline be checked between them. No result from a read
        // ends the wait at once, even if the deadline is still far off.
        auto got = child.read_output(100ms);
        if (!got) return false;
        seen += *got;
        if (seen.find(line) != std::string::npos) return true;
    }
    return false;
}

// The script travels as one argument after -c, so it needs no outer quoting. Paths placed inside
// it still have to be quoted by the caller.
SpawnOptions linux_shell(std::string script) {
    SpawnOptions o;
    o.program = "sh";
    o.args = {"-c", std::move(script)};
    return o;
}

TEST(InstallLinux, LockHeldByAnotherProcessIsRefusedUntilItLetsGo) {
    test::TempDir tmp{"quvix-lock"};
    const fs::path path = tmp.path() / "operation.lock";
    auto mine = LockFile::open(path);
    ASSERT_TRUE(mine.has_value());
    {
        // exec puts flock in the shell's place, so the child being watched is the lock holder.
        // With -n it gives up instead of waiting if the lock is taken. "locked" is printed by the
        // command flock runs once it has the lock, and cat keeps that command alive until its
        // input closes.
        auto holder = spawn_piped_process(linux_shell("exec flock -n '" + path.string() + "' -c 'echo locked; cat'"));
        ASSERT_TRUE(holder.has_value());
        ASSERT_TRUE(linux_wait_for_line(**holder, "locked"));
        // Opening the file earlier took no lock, as the holder could still get it. This attempt
        // has to report the conflict as a value, not as an error.
        EXPECT_EQ((*mine)->try_lock().value(), FileLockAttempt::HeldElsewhere);
        (*holder)->close_input();
        // Closing the input ends cat, then flock, which releases the lock. The next attempt must
        // come after that exit, or it could still meet the old holder.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!(*holder)->exit_status() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
        ASSERT_TRUE((*holder)->exit_status());
    }
    // Now the roles are swapped: this process keeps the lock while an outside flock tries for it.
    // With -n, flock exits with 1 on a conflict, which shows that both sides use the same kind of
    // lock.
    ASSERT_EQ((*mine)->try_lock().value(), FileLockAttempt::Acquired);
    auto other = run_process(linux_shell("flock -n '" + path.string() + "' true"));
    ASSERT_TRUE(other.has_value());
    EXPECT_EQ(other->exit_code, 1);
}

TEST(InstallLinux, ProcessesOfTheFolderAreClosedPolitelyThenByForce) {
    test::TempDir tmp{"quvix-install"};
    const fs::path app = tmp.path() / "app";
    // app-beta shares the text prefix "app" but is a different folder. A plain string comparison
    // would wrongly count its process as part of app.
    for (const auto& dir : {app / "ui", app / "resources", tmp.path() / "app-beta"}) {
        fs::create_directories(dir);
        // Copies of the shell run from the folder and from a sibling whose name starts the same.
        fs::copy_file("/bin/sh", dir / "sh");
    }
    // "ready" is printed by the shell found on PATH, before exec switches to the copy in app/ui.
    // Seeing that line therefore doesn't yet mean the process runs from the folder. Afterwards it
    // blocks in read on its open input and leaves SIGTERM at its default, so a polite stop ends
    // it.
    auto polite =
        spawn_piped_process(linux_shell("echo ready; exec '" + (app / "ui" / "sh").string() + "' -c 'read line'"));
    SpawnOptions stubborn_options = test_os::child(test_os::Child::ReadyThenLoop);
    // Only the program is replaced. The arguments still hold the script that ignores SIGTERM, now
    // run by the copied shell, so the process image lies in the folder.
    stubborn_options.program = app / "resources" / "sh";
    auto stubborn = spawn_piped_process(stubborn_options);
    SpawnOptions sibling_options = stubborn_options;
    sibling_options.program = tmp.path() / "app-beta" / "sh";
    auto sibling = spawn_piped_process(sibling_options);
    ASSERT_TRUE(polite && stubborn && sibling);
    ASSERT_TRUE(linux_wait_for_line(**polite, "ready"));
    ASSERT_TRUE(linux_wait_for_line(**stubborn, "ready"));
    ASSERT_TRUE(linux_wait_for_line(**sibling, "ready"));
    // If SIGTERM came before the shell ignored it, the stubborn child would end politely and the
    // forced path would go untested.
    test_os::wait_until_ignoring_polite_stop((*stubborn)->pid());
    // The polite one's image is the copy once it has exec'd it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Two is the full count, polite and stubborn; the sibling must not add to it. The deadline
    // keeps a missing process from hanging the test, and the exact comparison below then fails
    // instead.
    while (find_install_processes(app).value().size() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);

    // The capture starts after the polling above, so the line it is checked for comes from the
    // single search that follows.
    test::TargetLogCapture log("codex_win_engine::windows_process::imp");
    auto found = find_install_processes(app);
    ASSERT_TRUE(found.has_value());
    // The expected image path is canonical, so a temporary folder reached through a link still
    // matches.
    EXPECT_TRUE(log.has(fmt::format("info managed install process discovered pid={} image={}", (*stubborn)->pid(),
                                    fs::canonical(app / "resources" / "sh").string())))
        << fmt::format("{}", fmt::join(log.lines(), "\n"));
    std::vector<std::uint32_t> expected = {static_cast<std::uint32_t>((*polite)->pid()),
                                           static_cast<std::uint32_t>((*stubborn)->pid())};
    // The order in which processes are found doesn't matter here, so both lists are sorted before
    // they are compared.
    std::sort(expected.begin(), expected.end());
    std::sort(found->begin(), found->end());
    EXPECT_EQ(*found, expected);
    EXPECT_TRUE(any_install_process_running(app).value());

    // The one that takes SIGTERM ends well within its grace period...
    auto closed = close_install_processes_reporting(app / "ui", 60s);
    ASSERT_TRUE(closed.has_value()) << closed.error().display();
    EXPECT_TRUE(closed->remaining.empty());
    // Narrowing the folder to app/ui has to leave the stubborn process in app/resources alone, so
    // the polite pid is the only one found.
    EXPECT_EQ(closed->found, std::vector<std::uint32_t>{static_cast<std::uint32_t>((*polite)->pid())});
    EXPECT_TRUE(closed->forced.empty());
    // ...the one that ignores it is killed once its grace period is over.
    closed = close_install_processes_reporting(app, 1s);
    ASSERT_TRUE(closed.has_value()) << closed.error().display();
    EXPECT_TRUE(closed->remaining.empty());
    // The polite process is already gone, so the stubborn one is the only pid that needs force. An
    // empty remaining list confirms that the kill was also seen to work.
    EXPECT_EQ(closed->forced, std::vector<std::uint32_t>{static_cast<std::uint32_t>((*stubborn)->pid())});
    EXPECT_TRUE(closed->warnings.empty());
    EXPECT_FALSE(any_install_process_running(app).value());
    // The sibling ignores SIGTERM as well, so only its survival of the forced stop shows that it
    // was never a target.
    EXPECT_TRUE(test_os::process_is_running((*sibling)->pid()));

    // Nothing left under the folder: returns at once.
    auto again = close_install_processes_reporting(app, 30s);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->found.empty());
}

TEST(InstallLinux, ImagePathsMatchTheFolderAndWhatLiesInsideOnly) {
    struct Row {
        const char* image;
        const char* dir;
        bool under;
    };
    // A match must end at a path separator: "/opt/app-beta/run" begins with "/opt/app", but the
    // next character is "-", so it lies outside. The folder itself counts as a match, with or
    // without a trailing slash. Case matters, an empty folder matches nothing, and "/" contains
    // every absolute path.
    const Row rows[] = {
        {"/opt/app/bin/run", "/opt/app", true},
        {"/opt/app", "/opt/app/", true},
        {"/opt/app-beta/run", "/opt/app", false},
        {"/opt/App/run", "/opt/app", false},
        {"/opt/app/run", "", false},
        {"/anything", "/", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(is_path_under_directory(row.image, row.dir), row.under) << row.image << " in " << row.dir;
}

TEST(InstallLinux, TreeDeletionUnlinksLinksAndKeepsTheirTargets) {
    test::TempDir tmp{"quvix-tree"};
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(outside / "sub");
    std::ofstream(outside / "sub" / "keep.txt") << "keep";
    const fs::path tree = tmp.path() / "tree";
    fs::create_directories(tree / "nested");
    // One link to a folder sits deep in the tree and one link to a file sits at its top, so both
    // kinds are met during the walk. Following the first would delete the contents of outside.
    fs::create_directory_symlink(outside, tree / "nested" / "to-outside");
    fs::create_symlink(outside / "sub" / "keep.txt", tree / "file-link");
    // The result is an error that converts to false on success, hence ASSERT_FALSE.
    ASSERT_FALSE(remove_tree_not_following_links(tree));
    // The links are looked at without being followed, so a leftover link can't pass as a missing
    // entry.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_TRUE(fs::exists(outside / "sub" / "keep.txt"));

    // A root that is itself a link goes, its target stays.
    fs::create_directory_symlink(outside, tmp.path() / "root-link");
    ASSERT_FALSE(remove_tree_not_following_links(tmp.path() / "root-link"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp.path() / "root-link")));
    EXPECT_TRUE(fs::exists(outside / "sub" / "keep.txt"));
}

TEST(InstallLinux, RenameOfAnOpenFileNeedsNoRetry) {
    test::TempDir tmp{"quvix-rename"};
    std::ofstream(tmp.path() / "held.txt") << "held";
    // The descriptor stays open across the rename. On Linux a rename changes directory entries and
    // leaves open descriptors valid, so an open file doesn't block it.
    const int fd = ::open((tmp.path() / "held.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // One delay is offered so that a retry would be possible and counted; with an empty list, zero
    // retries would prove nothing.
    const std::chrono::milliseconds delays[] = {1ms};
    int retries = 0;
    const auto error = rename_retrying_while_held(tmp.path() / "held.txt", tmp.path() / "moved.txt", delays,
                                                  [&](const HeldRetry&) { ++retries; });
    ::close(fd);
    EXPECT_FALSE(error);
    EXPECT_EQ(retries, 0);
    // Permission denied is a real refusal here, not a sign that another process holds the file, so
    // waiting wouldn't help.
    EXPECT_FALSE(is_held_by_other_process(std::make_error_code(std::errc::permission_denied)));
}

} // namespace
} // namespace quvix::platform
