#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/credential_store.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/private_file.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// The same contract for every store.
void exercise(CredentialStore& store) {
    EXPECT_EQ(store.get("svc", "webdav")->has_value(), false);
    ASSERT_TRUE(store.set("svc", "webdav", "p@ss \"word\" 密码"));
    ASSERT_TRUE(store.set("svc", "s3", "secret"));
    EXPECT_EQ(**store.get("svc", "webdav"), "p@ss \"word\" 密码");
    ASSERT_TRUE(store.set("svc", "webdav", "new"));
    EXPECT_EQ(**store.get("svc", "webdav"), "new");
    ASSERT_TRUE(store.remove("svc", "webdav"));
    EXPECT_FALSE(store.get("svc", "webdav")->has_value());
    EXPECT_TRUE(store.remove("svc", "webdav")); // removing nothing succeeds
    EXPECT_EQ(**store.get("svc", "s3"), "secret");
}

TEST(CredentialStore, MemoryStore) {
    MemoryCredentialStore store;
    exercise(store);
    store.fail_with(AppError::message("locked"));
    EXPECT_FALSE(store.set("a", "b", "c"));
}

TEST(CredentialStore, FileStoreIsOwnerOnly) {
    test::TempDir dir;
    auto path = dir.path() / "data" / "credentials.json";
    auto store = make_file_credential_store(path);
    exercise(*store);
    EXPECT_EQ(mode_of(path), 0600u);
    // A second store on the same file sees the secret (it is on disk, not in memory).
    EXPECT_EQ(**make_file_credential_store(path)->get("svc", "s3"), "secret");
    // A file someone widened is narrowed again by the next change.
    std::filesystem::permissions(path, std::filesystem::perms(0644));
    ASSERT_TRUE(store->set("svc", "x", "y"));
    EXPECT_EQ(mode_of(path), 0600u);
    // No temporary files are left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(CredentialStore, DamagedFileIsNeverOverwritten) {
    test::TempDir dir;
    auto path = dir.path() / "credentials.json";
    test::write_text(path, "{\"svc\": {\"s3\": \"keep\"");
    auto store = make_file_credential_store(path);
    EXPECT_FALSE(store->get("svc", "s3"));
    EXPECT_FALSE(store->set("svc", "webdav", "x"));
    EXPECT_FALSE(store->remove("svc", "s3"));
    EXPECT_EQ(test::read_text(path), "{\"svc\": {\"s3\": \"keep\"");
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

TEST(PrivateFile, NewFileIsOwnerOnlyAndNeverReplacesAnExistingOne) {
    test::TempDir dir;
    auto path = dir.path() / "backup.json";
    ASSERT_TRUE(write_new_owner_only_file(path, "first"));
    EXPECT_EQ(mode_of(path), 0600u);
    auto again = write_new_owner_only_file(path, "second");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, EEXIST);
    EXPECT_EQ(test::read_text(path), "first");
    // A folder that does not exist: the system's error, nothing created.
    EXPECT_EQ(write_new_owner_only_file(dir.path() / "no" / "x", "y").error().code, ENOENT);
}

} // namespace
} // namespace quvix::platform
