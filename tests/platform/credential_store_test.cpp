// The credential stores every OS build has; the system's own store is exercised in the
// test folder of each OS.
#include <gtest/gtest.h>

#include "platform/credential_contract.h"
#include "platform/credential_store.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/os_support.h"
#include "platform/private_file.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

TEST(CredentialStore, MemoryStore) {
    MemoryCredentialStore store;
    test_os::exercise_credential_store(store);
    store.fail_with(AppError::message("locked"));
    EXPECT_FALSE(store.set("a", "b", "c"));
}

TEST(CredentialStore, DefaultStoreCanBeReplacedForTests) {
    MemoryCredentialStore fake;
    {
        testing::ScopedCredentialStoreOverride guard(fake);
        ASSERT_TRUE(credential_store().set("svc", "a", "1"));
    }
    EXPECT_EQ(fake.size(), 1u);
    EXPECT_NE(&credential_store(), static_cast<CredentialStore*>(&fake));
}

TEST(PrivateFile, NewFileNeverReplacesAnExistingOneAndReplacingLeavesNothingBeside) {
    test::TempDir dir;
    auto path = dir.path() / "backup.json";
    ASSERT_TRUE(write_new_owner_only_file(path, "first"));
    auto again = write_new_owner_only_file(path, "second");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, test_os::error_codes().file_exists);
    EXPECT_EQ(test::read_text(path), "first");

    ASSERT_TRUE(replace_owner_only_file(path, "second"));
    ASSERT_TRUE(replace_owner_only_file(dir.path() / "new.json", "third"));
    EXPECT_EQ(test::read_text(path), "second");
    EXPECT_EQ(test::read_text(dir.path() / "new.json"), "third");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
    // A folder that does not exist: the system's error, nothing created.
    auto nowhere = replace_owner_only_file(dir.path() / "no" / "x", "y");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().code, test_os::error_codes().folder_missing);
}

} // namespace
} // namespace quvix::platform
