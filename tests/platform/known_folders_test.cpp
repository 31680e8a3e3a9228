#include <gtest/gtest.h>

#include "platform/fake/testing.h"
#include "platform/known_folders.h"

namespace quvix::platform {
namespace {

// Sets or removes a variable for one test and puts the old value back afterwards.
class EnvGuard {
public:
    explicit EnvGuard(std::string name) : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
    }
    ~EnvGuard() {
        if (m_old)
            set_env_var(m_name, *m_old);
        else
            unset_env_var(m_name);
    }

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

TEST(PlatformKnownFolders, EnvStrictRejectsInvalidUtf8WhereLossyReplacesIt) {
    EnvGuard guard("QUVIX_PLATFORM_TEST_VAR");
    set_env_var("QUVIX_PLATFORM_TEST_VAR", "caf\xC3\xA9");
    EXPECT_EQ(env_var_strict("QUVIX_PLATFORM_TEST_VAR"), "caf\xC3\xA9");
    EXPECT_EQ(env_var_lossy("QUVIX_PLATFORM_TEST_VAR"), "caf\xC3\xA9");

    set_env_var("QUVIX_PLATFORM_TEST_VAR", "a\xFF" "b");
    EXPECT_EQ(env_var_strict("QUVIX_PLATFORM_TEST_VAR"), std::nullopt);
    EXPECT_EQ(env_var_lossy("QUVIX_PLATFORM_TEST_VAR"), "a\xEF\xBF\xBD" "b");

    set_env_var("QUVIX_PLATFORM_TEST_VAR", "");
    EXPECT_EQ(env_var_strict("QUVIX_PLATFORM_TEST_VAR"), "");

    unset_env_var("QUVIX_PLATFORM_TEST_VAR");
    EXPECT_EQ(env_var_strict("QUVIX_PLATFORM_TEST_VAR"), std::nullopt);
    EXPECT_EQ(env_var_lossy("QUVIX_PLATFORM_TEST_VAR"), std::nullopt);
    EXPECT_EQ(env_var_strict("BAD=NAME"), std::nullopt);
    EXPECT_EQ(env_var_strict(""), std::nullopt);
}

TEST(PlatformKnownFolders, RealMachineAnswers) {
    auto exe = executable_path();
    ASSERT_TRUE(exe.has_value()) << exe.error().display();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_TRUE(std::filesystem::exists(*exe));
    auto home = profile_dir();
    ASSERT_TRUE(home.has_value());
    EXPECT_TRUE(home->is_absolute());
}

TEST(PlatformKnownFolders, XdgConfigHomeOnlyWhenAbsolute) {
    testing::ScopedOverrides scope;
    testing::set_profile_dir_override(std::filesystem::path("/tmp/fake-home"));
    EnvGuard guard("XDG_CONFIG_HOME");
    set_env_var("XDG_CONFIG_HOME", "/tmp/xdg-conf");
    EXPECT_EQ(user_config_dir(), std::filesystem::path("/tmp/xdg-conf"));
    set_env_var("XDG_CONFIG_HOME", "relative/conf");
    EXPECT_EQ(user_config_dir(), std::filesystem::path("/tmp/fake-home/.config"));
    unset_env_var("XDG_CONFIG_HOME");
    EXPECT_EQ(user_config_dir(), std::filesystem::path("/tmp/fake-home/.config"));
}

TEST(PlatformKnownFolders, OverridesReplaceTheMachineUntilCleared) {
    auto real_exe = executable_path();
    auto real_home = profile_dir();
    {
        testing::ScopedOverrides scope;
        testing::set_executable_path_override("/opt/quvix/quvixhub");
        testing::set_profile_dir_override(std::nullopt);
        EXPECT_EQ(*executable_path(), std::filesystem::path("/opt/quvix/quvixhub"));
        EXPECT_EQ(profile_dir(), std::nullopt);
        testing::set_profile_dir_override(std::filesystem::path("/tmp/elsewhere"));
        EXPECT_EQ(profile_dir(), std::filesystem::path("/tmp/elsewhere"));
    }
    ASSERT_TRUE(real_exe.has_value());
    EXPECT_EQ(*executable_path(), *real_exe);
    EXPECT_EQ(profile_dir(), real_home);
}

} // namespace
} // namespace quvix::platform
