#pragma once
// The contract every credential store keeps, run against each store the OS build has.

#include <gtest/gtest.h>

#include <string>

#include "platform/credential_store.h"

namespace quvix::platform::test_os {

inline void exercise_credential_store(CredentialStore& store, const std::string& service = "svc") {
    EXPECT_EQ(store.get(service, "webdav")->has_value(), false);
    ASSERT_TRUE(store.set(service, "webdav", "p@ss \"word\" 密码"));
    ASSERT_TRUE(store.set(service, "s3", "secret"));
    EXPECT_EQ(**store.get(service, "webdav"), "p@ss \"word\" 密码");
    ASSERT_TRUE(store.set(service, "webdav", "new"));
    EXPECT_EQ(**store.get(service, "webdav"), "new");
    ASSERT_TRUE(store.remove(service, "webdav"));
    EXPECT_FALSE(store.get(service, "webdav")->has_value());
    EXPECT_TRUE(store.remove(service, "webdav")); // removing nothing succeeds
    EXPECT_EQ(**store.get(service, "s3"), "secret");
    // Accounts of one service are apart, and so are services.
    EXPECT_FALSE(store.get(service + "-other", "s3")->has_value());
    ASSERT_TRUE(store.remove(service, "s3"));
    EXPECT_FALSE(store.get(service, "s3")->has_value());
}

} // namespace quvix::platform::test_os
