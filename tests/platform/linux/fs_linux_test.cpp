// What only the POSIX file functions do: permission bits, directory syncs and links.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <tuple>

#include "platform/fake/recording_fs.h"
#include "platform/fs.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

// Reads the mode through stat, so a symbolic link gives its target's bits. The 0777 mask drops the
// file type and the set-id bits. A failed stat is reported but doesn't end the test, and the
// zeroed struct then yields 0.
unsigned linux_fs_mode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 0777;
}

void linux_fs_write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(PlatformFsLinux, MissingEntriesFailToSyncOrRestrict) {
    test::TempDir dir;
    EXPECT_FALSE(sync_dir(dir.path() / "missing").has_value());
    EXPECT_FALSE(restrict_to_owner(dir.path() / "missing").has_value());
}

TEST(PlatformFsLinux, RestrictToOwnerLeavesOnlyOwnerReadWrite) {
    test::TempDir dir;
    auto secret = dir.path() / "secret";
    linux_fs_write(secret, "k");
    // The mode is opened up to 0777 first, so a final 0600 proves that bits were taken away and
    // can't come from the umask.
    fs::permissions(secret, fs::perms::all);
    ASSERT_TRUE(restrict_to_owner(secret).has_value());
    EXPECT_EQ(linux_fs_mode(secret), 0600u);
}

TEST(PlatformFsLinux, NewFilesTakeTheirPermissionsBeforeAnyContent) {
    test::TempDir dir;
    testing::FsRecorder recorder;
    // The default-permission case depends on the umask: 0666 with 022 masked out gives 0644. The
    // umask belongs to the whole process, so the saved value goes back after the loop.
    const mode_t saved_umask = ::umask(022);
    // (requested permissions, mode right after the open, final mode)
    const std::vector<std::tuple<std::optional<fs::perms>, unsigned, unsigned>> cases = {
        {std::nullopt, 0644, 0644},
        {fs::perms::owner_read | fs::perms::owner_write, 0600, 0600},
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, 0600, 0644},
    };
    int n = 0;
    // In the third row 0644 is asked for, yet the open has to show 0600 and the wider mode appears
    // only at the end. Checking the final mode alone would miss a file that was readable too
    // early.
    for (const auto& [perms, at_open, final_mode] : cases) {
        auto path = dir.path() / ("f" + std::to_string(n++));
        recorder.clear();
        ASSERT_TRUE(write_new_file(path, "data", perms));
        auto events = recorder.events();
        // The recorder was cleared for this case, so both events belong to this file, and the
        // first carries the mode used at the open.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(static_cast<unsigned>(*events[0].mode), at_open) << path;
        EXPECT_EQ(linux_fs_mode(path), final_mode) << path;
    }
    ::umask(saved_umask);
}

TEST(PlatformFsLinux, RemoveFileDeletesALinkNotItsTarget) {
    test::TempDir dir;
    linux_fs_write(dir.path() / "target", "t");
    fs::create_symlink(dir.path() / "target", dir.path() / "link");
    ASSERT_TRUE(remove_file(dir.path() / "link").has_value());
    // symlink_status looks at the link itself. Plain exists would follow it and answer for the
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "link")));
    EXPECT_EQ(test::read_text(dir.path() / "target"), "t");
}

} // namespace
} // namespace quvix::platform
