// Environment variables, the executable and the profile folder, on every OS.
#include <gtest/gtest.h>

#include "platform/fake/testing.h"
#include "platform/known_folders.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

TEST(PlatformKnownFolders, EnvironmentVariables) {
    const std::string name = "QUVIX_PLATFORM_TEST_VAR";
    test::ScopedEnv guard;
    // (value set, or none to unset; what strict and lossy reading give)
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {"caf\xC3\xA9 \xE4\xB8\xAD", "caf\xC3\xA9 \xE4\xB8\xAD"},
        {"", ""},
        {"a=b;c", "a=b;c"},
        {std::nullopt, std::nullopt},
    };
    // An empty value and an unset variable must stay apart: "" comes back as a present, empty
    // string, and only the unset case gives nullopt.
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.value_or("(unset)"));
        if (value)
            guard.set(name, *value);
        else
            guard.unset(name);
        EXPECT_EQ(env_var_strict(name), expected);
        EXPECT_EQ(env_var_lossy(name), expected);
        // Only presence is compared for this reader, so "" must count as present here as well.
        EXPECT_EQ(env_var_os(name).has_value(), expected.has_value());
    }
    // A name that is empty or contains "=" cannot belong to a variable, so the answer is none, as
    // for an unset one.
    EXPECT_EQ(env_var_strict("BAD=NAME"), std::nullopt);
    EXPECT_EQ(env_var_strict(""), std::nullopt);
}

// The real paths differ from machine to machine, so only properties are checked. The configuration
// folder must be absolute but, unlike the profile folder, is not required to exist.
TEST(PlatformKnownFolders, RealMachineAnswers) {
    auto exe = executable_path();
    ASSERT_TRUE(exe.has_value()) << exe.error().display();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_TRUE(std::filesystem::exists(*exe));
    auto home = profile_dir();
    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(home->is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(*home));
    auto config = user_config_dir();
    ASSERT_TRUE(config.has_value());
    EXPECT_TRUE(config->is_absolute());
}

TEST(PlatformKnownFolders, OverridesReplaceTheMachineUntilCleared) {
    // Both answers are taken before any override is set, to compare with after the block.
    auto real_exe = executable_path();
    auto real_home = profile_dir();
    {
        testing::ScopedOverrides scope;
        testing::set_executable_path_override("/opt/quvix/quvixhub");
        // Overriding with nullopt does not bring the real folder back: it makes profile_dir()
        // answer that there is none, until the next call replaces that override.
        testing::set_profile_dir_override(std::nullopt);
        EXPECT_EQ(*executable_path(), std::filesystem::path("/opt/quvix/quvixhub"));
        EXPECT_EQ(profile_dir(), std::nullopt);
        testing::set_profile_dir_override(std::filesystem::path("/tmp/elsewhere"));
        EXPECT_EQ(profile_dir(), std::filesystem::path("/tmp/elsewhere"));
        testing::set_user_config_dir_override(std::filesystem::path("/tmp/conf"));
        // Nothing resets the overrides one by one; the end of this block, where scope is
        // destroyed, has to clear them.
        EXPECT_EQ(user_config_dir(), std::filesystem::path("/tmp/conf"));
    }
    ASSERT_TRUE(real_exe.has_value());
    EXPECT_EQ(*executable_path(), *real_exe);
    // The optionals are compared whole, so this also holds on a machine without a profile folder.
    EXPECT_EQ(profile_dir(), real_home);
}

} // namespace
} // namespace quvix::platform
