// The PATH a started client gets: this process's, the user's and the system's registry PATH
// with their references expanded, and fnm's default aliases; each folder once.

#include "services/launch/merged_path.h"

#include <gtest/gtest.h>

#include "platform/fake/memory_registry.h"
#include "platform/registry_testing.h"
#include "support/temp_home.h"

namespace quvix::services::launch {
namespace {

constexpr std::string_view kUserEnv = "Environment";
constexpr std::string_view kSystemEnv = R"(SYSTEM\CurrentControlSet\Control\Session Manager\Environment)";

class MergedPath : public ::testing::Test {
  protected:
    MergedPath() {
        m_env.set("QX_OWN", R"(C:\own)");
        m_env.unset("QX_USER");
        m_env.unset("QX_SYS");
        m_env.unset("QX_SELF");
        m_env.unset("QX_NONE");
        m_env.unset("FNM_DIR");
        put_user("QX_USER", R"(%QX_SYS%\user)");
        put_system("QX_SYS", R"(C:\sys)");
        put_user("QX_SELF", "%QX_SELF%x");
        // A user value hides the system one of the same name (any case).
        put_system("qx_user", R"(C:\wrong)");
    }
    void put_user(std::string_view name, std::string value) {
        m_registry.put(platform::RegistryHive::CurrentUser, kUserEnv, name,
                       {platform::RegistryValueType::ExpandString, std::move(value)});
    }
    void put_system(std::string_view name, std::string value) {
        m_registry.put(platform::RegistryHive::LocalMachine, kSystemEnv, name,
                       {platform::RegistryValueType::ExpandString, std::move(value)});
    }
    test::TempHome m_home;
    test::ScopedEnv m_env;
    platform::MemoryRegistry m_registry;
    platform::testing::ScopedRegistryOverride m_override{m_registry};
};

TEST_F(MergedPath, ReferencesExpand) {
    const std::pair<std::string, std::string> cases[] = {
        {R"(%QX_OWN%\bin)", R"(C:\own\bin)"},
        {R"(%QX_USER%\bin)", R"(C:\sys\user\bin)"},
        {"%QX_SELF%", "%QX_SELF%x"}, // the inner reference stays at the cycle
        {"%QX_NONE%;%ProgramFiles(x86)%;%%;a%b c%d", "%QX_NONE%;%ProgramFiles(x86)%;%%;a%b c%d"},
        {"50%", "50%"},
        {"%QX_OWN%%QX_SYS%", R"(C:\ownC:\sys)"},
        {"", ""},
    };
    for (const auto& [value, expanded] : cases) EXPECT_EQ(expand_env_references(value), expanded) << value;
}

TEST_F(MergedPath, SourcesInOrderEachFolderOnce) {
    const auto fnm = m_home.path() / "fnm";
    std::filesystem::create_directories(fnm / "aliases" / "default");
    m_env.set("FNM_DIR", fnm.string());
    m_env.set("PATH", R"(C:\a; C:\B ;;c:\b)");
    put_user("Path", R"(%QX_USER%;C:\A)");
    put_system("Path", R"(C:\sys2;C:\SYS\USER)");
    EXPECT_EQ(merged_windows_path(), R"(C:\a;C:\B;C:\sys\user;C:\sys2;)" + (fnm / "aliases" / "default").string());

    // Unreadable sources count as empty.
    m_registry.deny(platform::RegistryHive::CurrentUser, platform::RegistryAccess::Read);
    m_registry.deny(platform::RegistryHive::LocalMachine, platform::RegistryAccess::Read);
    std::filesystem::remove_all(fnm);
    EXPECT_EQ(merged_windows_path(), R"(C:\a;C:\B)");
}

} // namespace
} // namespace quvix::services::launch
