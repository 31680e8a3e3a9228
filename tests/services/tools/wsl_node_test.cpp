// Node.js inside a WSL distribution, through a fake `wsl.exe` that plays each distribution as
// a folder holding the shells it has (`shells/<name>`) and its programs (`bin/`).

#include "services/tools/wsl_node.h"

#include <gtest/gtest.h>

#include "platform/fake/testing.h"
#include "platform/wsl.h"
#include "platform/wsl_testing.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/wsl_tools.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

TEST(WslNodeVersion, MajorNumber) {
    const std::pair<std::optional<std::string>, std::optional<std::uint32_t>> cases[] = {
        {"v18.19.0", 18u},        {"20", 20u},
        {" vv22.1.0\n", 22u},     {"+21.0.0", 21u},
        {"", std::nullopt},       {"v", std::nullopt},
        {"1a.2.3", std::nullopt}, {std::nullopt, std::nullopt},
        {"-3.1", std::nullopt},   {"99999999999.1", std::nullopt},
    };
    for (const auto& [text, major] : cases) EXPECT_EQ(parse_node_major_version(text), major) << text.value_or("<none>");
}

class WslNode : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir() / "bin");
        fs::create_directories(dir() / "shells");
        const fs::path fake = m_home.path() / "wsl.exe";
        // The stand-in runs every script with a plain sh, refusing a shell the distribution
        // lacks as wsl.exe would. Its login shells read the distribution's own ~/.profile, not
        // this machine's /etc/profile, whose PATH would find this machine's tools.
        const fs::path shells = m_home.path() / "wsl-shells";
        test::write_login_shell_shims(shells);
        test::write_text(fake, "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" >> '" +
                                   args_file().string() +
                                   "'\n"
                                   "[ \"$1\" = -d ] && [ \"$3\" = -- ] || exit 2\n"
                                   "cd '" +
                                   m_home.path().string() +
                                   "/distros/'\"$2\" || exit 1\n"
                                   "shift 3\n"
                                   "[ -e \"shells/${1##*/}\" ] || { echo \"$1: not found\" >&2; exit 127; }\n"
                                   "[ -e banner ] && echo 'Welcome to Ubuntu'\n"
                                   "export HOME=$PWD PATH=$PWD/bin:$PWD/node/bin:'" +
                                   shells.string() + ":" + test::machine_commands_dir().string() + "' SHELL='" +
                                   (shells / "sh").string() +
                                   "'\n"
                                   // What a login shell prints on its way out (a logout script)
                                   // comes after the script's own output.
                                   "[ -e trailer ] || exec /bin/sh -c \"$3\"\n"
                                   "/bin/sh -c \"$3\"; status=$?; cat trailer >&2; exit $status\n");
        fs::permissions(fake, fs::perms::owner_all);
        platform::testing::set_wsl_program(fake);
        for (const char* shell : {"bash", "sh"}) test::write_text(dir() / "shells" / shell, "");
        // No download ever leaves the test: curl hands out a local nvm installer.
        program("curl", "out=; while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n: > \"$out\"\n");
    }
    void TearDown() override { platform::testing::set_wsl_program(std::nullopt); }

    fs::path dir() const { return m_home.path() / "distros" / "Ubuntu"; }
    fs::path args_file() const { return m_home.path() / "wsl.args"; }
    void program(const std::string& name, const std::string& body) const {
        test::write_text(dir() / "bin" / name, "#!/bin/sh\n" + body);
        fs::permissions(dir() / "bin" / name, fs::perms::owner_all);
    }
    void node(const std::string& version) const { program("node", "echo " + version + "\n"); }
    // An nvm whose `install` puts `version` in place of node.
    void nvm(const std::string& version) const {
        fs::create_directories(dir() / ".nvm");
        test::write_text(dir() / ".nvm" / "nvm.sh",
                         "nvm() { echo \"nvm $*\" >> \"$HOME/nvm.log\"; [ \"$1\" = install ] "
                         "&& printf '#!/bin/sh\\necho " +
                             version + "\\n' > \"$HOME/bin/node\"; return 0; }\n");
    }

    test::TempHome m_home;
};

TEST_F(WslNode, ProbeReadsMarkersPastABannerAndFallsBackToSh) {
    program("npm", "echo 10.2.4\n");
    node("v20.11.0");
    test::write_text(dir() / "banner", "");
    auto runtime = probe_wsl_node_runtime("Ubuntu");
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(*runtime, (WslNodeRuntime{"v20.11.0", "10.2.4", (dir() / "bin").string(), true, true}));

    // No bash: the second try is sh -lc; node 16 with npm is found but not usable.
    fs::remove(dir() / "shells" / "bash");
    fs::remove(args_file());
    node("v16.20.2");
    runtime = probe_wsl_node_runtime("Ubuntu");
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_FALSE(runtime->node_usable);
    EXPECT_TRUE(runtime->npm_usable);
    const std::string args = test::read_text(args_file());
    EXPECT_TRUE(args.starts_with("-d\nUbuntu\n--\nbash\n-lic\n")) << args;
    EXPECT_NE(args.find("\n-d\nUbuntu\n--\nsh\n-lc\nprintf '__QUVIX_NODE_VERSION__"), std::string::npos) << args;

    // Neither shell starts: the last error is named.
    fs::remove(dir() / "shells" / "sh");
    EXPECT_EQ(probe_wsl_node_runtime("Ubuntu"),
              std::unexpected(std::string("无法读取 WSL 发行版 Ubuntu 的 Node.js 环境: sh: not found")));
}

TEST_F(WslNode, NodeFolderOnlyFromAnAbsolutePathWithoutControls) {
    program("npm", "echo 10.2.4\n");
    node("v20.11.0");
    // The last marker line wins; bash -lic reads the user's aliases, so `command -v node` may
    // name an alias, and a path may carry bytes no PATH entry should get.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"__QUVIX_NODE_PATH__/usr/local/bin/node\n", "/usr/local/bin"},
        {"__QUVIX_NODE_PATH__alias node='nvm exec node'\n", std::nullopt},
        {"__QUVIX_NODE_PATH__node\n", std::nullopt},
        {"__QUVIX_NODE_PATH__/opt/no\x1b[0mde/bin/node\n", std::nullopt},
        {"__QUVIX_NODE_PATH__/opt/no\xC2\x9B"
         "de/bin/node\n",
         std::nullopt},
        {"__QUVIX_NODE_PATH__/opt/n\xC3\xB6"
         "de/bin/node\r\n",
         "/opt/n\xC3\xB6"
         "de/bin"},
        {"__QUVIX_NODE_PATH__\n", (dir() / "bin").string()}, // an empty rest changes nothing
    };
    for (const auto& [trailer, folder] : cases) {
        test::write_text(dir() / "trailer", trailer);
        const auto runtime = probe_wsl_node_runtime("Ubuntu");
        ASSERT_TRUE(runtime) << runtime.error();
        EXPECT_EQ(runtime->node_dir, folder) << trailer;
        EXPECT_TRUE(runtime->node_usable && runtime->npm_usable);
    }
}

TEST_F(WslNode, ScriptRunnerRefusesBeforeRunning) {
    const std::pair<std::array<std::string, 3>, std::string> cases[] = {
        {{"Ubu ntu", "bash", "-lic"}, "Invalid WSL distro name: Ubu ntu"},
        {{"Ubuntu", "ksh", "-lic"}, "Invalid WSL shell invocation: ksh -lic"},
        {{"Ubuntu", "bash", "-x"}, "Invalid WSL shell invocation: bash -x"},
    };
    for (const auto& [call, error] : cases)
        EXPECT_EQ(run_wsl_script(call[0], call[1], call[2], "true", std::chrono::seconds(5)), std::unexpected(error));
    EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(WslNode, ScriptRunnerPassesTheShellAsWrittenAndEndsAHungScriptAtItsDeadline) {
    auto ran = run_wsl_script("Ubuntu", "/usr/bin/bash", "-lc", "echo ran; exit 3", std::chrono::seconds(30));
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(ran->exit_code, 3); // the caller judges the exit code
    EXPECT_EQ(ran->stdout_data, "ran\n");
    EXPECT_NE(test::read_text(args_file()).find("-d\nUbuntu\n--\n/usr/bin/bash\n-lc\n"), std::string::npos);
    // A login shell that never returns does not hold the run (and the action's queue) forever.
    auto hung = run_wsl_script("Ubuntu", "bash", "-lic", "exec sleep 60", std::chrono::seconds(1));
    ASSERT_TRUE(hung) << hung.error();
    EXPECT_TRUE(hung->timed_out);
}

// Only `wsl.exe` that cannot start is the script's failure to start; a wait the system
// refuses keeps its own words.
TEST_F(WslNode, ScriptRunnerTellsAFailedStartFromARefusedWait) {
    const auto fake = platform::detail::wsl_program_override();
    ASSERT_TRUE(fake);
    {
        platform::testing::ScopedOverrides overrides;
        platform::testing::fail_process_waits(*fake, EIO);
        EXPECT_EQ(run_wsl_script("Ubuntu", "bash", "-lc", "true", std::chrono::seconds(30)),
                  std::unexpected("Failed to wait for command: " + IoError::from_errno(EIO).text()));
    }
    platform::testing::set_wsl_program(fake->parent_path() / "missing" / "wsl.exe");
    auto unstartable = run_wsl_script("Ubuntu", "bash", "-lc", "true", std::chrono::seconds(30));
    ASSERT_FALSE(unstartable);
    EXPECT_TRUE(unstartable.error().starts_with("启动 WSL 脚本失败: ")) << unstartable.error();
    // Only the system's words follow: not the spawner's "failed to start" and its path again.
    EXPECT_EQ(unstartable.error().find("failed to start"), std::string::npos) << unstartable.error();
    EXPECT_EQ(unstartable.error().find("missing"), std::string::npos) << unstartable.error();
}

TEST_F(WslNode, EnsureInstallsLtsWithNvmOnlyWhenNodeIsTooOld) {
    program("npm", "echo 8.19.4\n");
    node("v16.20.2");
    nvm("v20.11.0");
    auto runtime = ensure_wsl_node_runtime("Ubuntu");
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(runtime->node_version, "v20.11.0");
    EXPECT_EQ(test::read_text(dir() / "nvm.log"), "nvm install --lts\nnvm alias default lts/*\n");

    // Usable already: nvm is not asked again.
    ASSERT_TRUE(ensure_wsl_node_runtime("Ubuntu"));
    EXPECT_EQ(test::read_text(dir() / "nvm.log"), "nvm install --lts\nnvm alias default lts/*\n");

    // nvm claims success but node stays old: the second probe catches it.
    node("v16.20.2");
    nvm("v17.0.0");
    EXPECT_EQ(ensure_wsl_node_runtime("Ubuntu"),
              std::unexpected(std::string("WSL 发行版 Ubuntu 安装后仍未检测到可用的 Node.js 18+ 和 npm")));
}

TEST_F(WslNode, MissingNvmIsDownloadedAndItsFailureReported) {
    program("npm", "echo 8.19.4\n");
    node("v16.20.2");
    // The served installer fails: its code and last line are the error.
    program("bash", "echo 'nvm: cannot write profile' >&2; exit 4\n");
    const auto failed = ensure_wsl_node_runtime("Ubuntu");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "WSL 发行版 Ubuntu 安装 Node.js 和 npm 失败: nvm: cannot write profile");
    EXPECT_FALSE(fs::exists(dir() / ".nvm" / "nvm.sh"));
}

TEST_F(WslNode, InstallRunPutsNodeFirstOnPathAndReportsTheRuntime) {
    fs::create_directories(dir() / "node" / "bin");
    test::write_text(dir() / "node" / "bin" / "node", "#!/bin/sh\necho v22.3.0\n");
    fs::permissions(dir() / "node" / "bin" / "node", fs::perms::owner_all);
    program("npm", "echo 10.8.1; case \"$1\" in i) printf '#!/bin/sh\\necho \"codex-cli 0.50.0\"\\n' > "
                   "\"$HOME/bin/codex\"; chmod +x \"$HOME/bin/codex\"; echo \"${PATH%%:*}\" > \"$HOME/npm.path\";; "
                   "esac\n");

    std::vector<std::string> stages;
    std::vector<std::string> lines;
    ToolLifecycleReporter sink{[&](std::string_view, std::string_view stage, int percent, const std::string&) {
        stages.push_back(std::string(stage) + ":" + std::to_string(percent));
    }};
    sink.publish_to([&](const ToolLifecycleProgress& p) {
        if (p.stage == ToolLifecycleStage::Output && p.line) lines.push_back(*p.line);
    });
    const auto ran = install_or_update_wsl_tools({find_tool("codex")}, false, "Ubuntu", {}, std::nullopt, sink,
                                                 std::chrono::seconds(60));
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(stages, (std::vector<std::string>{"preparing-runtime:28", "runtime-ready:46", "installing-tool:58",
                                                "configuring-path:82", "verifying:92", "completed:100"}));
    EXPECT_EQ(test::read_text(dir() / "npm.path"), (dir() / "node" / "bin").string() + "\n");
    // The install line's own output reaches the line channel.
    EXPECT_NE(std::ranges::find(lines, "10.8.1"), lines.end());
}

} // namespace
} // namespace quvix::services::tools
