// The environment status through the dispatcher on a throwaway home with fake programs on the
// test PATH: the better Node.js of two folders, the system installer found, VS Code with its
// extensions read from its listing, the terminal, and two registries nobody answers.

#include "services/tools/cli_environment.h"

#include <gtest/gtest.h>

#include "app/events.h"
#include "assembly/command_registry.h"
#include "network/endpoints.h"
#include "network/loopback_servers.h"
#include "platform/powershell.h"
#include "platform/powershell_testing.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

void write_fake_program(const fs::path& file, const std::string& body) {
    test::write_text(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
}

TEST(CliEnvironmentStatus, ReportsTheMachinesRuntimeEditorTerminalAndRegistries) {
    test::TempHome home;
    const fs::path first = home.path() / "first";
    const fs::path better = home.path() / ".npm-global" / "bin";
    // PATH's node is too old; the npm folder holds a ready pair.
    write_fake_program(first / "node", "echo v16.20.0\n");
    write_fake_program(first / "npm", "echo 8.19.4\n");
    write_fake_program(better / "node", "echo v20.11.1\n");
    write_fake_program(better / "npm", "echo 10.2.4\n");
    write_fake_program(first / "apt-get", "echo 'apt 2.6.1 (amd64)'\n");
    write_fake_program(first / "x-terminal-emulator", "exit 0\n");
    write_fake_program(first / "code", "case \"$1\" in\n"
                                       "  --version) printf '\\n1.96.2\\nfabdb6a\\nx64\\n';;\n"
                                       "  --list-extensions) printf 'OpenAI.ChatGPT@0.4.1\\nanthropic.claude-code@\\n"
                                       "other.thing@1.0.0\\nopenai.chatgpt@0.4.2\\n';;\n"
                                       "esac\n");
    home.env().set("PATH", first.string() + ":" + quvix::test::machine_commands_dir().string());
    network::ScopedVendorEndpoints endpoints([] {
        auto e = network::vendor_endpoints();
        e.npm_registry = "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
        e.npm_mirror_registry = "https://127.0.0.1:" + std::to_string(testing::unused_loopback_port());
        return e;
    }());
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    const app::CommandTable table = assembly::build_command_table();
    const auto [ok, status] = test::call_command(table, app, "get_cli_environment_status", Json::object());
    ASSERT_TRUE(ok) << status.dump();

    std::vector<std::string> keys;
    for (const auto& item : status.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"platform", "node_version", "node_ready", "npm_version", "npm_ready",
                                              "terminal_targets", "automatic_node_install_supported",
                                              "recommended_registry", "registries", "vscode_version", "vscode_ready",
                                              "automatic_vscode_install_supported", "node_installer",
                                              "vscode_installer", "vscode_extensions", "desktop_apps"}));
    EXPECT_EQ(status["platform"], "linux");
    EXPECT_EQ(status["node_version"], "v20.11.1");
    EXPECT_EQ(status["node_ready"], true);
    EXPECT_EQ(status["npm_version"], "10.2.4");
    EXPECT_EQ(status["terminal_targets"], Json({"x-terminal-emulator"}));
    EXPECT_EQ(status["node_installer"], "apt");
    EXPECT_EQ(status["automatic_node_install_supported"], true);
    EXPECT_EQ(status["vscode_version"], "1.96.2");
    EXPECT_EQ(status["vscode_ready"], true);
    // The later line of an extension wins; one without a version counts as absent.
    EXPECT_EQ(status["vscode_extensions"], Json::parse(R"([{"id":"openai.chatgpt","installed":true,"version":"0.4.2"},
                              {"id":"anthropic.claude-code","installed":false,"version":null}])"));
    const auto e = network::vendor_endpoints();
    EXPECT_EQ(status["recommended_registry"], e.npm_registry);
    ASSERT_EQ(status["registries"].size(), 2u);
    for (const auto& probe : status["registries"]) {
        EXPECT_EQ(probe["reachable"], false);
        EXPECT_EQ(probe["latency_ms"], nullptr);
    }
}

TEST(CliEnvironmentStatus, AnOldOrSilentNodeIsNotReady) {
    test::TempHome home;
    const fs::path bin = home.path() / "bin";
    struct Case {
        const char* node;
        bool ready;
        Json version;
    };
    const Case cases[] = {
        {"echo v16.20.0", false, "v16.20.0"}, {"echo v18.0.0", true, "v18.0.0"},
        {"echo v+20.1.0", true, "v+20.1.0"},  {"echo v1x.0.0", false, "v1x.0.0"},
        {"exit 0", false, nullptr},           {"echo v22.1.0; exit 1", false, nullptr},
    };
    for (const auto& c : cases) {
        write_fake_program(bin / "node", std::string(c.node) + "\n");
        write_fake_program(bin / "npm", "echo 10.0.0\n");
        const auto runtime = locate_node_runtime(bin.string());
        EXPECT_EQ(runtime.node_ready, c.ready) << c.node;
        EXPECT_EQ(runtime.node_version ? Json(*runtime.node_version) : Json(nullptr), c.version) << c.node;
    }
}

// No node anywhere and an npm in the user's npm folder: the status still shows that npm, and the
// folder's runtime is not one an install could run with.
TEST(CliEnvironmentStatus, AFolderWithOnlyAnNpmStillShowsIt) {
    test::TempHome home;
    const fs::path bin = home.path() / "bin";
    const fs::path npm_dir = home.path() / ".npm-global" / "bin";
    fs::create_directories(bin);
    write_fake_program(npm_dir / "npm", "echo 10.2.4\n");
    const auto runtime = locate_node_runtime(bin.string());
    EXPECT_EQ(runtime.node_version, std::nullopt);
    EXPECT_EQ(runtime.npm_version, std::optional<std::string>("10.2.4"));
    EXPECT_TRUE(runtime.npm_ready);
    EXPECT_FALSE(runtime.node_ready);
    EXPECT_EQ(runtime.node_dir, std::optional<fs::path>(npm_dir));
}

// A PowerShell that is there and is never run by the status.
class PresentPowerShell final : public platform::PowerShellRunner {
  public:
    explicit PresentPowerShell(fs::path program) : m_program(std::move(program)) {}
    Result<fs::path> executable() const override { return m_program; }
    Result<platform::ProcessOutput> run(const std::vector<std::string>&) const override {
        ADD_FAILURE() << "the status ran PowerShell";
        return platform::ProcessOutput{};
    }

  private:
    fs::path m_program;
};

// On a Windows host the status looks where the install run looks: the Node.js install folder
// beats an old node on PATH, and the installer is winget, else PowerShell's official package,
// never the distribution's package manager.
TEST(CliEnvironmentStatus, AWindowsHostFindsNodeAndItsInstallerAsTheRunDoes) {
    test::TempHome home;
    const fs::path bin = home.path() / "bin";
    const fs::path program_files = home.path() / "Program Files";
    write_fake_program(bin / "node", "echo v16.20.0\n");
    write_fake_program(bin / "npm", "echo 8.19.4\n");
    write_fake_program(bin / "apt-get", "echo 'apt 2.6.1 (amd64)'\n");
    write_fake_program(program_files / "nodejs" / "node", "echo v22.1.0\n");
    write_fake_program(program_files / "nodejs" / "npm", "echo 10.9.0\n");
    home.env().set("ProgramFiles", program_files.string());
    home.env().unset("ProgramW6432");
    const NpmRegistryChoice registries;
    const auto posix = cli_environment_status_json(bin.string(), home.path(), registries, platform::HostOs::Linux);
    EXPECT_EQ(posix["node_version"], "v16.20.0");
    EXPECT_EQ(posix["node_installer"], "apt");

    struct Case {
        const char* name;
        bool winget;
        bool powershell;
        Json node_installer;
        Json vscode_installer;
    };
    const Case cases[] = {
        {"winget", true, true, "winget", "winget"},
        {"PowerShell only", false, true, "official-package", "managed-runtime"},
        {"neither", false, false, nullptr, nullptr},
    };
    // A Windows host runs the bare names through this process's own PATH.
    home.env().set("PATH", bin.string());
    write_fake_program(home.path() / "powershell.exe", "exit 0\n");
    PresentPowerShell powershell(home.path() / "powershell.exe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin / "winget");
        if (c.winget) write_fake_program(bin / "winget", "echo v1.9.25200\n");
        std::optional<platform::testing::ScopedPowerShellOverride> present;
        if (c.powershell) present.emplace(powershell);
        const auto status =
            cli_environment_status_json(bin.string(), home.path(), registries, platform::HostOs::Windows);
        EXPECT_EQ(status["platform"], "windows");
        EXPECT_EQ(status["node_version"], "v22.1.0");
        EXPECT_EQ(status["npm_version"], "10.9.0");
        EXPECT_EQ(status["node_ready"], true);
        EXPECT_EQ(status["node_installer"], c.node_installer);
        EXPECT_EQ(status["automatic_node_install_supported"], !c.node_installer.is_null());
        EXPECT_EQ(status["vscode_installer"], c.vscode_installer);
        EXPECT_EQ(status["automatic_vscode_install_supported"], !c.vscode_installer.is_null());
    }

    // No node anywhere, an npm in the Node.js folder: the status still shows that npm.
    fs::remove(bin / "node");
    fs::remove(bin / "npm");
    fs::remove(program_files / "nodejs" / "node");
    const auto npm_only = cli_environment_status_json(bin.string(), home.path(), registries, platform::HostOs::Windows);
    EXPECT_EQ(npm_only["node_version"], nullptr);
    EXPECT_EQ(npm_only["npm_version"], "10.9.0");
    EXPECT_EQ(npm_only["npm_ready"], true);
}

// An installer counts only when it prints its version: a silent or failing one gives way to the
// next candidate of its kind, then to the next kind; the machine's own are never run here.
TEST(InstallerLocation, TheFirstCandidateThatPrintsAVersionIsTaken) {
    test::TempHome home;
    const fs::path bin = home.path() / "bin";
    const fs::path path_brew = bin / "brew";
    const fs::path user_brew = home.path() / ".linuxbrew" / "bin" / "brew";
    const fs::path apt = bin / "apt-get";
    struct Case {
        const char* name;
        const char* path_brew; // the script's body; nullptr: absent
        const char* user_brew;
        const char* apt;
        std::optional<InstallerKind> kind;
        fs::path program;
    };
    const Case cases[] = {
        {"PATH's brew answers", "echo 'Homebrew 4.4.1'\n", "echo 'Homebrew 4.4.1'\n", nullptr, InstallerKind::Homebrew,
         path_brew},
        {"a silent brew on PATH", "exit 0\n", "echo 'Homebrew 4.4.1'\n", nullptr, InstallerKind::Homebrew, user_brew},
        {"every brew fails", "echo 'Homebrew 4.4.1'\nexit 1\n", nullptr, "echo 'apt 2.6.1'\n", InstallerKind::Apt, apt},
        {"none answers", "exit 0\n", "exit 3\n", "exit 0\n", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [file, body] : {std::pair{path_brew, c.path_brew}, {user_brew, c.user_brew}, {apt, c.apt}}) {
            fs::remove(file);
            if (body) write_fake_program(file, body);
        }
        const auto found =
            locate_installer({InstallerKind::Homebrew, InstallerKind::Apt}, bin.string() + ":/usr/bin", home.path());
        ASSERT_EQ(found.has_value(), c.kind.has_value());
        if (!found) continue;
        EXPECT_EQ(found->kind, *c.kind);
        EXPECT_EQ(found->program, c.program);
    }
}

// winget lives in the user's WindowsApps folder (or the system folder) even when PATH leaves
// those out; a copy there that does not answer is no installer.
TEST(InstallerLocation, WingetIsLookedForInTheAppsFoldersOffPath) {
    test::TempHome home;
    const fs::path local = home.path() / "LocalAppData";
    const fs::path system_root = home.path() / "Windows";
    home.env().set("LOCALAPPDATA", local.string());
    home.env().set("SystemRoot", system_root.string());
    const fs::path user_winget = local / "Microsoft" / "WindowsApps" / "winget.exe";
    const fs::path system_winget = system_root / "System32" / "winget.exe";
    fs::create_directories(user_winget.parent_path());
    fs::create_directories(system_winget.parent_path());
    const fs::path empty_path = home.path() / "empty";
    fs::create_directories(empty_path);

    write_fake_program(user_winget, "exit 1\n");
    write_fake_program(system_winget, "exit 1\n");
    EXPECT_FALSE(locate_installer({InstallerKind::Winget}, empty_path.string(), home.path()).has_value());

    write_fake_program(system_winget, "echo v1.9.25200\n");
    auto found = locate_installer({InstallerKind::Winget}, empty_path.string(), home.path());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->program, system_winget);

    write_fake_program(user_winget, "echo v1.9.25200\n");
    found = locate_installer({InstallerKind::Winget}, empty_path.string(), home.path());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->kind, InstallerKind::Winget);
    EXPECT_EQ(found->program, user_winget);
}

} // namespace
} // namespace quvix::services::tools
