// Tools inside a WSL distribution, through a fake `wsl.exe` that plays each distribution as a
// folder: it records its arguments, then runs the shell, flag and script it was given there
// with that folder's bin first on PATH.

#include "services/tools/wsl_tools.h"

#include <gtest/gtest.h>

#include "platform/wsl.h"
#include "services/tools/tool_catalogue.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(WslToolRules, AllowListsAndOneEnvironmentPerAction) {
    for (const char* good : {"Ubuntu-24.04", "Debian_test", "a"}) EXPECT_TRUE(is_valid_wsl_distro_name(good)) << good;
    for (const std::string& bad : {std::string(""), std::string("Ubu ntu"), std::string(65, 'a'), std::string("a;b"),
                                   std::string("x/y"), std::string("é")})
        EXPECT_FALSE(is_valid_wsl_distro_name(bad)) << bad;
    EXPECT_EQ(default_wsl_shell_flag("/usr/bin/zsh"), "-lic");
    EXPECT_EQ(default_wsl_shell_flag("/usr/bin/fish"), "-lc");
    EXPECT_EQ(default_wsl_shell_flag("dash"), "-c");
    EXPECT_FALSE(is_valid_wsl_shell("ksh"));
    EXPECT_FALSE(is_valid_wsl_shell_flag("-x"));

    using D = std::vector<std::optional<std::string>>;
    struct Case {
        D distros;
        std::expected<std::optional<std::string>, std::string> expected;
    };
    const Case cases[] = {
        {{std::nullopt, std::nullopt}, std::optional<std::string>()},
        {{"Ubuntu", "Ubuntu"}, std::optional<std::string>("Ubuntu")},
        {{std::nullopt, "Ubuntu"},
         std::unexpected(std::string("不能在同一次操作中混合配置 Windows 原生工具和 WSL 工具，请分开执行"))},
        {{"Ubuntu", std::nullopt},
         std::unexpected(std::string("不能在同一次操作中混合配置 WSL 工具和 Windows 原生工具，请分开执行"))},
        {{"Ubuntu", "ubuntu"},
         std::unexpected(std::string("同一次操作只能配置同一个 WSL 发行版，请分开选择不同发行版中的工具"))},
    };
    for (const auto& c : cases) EXPECT_EQ(check_single_tool_environment(c.distros), c.expected);
}

TEST(WslToolRules, ActionArgumentsRefuseWhatIsOutsideTheAllowLists) {
    const auto& codex = *find_tool("codex");
    auto args = wsl_tool_action_args(codex, WslToolAction::Install, "Ubuntu", {"/usr/bin/fish", std::nullopt},
                                     "https://r.example/it's");
    ASSERT_TRUE(args) << args.error();
    ASSERT_EQ(args->size(), 6u);
    EXPECT_EQ(Args(args->begin(), args->begin() + 5), (Args{"-d", "Ubuntu", "--", "fish", "-lc"}));
    EXPECT_TRUE((*args)[5].starts_with("set -gx NPM_CONFIG_REGISTRY 'https://r.example/it'\\''s'; ")) << (*args)[5];

    struct Refusal {
        std::string distro;
        WslShellChoice choice;
        std::string error;
    };
    const Refusal refusals[] = {
        {"Ubu ntu", {}, "Invalid WSL distro name: Ubu ntu"},
        {"Ubuntu", {"/bin/ksh", std::nullopt}, "Invalid WSL shell: ksh"},
        {"Ubuntu", {"bash; rm -rf x", std::nullopt}, "Invalid WSL shell: bash; rm -rf x"},
        {"Ubuntu", {"bash", "-c; id"}, "Invalid WSL shell flag: -c; id"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(wsl_tool_action_args(codex, WslToolAction::Update, r.distro, r.choice, std::nullopt),
                  std::unexpected(r.error))
            << r.error;
}

class WslTools : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(distro_bin("Ubuntu"));
        const fs::path fake = m_home.path() / "wsl.exe";
        test::write_text(fake, "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" > '" +
                                   args_file().string() +
                                   "'\n"
                                   "[ \"$1\" = -d ] && [ \"$3\" = -- ] || exit 2\n"
                                   "cd '" +
                                   m_home.path().string() +
                                   "/distros/'\"$2\" || exit 1\n"
                                   "shift 3\n"
                                   "HOME=$PWD PATH=$PWD/bin:/usr/bin:/bin SHELL=/bin/sh exec \"$@\"\n");
        fs::permissions(fake, fs::perms::owner_all);
        platform::testing::set_wsl_program(fake);
    }
    void TearDown() override { platform::testing::set_wsl_program(std::nullopt); }

    fs::path distro_bin(const std::string& distro) const { return m_home.path() / "distros" / distro / "bin"; }
    fs::path args_file() const { return m_home.path() / "wsl.args"; }
    void fake_program(const std::string& distro, const std::string& name, const std::string& body) const {
        test::write_text(distro_bin(distro) / name, "#!/bin/sh\n" + body);
        fs::permissions(distro_bin(distro) / name, fs::perms::owner_all);
    }

    test::TempHome m_home;
};

TEST_F(WslTools, VersionIsReadInsideTheDistribution) {
    fake_program("Ubuntu", "codex", "echo 'codex-cli 0.46.0'\n");
    EXPECT_EQ(probe_wsl_tool_version(*find_tool("codex"), "Ubuntu"), ToolVersionProbe(VersionFound{"0.46.0"}));
    EXPECT_TRUE(test::read_text(args_file()).starts_with("-d\nUbuntu\n--\nsh\n-c\nfor flag in -lic -lc -c;"));

    // Not there in any shell mode, broken, or a name that never reaches wsl.exe.
    EXPECT_TRUE(std::holds_alternative<VersionUnavailable>(probe_wsl_tool_version(*find_tool("gemini"), "Ubuntu")));
    fake_program("Ubuntu", "gemini", "echo 'boom' >&2; exit 3\n");
    EXPECT_TRUE(std::holds_alternative<VersionFailed>(probe_wsl_tool_version(*find_tool("gemini"), "Ubuntu")));
    fs::remove(args_file());
    EXPECT_EQ(probe_wsl_tool_version(*find_tool("codex"), "a b"),
              ToolVersionProbe(VersionUnavailable{"[WSL:a b] invalid distro name"}));
    EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(WslTools, InstallUpdateAndUninstallRunTheirLinesInTheDistribution) {
    const fs::path npm_log = m_home.path() / "distros" / "Ubuntu" / "npm.log";
    fake_program("Ubuntu", "npm",
                 "printf '%s|' \"$NPM_CONFIG_REGISTRY\" \"$@\" >> '" + npm_log.string() + "'; echo >> '" +
                     npm_log.string() + "'\n");
    fake_program("Ubuntu", "curl", "exit 7\n"); // a vendor script's download fails: npm takes over
    const auto& gemini = *find_tool("gemini");
    for (auto action : {WslToolAction::Install, WslToolAction::Uninstall}) {
        auto args = wsl_tool_action_args(gemini, action, "Ubuntu", {}, "https://registry.example/");
        ASSERT_TRUE(args) << args.error();
        const auto ran = run_wsl_tool_action(*args, std::chrono::seconds(30));
        EXPECT_TRUE(ran) << ran.error();
    }
    const std::string log = test::read_text(npm_log);
    EXPECT_NE(log.find("https://registry.example/|i|-g|@google/gemini-cli@latest|"), std::string::npos) << log;
    EXPECT_NE(log.find("https://registry.example/|uninstall|-g|@google/gemini-cli|"), std::string::npos) << log;

    // A failing line reports its code and its last lines.
    fake_program("Ubuntu", "npm", "echo 'npm ERR! code E404' >&2; exit 1\n");
    auto args = wsl_tool_action_args(gemini, WslToolAction::Update, "Ubuntu", {}, std::nullopt);
    ASSERT_TRUE(args);
    auto failed = run_wsl_tool_action(*args, std::chrono::seconds(30));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("命令执行失败 (exit code: 1)\n")) << failed.error();
    EXPECT_NE(failed.error().find("npm ERR! code E404"), std::string::npos);
}

} // namespace
} // namespace quvix::services::tools
