// Deleting a tree the program made, without following a link, and the folders it refuses;
// the rename that waits while another process holds the path. One set of cases for Linux and
// Windows: a fake junction stands in for a junction on both.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/fake/testing.h"
#include "platform/fs.h"
#include "platform/known_folders.h"
#include "platform/os_support.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

void write_owned_file(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class OwnedTree : public ::testing::Test {
  protected:
    void TearDown() override { testing::clear_overrides(); }
    test::TempDir m_tmp{"quvix-owned-tree"};
};

TEST_F(OwnedTree, DeletesTheTreeButAJunctionOnlyItself) {
    const fs::path tree = m_tmp.path() / "install";
    write_owned_file(tree / "app" / "deep" / "file.txt", "x");
    write_owned_file(tree / "readonly.txt", "r");
    fs::permissions(tree / "readonly.txt", fs::perms::owner_read);
    // The junction's content plays the user's folder it points to.
    write_owned_file(tree / "linked" / "user-data.txt", "keep");
    testing::add_fake_junction(tree / "linked", m_tmp.path() / "user-folder");

    ASSERT_TRUE(remove_owned_tree(tree).has_value());
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(m_tmp.path() / "user-folder" / "user-data.txt"));
    // Gone already: nothing to do.
    EXPECT_FALSE(remove_tree_not_following_links(tree));
}

TEST_F(OwnedTree, RefusesRootsTheProfileKnownFoldersAndWhatHoldsThem) {
    const fs::path home = m_tmp.path() / "home";
    write_owned_file(home / "marker.txt", "mine");
    testing::set_profile_dir_override(home);
    const auto known = protected_known_folders();
    ASSERT_FALSE(known.empty());
    const fs::path refused[] = {
        m_tmp.path().root_path(), // a disk root
        home,                     // the profile
        home / ".",               // the same, spelt otherwise
        m_tmp.path(),             // a folder that holds the profile
        known.back(),             // a known folder
        fs::path("relative"),     // not a place the program knows
    };
    for (const auto& path : refused) {
        SCOPED_TRACE(path.string());
        EXPECT_TRUE(is_protected_folder(path) || !path.is_absolute());
        auto removed = remove_owned_tree(path);
        ASSERT_FALSE(removed.has_value());
        EXPECT_NE(removed.error().display().find("refusing to delete protected folder"), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(home / "marker.txt"));
    EXPECT_FALSE(is_protected_folder(home / "AppData-like" / "Programs" / "App"));
}

TEST_F(OwnedTree, RenameFailingForAnotherReasonIsNotRetried) {
    const std::chrono::milliseconds delays[] = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
    int retries = 0;
    const auto error = rename_retrying_while_held(
        m_tmp.path() / "missing", m_tmp.path() / "there", delays, [&](const HeldRetry&) { ++retries; },
        [](std::chrono::milliseconds) {});
    EXPECT_EQ(error.value(), test_os::error_codes().file_not_found);
    EXPECT_FALSE(is_held_by_other_process(error));
    EXPECT_EQ(retries, 0);

    write_owned_file(m_tmp.path() / "from.txt", "moved");
    EXPECT_FALSE(rename_retrying_while_held(m_tmp.path() / "from.txt", m_tmp.path() / "to.txt", delays));
    EXPECT_TRUE(fs::exists(m_tmp.path() / "to.txt"));
}

} // namespace
} // namespace quvix::platform
