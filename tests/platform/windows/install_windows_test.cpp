// The Windows side of the install-folder operations, run under Wine with second processes of
// the small helper program (quvix_win_helper.exe, beside this executable): a lock file held
// by another process, the processes of an install folder found by their image and closed
// (WM_CLOSE, then TerminateProcess), a rename retried while a file is open without sharing,
// free space, the known folders and a tree deletion that removes a junction itself.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/fake/testing.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/install_processes.h"
#include "platform/known_folders.h"
#include "platform/os_support.h"
#include "platform/process.h"
#include "platform/windows/win_text.h"
#include "support/temp_home.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path win_helper_program() { return executable_path().value().parent_path() / "quvix_win_helper.exe"; }

// Reads the child's output until `line` came, or the allowance passed; gives what came.
std::string win_wait_for_line(PipedChild& child, std::string_view line) {
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + test_os::startup_allowance() * 10;
    // The whole text so far is searched each time, because a line may come split over two reads.
    // The loop also ends on a read error or at the deadline, so the caller has to look for the
    // line in what it gets back.
    while (std::chrono::steady_clock::now() < deadline && seen.find(line) == std::string::npos) {
        auto got = child.read_output(100ms);
        if (!got) break;
        seen += *got;
    }
    return seen;
}

std::unique_ptr<PipedChild> start_helper(const fs::path& program, std::vector<std::string> args) {
    SpawnOptions o;
    o.program = program;
    o.args = std::move(args);
    auto child = spawn_piped_process(o);
    // An EXPECT, since ASSERT cannot be used in a function that returns a value. The failure is
    // recorded and null comes back, which callers check before using the child.
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().display());
    return child ? std::move(*child) : nullptr;
}

// True once the process has ended, or when its id can no longer be opened; false when it still
// runs after ten seconds.
bool win_wait_for_exit(std::int64_t pid) {
    win::Handle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    return !process || ::WaitForSingleObject(process.get(), 10000) == WAIT_OBJECT_0;
}

TEST(InstallWindows, LockFileHeldByAnotherProcessIsRefused) {
    test::TempDir tmp{"quvix-lock"};
    const fs::path path = tmp.path() / "operation.lock";
    // Opening does not take the lock. Both processes have the file open, and it is try_lock that
    // they compete for.
    auto mine = LockFile::open(path);
    ASSERT_TRUE(mine.has_value());
    {
        auto holder = start_helper(win_helper_program(), {"hold-lock", path.string()});
        ASSERT_TRUE(holder);
        // The helper must have the lock before this process tries, or this one could win. Its
        // other answer, "held-elsewhere", does not contain "locked", so a refusal cannot pass
        // here.
        ASSERT_NE(win_wait_for_line(*holder, "locked").find("locked"), std::string::npos);
        EXPECT_EQ((*mine)->try_lock().value(), FileLockAttempt::HeldElsewhere);
        // The end of its input is what the helper waits for while it holds the lock. Its exit is
        // awaited too, so that the lock is surely given back before the next attempt.
        holder->close_input();
        ASSERT_TRUE(win_wait_for_exit(holder->pid()));
    }
    ASSERT_EQ((*mine)->try_lock().value(), FileLockAttempt::Acquired);
    // The roles are now reversed: this process holds the lock, and the helper has to report the
    // refusal.
    auto refused = start_helper(win_helper_program(), {"hold-lock", path.string()});
    ASSERT_TRUE(refused);
    EXPECT_NE(win_wait_for_line(*refused, "held-elsewhere").find("held-elsewhere"), std::string::npos);
}

// The holder's own handle writes through its whole-file lock: a shorter text replaces a
// longer one whole, and the last text stays in the file once the lock is given back.
TEST(InstallWindows, TheHolderRewritesItsLockedFileAndTheTextOutlivesTheLock) {
    test::TempDir tmp{"quvix-lock"};
    const fs::path path = tmp.path() / "operation.lock";
    auto mine = LockFile::open(path);
    ASSERT_TRUE(mine.has_value());
    ASSERT_EQ((*mine)->try_lock().value(), FileLockAttempt::Acquired);
    ASSERT_TRUE((*mine)->rewrite("pid=12345\nkind=set-install-root\ntoken=3039-1-10\nstarted_unix=1700000000\n"));
    const std::string last = "pid=7\nkind=update\ntoken=7-2-11\nstarted_unix=9\n";
    ASSERT_TRUE((*mine)->rewrite(last));
    // Given back before the file is read: a Windows file lock is mandatory, so the stream's own
    // handle could not read the locked range.
    ASSERT_TRUE((*mine)->unlock());
    // Binary, so that a line end written as CRLF would show up in the comparison.
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, last);
}

class InstallFolderWindows : public ::testing::Test {
  protected:
    // A copy of the helper in `dir`, started in `role`; skips when Wine cannot make windows.
    std::unique_ptr<PipedChild> start_installed(const fs::path& dir, const std::string& role) {
        fs::create_directories(dir);
        const fs::path copy = dir / "Codex.exe";
        // A second start in the same folder reuses the copy; the image of a running process cannot
        // be overwritten.
        if (!fs::exists(copy)) fs::copy_file(win_helper_program(), copy);
        auto child = start_helper(copy, {role});
        if (!child) return nullptr;
        const std::string said = win_wait_for_line(*child, "ready");
        if (said.find("no-window") != std::string::npos) m_no_window = true;
        EXPECT_NE(said.find("ready"), std::string::npos) << said;
        return child;
    }
    // As a member of the fixture the folder outlives the child objects, which are locals of the
    // test body. Windows does not delete the image of a running process.
    test::TempDir m_tmp{"quvix-install"};
    bool m_no_window = false;
};

TEST_F(InstallFolderWindows, CloseRequestFirstThenTerminationAndOnlyUnderTheFolder) {
    const fs::path app = m_tmp.path() / "Codex";
    auto polite = start_installed(app / "ui", "window");
    if (m_no_window) GTEST_SKIP() << "this Wine prefix has no display driver (the script sets the null one)";
    auto stubborn = start_installed(app / "resources", "window-ignoring-close");
    // "Codex-beta" begins with the text "Codex", so a plain prefix comparison would count this
    // process among those of the folder and close it.
    auto sibling = start_installed(m_tmp.path() / "Codex-beta", "window-ignoring-close");
    ASSERT_TRUE(polite && stubborn && sibling);
    const auto polite_pid = static_cast<std::uint32_t>(polite->pid());
    const auto stubborn_pid = static_cast<std::uint32_t>(stubborn->pid());

    auto found = find_install_processes(app);
    ASSERT_TRUE(found.has_value()) << found.error().display();
    // Both lists are sorted, as the order in which processes are found is not part of what is
    // checked.
    std::sort(found->begin(), found->end());
    std::vector<std::uint32_t> expected = {polite_pid, stubborn_pid};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(*found, expected);

    // The window that honours WM_CLOSE ends by itself, well within its grace period...
    auto closed = close_install_processes_reporting(app / "ui", 60s);
    ASSERT_TRUE(closed.has_value()) << closed.error().display();
    EXPECT_TRUE(closed->remaining.empty());
    // The call named the "ui" folder, so the other helper, under "resources", is neither found nor
    // closed yet.
    EXPECT_EQ(closed->found, std::vector<std::uint32_t>{polite_pid});
    EXPECT_TRUE(closed->forced.empty());
    // ...the one that ignores it is terminated once its grace period is over.
    closed = close_install_processes_reporting(app, 1s);
    ASSERT_TRUE(closed.has_value()) << closed.error().display();
    EXPECT_TRUE(closed->remaining.empty());
    // The first helper has ended by now, so the wider folder holds just the one that ignores
    // WM_CLOSE; it appears both as found and as forced.
    EXPECT_EQ(closed->found, std::vector<std::uint32_t>{stubborn_pid});
    EXPECT_EQ(closed->forced, std::vector<std::uint32_t>{stubborn_pid});
    EXPECT_TRUE(closed->warnings.empty());
    win::Handle polite_handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, polite_pid));
    // Starts as something other than 0, so a failed query cannot pass for a normal end. The helper
    // returns 0 when its message loop finishes after WM_CLOSE; a process whose id is already gone
    // is accepted as well.
    DWORD polite_code = 259;
    if (polite_handle) ::GetExitCodeProcess(polite_handle.get(), &polite_code);
    EXPECT_TRUE(!polite_handle || polite_code == 0) << "exit code " << polite_code;
    EXPECT_FALSE(any_install_process_running(app).value());
    EXPECT_TRUE(test_os::process_is_running(sibling->pid()));

    // With nothing to close, the call must not sit out its grace period: it has to return in under
    // 10 of the 30 seconds allowed.
    const auto started = std::chrono::steady_clock::now();
    auto nothing = close_install_processes_reporting(app, 30s);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->found.empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(InstallWindows, ImagePathsCompareWithoutCaseSlashOrVerbatimPrefix) {
    // One image path, one folder, and whether the first lies under the second. The folder itself
    // counts as under it, and an empty folder contains nothing. "Codex-beta" begins with "Codex",
    // but the next character is '-' and not a separator, so that row is false.
    struct Row {
        const wchar_t* image;
        const wchar_t* dir;
        bool under;
    };
    const Row rows[] = {
        {L"C:\\Apps\\Codex\\Codex.exe", L"c:\\apps\\codex", true},
        {L"C:/Apps/Codex/resources/x.exe", L"C:\\Apps\\Codex\\", true},
        {L"\\\\?\\C:\\Apps\\Codex\\Codex.exe", L"C:\\Apps\\Codex", true},
        {L"\\\\?\\UNC\\server\\share\\Codex\\a.exe", L"\\\\server\\share\\Codex", true},
        {L"C:\\Apps\\Codex", L"C:\\Apps\\Codex", true},
        {L"C:\\Apps\\Codex-beta\\Codex.exe", L"C:\\Apps\\Codex", false},
        {L"C:\\Apps\\Codex.exe", L"", false},
        // Lower-cased by the full mapping: İ becomes i with a combining dot, and letters outside
        // the basic plane (Deseret) have their lower case too.
        {L"C:\\Apps\\Cod\u0130x\\a.exe", L"c:\\apps\\codi\u0307x", true},
        {L"C:\\Apps\\\U00010400\\a.exe", L"C:\\apps\\\U00010428", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(is_path_under_directory(fs::path(row.image), fs::path(row.dir)), row.under)
            << win::from_wide_lossy(row.image) << " in " << win::from_wide_lossy(row.dir);
    // The ids keep the order given: 12 stays before 7.
    EXPECT_EQ(format_pid_list({12, 7}), "[12, 7]");
}

// A folder named by its short name is the same folder: what runs from its long name is under it.
TEST(InstallWindows, ImagePathsCompareByTheSystemsOwnName) {
    test::TempDir tmp{"quvix-names"};
    const fs::path dir = tmp.path() / "Quvix Long Install Folder";
    fs::create_directories(dir);
    test::write_text(dir / "Codex.exe", "MZ");
    std::wstring short_name(MAX_PATH, L'\0');
    // On success this is the length without the terminator, 0 on failure, and the size needed when
    // the buffer is too small. So only a value above 0 and below MAX_PATH means that a name was
    // written; otherwise the string is emptied.
    const DWORD length = ::GetShortPathNameW(dir.c_str(), short_name.data(), MAX_PATH);
    short_name.resize(length > 0 && length < MAX_PATH ? length : 0);
    // A volume without short names gives the long one back. Only the last part is compared,
    // because a folder further up may have been shortened while this one was not.
    if (short_name.empty() || fs::path(short_name).filename() == dir.filename())
        GTEST_SKIP() << "the file system gives this folder no short name";
    // The short spelling must work on either side: as the folder asked about, and as the start of
    // the image's path.
    EXPECT_EQ(normalize_process_path(fs::path(short_name)), normalize_process_path(dir));
    EXPECT_TRUE(is_path_under_directory(dir / "Codex.exe", fs::path(short_name)));
    EXPECT_TRUE(is_path_under_directory(fs::path(short_name) / "Codex.exe", dir));
}

TEST(InstallWindows, RenameWaitsWhileAFileIsOpenWithoutSharing) {
    test::TempDir tmp{"quvix-rename"};
    const fs::path from = tmp.path() / "app.exe";
    std::ofstream(from, std::ios::binary) << "binary";
    // A share mode of 0 refuses others even the delete access a rename needs, so each attempt
    // fails with a sharing violation until this handle is closed.
    win::Handle held(
        ::CreateFileW(from.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    // Four delays allow five attempts: each of the first four failures is reported and followed by
    // a wait, and the fifth is returned. That is why four reports are expected below.
    const std::chrono::milliseconds delays[] = {1ms, 1ms, 1ms, 1ms};

    std::vector<HeldRetry> seen;
    // Still held after every wait: the last failure comes back once the delays are spent.
    auto error = rename_retrying_while_held(from, tmp.path() / "moved.exe", delays,
                                            [&](const HeldRetry& retry) { seen.push_back(retry); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(is_held_by_other_process(error)) << error.value() << " " << error.message();
    EXPECT_EQ(seen.size(), 4u);

    // Let go during the second wait: the third attempt succeeds.
    seen.clear();
    error = rename_retrying_while_held(from, tmp.path() / "moved.exe", delays, [&](const HeldRetry& retry) {
        seen.push_back(retry);
        // Attempts 1 and 2 fail and are reported; closing the handle in the second report lets
        // attempt 3 through, so two reports remain. This relies on the callback running before the
        // next attempt.
        if (retry.attempt == 2) held.reset();
    });
    EXPECT_FALSE(error) << error.message();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].error.value(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(seen[1].delay, 1ms);
    EXPECT_TRUE(fs::exists(tmp.path() / "moved.exe"));
    EXPECT_FALSE(fs::exists(from));
}

TEST(InstallWindows, FreeSpaceIsTheVolumesAvailableBytes) {
    test::TempDir tmp{"quvix-space"};
    auto available = available_space(tmp.path());
    ASSERT_TRUE(available.has_value()) << available.error().display();
    ULARGE_INTEGER free_to_caller{}, total{}, free_total{};
    // Other programs may write to the volume between the two calls, so the figures are not
    // compared for equality; the result must be above zero and no more than the volume's total.
    ASSERT_TRUE(::GetDiskFreeSpaceExW(tmp.path().c_str(), &free_to_caller, &total, &free_total));
    EXPECT_GT(*available, 0u);
    EXPECT_LE(*available, total.QuadPart);
}

TEST(InstallWindows, KnownFoldersAreTheShellsAndProtected) {
    const auto known = protected_known_folders();
    wchar_t windows_dir[MAX_PATH];
    const UINT n = ::GetWindowsDirectoryW(windows_dir, MAX_PATH);
    const fs::path windows(std::wstring(windows_dir, n));
    // Both sides are normalized, as the same folder may be spelled with another case or separator.
    auto has = [&](const fs::path& p) {
        return std::any_of(known.begin(), known.end(),
                           [&](const fs::path& k) { return normalize_process_path(k) == normalize_process_path(p); });
    };
    EXPECT_TRUE(has(windows));
    ASSERT_TRUE(profile_dir().has_value());
    EXPECT_TRUE(has(*profile_dir()));
    // A relative entry would mean a different folder whenever the current directory changed.
    for (const auto& folder : known) EXPECT_TRUE(folder.is_absolute()) << folder.string();

    // The Windows folder spelled otherwise: C:\Windows becomes C:/WINDOWS and must still be
    // recognised.
    std::wstring upper = windows.native();
    for (auto& c : upper)
        if (c == L'\\') c = L'/';
    ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    EXPECT_TRUE(is_protected_folder(fs::path(upper)));
    EXPECT_TRUE(is_protected_folder(fs::path(L"C:\\")));
    // The root of a share is protected like the root of a drive, with or without a trailing
    // separator and in the verbatim form. A folder further down the share is not, as the check
    // after the loop shows.
    for (const wchar_t* root :
         {L"\\\\server\\share", L"\\\\server\\share\\", L"\\\\?\\UNC\\server\\share", L"\\\\?\\C:\\"})
        EXPECT_TRUE(is_protected_folder(fs::path(root))) << win::from_wide_lossy(root);
    EXPECT_FALSE(is_protected_folder(fs::path(L"\\\\server\\share\\apps\\Codex")));
    test::TempDir tmp{"quvix-known"};
    // This folder was never created, so the answer must not depend on its existence.
    EXPECT_FALSE(is_protected_folder(tmp.path() / "Codex"));
}

TEST(InstallWindows, TreeDeletionRemovesARealJunctionItself) {
    test::TempDir tmp{"quvix-junction"};
    const fs::path target = tmp.path() / "user-folder";
    fs::create_directories(target);
    std::ofstream(target / "keep.txt") << "keep";
    const fs::path tree = tmp.path() / "install";
    fs::create_directories(tree / "app");
    auto made = create_directory_junction(target, tree / "app" / "linked");
    // The call can succeed and yet leave something that does not read as a link, so the result is
    // checked on disk too. If it does not hold, a directory link is tried before the test is
    // skipped.
    const bool is_junction = made && made->has_value() && is_directory_link(tree / "app" / "linked");
    if (!is_junction) {
        auto link = create_directory_link(target, tree / "app" / "linked");
        if (!link || !is_directory_link(tree / "app" / "linked"))
            GTEST_SKIP() << "this system makes neither a junction nor a directory link that reads as a reparse "
                            "point (Wine 8)";
    }
    // The tree has to go, link included, while the file in the link's target, outside the tree,
    // stays. A deletion that walked through the link would take keep.txt with it.
    ASSERT_TRUE(remove_owned_tree(tree).has_value());
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(target / "keep.txt"));
}

TEST(InstallWindows, TreeDeletionNeverEntersAHostLinkWineReportsAsAReparsePoint) {
    const auto fixture = env_var_os("QUVIX_WINE_LINK_FIXTURE");
    if (!fixture || !fs::exists(*fixture / "tree"))
        GTEST_SKIP() << "scripts/test-windows.sh makes this link on the host side of Wine";
    const fs::path linked = *fixture / "tree" / "app" / "linked";
    const DWORD attributes = ::GetFileAttributesW(linked.c_str());
    // The failure value has every bit set, the reparse bit among them, so it must be tested first
    // or a missing link would pass for a reparse point.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "this Wine does not report the host link as a reparse point";
    const auto error = remove_tree_not_following_links(*fixture / "tree");
    // Checked before the outcome is looked at, because the target must survive whether the
    // deletion succeeded or stopped.
    EXPECT_TRUE(fs::exists(*fixture / "target" / "keep.txt"));
    // Wine 8 cannot remove a host link through RemoveDirectory: the deletion stops there, with
    // a failure, and nothing behind the link has been touched.
    if (error) {
        // A reported failure must match what is on disk: the link is still there. Without an error
        // the whole tree must be gone.
        EXPECT_NE(::GetFileAttributesW(linked.c_str()), INVALID_FILE_ATTRIBUTES);
    } else
        EXPECT_FALSE(fs::exists(*fixture / "tree"));
}

} // namespace
} // namespace quvix::platform
