// What only the Linux answers do: bytes that are not UTF-8 and the XDG variables.
#include <gtest/gtest.h>

#include "platform/fake/testing.h"
#include "platform/known_folders.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

TEST(PlatformKnownFoldersLinux, EnvStrictRejectsInvalidUtf8WhereLossyReplacesIt) {
    test::ScopedEnv env;
    // The byte 0xFF never occurs in valid UTF-8. The literal is split because "b" is a hex digit
    // and would otherwise be read as part of the \xFF escape.
    env.set("QUVIX_PLATFORM_TEST_VAR", "a\xFF"
                                       "b");
    EXPECT_EQ(env_var_strict("QUVIX_PLATFORM_TEST_VAR"), std::nullopt);
    // The bad byte becomes U+FFFD, which is EF BF BD in UTF-8, while its neighbours stay. The path
    // form below keeps the raw byte, so such names can still be opened.
    EXPECT_EQ(env_var_lossy("QUVIX_PLATFORM_TEST_VAR"), "a\xEF\xBF\xBD"
                                                        "b");
    EXPECT_EQ(env_var_os("QUVIX_PLATFORM_TEST_VAR"), std::filesystem::path("a\xFF"
                                                                           "b"));
}

TEST(PlatformKnownFoldersLinux, XdgConfigHomeOnlyWhenAbsolute) {
    testing::ScopedOverrides scope;
    // With the home fixed, the fallback is known exactly: /tmp/fake-home plus .config, whoever
    // runs the test.
    testing::set_profile_dir_override(std::filesystem::path("/tmp/fake-home"));
    test::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "/tmp/xdg-conf");
    EXPECT_EQ(user_config_dir(), std::filesystem::path("/tmp/xdg-conf"));
    // A relative value is ignored as if the variable were unset. It is not joined to the home or
    // to the current folder.
    env.set("XDG_CONFIG_HOME", "relative/conf");
    EXPECT_EQ(user_config_dir(), std::filesystem::path("/tmp/fake-home/.config"));
    env.unset("XDG_CONFIG_HOME");
    EXPECT_EQ(user_config_dir(), std::filesystem::path("/tmp/fake-home/.config"));
    EXPECT_EQ(local_app_data_variable(), "XDG_DATA_HOME");
    EXPECT_EQ(local_app_data_in_home("/h"), std::filesystem::path("/h/.local/share"));
}

// The clients read $HOME, so the home is $HOME whenever it names a folder; the user database
// answers only without one.
TEST(PlatformKnownFoldersLinux, HomeComesFromTheEnvironmentFirst) {
    test::ScopedEnv env;
    env.set("HOME", "/tmp/quvix-home-from-env");
    EXPECT_EQ(profile_dir(), std::filesystem::path("/tmp/quvix-home-from-env"));
    // An empty or relative HOME must be passed over like a missing one. The fallback differs
    // between machines, so the test can require no more than that it exists and is absolute.
    for (const char* unusable : {"", "relative/home"}) {
        env.set("HOME", unusable);
        auto fallback = profile_dir();
        ASSERT_TRUE(fallback.has_value()) << unusable;
        EXPECT_TRUE(fallback->is_absolute()) << unusable;
    }
    env.unset("HOME");
    auto from_database = profile_dir();
    ASSERT_TRUE(from_database.has_value());
    EXPECT_TRUE(from_database->is_absolute());
}

} // namespace
} // namespace quvix::platform
