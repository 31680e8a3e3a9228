// Launch folders: made in one step with no access for anyone but the owner, never reusing a
// name, and never taking over a folder that is already there.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/private_file.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

TEST(OwnerOnlyDir, FreshPrivateFoldersWithRandomNames) {
    test::TempDir parent("quvix-owner-dir");
    auto a = create_owner_only_dir(parent.path(), "quvix-launch-");
    auto b = create_owner_only_dir(parent.path(), "quvix-launch-");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(a->filename().string().starts_with("quvix-launch-"));
    EXPECT_EQ(a->filename().string().size(), std::string("quvix-launch-").size() + 12);
    struct stat st {};
    ASSERT_EQ(::stat(a->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An existing folder is never made "ours".
    EXPECT_FALSE(make_owner_only_dir(*a));
    EXPECT_FALSE(create_owner_only_dir(parent.path() / "missing", "x-"));
}

} // namespace
} // namespace quvix::platform
