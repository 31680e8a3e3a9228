// Node.js made sure of before an npm install: the runtime already there, the distribution's
// installer (a fake apt-get inside the test home, first on a PATH of the test's own) run with
// its fixed line, its failures, and an install of a tool that needed it.

#include "services/tools/node_runtime.h"

#include <gtest/gtest.h>

#include "services/tools/lifecycle.h"
#include "services/tools/tool_verify.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

TEST(NodeInstallerArgs, FixedLinePerKind) {
    using V = std::vector<std::string>;
    EXPECT_EQ(node_installer_args(InstallerKind::Apt, true, false), (V{"install", "-y", "nodejs", "npm"}));
    EXPECT_EQ(node_installer_args(InstallerKind::Dnf, false, false), (V{"install", "-y", "nodejs", "npm"}));
    EXPECT_EQ(node_installer_args(InstallerKind::Pacman, false, false), (V{"-S", "--noconfirm", "nodejs", "npm"}));
    EXPECT_EQ(node_installer_args(InstallerKind::Zypper, false, false),
              (V{"--non-interactive", "install", "nodejs", "npm"}));
    EXPECT_EQ(node_installer_args(InstallerKind::Snap, false, false), (V{"install", "node", "--classic"}));
    EXPECT_EQ(node_installer_args(InstallerKind::Snap, true, false), (V{"refresh", "node"}));
    EXPECT_EQ(node_installer_args(InstallerKind::Homebrew, true, false), (V{"install", "node"}));
    EXPECT_EQ(node_installer_args(InstallerKind::Homebrew, true, true), (V{"upgrade", "node"}));
    // The Windows kinds and the VS Code script have no line: the run refuses them.
    for (const auto kind : {InstallerKind::Winget, InstallerKind::OfficialPackage, InstallerKind::ManagedRuntime})
        EXPECT_TRUE(node_installer_args(kind, true, true).empty());
    EXPECT_EQ(installer_kind_name(InstallerKind::Apt), "Apt");
}

class NodeRuntimeInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin());
        // Only the test's folder: the machine's own node, npm and apt-get are never seen.
        m_home.env().set("PATH", bin().string());
    }
    fs::path bin() const { return m_home.path() / "bin"; }
    fs::path apt_log() const { return m_home.path() / "apt.log"; }
    void write_exec(const std::string& name, const std::string& body) const {
        test::write_text(bin() / name, "#!/bin/sh\n" + body);
        fs::permissions(bin() / name, fs::perms::owner_all);
    }
    // A program the fake installer puts on PATH: prepared outside PATH, copied in.
    std::string put_program(const std::string& name, const std::string& body) const {
        const fs::path ready = m_home.path() / "ready" / name;
        test::write_text(ready, "#!/bin/sh\n" + body);
        fs::permissions(ready, fs::perms::owner_all);
        return "/bin/cp -p '" + ready.string() + "' '" + (bin() / name).string() + "'\n";
    }
    void fake_apt(const std::string& then) const {
        write_exec("apt-get", "[ \"$1\" = --version ] && { echo 'apt 2.6.1 (amd64)'; exit 0; }\n"
                              "echo \"$DEBIAN_FRONTEND $*\" >> '" +
                                  apt_log().string() + "'\n" + then);
    }
    std::expected<NodeRuntime, std::string> ensure() const {
        return ensure_node_runtime(bin().string(), m_home.path());
    }

    test::TempHome m_home;
};

TEST_F(NodeRuntimeInstall, ARuntimeAlreadyThereInstallsNothing) {
    write_exec("node", "echo v20.11.1\n");
    write_exec("npm", "echo 10.2.4\n");
    fake_apt("exit 0\n");
    auto runtime = ensure();
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(runtime->node_version, "v20.11.1");
    EXPECT_FALSE(fs::exists(apt_log()));
}

TEST_F(NodeRuntimeInstall, TheInstallerRunsAndItsOutcomeIsJudgedByWhatIsThereAfterwards) {
    struct Case {
        std::string name;
        std::string apt_body;
        std::expected<std::string, std::string> expected; // the node version found, or the failure
    };
    const std::string installs = put_program("node", "echo v20.11.1\n") + put_program("npm", "echo 10.2.4\n");
    const Case cases[] = {
        {"installs", installs, std::string("v20.11.1")},
        // A failure report with Node.js in place after all still counts as done.
        {"fails but installed", installs + "echo 'E: something' >&2; exit 1\n", std::string("v20.11.1")},
        {"lock refused", "echo 'E: Could not open lock file /var/lib/dpkg/lock-frontend' >&2; exit 100\n",
         std::unexpected(
             std::string("Apt 安装 Node.js 和 npm 失败: E: Could not open lock file /var/lib/dpkg/lock-frontend"))},
        {"installs nothing", "exit 0\n",
         std::unexpected(std::string("apt 安装后仍未检测到可用的 Node.js 18+ 和 npm；请重试环境安装"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An old Node.js with npm: not usable, so the installer runs.
        write_exec("node", "echo v16.20.0\n");
        write_exec("npm", "echo 8.19.4\n");
        fs::remove(apt_log());
        fake_apt(c.apt_body);
        auto runtime = ensure();
        EXPECT_EQ(test::read_text(apt_log()), "noninteractive install -y nodejs npm\n");
        if (c.expected) {
            ASSERT_TRUE(runtime) << runtime.error();
            EXPECT_EQ(runtime->node_version, *c.expected);
            EXPECT_TRUE(runtime->npm_ready);
        } else {
            ASSERT_FALSE(runtime);
            EXPECT_EQ(runtime.error(), c.expected.error());
        }
    }
}

// An installer found a moment ago that is gone when it is run: the system's words alone after
// the kind's id, not the spawner's own account of what it tried.
TEST_F(NodeRuntimeInstall, AnInstallerThatCannotStartIsReportedInTheSystemsWords) {
    write_exec("node", "echo v16.20.0\n");
    write_exec("npm", "echo 8.19.4\n");
    write_exec("apt-get", "[ \"$1\" = --version ] && { /bin/rm -f \"$0\"; echo 'apt 2.6.1 (amd64)'; exit 0; }\n");
    EXPECT_EQ(ensure(), std::unexpected(std::string("启动 apt 失败: No such file or directory (os error 2)")));
}

// Homebrew upgrades a node it lists (the words of its answer split at white space of any
// script) and installs one otherwise.
TEST_F(NodeRuntimeInstall, HomebrewUpgradesTheNodeItLists) {
    const fs::path brew_log = m_home.path() / "brew.log";
    struct Case {
        const char* listed;
        const char* action;
    };
    const Case cases[] = {
        {"node 20.1.0", "upgrade"},
        {"node\u3000"
         "20.1.0",
         "upgrade"},
        {"nodejs 20.1.0", "install"},
        {"", "install"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        write_exec("node", "echo v16.20.0\n");
        write_exec("npm", "echo 8.19.4\n");
        fs::remove(brew_log);
        write_exec("brew", std::string("[ \"$1\" = --version ] && { echo 'Homebrew 4.2.0'; exit 0; }\n"
                                       "[ \"$1\" = list ] && { printf '%s\\n' '") +
                               c.listed + "'; exit 0; }\necho \"$*\" >> '" + brew_log.string() + "'\n");
        (void)ensure();
        EXPECT_EQ(test::read_text(brew_log), std::string(c.action) + " node\n");
    }
}

TEST_F(NodeRuntimeInstall, NoInstallerThisTestMayRun) {
    // The machine's /usr/bin/apt-get is found, but a test home never runs it.
    write_exec("node", "echo v16.20.0\n");
    const std::string none = "需要 Node.js 18+ 和 npm；当前平台没有可用的系统安装器";
    EXPECT_EQ(ensure(), std::unexpected(none));
    // A run says it installs Node.js as soon as none usable is there, then why it cannot.
    std::vector<std::string> stages;
    ToolLifecycleReporter sink;
    sink.stage = [&stages](std::string_view, std::string_view stage, int percent, const std::string&) {
        stages.push_back(std::string(stage) + ":" + std::to_string(percent));
    };
    LifecycleOptions options;
    options.path_value = bin().string();
    EXPECT_EQ(install_or_update_tools({"codex"}, ToolLifecycleAction::Install, sink, options), std::unexpected(none));
    EXPECT_EQ(stages, (std::vector<std::string>{"preparing-runtime:28", "installing-node:32"}));
}

// An installer that never ends would hold the install slot for good: it is ended at its
// deadline together with the child that still holds its output open, and judged a failure.
TEST_F(NodeRuntimeInstall, AnInstallerStillRunningAtItsDeadlineIsEndedWithWhatItStarted) {
    write_exec("apt-get", "echo 'Reading package lists...'\n/bin/sleep 120\necho done\n");
    auto run = run_system_installer(InstallerKind::Apt, bin() / "apt-get", {"install", "-y", "nodejs", "npm"},
                                    bin().string(), std::chrono::milliseconds(300));
    ASSERT_TRUE(run) << run.error();
    EXPECT_TRUE(run->timed_out);
    EXPECT_FALSE(run->success());
    EXPECT_EQ(run->stdout_data.find("done"), std::string::npos);
    EXPECT_EQ(summarize_command_failure(*run), "命令执行超时，已结束");
}

TEST_F(NodeRuntimeInstall, AToolInstallWithoutNpmOrWithATooOldNodeGetsNodeFirst) {
    const std::string npm_log = (m_home.path() / "npm.log").string();
    const std::string npm_body = "echo \"$*\" >> '" + npm_log +
                                 "'\n"
                                 "[ \"$1\" = i ] && printf '#!/bin/sh\\necho codex-cli 0.9.0\\n' > '" +
                                 (bin() / "codex").string() + "' && /bin/chmod 700 '" + (bin() / "codex").string() +
                                 "'\necho 10.2.4\n";
    struct Case {
        std::string name;
        std::string node_before; // empty: no node, no npm
        std::string apt_runs;    // the installer's log; empty: it never ran
        bool npm_answers = true;
    };
    const std::string apt_line = "noninteractive install -y nodejs npm\n";
    const Case cases[] = {
        {"no npm", "", apt_line},
        // npm is there, but the node it runs on is too old for the tools.
        {"node 16", "v16.20.0", apt_line},
        // An npm that cannot say its version is no npm to install with.
        {"silent npm", "v20.11.1", apt_line, false},
        {"node 20", "v20.11.1", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(apt_log());
        fs::remove(npm_log);
        for (const char* name : {"node", "npm", "codex"}) fs::remove(bin() / name);
        if (!c.node_before.empty()) {
            write_exec("node", "echo " + c.node_before + "\n");
            write_exec("npm", c.npm_answers ? npm_body : "exit 1\n");
        }
        fake_apt(put_program("node", "echo v20.11.1\n") + put_program("npm", npm_body));
        std::vector<std::string> stages;
        ToolLifecycleReporter sink;
        sink.stage = [&stages](std::string_view, std::string_view stage, int percent, const std::string& message) {
            stages.push_back(std::string(stage) + ":" + std::to_string(percent) +
                             (stage == "installing-node" ? " " + message : ""));
        };
        LifecycleOptions options;
        options.path_value = bin().string();
        auto installed = install_or_update_tools({"codex"}, ToolLifecycleAction::Install, sink, options);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(fs::exists(apt_log()) ? test::read_text(apt_log()) : "", c.apt_runs);
        // The bar names the Node.js install while the system installer runs.
        std::vector<std::string> expected{"preparing-runtime:28", "runtime-ready:46"};
        if (!c.apt_runs.empty())
            expected.insert(expected.begin() + 1,
                            "installing-node:32 未检测到 Node.js 18+，正在使用系统安装器安装 Node.js LTS");
        ASSERT_GE(stages.size(), expected.size());
        EXPECT_EQ(std::vector<std::string>(stages.begin(), stages.begin() + static_cast<long>(expected.size())),
                  expected);
        EXPECT_NE(test::read_text(npm_log).find("i -g @openai/codex@latest"), std::string::npos);
    }
}

} // namespace
} // namespace quvix::services::tools
