// The Windows engine's retried portable moves on the real Windows file functions under Wine:
// a file opened without sharing makes the move wait (the system's own sharing-violation code
// reaches the retry rule), and a tree with a read-only file is deleted whole.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include "platform/windows/win_text.h"
#include "services/desktop_app_manager/win_engine/portable_ops.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

namespace fs = std::filesystem;

TEST(PortableOpsWindows, MoveWaitsForAFileHeldWithoutSharing) {
    test::TempDir tmp{"quvix-portable"};
    const fs::path root = tmp.path() / "Codex";
    fs::create_directories(root);
    std::ofstream(root / "Codex.exe", std::ios::binary) << "exe";
    platform::win::Handle held(::CreateFileW((root / "Codex.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    auto seams = default_portable_fs_seams();
    std::vector<std::chrono::milliseconds> waits;
    // The holder lets go during the third wait, as an exiting application does.
    seams.sleep = [&](std::chrono::milliseconds delay) {
        waits.push_back(delay);
        if (waits.size() == 3) held.reset();
    };
    const auto error =
        retry_portable_move_operation("move executable aside", root / "Codex.exe", root / "Codex.exe.old", seams);
    EXPECT_FALSE(error) << error.value() << " " << error.message();
    EXPECT_EQ(waits,
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50), std::chrono::milliseconds(100),
                                                      std::chrono::milliseconds(200)}));
    EXPECT_TRUE(fs::exists(root / "Codex.exe.old"));

    fs::create_directories(root / "resources");
    std::ofstream(root / "resources" / "app.asar", std::ios::binary) << "asar";
    fs::permissions(root / "resources" / "app.asar", fs::perms::owner_read);
    EXPECT_FALSE(retry_portable_path_operation("remove install root", root, seams));
    EXPECT_FALSE(fs::exists(root));
}

// A move that stays blocked names Windows' own words for the sharing violation with its
// number, not the C runtime's text for an errno that happens to share it.
TEST(PortableOpsWindows, ABlockedMoveNamesTheSystemsWords) {
    test::TempDir tmp{"quvix-portable"};
    std::ofstream(tmp.path() / "Codex.exe", std::ios::binary) << "exe";
    platform::win::Handle held(::CreateFileW((tmp.path() / "Codex.exe").c_str(), GENERIC_READ, 0, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    auto seams = default_portable_fs_seams();
    seams.sleep = [](std::chrono::milliseconds) {};
    test::TargetLogCapture log("codex_win_engine::portable");
    const auto error =
        retry_portable_move_operation("install portable payload", tmp.path() / "Codex.exe", tmp.path() / "b", seams);
    ASSERT_TRUE(error);
    // Every line of the retries shows the system's own code.
    ASSERT_EQ(log.lines().size(), 9u);
    for (const auto& line : log.lines()) EXPECT_NE(line.find(" raw_os_error=Some(32) "), std::string::npos) << line;
    const std::string words = std::system_category().message(ERROR_SHARING_VIOLATION);
    EXPECT_EQ(io_step_error("install portable payload", error).text,
              "install portable payload: " + words + " (os error 32)");
    EXPECT_NE(words, std::strerror(32));
}

// Only a path held by another handle is waited for: a code the standard library also calls
// "busy" (a busy device) ends the operation at once, like every other.
TEST(PortableOpsWindows, OnlyHeldPathsAreRetried) {
    const std::pair<DWORD, bool> cases[] = {
        {ERROR_ACCESS_DENIED, true},  {ERROR_SHARING_VIOLATION, true},
        {ERROR_LOCK_VIOLATION, true}, {ERROR_PATH_NOT_FOUND, false},
        {ERROR_WRITE_PROTECT, false}, {ERROR_CURRENT_DIRECTORY, false},
        {ERROR_CANNOT_MAKE, false},   {ERROR_BUSY, false},
        {ERROR_DEVICE_IN_USE, false},
    };
    for (const auto& [code, retried] : cases) {
        auto seams = default_portable_fs_seams();
        int attempts = 0;
        seams.rename = [&](const fs::path&, const fs::path&) {
            ++attempts;
            return std::error_code(static_cast<int>(code), std::system_category());
        };
        seams.sleep = [](std::chrono::milliseconds) {};
        EXPECT_EQ(is_retryable_fs_error(std::error_code(static_cast<int>(code), std::system_category())), retried)
            << code;
        EXPECT_TRUE(retry_portable_move_operation("move", "a", "b", seams));
        EXPECT_EQ(attempts, retried ? 9 : 1) << code;
    }
}

// A package whose manifest declares its executable on a drive ("Z:Codex.exe", which Windows
// reads against that drive's current folder) finds nothing: the file of that name in another
// drive's current folder is never taken for the install's executable.
TEST(PortableOpsWindows, ADeclaredExecutableNamingADriveIsNotLookedForOutsideTheRoot) {
    test::TempDir tmp{"quvix-portable"};
    const fs::path root = tmp.path() / "Codex";
    fs::create_directories(root);
    fs::path other_drive;
    for (const wchar_t* dir : {L"Z:\\tmp", L"C:\\users\\Public", L"C:\\windows\\temp"}) {
        std::error_code ec;
        if (fs::path(dir).root_name() != root.root_name() && fs::is_directory(dir, ec)) {
            other_drive = dir;
            break;
        }
    }
    if (other_drive.empty()) GTEST_SKIP() << "no writable folder on a second drive";
    const fs::path elsewhere = other_drive / ("quvix-portable-" + std::to_string(std::random_device{}()));
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "Codex.exe", std::ios::binary) << "not ours";
    const std::string drive = platform::win::from_wide_lossy(other_drive.root_name().native());
    std::ofstream(root / "AppxManifest.xml", std::ios::binary)
        << "<Package><Applications><Application Id=\"App\" Executable=\"" + drive +
               "Codex.exe\"/></Applications></Package>";
    std::ofstream(root / "Codex.exe", std::ios::binary) << "MZ";
    const fs::path previous = fs::current_path();
    fs::current_path(elsewhere);
    const auto found = find_portable_entry_executable(root);
    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(elsewhere, ec);
    EXPECT_FALSE(found.has_value()) << found->string();
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
