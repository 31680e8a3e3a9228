// Tools inside a WSL distribution, through a fake `wsl.exe` that plays each distribution as a
// folder: it records its arguments, then runs the shell, flag and script it was given there
// with that folder's bin first on PATH.

#include "services/tools/wsl_tools.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "network/endpoints.h"
#include "platform/wsl.h"
#include "platform/wsl_testing.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_verify.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

TEST(WslToolRules, AllowListsAndOneEnvironmentPerAction) {
    for (const char* good : {"Ubuntu-24.04", "Ubuntu-22.04", "my_distro", "Debian_test", "a"})
        EXPECT_TRUE(is_valid_wsl_distro_name(good)) << good;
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

// A tool lives in WSL only when its configuration folder setting lies on a WSL share; a tool
// without such a setting never does.
TEST(WslToolRules, AToolsPlaceComesFromItsConfigurationFolderSetting) {
    test::TempHome home;
    const auto before = settings::read_settings_snapshot();
    auto s = before;
    s.codex_config_dir = R"(\\wsl.localhost\Debian\home\u\.codex)";
    s.claude_config_dir = R"(\\wsl$\\home\u)"; // an empty share
    s.gemini_config_dir = R"(D:\tools\gemini)";
    s.opencode_config_dir = R"(\\fileserver\Ubuntu\oc)";
    s.pi_config_dir = R"(\\WSL$\Ubuntu-24.04\home\u\.pi)";
    ASSERT_TRUE(settings::update_settings(s));
    EXPECT_EQ(tool_config_wsl_distro(*find_tool("codex")), "Debian");
    EXPECT_EQ(tool_config_wsl_distro(*find_tool("pi")), "Ubuntu-24.04");
    for (const char* windows_native : {"claude", "gemini", "opencode", "kimi", "dsh"})
        EXPECT_EQ(tool_config_wsl_distro(*find_tool(windows_native)), std::nullopt) << windows_native;
    ASSERT_TRUE(settings::update_settings(before)); // the settings outlive this test
}

// Each tool is placed by its own setting: with every setting on a share of its own, the ten
// tools that have one land in their own distribution, and the four without stay here.
TEST(WslToolRules, EachToolIsPlacedByItsOwnSetting) {
    test::TempHome home;
    const auto before = settings::read_settings_snapshot();
    auto s = before;
    const auto share = [](const char* id) { return std::string(R"(\\wsl$\on-)") + id + R"(\home\u)"; };
    s.claude_config_dir = share("claude");
    s.codex_config_dir = share("codex");
    s.gemini_config_dir = share("gemini");
    s.grok_config_dir = share("grok");
    s.opencode_config_dir = share("opencode");
    s.openclaw_config_dir = share("openclaw");
    s.hermes_config_dir = share("hermes");
    s.pi_config_dir = share("pi");
    s.omp_config_dir = share("omp");
    s.dsh_config_dir = share("dsh");
    ASSERT_TRUE(settings::update_settings(s));
    for (const char* id : {"claude", "codex", "gemini", "grok", "opencode", "openclaw", "hermes", "pi", "dsh", "omp"}) {
        const auto environment = tool_environment(*find_tool(id));
        EXPECT_EQ(environment.env_type, "wsl") << id;
        EXPECT_EQ(environment.wsl_distro, std::string("on-") + id);
        EXPECT_TRUE(is_tool_in_wsl(id)) << id;
    }
    for (const char* id : {"mcode", "kimi", "agy", "copilot"}) {
        const auto environment = tool_environment(*find_tool(id));
        EXPECT_EQ(environment.env_type, host_env_type()) << id;
        EXPECT_EQ(environment.wsl_distro, std::nullopt) << id;
        EXPECT_FALSE(is_tool_in_wsl(id)) << id;
    }
    EXPECT_FALSE(is_tool_in_wsl("grokbuild"));
    ASSERT_TRUE(settings::update_settings(before)); // the settings outlive this test
}

TEST(WslToolRules, ActionArgumentsRefuseWhatIsOutsideTheAllowLists) {
    const auto& codex = *find_tool("codex");
    auto args = wsl_tool_action_args(codex, WslToolAction::Install, "Ubuntu", {"/usr/bin/fish", std::nullopt},
                                     "https://r.example/it's");
    ASSERT_TRUE(args) << args.error();
    ASSERT_EQ(args->size(), 6u);
    EXPECT_EQ(Args(args->begin(), args->begin() + 5), (Args{"-d", "Ubuntu", "--", "fish", "-lc"}));
    EXPECT_TRUE((*args)[5].starts_with("set -gx NPM_CONFIG_REGISTRY 'https://r.example/it'\"'\"'s'; ")) << (*args)[5];
    // A shell named by its path runs under its short name with that shell's own flag.
    auto zsh = wsl_tool_action_args(codex, WslToolAction::Install, "Ubuntu", {"/bin/zsh", std::nullopt}, std::nullopt);
    ASSERT_TRUE(zsh) << zsh.error();
    EXPECT_EQ(Args(zsh->begin(), zsh->begin() + 5), (Args{"-d", "Ubuntu", "--", "zsh", "-lic"}));

    struct Refusal {
        std::string distro;
        WslShellPreferenceInput choice;
        std::string error;
    };
    const Refusal refusals[] = {
        {"Ubu ntu", {}, "Invalid WSL distro name: Ubu ntu"},
        {"Ubuntu", {"/bin/ksh", std::nullopt}, "Invalid WSL shell: ksh"},
        {"Ubuntu", {"bash; rm -rf x", std::nullopt}, "Invalid WSL shell: bash; rm -rf x"},
        {"Ubuntu", {"bash", "-c; id"}, "Invalid WSL shell flag: -c; id"},
        {"Ubuntu", {"/bin/zsh", "-x"}, "Invalid WSL shell flag: -x"},
    };
    for (const auto& r : refusals)
        EXPECT_EQ(wsl_tool_action_args(codex, WslToolAction::Update, r.distro, r.choice, std::nullopt),
                  std::unexpected(r.error))
            << r.error;
}

TEST(WslToolRules, TheProxyTravelsInsideTheLineQuotedForItsShell) {
    const auto& codex = *find_tool("codex");
    const std::string proxy = "http://u:p@127.0.0.1:8080/a'b";
    const std::string quoted = "'http://u:p@127.0.0.1:8080/a'\"'\"'b'";
    struct Case {
        WslShellPreferenceInput choice;
        std::optional<std::string> proxy;
        std::string prefix; // the script up to the tool's line
    };
    const Case cases[] = {
        {{},
         proxy,
         "export NPM_CONFIG_REGISTRY='https://r.example/'; export HTTP_PROXY=" + quoted + "; export HTTPS_PROXY=" +
             quoted + "; export http_proxy=" + quoted + "; export https_proxy=" + quoted + "; "},
        {{"/usr/bin/fish", std::nullopt},
         proxy,
         "set -gx NPM_CONFIG_REGISTRY 'https://r.example/'; set -gx HTTP_PROXY " + quoted + "; set -gx HTTPS_PROXY " +
             quoted + "; set -gx http_proxy " + quoted + "; set -gx https_proxy " + quoted + "; "},
        {{}, "   ", "export NPM_CONFIG_REGISTRY='https://r.example/'; "},
    };
    for (const auto& c : cases) {
        auto args = wsl_tool_action_args(codex, WslToolAction::Install, "Ubuntu", c.choice, "https://r.example/",
                                         std::nullopt, c.proxy);
        ASSERT_TRUE(args) << args.error();
        EXPECT_EQ((*args)[5], c.prefix + "npm i -g @openai/codex@latest");
    }
}

class WslTools : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(distro_bin("Ubuntu"));
        test::write_login_shell_shims(m_home.path() / "wsl-shells");
        const fs::path fake = m_home.path() / "wsl.exe";
        test::write_text(fake, "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" > '" +
                                   args_file().string() +
                                   "'\n"
                                   "[ \"$1\" = -d ] && { [ \"$3\" = -- ] || [ \"$3\" = --exec ]; } || exit 2\n"
                                   "cd '" +
                                   m_home.path().string() +
                                   "/distros/'\"$2\" || exit 1\n"
                                   "shift 3\n"
                                   "HOME=$PWD PATH=$PWD/bin:'" +
                                   (m_home.path() / "wsl-shells").string() + ":" +
                                   test::machine_commands_dir().string() + "' SHELL='" +
                                   (m_home.path() / "wsl-shells" / "sh").string() + "' exec \"$@\"\n");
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
    EXPECT_EQ(probe_tool_version_in_wsl(*find_tool("codex"), "Ubuntu", {}), ToolVersionProbe(VersionFound{"0.46.0"}));
    EXPECT_TRUE(test::read_text(args_file()).starts_with("-d\nUbuntu\n--\nsh\n-c\n\"${SHELL:-sh}\" -lic '"));

    // Not there in any shell mode, broken, or a name that never reaches wsl.exe.
    EXPECT_EQ(probe_tool_version_in_wsl(*find_tool("gemini"), "Ubuntu", {}),
              ToolVersionProbe(VersionUnavailable{"[WSL:Ubuntu] command unavailable"}));
    fake_program("Ubuntu", "gemini", "echo 'boom' >&2; exit 3\n");
    EXPECT_EQ(probe_tool_version_in_wsl(*find_tool("gemini"), "Ubuntu", {}),
              ToolVersionProbe(VersionFailed{"[WSL:Ubuntu] boom"}));
    fs::remove(args_file());
    EXPECT_EQ(probe_tool_version_in_wsl(*find_tool("codex"), "a b", {}),
              ToolVersionProbe(VersionUnavailable{"[WSL:a b] invalid distro name"}));
    EXPECT_FALSE(fs::exists(args_file()));
    // A wsl.exe that cannot start: the system's reason, once.
    platform::testing::set_wsl_program(m_home.path() / "no-such-wsl.exe");
    EXPECT_EQ(probe_tool_version_in_wsl(*find_tool("codex"), "Ubuntu", {}),
              ToolVersionProbe(VersionUnavailable{"[WSL:Ubuntu] exec failed: " + IoError::from_errno(ENOENT).text()}));
}

// The probe asks where the tool lives: inside the distribution when one is given, else the copy
// on this machine's PATH, without a word to wsl.exe.
TEST_F(WslTools, TheProbeAsksWhereTheToolLives) {
    fake_program("Ubuntu", "codex", "echo 'codex-cli 0.46.0'\n");
    const fs::path here = m_home.path() / "here-bin";
    test::write_text(here / "codex", "#!/bin/sh\necho 'codex-cli 0.52.0'\n");
    fs::permissions(here / "codex", fs::perms::owner_all);
    const auto& codex = *find_tool("codex");
    EXPECT_EQ(probe_tool_version(codex, std::string("Ubuntu"), {}, here.string()),
              ToolVersionProbe(VersionFound{"0.46.0"}));
    fs::remove(args_file());
    EXPECT_EQ(probe_tool_version(codex, std::nullopt, {}, here.string()), ToolVersionProbe(VersionFound{"0.52.0"}));
    EXPECT_FALSE(fs::exists(args_file()));
}

// A login shell's greeting is cut off at the marker; "not there" is told apart from "broken" by
// the exit code and the shell's own words, not by whether anything was printed.
TEST_F(WslTools, VersionAnswersOfAShellAreToldApart) {
    fake_program("Ubuntu", "sh", "echo 'Welcome to Ubuntu 22.04.3 LTS'; exec /bin/sh \"$@\"\n");
    const WslShellPreferenceInput sh{"/bin/sh", std::nullopt};
    struct Case {
        std::string body;
        ToolVersionProbe want;
    };
    const Case cases[] = {
        {"echo 'codex-cli 0.46.0'\n", VersionFound{"0.46.0"}},
        {"echo 'segfault handler said hi' >&2; exit 127\n", VersionUnavailable{"[WSL:Ubuntu] command unavailable"}},
        {"echo 'zsh: codex: command not found' >&2; exit 1\n", VersionUnavailable{"[WSL:Ubuntu] command unavailable"}},
        {"printf 'Traceback (most recent call last):\\n  File \"x\", line 1\\n    import y\\n"
         "ModuleNotFoundError: y\\nfatal\\n' >&2; exit 1\n",
         VersionFailed{"[WSL:Ubuntu]   File \"x\", line 1\n    import y\nModuleNotFoundError: y\nfatal"}},
    };
    for (const auto& c : cases) {
        fake_program("Ubuntu", "codex", c.body);
        EXPECT_EQ(probe_tool_version_in_wsl(*find_tool("codex"), "Ubuntu", sh), c.want) << c.body;
    }
    EXPECT_EQ(test::read_text(args_file()), "-d\nUbuntu\n--\nsh\n-c\necho __TANDRO_VERSION__; codex --version\n");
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

    // The proxy reaches npm inside the distribution, and the source check's curl.
    fake_program("Ubuntu", "npm", "echo \"$https_proxy|$HTTP_PROXY\" > '" + npm_log.string() + "'\n");
    auto proxied = wsl_tool_action_args(gemini, WslToolAction::Install, "Ubuntu", {}, std::nullopt, std::nullopt,
                                        "http://127.0.0.1:8080");
    ASSERT_TRUE(proxied);
    ASSERT_TRUE(run_wsl_tool_action(*proxied, std::chrono::seconds(30)));
    EXPECT_EQ(test::read_text(npm_log), "http://127.0.0.1:8080|http://127.0.0.1:8080\n");
    // A wsl.exe that cannot start is told as an installer that cannot start.
    {
        platform::testing::set_wsl_program(m_home.path() / "no-such-wsl.exe");
        const auto refused = run_wsl_tool_action(*proxied, std::chrono::seconds(30));
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("启动安装进程失败: ")) << refused.error();
        platform::testing::set_wsl_program(m_home.path() / "wsl.exe");
    }
    // Percent-encoded credentials arrive as written: no batch file's %-expansion reads the line.
    auto encoded = wsl_tool_action_args(gemini, WslToolAction::Install, "Ubuntu", {}, std::nullopt, std::nullopt,
                                        "http://u:p%40ss%1@127.0.0.1:8080");
    ASSERT_TRUE(encoded);
    ASSERT_TRUE(run_wsl_tool_action(*encoded, std::chrono::seconds(30)));
    EXPECT_EQ(test::read_text(npm_log), "http://u:p%40ss%1@127.0.0.1:8080|http://u:p%40ss%1@127.0.0.1:8080\n");
    const fs::path curl_log = m_home.path() / "distros" / "Ubuntu" / "curl.env";
    fake_program("Ubuntu", "curl", "echo \"$HTTPS_PROXY|$http_proxy\" > '" + curl_log.string() + "'\necho 2.1.5\n");
    const UpdateSourceTarget target{UpdateSourceKind::ReleaseFile, "https://127.0.0.1:9/claude-code-releases/latest"};
    EXPECT_TRUE(check_update_source_in_wsl(*find_tool("claude"), target, "Ubuntu", "http://127.0.0.1:8080"));
    EXPECT_EQ(test::read_text(curl_log), "http://127.0.0.1:8080|http://127.0.0.1:8080\n");
    EXPECT_EQ(test::read_text(args_file()).substr(0, 26), "-d\nUbuntu\n--exec\nenv\nHTTPS");

    // A failing line reports what it said last, as an installer on this machine does; a
    // launcher in the way gets its hint; a silent failure its code.
    fake_program("Ubuntu", "npm", "echo 'npm ERR! code E404' >&2; exit 1\n");
    auto args = wsl_tool_action_args(gemini, WslToolAction::Update, "Ubuntu", {}, std::nullopt);
    ASSERT_TRUE(args);
    auto failed = run_wsl_tool_action(*args, std::chrono::seconds(30));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "npm ERR! code E404");
    fake_program("Ubuntu", "npm",
                 "echo 'npm ERR! code EEXIST' >&2; echo 'npm ERR! File exists: /usr/bin/gemini' >&2; exit 1\n");
    failed = run_wsl_tool_action(*args, std::chrono::seconds(30));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("npm ERR! code EEXIST\nnpm ERR! File exists: /usr/bin/gemini\n\nHint: "))
        << failed.error();
    EXPECT_NE(failed.error().find("/usr/bin/gemini.bak"), std::string::npos) << failed.error();
    fake_program("Ubuntu", "npm", "exit 3\n");
    failed = run_wsl_tool_action(*args, std::chrono::seconds(30));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "命令执行失败 (exit code: 3)");
}

// A login shell reads the distribution's own profile, which puts its programs on the PATH
// and, as many do, greets the user first.
void login_profile(const fs::path& distro_home) {
    test::write_text(distro_home / ".profile", "PATH=\"$HOME/bin:$PATH\"\necho 'Welcome to Ubuntu'\n");
}

TEST_F(WslTools, VerificationAsksTheToolThroughItsOwnLoginShell) {
    login_profile(m_home.path() / "distros" / "Ubuntu");
    fake_program("Ubuntu", "codex", "echo 'codex-cli 0.47.1'\n");
    const auto& codex = *find_tool("codex");
    const std::string line = "echo __TANDRO_VERSION__; codex --version";
    struct Case {
        WslShellPreferenceInput choice;
        Args args; // after "-d", "Ubuntu", "--"
    };
    const Case cases[] = {
        {{"/usr/bin/bash", std::nullopt}, {"bash", "-lic", line}},
        {{"bash", "-lc"}, {"bash", "-lc", line}},
        {{"/bin/sh", std::nullopt}, {"sh", "-c", line}},
        {{std::nullopt, std::nullopt},
         {"sh", "-c",
          "\"${SHELL:-sh}\" -lic '" + line + "' 2>/dev/null || \"${SHELL:-sh}\" -lc '" + line +
              "' 2>/dev/null || \"${SHELL:-sh}\" -c '" + line + "'"}},
        {{std::nullopt, "-lc"}, {"sh", "-c", "\"${SHELL:-sh}\" -lc '" + line + "'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        // The greeting before the marker is cut off.
        EXPECT_EQ(probe_tool_version_in_wsl(codex, "Ubuntu", c.choice), ToolVersionProbe(VersionFound{"0.47.1"}));
        Args expected{"-d", "Ubuntu", "--"};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        std::string joined;
        for (const auto& a : expected) joined += a + "\n";
        EXPECT_EQ(test::read_text(args_file()), joined);
    }

    // Outside the allow-lists nothing reaches wsl.exe.
    fs::remove(args_file());
    EXPECT_EQ(probe_tool_version_in_wsl(codex, "Ubuntu", {"ksh", std::nullopt}),
              ToolVersionProbe(VersionUnavailable{"[WSL:Ubuntu] invalid shell: ksh"}));
    EXPECT_EQ(probe_tool_version_in_wsl(codex, "Ubuntu", {"bash", "-x"}),
              ToolVersionProbe(VersionUnavailable{"[WSL:Ubuntu] invalid shell flag: -x"}));
    EXPECT_FALSE(fs::exists(args_file()));

    // Missing, a shell's "not found", a real failure (its last four lines), and a hang ended.
    struct Outcome {
        std::string body;
        std::chrono::milliseconds deadline;
        ToolVersionProbe expected;
    };
    const Outcome outcomes[] = {
        {"echo 'codex: not found' >&2; exit 1\n", kVersionRunDeadline,
         VersionUnavailable{"[WSL:Ubuntu] command unavailable"}},
        {"echo 'bash: line 1: codex: command not found' >&2; exit 1\n", kVersionRunDeadline,
         VersionUnavailable{"[WSL:Ubuntu] command unavailable"}},
        {"echo 'some other complaint' >&2; exit 127\n", kVersionRunDeadline,
         VersionUnavailable{"[WSL:Ubuntu] command unavailable"}},
        {"printf 'Traceback\\na\\nb\\nc\\nValueError\\n' >&2; exit 1\n", kVersionRunDeadline,
         VersionFailed{"[WSL:Ubuntu] a\nb\nc\nValueError"}},
        {"exec sleep 30\n", std::chrono::seconds(1), VersionFailed{"[WSL:Ubuntu] Command timed out after 1s"}},
    };
    for (const auto& o : outcomes) {
        fake_program("Ubuntu", "codex", o.body);
        EXPECT_EQ(probe_tool_version_in_wsl(codex, "Ubuntu", {"sh", std::nullopt}, o.deadline), o.expected) << o.body;
    }
    fs::remove(distro_bin("Ubuntu") / "codex");
    EXPECT_EQ(probe_tool_version_in_wsl(codex, "Ubuntu", {"sh", std::nullopt}),
              ToolVersionProbe(VersionUnavailable{"[WSL:Ubuntu] command unavailable"}));
}

class WslToolRuns : public WslTools {
  protected:
    void SetUp() override {
        WslTools::SetUp();
        login_profile(m_home.path() / "distros" / "Ubuntu");
        fake_program("Ubuntu", "node", "echo v20.11.0\n");
        const std::string log = (m_home.path() / "distros" / "Ubuntu" / "npm.log").string();
        fake_program("Ubuntu", "npm",
                     "[ \"$1\" = --version ] && { echo 10.2.4; exit 0; }\necho \"$@\" >> '" + log + "'\n");
    }
    std::expected<void, std::string> run(const char* tool, bool update,
                                         const std::map<std::string, WslShellPreferenceInput>& shells = {}) {
        ToolLifecycleReporter sink{
            [this](std::string_view id, std::string_view stage, int percent, const std::string&) {
                m_stages.push_back(std::string(id) + ":" + std::string(stage) + ":" + std::to_string(percent));
            }};
        return install_or_update_wsl_tools({find_tool(tool)}, update, "Ubuntu", shells, std::nullopt, sink,
                                           std::chrono::seconds(60));
    }
    std::vector<std::string> m_stages;
};

TEST_F(WslToolRuns, AToolItsShellCannotRunFailsTheRunWithTheVerificationText) {
    // npm reports success but leaves no codex behind: the run is not reported done.
    const auto ran = run("codex", false, {{"codex", {"bash", "-lc"}}});
    EXPECT_EQ(ran, std::unexpected(std::string("WSL 中的 Codex 验证失败: [WSL:Ubuntu] command unavailable")));
    EXPECT_EQ(m_stages, (std::vector<std::string>{"codex:preparing-runtime:28", "codex:runtime-ready:46",
                                                  "codex:installing-tool:58", "codex:configuring-path:82",
                                                  "codex:verifying:92"}));
    // The last call to wsl.exe was the check, by the shell the user chose for the tool.
    EXPECT_EQ(test::read_text(args_file()), "-d\nUbuntu\n--\nbash\n-lc\necho __TANDRO_VERSION__; codex --version\n");
}

TEST_F(WslToolRuns, ALineThatCannotBeBuiltEndsTheRunOnceTheRuntimeIsReady) {
    const fs::path log = m_home.path() / "distros" / "Ubuntu" / "npm.log";
    EXPECT_EQ(run("codex", false, {{"codex", {"/bin/zsh", "-x"}}}),
              std::unexpected(std::string("Invalid WSL shell flag: -x")));
    EXPECT_EQ(m_stages, (std::vector<std::string>{"codex:preparing-runtime:28", "codex:runtime-ready:46"}));
    EXPECT_FALSE(fs::exists(log)); // nothing was installed
}

TEST_F(WslToolRuns, AnUpdateLeavesNodeAloneInside) {
    // No node answers in the distribution: an update still runs its line with what is there.
    fs::remove(m_home.path() / "distros" / "Ubuntu" / "bin" / "node");
    fake_program("Ubuntu", "codex", "echo codex-cli 0.50.0\n");
    ASSERT_EQ(run("codex", true), (std::expected<void, std::string>()));
    EXPECT_EQ(m_stages, (std::vector<std::string>{"codex:preparing-runtime:28", "codex:runtime-ready:46",
                                                  "codex:installing-tool:58", "codex:configuring-path:82",
                                                  "codex:verifying:92", "codex:completed:100"}));
    EXPECT_NE(test::read_text(m_home.path() / "distros" / "Ubuntu" / "npm.log").find("i -g @openai/codex@latest"),
              std::string::npos);
}

TEST_F(WslToolRuns, AClaudeUpdateGoesThroughTheNativeStagesWithItsSourceCheckedInside) {
    network::ScopedVendorEndpoints endpoints{[] {
        auto e = network::vendor_endpoints();
        e.claude_release_origin = "https://127.0.0.1:9";
        return e;
    }()};
    const std::string curl_args = (m_home.path() / "distros" / "Ubuntu" / "curl.args").string();
    fake_program("Ubuntu", "curl", "printf '%s\\n' \"$@\" > '" + curl_args + "'\necho 2.1.5\n");
    fake_program("Ubuntu", "claude", "[ \"$1\" = --version ] && echo '2.1.5 (Claude Code)'\nexit 0\n");
    ASSERT_EQ(run("claude", true), (std::expected<void, std::string>()));
    EXPECT_EQ(m_stages,
              (std::vector<std::string>{"claude:preparing-runtime:28", "claude:runtime-ready:46",
                                        "claude:checking-network:50", "claude:installing-tool:58",
                                        "claude:configuring-path:82", "claude:verifying:92", "claude:completed:100"}));
    EXPECT_EQ(test::read_text(curl_args), "--fail\n--silent\n--location\n--connect-timeout\n5\n--max-time\n12\n"
                                          "https://127.0.0.1:9/claude-code-releases/latest\n");

    // An unreachable source stops the update before anything is installed.
    m_stages.clear();
    fake_program("Ubuntu", "curl", "exit 7\n");
    fake_program("Ubuntu", "claude", "touch \"$HOME/claude.ran\"\n");
    EXPECT_EQ(run("claude", true),
              std::unexpected(std::string("CLAUDE_UPDATE_NETWORK:{\"target\":\"https://127.0.0.1:9/"
                                          "claude-code-releases/latest\",\"reason\":\"wsl\",\"status\":null}")));
    EXPECT_EQ(m_stages.back(), "claude:checking-network:50");
    EXPECT_FALSE(fs::exists(m_home.path() / "distros" / "Ubuntu" / "claude.ran"));
}

TEST_F(WslToolRuns, TheInstallerProxyReachesTheSourceCheckAndTheUpdateButNotThePage) {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) m_home.env().unset(name);
    network::ScopedVendorEndpoints endpoints{[] {
        auto e = network::vendor_endpoints();
        e.claude_release_origin = "https://127.0.0.1:9";
        return e;
    }()};
    const fs::path root = m_home.path() / "distros" / "Ubuntu";
    const std::string record = "env | grep -E '^(HTTPS?_PROXY|https?_proxy)=' | LC_ALL=C sort > ";
    fake_program("Ubuntu", "curl", record + "\"$HOME/curl.env\"\necho 2.1.5\n");
    fake_program("Ubuntu", "claude",
                 "[ \"$1\" = --version ] && { echo '2.1.5 (Claude Code)'; exit 0; }\n" + record +
                     "\"$HOME/claude.env\"\n");
    const std::string proxy = "http://alice:s3cret-pass@127.0.0.1:3128";
    std::vector<std::string> lines;
    ToolLifecycleReporter sink{[](std::string_view, std::string_view, int, const std::string&) {}};
    sink.publish_to([&lines](const ToolLifecycleProgress& p) {
        if (p.line) lines.push_back(*p.line);
    });
    ASSERT_EQ(install_or_update_wsl_tools({find_tool("claude")}, true, "Ubuntu", {}, std::nullopt, sink,
                                          std::chrono::seconds(60), proxy),
              (std::expected<void, std::string>()));
    const std::string expected =
        "HTTPS_PROXY=" + proxy + "\nHTTP_PROXY=" + proxy + "\nhttp_proxy=" + proxy + "\nhttps_proxy=" + proxy + "\n";
    EXPECT_EQ(test::read_text(root / "curl.env"), expected);
    EXPECT_EQ(test::read_text(root / "claude.env"), expected);
    // The page sees the tool's heading and output, never the proxy's credentials.
    for (const auto& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "========== Claude Code ==========");

    // fish sets each name; a quote inside the address stays inside its word.
    const auto fish = wsl_tool_action_args(*find_tool("codex"), WslToolAction::Install, "Ubuntu", {"fish", "-c"},
                                           std::nullopt, std::nullopt, std::string("http://h:1/it's"));
    ASSERT_TRUE(fish) << fish.error();
    const std::string quoted = "'http://h:1/it'\"'\"'s'";
    EXPECT_TRUE((*fish)[5].starts_with("set -gx HTTP_PROXY " + quoted + "; set -gx HTTPS_PROXY " + quoted +
                                       "; set -gx http_proxy " + quoted + "; set -gx https_proxy " + quoted + "; "))
        << (*fish)[5];
    // A blank proxy exports nothing.
    const auto blank = wsl_tool_action_args(*find_tool("codex"), WslToolAction::Install, "Ubuntu", {}, std::nullopt,
                                            std::nullopt, std::string("  "));
    ASSERT_TRUE(blank);
    EXPECT_EQ((*blank)[5].find("PROXY"), std::string::npos) << (*blank)[5];
}

// Step 7 after an update inside WSL looks at this machine's launcher: a newer native build
// waiting here is promoted, as after a run on this machine.
TEST_F(WslToolRuns, AClaudeUpdateInsideWslPromotesANewerBuildOfThisMachine) {
    network::ScopedVendorEndpoints endpoints{[] {
        auto e = network::vendor_endpoints();
        e.claude_release_origin = "https://127.0.0.1:9";
        return e;
    }()};
    fake_program("Ubuntu", "curl", "echo 2.1.5\n");
    fake_program("Ubuntu", "claude", "[ \"$1\" = --version ] && echo '2.1.5 (Claude Code)'\nexit 0\n");
    const fs::path launcher = m_home.path() / ".local/bin/claude";
    const fs::path build = m_home.path() / ".local/share/claude/versions/2.1.3";
    for (const auto& [file, version] : {std::pair{launcher, "2.1.1"}, std::pair{build, "2.1.3"}}) {
        test::write_text(file, std::string("#!/bin/sh\necho ") + version + "\n");
        fs::permissions(file, fs::perms::owner_all);
    }
    m_home.env().set("PATH", launcher.parent_path().string() + ":" + quvix::test::machine_commands_dir().string());
    ASSERT_EQ(run("claude", true), (std::expected<void, std::string>()));
    EXPECT_EQ(m_stages, (std::vector<std::string>{"claude:preparing-runtime:28", "claude:runtime-ready:46",
                                                  "claude:checking-network:50", "claude:installing-tool:58",
                                                  "claude:installing-tool:72", "claude:configuring-path:82",
                                                  "claude:verifying:92", "claude:completed:100"}));
    EXPECT_EQ(test::read_text(launcher), "#!/bin/sh\necho 2.1.3\n");

    // An install never promotes.
    m_stages.clear();
    test::write_text(launcher, "#!/bin/sh\necho 2.1.1\n");
    ASSERT_EQ(run("claude", false), (std::expected<void, std::string>()));
    EXPECT_EQ(std::count(m_stages.begin(), m_stages.end(), "claude:installing-tool:72"), 0);
    EXPECT_EQ(test::read_text(launcher), "#!/bin/sh\necho 2.1.1\n");
}

} // namespace
} // namespace quvix::services::tools
