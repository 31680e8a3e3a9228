// A tool placed inside a WSL distribution by its configuration-folder setting, reached by the
// tool commands through a fake `wsl.exe`. The fake plays each distribution as a folder of the
// test home: it records its arguments, takes the working folder of "--cd" inside that folder,
// and runs what follows "--" or "--exec" there with the distribution's /usr/bin first on PATH.

#include <cerrno>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/codex/catalog.h"
#include "clients/shared/client_cli.h"
#include "clients/shared/tool_locator_seam.h"
#include "commands/tools.h"
#include "network/endpoints.h"
#include "network/loopback_servers.h"
#include "platform/fake/testing.h"
#include "platform/wsl.h"
#include "platform/wsl_testing.h"
#include "services/tools/client_cli.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/wsl_tools.h"
#include "services/tools/wsl_uninstall.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
using services::tools::wsl_share_distro;
using services::tools::wsl_unc_to_linux_path;

TEST(WslSharePaths, DistributionAndLinuxPath) {
    struct Case {
        std::string path;
        std::optional<std::string> distro;
        std::optional<std::string> linux_path;
    };
    const Case cases[] = {
        {R"(\\wsl$\Ubuntu\home\u\proj)", "Ubuntu", "/home/u/proj"},
        {R"(\\WSL.LOCALHOST\Debian\home)", "Debian", "/home"},
        {R"(\\?\UNC\wsl.localhost\Ubuntu-24.04\srv\x)", "Ubuntu-24.04", "/srv/x"},
        {R"(\\wsl$\Ubuntu\home/u\)", "Ubuntu", "/home/u"},
        {R"(\\wsl$\Ubuntu)", "Ubuntu", std::nullopt}, // the bare share
        {R"(\\wsl$\Ubuntu\home\..\etc)", "Ubuntu", std::nullopt},
        {R"(\\wsl$\Ubuntu\.\etc)", "Ubuntu", std::nullopt},
        {R"(\\wsl$\\home)", std::nullopt, std::nullopt}, // an empty share
        {R"(\\server\Ubuntu\home)", std::nullopt, std::nullopt},
        {R"(C:\Users\u\.codex)", std::nullopt, std::nullopt},
        {R"(\\?\C:\Users)", std::nullopt, std::nullopt},
        {"//wsl$/Ubuntu/home", std::nullopt, std::nullopt}, // an ordinary POSIX path
        {"/home/u/.codex", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wsl_share_distro(c.path, platform::HostOs::Linux), c.distro) << c.path;
        EXPECT_EQ(wsl_unc_to_linux_path(c.path, platform::HostOs::Linux), c.linux_path) << c.path;
    }

    // Windows reads a forward slash in the prefix as a backslash: the same shares, and still
    // no device path or verbatim drive.
    const Case windows_cases[] = {
        {"//wsl$/Ubuntu/home", "Ubuntu", "/home"},           {R"(/\wsl.localhost\Debian\srv)", "Debian", "/srv"},
        {R"(\\wsl$\Ubuntu\home\u)", "Ubuntu", "/home/u"},    {"//./wsl$/Ubuntu", std::nullopt, std::nullopt},
        {"//?/UNC/wsl$/Ubuntu", std::nullopt, std::nullopt}, {"//server/Ubuntu/home", std::nullopt, std::nullopt},
        {"C:/Users/u/.codex", std::nullopt, std::nullopt},
    };
    for (const auto& c : windows_cases) {
        EXPECT_EQ(wsl_share_distro(c.path, platform::HostOs::Windows), c.distro) << c.path;
        EXPECT_EQ(wsl_unc_to_linux_path(c.path, platform::HostOs::Windows), c.linux_path) << c.path;
    }
}

class WslToolCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        m_env.set("SSL_CERT_FILE", m_cert.cert_path);
        fs::create_directories(m_home.path() / "host-bin");
        m_home.env().set("PATH", (m_home.path() / "host-bin").string());
        fs::create_directories(distro_bin());
        const fs::path fake = m_home.path() / "wsl.exe";
        // The distribution's shells and its PATH: its own /usr/bin and the machine's basic
        // commands, never the machine's folders, whose tools it would find as its own.
        const fs::path shells = m_home.path() / "wsl-shells";
        test::write_login_shell_shims(shells);
        const std::string machine = test::machine_commands_dir().string();
        test::write_text(fake, "#!/bin/sh\nPATH='" + machine +
                                   "'\n"
                                   "{ printf '%s\\n' \"$@\"; echo ----; } >> '" +
                                   args_file().string() +
                                   "'\n"
                                   "[ \"$1\" = -d ] || exit 2\n"
                                   "root='" +
                                   (m_home.path() / "distros").string() +
                                   "'/$2; shift 2\n"
                                   "cd \"$root\" || exit 1\n"
                                   "if [ \"$1\" = --cd ]; then mkdir -p \"$root$2\" && cd \"$root$2\" || exit 1; "
                                   "shift 2; fi\n"
                                   "case \"$1\" in --|--exec) shift ;; *) exit 2 ;; esac\n"
                                   "HOME=$root PATH=$root/usr/bin:'" +
                                   shells.string() + ":" + machine + "' SHELL='" + (shells / "sh").string() +
                                   "' exec \"$@\"\n");
        fs::permissions(fake, fs::perms::owner_all);
        platform::testing::set_wsl_program(fake);
        place_in_wsl("Ubuntu");
    }
    void TearDown() override {
        platform::testing::set_wsl_program(std::nullopt);
        // The settings outlive the test's home: a later test must not find Codex in a share
        // path that is a plain folder name on this host.
        ASSERT_TRUE(settings::update_settings(m_settings_before));
    }

    void place_in_wsl(const std::string& distro) {
        auto s = settings::read_settings_snapshot();
        s.codex_config_dir = "\\\\wsl$\\" + distro + "\\home\\u\\.codex";
        ASSERT_TRUE(settings::update_settings(s));
    }
    fs::path distro_root() const { return m_home.path() / "distros" / "Ubuntu"; }
    fs::path distro_bin() const { return distro_root() / "usr" / "bin"; }
    fs::path args_file() const { return m_home.path() / "wsl.args"; }
    fs::path npm_log() const { return distro_root() / "npm.log"; }
    void write_exec(const fs::path& file, const std::string& body) const {
        test::write_text(file, "#!/bin/sh\n" + body);
        fs::permissions(file, fs::perms::owner_all);
    }
    // An npm-style codex inside the distribution's /usr prefix.
    void install_codex_in_distro(const std::string& version) const {
        const fs::path target = distro_root() / "usr/lib/node_modules/@openai/codex/bin/codex.js";
        write_exec(target, "echo 'codex-cli " + version + "'\n");
        fs::remove(distro_bin() / "codex");
        fs::create_symlink(target, distro_bin() / "codex");
    }
    // npm of the distribution, with its Node.js: logs its arguments; an install lays codex
    // out, an uninstall of a prefix removes its launcher and package folder.
    void fake_distro_npm() const {
        write_exec(distro_bin() / "node", "echo v20.11.0\n");
        write_exec(distro_bin() / "npm",
                   "[ \"$1\" = --version ] && { echo 10.2.4; exit 0; }\n"
                   "printf '%s|' \"$NPM_CONFIG_REGISTRY\" \"$@\" >> '" +
                       npm_log().string() + "'; echo >> '" + npm_log().string() +
                       "'\n"
                       "if [ \"$1\" = i ]; then mkdir -p \"$HOME/usr/lib/node_modules/@openai/codex/bin\"; "
                       "printf '#!/bin/sh\\necho codex-cli 0.60.0\\n' > "
                       "\"$HOME/usr/lib/node_modules/@openai/codex/bin/codex.js\"; chmod +x "
                       "\"$HOME/usr/lib/node_modules/@openai/codex/bin/codex.js\"; ln -sf "
                       "\"$HOME/usr/lib/node_modules/@openai/codex/bin/codex.js\" \"$HOME/usr/bin/codex\"; fi\n"
                       "if [ \"$1\" = uninstall ] && [ \"$3\" = --prefix ]; then rm -f \"$4/bin/codex\"; rm -rf "
                       "\"$4/lib/node_modules/$5\"; fi\n");
    }
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }

    test::TempHome m_home;
    settings::AppSettings m_settings_before = settings::read_settings_snapshot();
    test::ScopedEnv m_env;
    testing::TestCertificate m_cert = testing::TestCertificate::create(m_home.path().string());
    // Every registry, release and index question is answered "not here".
    testing::StubServer m_server{[](httplib::Server& s) {
                                     s.Get(".*", [](const httplib::Request&, httplib::Response& res) {
                                         res.status = 404;
                                         res.set_content("<html>not here</html>", "text/html");
                                     });
                                 },
                                 &m_cert};
    network::ScopedVendorEndpoints m_endpoints{[this] {
        auto e = network::vendor_endpoints();
        const std::string base = "https://localhost:" + std::to_string(m_server.port());
        e.npm_registry = base;
        e.npm_mirror_registry = base;
        e.github_api_base = base;
        e.python_package_index = base;
        return e;
    }()};
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

// What the inspection inside the distribution printed: after the marker exactly the entry and
// its real path, both absolute; a greeting before the marker is not looked at.
TEST(WslUninstallInspection, ExactlyTwoAbsolutePathsAfterTheMarker) {
    using Paths = std::array<std::string, 2>;
    const std::string unidentified =
        "Cannot identify the WSL installation. Use the original installer to uninstall it.";
    const std::string no_paths =
        "Cannot identify the WSL installation paths. Use the original installer to uninstall it.";
    struct Case {
        std::string output;
        std::expected<Paths, std::string> expected;
    };
    const Case cases[] = {
        {"Welcome\n__TANDRO_UNINSTALL__\n/u/bin/codex\n/u/lib/codex.js\n", Paths{"/u/bin/codex", "/u/lib/codex.js"}},
        {"__TANDRO_UNINSTALL__\r\n/u/bin/codex\r\n/u/lib/codex.js\r\n", std::unexpected(unidentified)},
        {"__TANDRO_UNINSTALL__\n/u/bin/codex\r\n/u/lib/codex.js\r\n", Paths{"/u/bin/codex", "/u/lib/codex.js"}},
        {"/u/bin/codex\n/u/lib/codex.js\n", std::unexpected(unidentified)},
        {"__TANDRO_UNINSTALL__\n/u/bin/codex\n/u/lib/codex.js\nextra\n", std::unexpected(no_paths)},
        {"__TANDRO_UNINSTALL__\n/u/bin/codex\n", std::unexpected(no_paths)},
        {"__TANDRO_UNINSTALL__\ncodex\n/u/lib/codex.js\n", std::unexpected(no_paths)},
    };
    for (const auto& c : cases) EXPECT_EQ(services::tools::read_wsl_inspection(c.output), c.expected) << c.output;
}

// wsl.exe that cannot be started: the inspection says what it was doing, with the system's words.
TEST(WslUninstallInspection, AStartFailureNamesTheInspection) {
    test::TempDir dir;
    platform::testing::set_wsl_program(dir.path() / "missing" / "wsl.exe");
    const auto found = services::tools::inspect_wsl_installation(*services::tools::find_tool("codex"), "Ubuntu", {});
    platform::testing::set_wsl_program(std::nullopt);
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().starts_with("Cannot inspect WSL installation: ")) << found.error();
    EXPECT_NE(found.error().find(std::strerror(ENOENT)), std::string::npos) << found.error();
    // Only the system's words follow: not the spawner's "failed to start" and its path again.
    EXPECT_EQ(found.error().find("failed to start"), std::string::npos) << found.error();
    EXPECT_EQ(found.error().find("missing"), std::string::npos) << found.error();
}

TEST_F(WslToolCommands, VersionsOfAPlacedToolComeFromItsDistribution) {
    install_codex_in_distro("0.46.0");
    // The login shell greets with a version of its own before the tool answers.
    test::write_text(distro_root() / ".profile", "echo 'Welcome to Ubuntu 22.04.3 LTS'\n");
    write_exec(m_home.path() / "host-bin" / "claude", "echo '2.0.1 (Claude Code)'\n");
    const auto [ok, result] = call("get_tool_versions", Json{{"tools", {"codex", "claude"}}});
    ASSERT_TRUE(ok) << result.dump();
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0]["name"], "claude");
    EXPECT_EQ(result[0]["wsl_distro"], nullptr);
    EXPECT_EQ(result[0]["version"], "2.0.1");
    EXPECT_EQ(result[1]["name"], "codex");
    EXPECT_EQ(result[1]["env_type"], "wsl");
    EXPECT_EQ(result[1]["wsl_distro"], "Ubuntu");
    EXPECT_EQ(result[1]["version"], "0.46.0");
}

TEST_F(WslToolCommands, VersionsAreAskedThroughTheShellChosenForTheTool) {
    install_codex_in_distro("0.46.0");
    const auto version_with = [this](Json choice) {
        const auto [ok, result] =
            call("get_tool_versions", Json{{"tools", {"codex"}}, {"wslShellByTool", {{"codex", choice}}}});
        EXPECT_TRUE(ok) << result.dump();
        return result.at(0);
    };
    fs::remove(args_file());
    EXPECT_EQ(version_with(Json{{"wslShell", "/bin/sh"}, {"wslShellFlag", "-c"}})["version"], "0.46.0");
    EXPECT_NE(test::read_text(args_file()).find("-d\nUbuntu\n--\nsh\n-c\necho __TANDRO_VERSION__; codex --version\n"),
              std::string::npos)
        << test::read_text(args_file());
    // A shell outside the allow-list never reaches wsl.exe: the record says why.
    fs::remove(args_file());
    const auto refused = version_with(Json{{"wslShell", "ksh"}});
    EXPECT_EQ(refused["version"], nullptr);
    EXPECT_EQ(refused["error"], "[WSL:Ubuntu] invalid shell: ksh");
    EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(WslToolCommands, MixedEnvironmentsAndBadShellsRefusedBeforeAnythingIsInstalled) {
    fake_distro_npm();
    struct Case {
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {Json{{"action", "install"}, {"tools", {"claude", "codex"}}},
         "不能在同一次操作中混合配置 Windows 原生工具和 WSL 工具，请分开执行"},
        {Json{{"action", "install"}, {"tools", {"codex"}}, {"wslShellByTool", {{"codex", {{"wslShell", "ksh"}}}}}},
         "Invalid WSL shell: ksh"},
        {Json{{"action", "update"},
              {"tools", {"codex"}},
              {"wslShellByTool", {{"codex", {{"wslShell", "bash"}, {"wslShellFlag", "-c; id"}}}}}},
         "Invalid WSL shell flag: -c; id"},
    };
    for (const auto& c : cases) {
        const auto [ok, error] = call("run_tool_lifecycle_action", c.args);
        EXPECT_FALSE(ok) << c.args.dump();
        EXPECT_EQ(error, c.error) << c.args.dump();
    }
    EXPECT_FALSE(fs::exists(npm_log()));
    // A name wsl.exe must never see stops the run at its first step, the Node.js check.
    place_in_wsl("bad name");
    fs::remove(args_file());
    const auto [ok, error] = call("run_tool_lifecycle_action", Json{{"action", "install"}, {"tools", {"codex"}}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "无法读取 WSL 发行版 bad name 的 Node.js 环境: Invalid WSL distro name: bad name");
    EXPECT_FALSE(fs::exists(args_file()));
}

TEST_F(WslToolCommands, InstallThenUninstallInsideTheDistribution) {
    fake_distro_npm();
    const auto [installed, install_error] =
        call("run_tool_lifecycle_action", Json{{"action", "install"}, {"tools", {"codex"}}});
    ASSERT_TRUE(installed) << install_error.dump();
    EXPECT_NE(test::read_text(npm_log()).find("|i|-g|@openai/codex@latest|"), std::string::npos);

    const auto [previewed, preview] = call("prepare_tool_uninstall", Json{{"tool", "codex"}});
    ASSERT_TRUE(previewed) << preview.dump();
    ASSERT_EQ(preview.size(), 1u);
    const Json entry = preview[0];
    EXPECT_EQ(entry["source"], "wsl");
    EXPECT_EQ(entry["is_path_default"], true);
    const Json plan = entry["plan"];
    EXPECT_EQ(plan["wsl_distro"], "Ubuntu");
    EXPECT_EQ(plan["path"], (distro_bin() / "codex").string());
    EXPECT_EQ(plan["native"], false);
    EXPECT_TRUE(plan["command"].get<std::string>().starts_with(R"(wsl.exe "-d" "Ubuntu" "--exec" )"))
        << plan["command"];

    // A plan changed since the preview runs nothing.
    Json edited = plan;
    edited["command"] = "wsl.exe -d Ubuntu --exec rm -rf /";
    Json native = plan;
    native["wsl_distro"] = nullptr;
    for (const Json& bad : {edited, native}) {
        const auto [ok, error] = call("run_tool_lifecycle_action",
                                      Json{{"action", "uninstall"}, {"tools", {"codex"}}, {"uninstallPlan", bad}});
        EXPECT_FALSE(ok);
        EXPECT_EQ(error, "Installation changed since the uninstall preview. Check installations and confirm again.");
    }
    EXPECT_EQ(test::read_text(npm_log()).find("uninstall"), std::string::npos);
    EXPECT_TRUE(fs::exists(distro_bin() / "codex"));

    const auto [removed, remove_error] =
        call("run_tool_lifecycle_action", Json{{"action", "uninstall"}, {"tools", {"codex"}}, {"uninstallPlan", plan}});
    ASSERT_TRUE(removed) << remove_error.dump();
    EXPECT_NE(test::read_text(npm_log()).find("|uninstall|-g|--prefix|" + (distro_root() / "usr").string() +
                                              "|@openai/codex|"),
              std::string::npos)
        << test::read_text(npm_log());
    EXPECT_FALSE(fs::exists(fs::symlink_status(distro_bin() / "codex")));
}

// A removal npm refuses inside the distribution fails with what npm said, as any installer
// run's failure does; the launcher stays.
TEST_F(WslToolCommands, AFailedUninstallInsideTheDistributionReportsItsOwnWords) {
    fake_distro_npm();
    ASSERT_TRUE(call("run_tool_lifecycle_action", Json{{"action", "install"}, {"tools", {"codex"}}}).first);
    const auto [previewed, preview] = call("prepare_tool_uninstall", Json{{"tool", "codex"}});
    ASSERT_TRUE(previewed) << preview.dump();
    write_exec(distro_bin() / "npm", "[ \"$1\" = --version ] && { echo 10.2.4; exit 0; }\n"
                                     "echo 'npm ERR! code EACCES' >&2; exit 243\n");
    const auto [removed, error] =
        call("run_tool_lifecycle_action",
             Json{{"action", "uninstall"}, {"tools", {"codex"}}, {"uninstallPlan", preview[0]["plan"]}});
    ASSERT_FALSE(removed);
    // The shell's own complaints come before it, as they do for an install.
    const std::string text = error.get<std::string>();
    EXPECT_TRUE(text.ends_with("\nnpm ERR! code EACCES")) << text;
    EXPECT_EQ(text.find("exit code"), std::string::npos) << text;
    EXPECT_TRUE(fs::exists(distro_bin() / "codex"));
}

TEST_F(WslToolCommands, AnInstallTheChosenShellCannotRunIsReportedAsAFailure) {
    // npm says it installed codex but left nothing the user's shell could run.
    write_exec(distro_bin() / "npm", "echo 10.2.4\n");
    write_exec(distro_bin() / "node", "echo v20.11.0\n");
    fs::remove(args_file());
    const auto [ok, error] =
        call("run_tool_lifecycle_action",
             Json{{"action", "install"},
                  {"tools", {"codex"}},
                  {"wslShellByTool", {{"codex", {{"wslShell", "/bin/sh"}, {"wslShellFlag", "-c"}}}}}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "WSL 中的 Codex 验证失败: [WSL:Ubuntu] command unavailable");
    const std::string calls = test::read_text(args_file());
    EXPECT_TRUE(calls.ends_with("-d\nUbuntu\n--\nsh\n-c\necho __TANDRO_VERSION__; codex --version\n----\n")) << calls;
}

TEST_F(WslToolCommands, AnInstallationOutsideAnNpmPrefixIsLeftToTheUser) {
    // A launcher that is its own file, not the prefix's link into node_modules.
    write_exec(distro_bin() / "codex", "echo codex-cli 0.1.0\n");
    const auto [ok, error] = call("prepare_tool_uninstall", Json{{"tool", "codex"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Use the original installer or package manager to uninstall this WSL application.");
    // It is still listed: the installation the distribution's shell runs, and no question
    // of which copy to update.
    const auto [listed, reports] = call("list_tool_installations", Json{{"tools", {"codex"}}});
    ASSERT_TRUE(listed) << reports.dump();
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0]["installs"].size(), 1u) << reports.dump();
    EXPECT_EQ(reports[0]["installs"][0]["path"], (distro_bin() / "codex").string());
    EXPECT_EQ(reports[0]["installs"][0]["source"], "wsl");
    EXPECT_EQ(reports[0]["installs"][0]["is_path_default"], true);
    EXPECT_EQ(reports[0]["needs_confirmation"], false);
    EXPECT_EQ(reports[0]["is_conflict"], false);
}

// A failed inspection says what the distribution printed, as any failed command does.
TEST_F(WslToolCommands, AFailedInspectionIsSummarisedByItsOwnWords) {
    write_exec(distro_bin() / "codex", "echo codex-cli 0.1.0\n");
    write_exec(distro_bin() / "readlink", "echo 'readlink: cannot read the link' >&2; exit 1\n");
    const auto [ok, error] = call("prepare_tool_uninstall", Json{{"tool", "codex"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "readlink: cannot read the link");
}

TEST_F(WslToolCommands, ClientCommandRunsInsideTheDistribution) {
    using services::tools::ClientCliRequest;
    using services::tools::run_client_cli_capture;
    write_exec(
        distro_bin() / "codex",
        "printf 'cwd=%s dir=%s drive=%s args=%s\\n' \"$PWD\" \"$OPENCODE_CONFIG_DIR\" \"${DRIVE_CONFIG_DIR-unset}\" "
        "\"$*\"\n");
    ClientCliRequest request;
    request.tool_id = "codex";
    request.args = {"app-server", "daemon", "restart"};
    request.cwd = R"(\\wsl$\Ubuntu\home\u\proj)";
    request.env = {{"OPENCODE_CONFIG_DIR", R"(\\wsl.localhost\Ubuntu\home\u\.oc)"},
                   {"DRIVE_CONFIG_DIR", R"(C:\Users\u)"}};
    auto run = run_client_cli_capture(request);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stdout_data, "cwd=" + (distro_root() / "home/u/proj").string() +
                                    " dir=/home/u/.oc drive=unset args=app-server daemon restart\n")
        << run->stderr_data;

    struct Refusal {
        std::vector<std::string> args;
        std::filesystem::path cwd;
        std::vector<std::pair<std::string, std::string>> env;
        std::string error;
    };
    const Refusal refusals[] = {
        {{"--version", "a b"}, request.cwd, {}, "Invalid tool command arguments"},
        {{"x;id"}, request.cwd, {}, "Invalid tool command arguments"},
        {{""}, request.cwd, {}, "Invalid tool command arguments"},
        {{"--version"}, R"(C:\work)", {}, "[WSL:Ubuntu] invalid working directory"},
        {{"--version"}, request.cwd, {{"BAD NAME", "1"}}, "[WSL:Ubuntu] invalid env for BAD NAME"},
        {{"--version"}, request.cwd, {{"TOKEN", "a\nb"}}, "[WSL:Ubuntu] invalid env for TOKEN"},
        // White space of any script in a name, and a C1 control in a value.
        {{"--version"}, request.cwd, {{"BAD\u00A0NAME", "1"}}, "[WSL:Ubuntu] invalid env for BAD\u00A0NAME"},
        {{"--version"}, request.cwd, {{"BAD\u3000NAME", "1"}}, "[WSL:Ubuntu] invalid env for BAD\u3000NAME"},
        {{"--version"}, request.cwd, {{"TOKEN", "a\u0085b"}}, "[WSL:Ubuntu] invalid env for TOKEN"},
    };
    fs::remove(args_file());
    for (const auto& r : refusals) {
        ClientCliRequest bad = request;
        bad.args = r.args;
        bad.cwd = r.cwd;
        bad.env = r.env;
        EXPECT_EQ(run_client_cli_capture(bad), std::unexpected(r.error)) << r.error;
    }
    EXPECT_FALSE(fs::exists(args_file()));
    // No shell mode finds the tool: the loop's 127 comes back as output for the caller to judge.
    fs::remove(distro_bin() / "codex");
    auto missing = run_client_cli_capture(request);
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_EQ(missing->exit_code, 127);
    EXPECT_EQ(missing->stdout_data, "");
    request.tool_id = "Codex";
    EXPECT_EQ(run_client_cli_capture(request), std::unexpected(std::string("Unsupported tool: Codex")));
}

// A client's own run of its tool (Codex's daemon restart) reaches the tool inside the
// distribution its folder is in, with that folder as the working one.
TEST_F(WslToolCommands, AClientsOwnRunOfItsToolGoesIntoTheDistribution) {
    write_exec(distro_bin() / "codex", "printf 'cwd=%s args=%s\\n' \"$PWD\" \"$*\"\n");
    services::tools::install_tool_locator_seam();
    struct Uninstall {
        ~Uninstall() {
            clients::shared::install_client_cli_runner(nullptr);
            clients::shared::install_tool_locator(nullptr);
            clients::shared::install_host_tool_refusal(nullptr);
        }
    } uninstall;
    auto run = clients::codex::run_codex_daemon_restart(135);
    ASSERT_TRUE(run) << run.error().display();
    EXPECT_EQ(run->exit_code, 0);
    EXPECT_EQ(run->stdout_bytes,
              "cwd=" + (distro_root() / "home/u/.codex").string() + " args=app-server daemon restart\n")
        << run->stderr_bytes;
}

TEST_F(WslToolCommands, ClientCommandEndsAtItsDeadlineInsideTheDistribution) {
    using services::tools::ClientCliRequest;
    write_exec(distro_bin() / "codex", "exec sleep 600\n");
    ClientCliRequest request;
    request.tool_id = "codex";
    request.args = {"models"};
    request.cwd = R"(\\wsl$\Ubuntu\home)";
    request.timeout = std::chrono::duration<double>(1.5);
    EXPECT_EQ(services::tools::run_client_cli_capture(request),
              std::unexpected(std::string("[WSL:Ubuntu] Command timed out after 1s")));
    // 124 is how `timeout` tells that the time ran out, however soon it comes back.
    write_exec(distro_bin() / "codex", "exit 124\n");
    request.timeout = std::chrono::duration<double>(20);
    EXPECT_EQ(services::tools::run_client_cli_capture(request),
              std::unexpected(std::string("[WSL:Ubuntu] Command timed out after 20s")));
    request.timeout.reset();
    EXPECT_EQ(services::tools::run_client_cli_capture(request),
              std::unexpected(std::string("[WSL:Ubuntu] Command timed out")));
    // No time left when the run would start: the time-out text alone, and nothing runs.
    fs::remove(args_file());
    request.timeout = std::chrono::duration<double>(0);
    EXPECT_EQ(services::tools::run_client_cli_capture(request),
              std::unexpected(std::string("Command timed out after 0s")));
    EXPECT_FALSE(fs::exists(args_file()));
    // A distribution without `timeout` cannot bound the run: nothing runs, and what it said
    // comes back for the caller to judge.
    write_exec(distro_bin() / "sh", "PATH=/nonexistent exec /bin/sh \"$@\"\n");
    request.timeout = std::chrono::duration<double>(20);
    auto unbounded = services::tools::run_client_cli_capture(request);
    ASSERT_TRUE(unbounded) << unbounded.error();
    EXPECT_EQ(unbounded->exit_code, 127);
    EXPECT_EQ(unbounded->stderr_data, "timeout is required for bounded CLI execution\n");
}

// `timeout` takes a duration of 0 as no limit: a sliver of time left must still bound the run.
TEST(WslToolTimeLeft, IsWrittenInMillisecondsRoundedUp) {
    const std::pair<double, std::string_view> cases[] = {
        {19.998, "19.998"}, {1.5, "1.500"}, {0.0004, "0.001"}, {1e-9, "0.001"}, {2.0001, "2.001"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(services::tools::wsl_time_left_text(std::chrono::duration<double>(seconds)), text) << seconds;
}

// A deadline shows the whole seconds of its time-out; none is left once it is reached.
TEST(WslToolDeadline, TimeLeftAndTheTimeOutText) {
    using services::tools::deadline_remaining;
    const auto now = services::tools::CliClock::now();
    const auto deadline = services::tools::cli_deadline_after(std::chrono::duration<double>(20.75), now);
    EXPECT_EQ(deadline.seconds, 20);
    const auto left = deadline_remaining(deadline, now + std::chrono::seconds(20));
    ASSERT_TRUE(left) << left.error();
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(*left).count(), 750);
    for (const auto at : {deadline.at, deadline.at + std::chrono::nanoseconds(1), deadline.at + std::chrono::hours(1)})
        EXPECT_EQ(deadline_remaining(deadline, at), std::unexpected(std::string("Command timed out after 20s")));
    EXPECT_EQ(services::tools::timeout_message(deadline), "Command timed out after 20s");
    EXPECT_EQ(services::tools::timeout_message(std::nullopt), "Command timed out");
}

// `wsl.exe` that cannot start is the run's failure, named with the distribution and the tool;
// a wait the system refuses keeps its own words, without that prefix.
TEST_F(WslToolCommands, AStartFailureIsNamedAndARefusedWaitKeepsItsOwnWords) {
    using services::tools::ClientCliRequest;
    write_exec(distro_bin() / "codex", "echo ran\n");
    ClientCliRequest request;
    request.tool_id = "codex";
    request.args = {"models"};
    request.cwd = R"(\\wsl$\Ubuntu\home)";
    const auto fake = platform::detail::wsl_program_override();
    ASSERT_TRUE(fake);
    {
        platform::testing::ScopedOverrides overrides;
        platform::testing::fail_process_waits(*fake, EIO);
        EXPECT_EQ(services::tools::run_client_cli_capture(request),
                  std::unexpected("Failed to wait for command: " + IoError::from_errno(EIO).text()));
    }
    platform::testing::set_wsl_program(m_home.path() / "missing" / "wsl.exe");
    auto unstartable = services::tools::run_client_cli_capture(request);
    ASSERT_FALSE(unstartable);
    EXPECT_TRUE(unstartable.error().starts_with("[WSL:Ubuntu] failed to run codex: ")) << unstartable.error();
    // Only the system's words follow: not the spawner's "failed to start" and its path again.
    EXPECT_EQ(unstartable.error().find("failed to start"), std::string::npos) << unstartable.error();
    EXPECT_EQ(unstartable.error().find("missing"), std::string::npos) << unstartable.error();
}

// A host command needs the Windows installation: a tool placed in WSL is refused before any
// lookup, as is an id outside the catalogue.
TEST_F(WslToolCommands, HostCommandRefusesAToolPlacedInWslAndAnUnknownTool) {
    using services::tools::build_host_client_cli_command;
    const auto placed = build_host_client_cli_command("codex", {"--version"}, std::chrono::seconds(5));
    ASSERT_FALSE(placed.has_value());
    EXPECT_EQ(placed.error(), "codex runs in WSL; this action needs it on Windows");
    const auto unknown = build_host_client_cli_command("grokbuild", {"--version"}, std::chrono::seconds(5));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "Unsupported tool: grokbuild");
}

// The time-out bounds finding the installation, not the run: the command comes back with the
// installation's folder first on PATH and no deadline of its own, so a sign-in that outlasts the
// lookup is not ended by it.
TEST_F(WslToolCommands, HostCommandRunsTheDefaultInstallationWithoutTheLookupsDeadline) {
    const fs::path claude = m_home.path() / "host-bin" / "claude";
    test::write_text(claude, "#!/bin/sh\necho 2.0.0\n");
    fs::permissions(claude, fs::perms::owner_all);
    // where.exe under the system root, as the lookup names it, answering with that file.
    const std::string root = (m_home.path() / "win").string();
    const fs::path where = root + "\\System32\\where.exe";
    test::write_text(where, "#!/bin/sh\necho '" + claude.string() + "'\n");
    fs::permissions(where, fs::perms::owner_all);
    m_home.env().set("SystemRoot", root);

    const auto built =
        services::tools::build_host_client_cli_command("claude", {"auth", "status"}, std::chrono::seconds(5));
    ASSERT_TRUE(built.has_value()) << built.error();
    EXPECT_EQ(fs::canonical(built->program), fs::canonical(claude));
    EXPECT_EQ(built->args, (std::vector<std::string>{"auth", "status"}));
    EXPECT_TRUE(built->env_set.at("PATH").starts_with(fs::canonical(claude).parent_path().string() + ";"))
        << built->env_set.at("PATH");
    EXPECT_EQ(built->timeout, std::nullopt);
}

} // namespace
} // namespace quvix
