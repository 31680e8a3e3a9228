// The Windows host's install and update script, built as text on every host: its exact lines,
// each tool's fresh-install and generic-update line, and the update anchored on the
// installation PATH runs (fixture folders with the package managers beside the launcher).

#include "services/tools/windows_lifecycle.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include "clients/shared/windows_tool_lines.h"
#include "network/endpoints.h"
#include "network/hmac.h"
#include "platform/fake/memory_registry.h"
#include "platform/host_platform.h"
#include "platform/installer_batch.h"
#include "platform/installer_batch_testing.h"
#include "platform/powershell.h"
#include "platform/powershell_testing.h"
#include "platform/registry_testing.h"
#include "platform/windows_shell.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_verify.h"
#include "services/tools/windows_node.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOrigin = "https://127.0.0.1:9";
// The first bytes of a Windows program.
const std::string kMz("MZ\x90\0\3\0", 6);

network::VendorEndpoints windows_script_origins() {
    auto e = network::vendor_endpoints();
    e.install_script_origins.clear();
    for (const char* vendor : {"xai", "minimax", "ohmypi", "moonshot", "antigravity", "github-raw", "openai"})
        e.install_script_origins.emplace_back(vendor, std::string(kOrigin));
    return e;
}

// The installer line of a script, encoded the way PowerShell receives it.
std::string ps(std::string_view script, bool non_interactive = false) {
    return clients::shared::powershell_encoded_line(script, non_interactive);
}
std::string irm(std::string_view path) { return fmt::format("irm {}{} | iex", kOrigin, path); }

class WindowsLifecycleScript : public ::testing::Test {
  protected:
    test::TempHome m_home;
    network::ScopedVendorEndpoints m_origins{windows_script_origins()};
};

TEST(WindowsToolLines, ValuesStayInsideTheirQuotes) {
    using clients::shared::quote_powershell_literal;
    const std::string left = "\xE2\x80\x98", right = "\xE2\x80\x99", low = "\xE2\x80\x9A", rev = "\xE2\x80\x9B";
    const std::string dash = "\xE2\x80\x94", double_left = "\xE2\x80\x9C";
    const std::pair<std::string, std::string> literals[] = {
        {"O'Brien", "'O''Brien'"},
        {"", "''"},
        // The typographic single quotes end a PowerShell literal as well.
        {"Bob" + right + "s", "'Bob" + right + right + "s'"},
        {left + "a" + low + "b" + rev, "'" + left + left + "a" + low + low + "b" + rev + rev + "'"},
        // Other characters of the same UTF-8 lead bytes are left alone.
        {"a" + double_left + "b" + dash, "'a" + double_left + "b" + dash + "'"},
    };
    for (const auto& [value, quoted] : literals) EXPECT_EQ(quote_powershell_literal(value), quoted) << value;
    EXPECT_EQ(clients::shared::quote_cmd_argument("say \"hi\""), "\"say \\\"hi\\\"\"");
}

TEST_F(WindowsLifecycleScript, TwoToolsMakeEightCrLfLines) {
    const auto script = build_lifecycle_script({find_tool("codex"), find_tool("gemini")}, false, {});
    ASSERT_TRUE(script) << script.error();
    EXPECT_EQ(*script, "@chcp 65001>nul\r\n@echo off\r\n"
                       "echo ========== Codex ==========\r\ncall npm i -g @openai/codex@latest\r\n"
                       "if errorlevel 1 exit /b %errorlevel%\r\n"
                       "echo ========== Gemini CLI ==========\r\ncall npm i -g @google/gemini-cli@latest\r\n"
                       "if errorlevel 1 exit /b %errorlevel%");
    // The host decides the flavour: elsewhere the same tools give the `sh` script.
    const auto posix = build_host_lifecycle_script(platform::HostOs::Linux, {find_tool("codex")}, false, {});
    ASSERT_TRUE(posix);
    EXPECT_EQ(posix->find('\r'), std::string::npos);
    EXPECT_EQ(build_host_lifecycle_script(platform::HostOs::Windows, {find_tool("codex")}, false, {})->substr(0, 15),
              "@chcp 65001>nul");
}

TEST_F(WindowsLifecycleScript, InstallAndGenericUpdateLinesPerTool) {
    const std::string mcode_npm = "npm i -g @minimax-ai/code@latest --ignore-scripts=false --include=optional "
                                  "\"--allow-scripts=@minimax-ai/code,better-sqlite3\"";
    const std::string claude_npm = "npm i -g @anthropic-ai/claude-code@latest --ignore-scripts=false "
                                   "--include=optional --allow-scripts=@anthropic-ai/claude-code";
    const std::string grok_npm = "npm i -g @xai-official/grok@latest --ignore-scripts=false --include=optional "
                                 "--allow-scripts=@xai-official/grok";
    const std::string hermes_ps = ps(irm("/NousResearch/hermes-agent/main/scripts/install.ps1"));
    struct Case {
        const char* tool;
        bool update;
        std::string line;
    };
    const Case cases[] = {
        {"mcode", false, ps(irm("/public/install.ps1")) + " || call " + mcode_npm},
        {"grok", false, ps(irm("/cli/install.ps1")) + " || call " + grok_npm},
        {"kimi", false, ps(irm("/kimi-code/install.ps1"), true)},
        {"omp", false, ps(irm("/install.ps1"), true)},
        {"agy", false, ps(irm("/cli/install.ps1"))},
        {"hermes", false, hermes_ps},
        {"codex", false, "npm i -g @openai/codex@latest"},
        {"dsh", false, "npm i -g @deepseek-ai/dsh@latest --engine-strict"},
        {"claude", true, "claude update || call " + claude_npm},
        {"openclaw", true, "openclaw update --yes || call npm i -g openclaw@latest"},
        {"kimi", true, "kimi upgrade --yes || call " + ps(irm("/kimi-code/install.ps1"), true)},
        {"omp", true, "omp update || call " + ps(irm("/install.ps1"), true)},
        // Not a batch file: no `call` in front of the reinstall.
        {"hermes", true, "hermes update || " + hermes_ps},
        {"agy", true, "agy update"},
        // Own updaters that are not preferred on Windows: npm alone.
        {"opencode", true,
         "npm i -g opencode-ai@latest --ignore-scripts=false --include=optional --allow-scripts=opencode-ai"},
        {"grok", true, grok_npm},
        {"codex", true, "npm i -g @openai/codex@latest"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_install_command(*find_tool(c.tool), c.update, CommandFlavour::Windows).value_or("<none>"),
                  c.line)
            << c.tool << (c.update ? " update" : " install");
    // The encoding is PowerShell's: UTF-16LE in Base64.
    EXPECT_EQ(ps(irm("/cli/install.ps1")), "powershell -NoProfile -ExecutionPolicy Bypass -EncodedCommand "
                                           "aQByAG0AIABoAHQAdABwAHMAOgAvAC8AMQAyADcALgAwAC4AMAAuADEAOgA5AC8AYwBsAGkALwB"
                                           "pAG4AcwB0AGEAbABsAC4AcABzADEAIAB8ACAAaQBlAHgA");
}

TEST_F(WindowsLifecycleScript, InstallersWithoutAKnownAddressFallBackOrRefuse) {
    auto none = network::vendor_endpoints();
    none.install_script_origins = {{"xai", "https://example.com"}, {"moonshot", "https://127.0.0.1:9/$(x)"}};
    network::ScopedVendorEndpoints unknown(none);
    // Past loopback on a test home, or not a plain address: npm where the tool has it.
    EXPECT_EQ(tool_install_command(*find_tool("grok"), false, CommandFlavour::Windows).value_or(""),
              "npm i -g @xai-official/grok@latest --ignore-scripts=false --include=optional "
              "--allow-scripts=@xai-official/grok");
    EXPECT_EQ(tool_install_command(*find_tool("kimi"), false, CommandFlavour::Windows).value_or(""),
              "npm i -g @moonshot-ai/kimi-code@latest");
    // A supported tool beside one without any way in refuses the whole script.
    const auto script = build_lifecycle_script({find_tool("codex"), find_tool("agy")}, false, {});
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error(), "Unsupported tool action target: agy");
}

// Installations laid out in a folder of the test home, each flagged as the one PATH runs.
class WindowsInstallationUpdate : public WindowsLifecycleScript {
  protected:
    fs::path file(const std::string& rel, const std::string& body = "@echo off\r\n") {
        const fs::path p = m_home.path() / rel;
        test::write_text(p, body);
        return p;
    }
    static ToolInstallation at(const fs::path& path, std::optional<std::string> version = std::nullopt) {
        ToolInstallation install;
        install.path = path.string();
        install.real_path = path;
        install.version = std::move(version);
        install.is_path_default = true;
        return install;
    }
    static InstallationUpdate plan(std::string_view tool, const std::vector<ToolInstallation>& installs) {
        return installation_update_command(*find_tool(tool), installs);
    }
};

TEST_F(WindowsInstallationUpdate, PackageManagersBesideTheLauncherAndOwnUpdaters) {
    const auto claude = file("Program Files/nodejs/claude.cmd");
    const auto npm = file("Program Files/nodejs/npm.cmd");
    const auto pnpm_gemini = file("AppData/Local/pnpm/gemini.cmd");
    const auto pnpm = file("AppData/Local/pnpm/pnpm.cmd");
    const auto volta_gemini = file("Volta/bin/gemini.exe");
    const auto volta = file("Volta/bin/volta.exe");
    const auto percent = file("100%/bin/copilot.cmd");
    file("100%/bin/npm.exe");
    const auto grok = file(".grok/bin/grok.exe", kMz);
    const auto agy = file("agy/bin/agy.exe", kMz);
    const auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    struct Case {
        const char* tool;
        fs::path path;
        std::string command;
    };
    const Case cases[] = {
        {"claude", claude,
         q(claude) + " update || call " + q(npm) +
             " i -g @anthropic-ai/claude-code@latest --ignore-scripts=false --include=optional "
             "--allow-scripts=@anthropic-ai/claude-code"},
        {"gemini", pnpm_gemini, pnpm.string() + " add -g @google/gemini-cli@latest"},
        {"gemini", volta_gemini, volta.string() + " install @google/gemini-cli"},
        // Two rounds of expansion under `call`: each % four times.
        {"copilot", percent, (m_home.path() / "100%%%%/bin/npm.exe").string() + " i -g @github/copilot@latest"},
        {"grok", grok, grok.string() + " update || " + ps(irm("/cli/install.ps1"))},
        {"agy", agy, agy.string() + " update"},
    };
    for (const auto& c : cases) {
        const auto got = plan(c.tool, {at(c.path)});
        EXPECT_EQ(got.kind, InstallationUpdate::Kind::Anchored) << c.path;
        EXPECT_EQ(got.command, c.command) << c.path;
    }
}

TEST_F(WindowsInstallationUpdate, InstallersRunAgainIntoTheirFolders) {
    const auto old_kimi = file("it's kimi/bin/kimi.exe", kMz);
    EXPECT_EQ(plan("kimi", {at(old_kimi, "0.42.9")}).command, ps("$env:KIMI_INSTALL_DIR = '" + m_home.path().string() +
                                                                     "/it''s kimi'; " + irm("/kimi-code/install.ps1"),
                                                                 true));
    // From 0.43.0 its own upgrade works; npm beside it is the fallback.
    const auto kimi = file("k/bin/kimi.exe", kMz);
    EXPECT_EQ(plan("kimi", {at(kimi, "0.43.0")}).command, kimi.string() + " upgrade --yes");
    const auto npm = file("k/bin/npm.cmd");
    EXPECT_EQ(plan("kimi", {at(kimi, "0.43.0")}).command,
              kimi.string() + " upgrade --yes || call " + npm.string() + " i -g @moonshot-ai/kimi-code@latest");
    EXPECT_EQ(plan("kimi", {at(kimi, "0.42.9")}).command, npm.string() + " i -g @moonshot-ai/kimi-code@latest");
    // Versions ordered as releases are: a pre-release of 0.43.0 is older, a text that is not a
    // full version is not judged older.
    for (const auto* older : {"0.43.0-beta.1", "0.9.99"})
        EXPECT_EQ(plan("kimi", {at(kimi, older)}).command, npm.string() + " i -g @moonshot-ai/kimi-code@latest")
            << older;
    for (const auto* not_older : {"0.42", "0.42.9.1", "1.0.0"})
        EXPECT_EQ(plan("kimi", {at(kimi, not_older)}).command,
                  kimi.string() + " upgrade --yes || call " + npm.string() + " i -g @moonshot-ai/kimi-code@latest")
            << not_older;

    const auto codex = file("AppData/Local/Programs/OpenAI/Codex/bin/codex.exe", kMz);
    EXPECT_EQ(plan("codex", {at(codex)}).command, ps("$env:CODEX_NON_INTERACTIVE = '1'; $env:CODEX_INSTALL_DIR = '" +
                                                     codex.parent_path().string() + "'; " + irm("/codex/install.ps1")));
    auto standalone = at(file("codex/bin/codex.exe"));
    standalone.real_path = file(".codex/packages/standalone/releases/1.0/codex.exe", kMz);
    EXPECT_EQ(plan("codex", {standalone}).command,
              ps("$env:CODEX_NON_INTERACTIVE = '1'; $env:CODEX_INSTALL_DIR = '" +
                 (m_home.path() / "codex/bin").string() + "'; $env:CODEX_HOME = '" +
                 (m_home.path() / ".codex").string() + "'; " + irm("/codex/install.ps1")));

    const auto mcode = file(".minimax-code/mcode.cmd");
    EXPECT_EQ(plan("mcode", {at(mcode)}).command,
              ps("$env:MCODE_INSTALL_DIR = '" + (m_home.path() / ".minimax-code").string() + "'; " +
                 irm("/public/install.ps1")));
}

TEST_F(WindowsInstallationUpdate, UnmanagedGenericAndRefusedInstallations) {
    // A program no installer of the tool owns, nothing beside it: left to the user, unless the
    // tool updates itself.
    const auto codex = file("tools/codex.exe", kMz);
    const auto claude = file("tools/claude.exe", kMz);
    EXPECT_EQ(plan("codex", {at(codex)}).kind, InstallationUpdate::Kind::Unmanaged);
    const auto refused = build_tool_action_command(*find_tool("codex"), true, {at(codex)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Codex at " + codex.string() +
                                   " was not installed by npm or a recognized installer; update it the way it was "
                                   "installed");
    EXPECT_EQ(build_tool_action_command(*find_tool("claude"), true, {at(claude)}).value_or(""),
              "call " + claude.string() + " update");

    // Two installations, neither the PATH one: the generic update; none at all likewise.
    auto a = at(file("a/gemini.cmd"));
    auto b = at(file("b/gemini.cmd"));
    a.is_path_default = b.is_path_default = false;
    EXPECT_EQ(plan("gemini", {a, b}).kind, InstallationUpdate::Kind::Generic);
    EXPECT_EQ(build_tool_action_command(*find_tool("gemini"), true, {a, b}).value_or(""),
              "call npm i -g @google/gemini-cli@latest");
    EXPECT_EQ(build_tool_action_command(*find_tool("gemini"), true, {}).value_or(""),
              "call npm i -g @google/gemini-cli@latest");

    // A forged path that would end the quoted word or start a new batch line is never written.
    for (const std::string bad : {"C:\\x\" & calc & \"\\claude.cmd", "C:\\x\r\ncalc\r\n\\claude.cmd"}) {
        ToolInstallation forged;
        forged.path = bad;
        forged.real_path = bad;
        forged.is_path_default = true;
        const auto line = build_tool_action_command(*find_tool("claude"), true, {forged});
        ASSERT_FALSE(line) << *line;
        EXPECT_NE(line.error().find("cannot be written into a cmd.exe line"), std::string::npos);
    }
}

// The run's stages up to where this host stops: without `cmd.exe` the batch cannot start.
TEST_F(WindowsLifecycleScript, TheRunReportsItsStagesAndStopsAtTheFirstFailure) {
    const fs::path bin = m_home.path() / "bin";
    for (const auto& [name, version] : {std::pair{"node", "v20.18.0"}, std::pair{"npm", "10.8.2"}}) {
        test::write_text(bin / name, std::string("#!/bin/sh\necho ") + version + "\n");
        fs::permissions(bin / name, fs::perms::owner_all);
    }
    network::ScopedVendorEndpoints no_scripts([] {
        auto e = network::vendor_endpoints();
        e.install_script_origins.clear();
        return e;
    }());
    struct Case {
        std::vector<std::string> tools;
        std::string path_value;
        std::vector<std::string> stages;
        std::string error;
    };
    const Case cases[] = {
        {{"codex"},
         bin.string(),
         {"preparing-runtime:28", "runtime-ready:46", "installing-tool:58"},
         "启动安装进程失败: not supported on this platform"},
        // No npm, and neither winget nor Windows PowerShell on this host.
        {{"codex"},
         "",
         {"preparing-runtime:28", "installing-node:32"},
         "需要 Node.js 18+ 和 npm；当前平台没有可用的系统安装器"},
        // Nothing is started for a script that cannot be built whole.
        {{"codex", "agy"},
         bin.string(),
         {"preparing-runtime:28", "runtime-ready:46"},
         "Unsupported tool action target: agy"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> stages;
        ToolLifecycleReporter sink;
        sink.stage = [&stages](std::string_view tool, std::string_view stage, int percent, const std::string&) {
            EXPECT_EQ(tool, "codex");
            stages.push_back(fmt::format("{}:{}", stage, percent));
        };
        std::vector<const clients::ToolFacts*> tools;
        for (const auto& id : c.tools) tools.push_back(find_tool(id));
        WindowsRunOptions options;
        options.path_value = c.path_value;
        // The same PATH for this process, through which the bare names are run.
        m_home.env().set("PATH", c.path_value);
        const auto run = install_or_update_tools_windows(tools, false, sink, options);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error(), c.error);
        EXPECT_EQ(stages, c.stages) << c.error;
    }
}

// A Windows PowerShell that only records how it was run and does what the test asks.
class FakePowerShell final : public platform::PowerShellRunner {
  public:
    std::function<platform::ProcessOutput(const std::vector<std::string>&)> on_run;
    mutable std::vector<std::vector<std::string>> runs;
    // False: a machine where no Windows PowerShell is found (its scripts still answer the test).
    bool present = true;
    Result<std::filesystem::path> executable() const override {
        if (!present) return std::unexpected(AppError::message("no Windows PowerShell here"));
        return std::filesystem::path("C:/Windows/System32/WindowsPowerShell/v1.0/powershell.exe");
    }
    // What the system-path script prints (machine, then user Path); its runs are counted apart.
    std::string system_path;
    mutable int system_path_reads = 0;
    Result<platform::ProcessOutput> run(const std::vector<std::string>& args) const override {
        if (args == platform::powershell_script_arguments(kReadSystemPathScript)) {
            ++system_path_reads;
            platform::ProcessOutput out;
            out.exit_code = 0;
            out.stdout_data = system_path;
            return out;
        }
        runs.push_back(args);
        return on_run(args);
    }
};

// `cmd.exe` standing in: records the script, answers with the test's outcome.
class FakeBatch final : public platform::BatchRunner {
  public:
    std::function<platform::ProcessOutput(std::string_view)> on_run;
    mutable std::vector<std::string> scripts;
    mutable std::map<std::string, std::string> env;
    std::expected<platform::ProcessOutput, platform::BatchFailure>
    run(std::string_view script, std::string_view, const platform::BatchOptions& options) const override {
        scripts.emplace_back(script);
        env = options.env_set;
        return on_run(script);
    }
};

platform::ProcessOutput exited(int code, std::string out = {}) {
    platform::ProcessOutput run;
    run.exit_code = code;
    run.stdout_data = std::move(out);
    return run;
}

// Loopback plays the Node.js distribution and Claude Code's release file.
class WindowsRunWithFakes : public ::testing::Test {
  protected:
    void SetUp() override {
        m_server.Get("/dist/index.json", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"([{"version":"v20.18.0","lts":"Iron","files":["win-x64-msi"]}])", "application/json");
        });
        m_server.Get("/dist/v20.18.0/node-v20.18.0-x64.msi", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(m_package, "application/octet-stream");
        });
        m_server.Get("/dist/v20.18.0/SHASUMS256.txt", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(network::sha256_hex("MZ node") + "  *node-v20.18.0-x64.msi\n", "text/plain");
        });
        // A mirror that has nothing: only counts that it was asked.
        m_server.Get("/mirror/index.json", [this](const httplib::Request&, httplib::Response& res) {
            ++m_mirror_asked;
            res.status = 404;
        });
        m_server.Get("/claude-code-releases/latest", [this](const httplib::Request&, httplib::Response& res) {
            res.status = m_release_status;
            res.set_content("2.1.3\n", "text/plain");
        });
        const int port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_origin = "http://127.0.0.1:" + std::to_string(port);
        auto e = network::vendor_endpoints();
        e.install_script_origins.clear();
        e.node_dist_base = m_origin + "/dist";
        e.node_mirror_base.clear();
        e.claude_release_origin = m_origin;
        m_endpoints.emplace(e);
        m_registry.put(platform::RegistryHive::LocalMachine,
                       R"(SYSTEM\CurrentControlSet\Control\Session Manager\Environment)", "Path",
                       platform::RegistryValue::string(bin().string()));
        fs::create_directories(bin());
        m_env.set("PATH", bin().string());
        m_batch.on_run = [](std::string_view) { return exited(1, "npm ERR! stopped by the test\n"); };
        m_powershell.on_run = [](const std::vector<std::string>&) { return exited(1, "no installer in this test"); };
        m_powershell.system_path = bin().string() + ";";
    }
    void TearDown() override {
        m_server.stop();
        m_thread.join();
    }
    fs::path bin() const { return m_home.path() / "bin"; }
    void put_program(const fs::path& file, const std::string& body) const {
        test::write_text(file, "#!/bin/sh\n" + body);
        fs::permissions(file, fs::perms::owner_all);
    }
    std::expected<void, std::string> run(const std::vector<std::string>& ids, bool update) {
        ToolLifecycleReporter sink;
        sink.stage = [this](std::string_view, std::string_view stage, int percent, const std::string& message) {
            m_stages.push_back(fmt::format("{}:{}", stage, percent));
            m_messages.push_back(message);
        };
        std::vector<const clients::ToolFacts*> tools;
        for (const auto& id : ids) tools.push_back(find_tool(id));
        WindowsRunOptions options;
        options.path_value = m_path_value.empty() ? bin().string() : m_path_value;
        options.npm_registry = m_npm_registry;
        options.http = &*m_http;
        return install_or_update_tools_windows(tools, update, sink, options);
    }

    test::TempHome m_home;
    test::ScopedEnv m_env;
    httplib::Server m_server;
    std::thread m_thread;
    std::string m_origin;
    std::string m_path_value;
    std::optional<std::string> m_npm_registry;
    std::atomic<int> m_mirror_asked{0};
    std::string m_package = "MZ node";
    int m_release_status = 200;
    std::optional<network::ScopedVendorEndpoints> m_endpoints;
    platform::MemoryRegistry m_registry;
    platform::testing::ScopedRegistryOverride m_registry_override{m_registry};
    FakePowerShell m_powershell;
    platform::testing::ScopedPowerShellOverride m_powershell_override{m_powershell};
    FakeBatch m_batch;
    platform::testing::ScopedBatchRunnerOverride m_batch_override{m_batch};
    std::optional<network::HttpClient> m_http = [] {
        auto client = network::HttpClient::build(network::ClientOptions{.proxy_mode = network::ProxyMode::Direct});
        return client ? std::optional<network::HttpClient>(std::move(*client)) : std::nullopt;
    }();
    std::vector<std::string> m_stages;
    std::vector<std::string> m_messages;
};

// No npm: the verified MSI runs through PowerShell from a private folder, then the run goes on
// with the npm the installer put on the system Path.
TEST_F(WindowsRunWithFakes, WithoutNpmTheOfficialPackageInstallsNodeFirst) {
    std::optional<std::string> package_seen;
    m_powershell.on_run = [&](const std::vector<std::string>& args) {
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
            if (entry.path().filename().string().starts_with("quvix-node-installer-") &&
                fs::exists(entry.path() / "node-v20.18.0-x64.msi")) {
                // The folder's name: the prefix and six random characters.
                EXPECT_EQ(entry.path().filename().string().size(), std::string("quvix-node-installer-").size() + 6);
                package_seen = test::read_text(entry.path() / "node-v20.18.0-x64.msi");
                EXPECT_EQ(args.back(), platform::encode_powershell_command(
                                           node_msi_install_script(entry.path() / "node-v20.18.0-x64.msi")));
            }
        put_program(bin() / "node", "echo v20.18.0\n");
        put_program(bin() / "npm", "echo 10.8.2\n");
        return exited(0);
    };
    const auto ran = run({"codex"}, false);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "npm ERR! stopped by the test");
    EXPECT_EQ(m_stages, (std::vector<std::string>{"preparing-runtime:28", "installing-node:32", "runtime-ready:46",
                                                  "installing-tool:58"}));
    EXPECT_EQ(m_messages[1], "未检测到 Node.js 18+，正在使用系统安装器安装 Node.js LTS");
    ASSERT_EQ(m_powershell.runs.size(), 1u);
    // After the installer, this process's PATH is rebuilt from the system path PowerShell reads.
    EXPECT_EQ(m_powershell.system_path_reads, 1);
    const std::vector<std::string> head(m_powershell.runs[0].begin(), m_powershell.runs[0].end() - 1);
    EXPECT_EQ(head, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                              "-EncodedCommand"}));
    EXPECT_EQ(package_seen, "MZ node");
    EXPECT_EQ(m_batch.scripts.size(), 1u);
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_FALSE(fs::exists(entry.path() / "node-v20.18.0-x64.msi")) << entry.path();
}

// An update was checked against the installed Node.js before it was queued: its run installs
// no Node.js, even where none answers, and goes straight to the batch.
TEST_F(WindowsRunWithFakes, AnUpdateInstallsNoNodeFirst) {
    const auto ran = run({"codex"}, true);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "npm ERR! stopped by the test");
    EXPECT_EQ(m_stages, (std::vector<std::string>{"preparing-runtime:28", "runtime-ready:46", "installing-tool:58"}));
    EXPECT_TRUE(m_powershell.runs.empty());
    EXPECT_EQ(m_batch.scripts.size(), 1u);
}

TEST_F(WindowsRunWithFakes, ANodeInstallThatFailsEndsTheRunBeforeAnythingIsInstalled) {
    struct Case {
        std::string package;
        int powershell_exit;
        std::string error;
    };
    const Case cases[] = {
        // A package that does not match the checksum list is never run.
        {"MZ tampered", 0,
         "Node.js 安装包 SHA-256 校验失败：期望 " + network::sha256_hex("MZ node") + "，实际 " +
             network::sha256_hex("MZ tampered")},
        {"MZ node", 1, "Node.js 官方安装包执行失败: Node.js installer exited with code 1603"},
        // The installer said yes, but no npm is there afterwards.
        {"MZ node", 0, "official-package 安装后仍未检测到可用的 Node.js 18+ 和 npm；请重试环境安装"},
    };
    for (const auto& c : cases) {
        m_package = c.package;
        m_stages.clear();
        m_powershell.runs.clear();
        m_powershell.on_run = [&c](const std::vector<std::string>&) {
            return exited(c.powershell_exit, c.powershell_exit ? "Node.js installer exited with code 1603" : "");
        };
        const auto ran = run({"codex"}, false);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), c.error);
        EXPECT_EQ(m_stages, (std::vector<std::string>{"preparing-runtime:28", "installing-node:32"})) << c.error;
        EXPECT_EQ(m_powershell.runs.size(), c.package == "MZ node" ? 1u : 0u) << c.error;
        EXPECT_TRUE(m_batch.scripts.empty());
    }
}

// A winget that answers its version but then cannot start: its start failure in the operating
// system's words, then the package fallback, whose failure joins it; a winget that fails
// without a word is named by its exit code.
TEST_F(WindowsRunWithFakes, AWingetThatCannotStartFallsBackToThePackage) {
    put_program(bin() / "winget", "[ \"$1\" = --version ] && { /bin/rm -f \"$0\"; echo v1.9.25200; exit 0; }\n");
    m_package = "MZ tampered";
    const auto ran = run({"codex"}, false);
    ASSERT_FALSE(ran);
    const std::string start = "winget 安装 Node.js LTS 失败: 启动 winget 安装 Node.js LTS 失败: ";
    const std::string package_failed = "；Node.js 官方 MSI 兜底也失败: Node.js 安装包 SHA-256 校验失败：期望 " +
                                       network::sha256_hex("MZ node") + "，实际 " + network::sha256_hex("MZ tampered");
    EXPECT_EQ(ran.error(), start + "No such file or directory (os error 2)" + package_failed);

    // One that starts but fails saying nothing is named by its exit code.
    put_program(bin() / "winget", "[ \"$1\" = --version ] && { echo v1.9.25200; exit 0; }\nexit 3\n");
    const auto silent = run({"codex"}, false);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(),
              "winget 安装 Node.js LTS 失败: winget install Node.js LTS 失败 (exit code: 3)" + package_failed);
}

// A winget that runs and fails: its words are the last eight lines of its error output, or of
// its standard output when the error output is blank; whatever winget and the package said,
// what is there afterwards decides.
TEST_F(WindowsRunWithFakes, AFailedWingetIsToldByItsLastLinesAndJudgedByWhatIsThereAfter) {
    const std::string package_failed = "；Node.js 官方 MSI 兜底也失败: Node.js 安装包 SHA-256 校验失败：期望 " +
                                       network::sha256_hex("MZ node") + "，实际 " + network::sha256_hex("MZ tampered");
    const std::string leaves_runtime = "printf '#!/bin/sh\\necho v20.18.0\\n' > '" + (bin() / "node").string() +
                                       "'\nprintf '#!/bin/sh\\necho 10.8.2\\n' > '" + (bin() / "npm").string() +
                                       "'\n/bin/chmod +x '" + (bin() / "node").string() + "' '" +
                                       (bin() / "npm").string() + "'\n";
    struct Case {
        std::string name;
        std::string winget_body; // after its --version answer
        std::string package;     // "MZ node" verifies and runs, "MZ tampered" is refused
        std::string error;
        std::vector<std::string> stages;
        bool powershell_present = true;
    };
    const std::vector<std::string> stopped{"preparing-runtime:28", "installing-node:32"};
    const Case cases[] = {
        {"error output, last eight lines",
         "echo kept-out\nfor i in 1 2 3 4 5 6 7 8 9 10; do echo \"line $i\" >&2; done\nexit 1\n", "MZ tampered",
         "winget 安装 Node.js LTS 失败: winget install Node.js LTS 失败: line 3\nline 4\nline 5\nline 6\nline 7\nline "
         "8\nline 9\nline 10" +
             package_failed,
         stopped},
        {"blank error output, standard output", "printf '  \\n' >&2\necho '  No applicable package found.  '\nexit 1\n",
         "MZ tampered",
         "winget 安装 Node.js LTS 失败: winget install Node.js LTS 失败: No applicable package found." + package_failed,
         stopped},
        // The package said yes but left nothing: the run names winget, the installer it chose.
        {"no PowerShell for the package", "echo boom >&2\nexit 1\n", "MZ node",
         "winget install Node.js LTS 失败: boom；同时未找到 Windows PowerShell，无法运行 Node.js 官方安装包", stopped,
         false},
        {"package ran, nothing there", "echo boom >&2\nexit 1\n", "MZ node",
         "winget 安装后仍未检测到可用的 Node.js 18+ 和 npm；请重试环境安装", stopped},
        // winget said no, the package failed too, yet Node.js is there: the run goes on.
        {"failed but installed",
         leaves_runtime + "echo 'exit status 0x8A15002B' >&2\nexit 1\n",
         "MZ tampered",
         "npm ERR! stopped by the test",
         {"preparing-runtime:28", "installing-node:32", "runtime-ready:46", "installing-tool:58"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(bin() / "node");
        fs::remove(bin() / "npm");
        m_stages.clear();
        m_batch.scripts.clear();
        m_powershell.runs.clear();
        m_powershell.on_run = [](const std::vector<std::string>&) { return exited(0); };
        m_powershell.present = c.powershell_present;
        m_package = c.package;
        put_program(bin() / "winget", "[ \"$1\" = --version ] && { echo v1.9.25200; exit 0; }\n" + c.winget_body);
        const auto ran = run({"codex"}, false);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), c.error);
        EXPECT_EQ(m_stages, c.stages);
        EXPECT_EQ(m_powershell.runs.size(), c.package == "MZ node" && c.powershell_present ? 1u : 0u);
    }
}

// A winget still running at the installer deadline was ended: its last progress line, or an exit
// code the ending gave it, is not why it failed.
TEST(WingetNodeFailure, ARunEndedAtItsDeadlineIsToldAsSuch) {
    struct Case {
        const char* name;
        std::optional<int> exit_code;
        const char* out;
    };
    const Case cases[] = {
        {"progress printed", std::nullopt, "Downloading https://example.invalid/node.msi\n  12.0 MB / 30.0 MB\n"},
        {"nothing printed", std::nullopt, ""},
        {"exited, its output held open", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ProcessOutput run;
        run.exit_code = c.exit_code;
        run.timed_out = true;
        run.stdout_data = c.out;
        EXPECT_EQ(winget_node_failure("install", run), "winget install Node.js LTS 失败: 命令执行超时，已结束");
    }
}

// A source that fails is passed over for the next; when every source fails, the last one's
// words are the answer and nothing is run.
TEST_F(WindowsRunWithFakes, TheOfficialPackageTriesTheNextSourceAndReportsTheLastFailure) {
    auto e = network::vendor_endpoints();
    e.node_dist_base = m_origin + "/mirror"; // answers 404
    e.node_mirror_base = m_origin + "/dist";
    m_endpoints.reset();
    m_endpoints.emplace(e);
    m_powershell.on_run = [](const std::vector<std::string>&) { return exited(0); };
    EXPECT_TRUE(install_node_lts_official_package(m_powershell, false));
    EXPECT_EQ(m_mirror_asked.load(), 1);
    EXPECT_EQ(m_powershell.runs.size(), 1u);

    m_package = "MZ tampered";
    const auto failed = install_node_lts_official_package(m_powershell, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Node.js 安装包 SHA-256 校验失败：期望 " + network::sha256_hex("MZ node") + "，实际 " +
                                  network::sha256_hex("MZ tampered"));
    EXPECT_EQ(m_powershell.runs.size(), 1u);
}

// A temporary folder the system names but that is not there ends the verified package's install
// with the folder's own failure, not an exception out of the task; nothing is run.
TEST_F(WindowsRunWithFakes, AMissingTemporaryFolderIsToldAsTheInstallFolderFailure) {
    m_powershell.on_run = [](const std::vector<std::string>&) { return exited(0); };
    const fs::path missing = m_home.path() / "no-such-temp";
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) m_env.set(name, missing.string());
    std::expected<void, std::string> failed;
    ASSERT_NO_THROW(failed = install_node_lts_official_package(m_powershell, false));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("创建 Node.js 安装临时目录失败: ")) << failed.error();
    EXPECT_TRUE(m_powershell.runs.empty());
    EXPECT_FALSE(fs::exists(missing));
}

// The first proxy variable that says something is the download's proxy: a blank one is passed
// over, one naming no usable proxy ends the download before any request.
TEST_F(WindowsRunWithFakes, TheNodeDownloadTakesTheFirstProxyVariableThatSaysSomething) {
    m_env.set("HTTPS_PROXY", "   ");
    m_env.unset("https_proxy");
    m_env.set("HTTP_PROXY", "ftp://ann:secret@proxy.example:21");
    m_env.unset("http_proxy");
    m_powershell.on_run = [](const std::vector<std::string>&) { return exited(0); };
    const auto refused = install_node_lts_official_package(m_powershell, false);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("配置 Node.js 下载代理失败: ")) << refused.error();
    EXPECT_NE(refused.error().find("'ftp'"), std::string::npos) << refused.error();
    EXPECT_EQ(refused.error().find("secret"), std::string::npos) << refused.error();
    EXPECT_TRUE(m_powershell.runs.empty());
    // A usable one is taken; the loopback stand-in of the distribution is still reached directly.
    m_env.set("HTTP_PROXY", "http://127.0.0.1:9");
    EXPECT_TRUE(install_node_lts_official_package(m_powershell, false));
    EXPECT_EQ(m_powershell.runs.size(), 1u);
}

// Only the mirror registry itself, byte for byte, sends the Node.js download to the mirror
// first; the same address with a trailing slash keeps the official source first.
TEST_F(WindowsRunWithFakes, OnlyTheExactMirrorRegistryPrefersTheNodeMirror) {
    const std::string mirror_registry = m_origin + "/npm-mirror";
    auto e = network::vendor_endpoints();
    e.node_mirror_base = m_origin + "/mirror";
    e.npm_mirror_registry = mirror_registry;
    m_endpoints.reset();
    m_endpoints.emplace(e);
    for (const auto& [registry, asked] :
         {std::pair{mirror_registry + "/", 0}, std::pair{mirror_registry, 1}, std::pair{std::string(), 0}}) {
        SCOPED_TRACE(registry);
        m_mirror_asked = 0;
        m_npm_registry = registry.empty() ? std::nullopt : std::optional<std::string>(registry);
        const auto ran = run({"codex"}, false);
        ASSERT_FALSE(ran);
        EXPECT_EQ(m_mirror_asked.load(), asked);
    }
}

// A Windows host looks for node.exe and npm.cmd alone: an npm.exe or a node without extension
// there is no Node.js installation's layout.
// The MSI runs elevated and silent for all users; a restart it asks for (3010, 1641) is still
// a finished install, and a folder name with an apostrophe cannot end PowerShell's quoted text.
TEST(WindowsNodeMsiScript, ElevatedSilentRestartCodesSucceedAndQuotesAreDoubled) {
    EXPECT_EQ(node_msi_install_script(fs::path("/tmp/it's/node-v1.2.3-x64.msi")),
              "$ErrorActionPreference = 'Stop'; $p = Start-Process -FilePath 'msiexec.exe' -ArgumentList "
              "@('/i', '\"/tmp/it''s/node-v1.2.3-x64.msi\"', '/qn', '/norestart', 'ALLUSERS=1') -Verb RunAs -Wait "
              "-PassThru; if (@(0, 1641, 3010) -notcontains $p.ExitCode) { throw \"Node.js installer exited with "
              "code $($p.ExitCode)\" }");
    // A folder name that is not UTF-8 reaches the script as text, its stray byte replaced.
    const std::string script = node_msi_install_script(fs::path("/tmp/caf\xe9/node-v1.2.3-x64.msi"));
    EXPECT_NE(script.find("'\"/tmp/caf\xEF\xBF\xBD/node-v1.2.3-x64.msi\"'"), std::string::npos) << script;
}

TEST(WindowsNodeProbeNames, AWindowsHostProbesTheInstallersOwnNames) {
    const auto as_vector = [](std::span<const std::string_view> names) {
        return std::vector<std::string>(names.begin(), names.end());
    };
    const auto windows = windows_node_probe_names(platform::HostOs::Windows);
    EXPECT_EQ(as_vector(windows.node), (std::vector<std::string>{"node.exe"}));
    EXPECT_EQ(as_vector(windows.npm), (std::vector<std::string>{"npm.cmd"}));
    // Elsewhere the same names come first, before the stand-ins without an extension.
    const auto posix = windows_node_probe_names(platform::HostOs::Linux);
    EXPECT_EQ(as_vector(posix.node), (std::vector<std::string>{"node.exe", "node"}));
    EXPECT_EQ(as_vector(posix.npm), (std::vector<std::string>{"npm.cmd", "npm"}));
}

// A node that answers decides: none is installed and older than 18 upgraded through winget
// (found on PATH), a newer one in a Node.js install folder beats an old one on PATH and leads
// the batch's PATH.
TEST_F(WindowsRunWithFakes, AnOldNodeIsUpgradedAndANewerFolderIsPreferred) {
    const fs::path program_files = m_home.path() / "Program Files";
    const fs::path node_folder = program_files / "nodejs";
    const fs::path winget_log = m_home.path() / "winget.args";
    m_env.set("ProgramFiles", program_files.string());
    struct Case {
        std::string name;
        std::string path_node;     // the version bin/node prints; empty: it does not answer
        std::string winget_leaves; // what bin/node prints after winget ran; empty: winget unchanged
        std::string folder_node;   // the version of the install folder's node; empty: no folder
        std::vector<std::string> stages;
        std::string error;
        std::string winget_args;
        bool batch_path_starts_with_folder = false;
    };
    const std::vector<std::string> installed{"preparing-runtime:28", "installing-node:32", "runtime-ready:46",
                                             "installing-tool:58"};
    const std::string upgrade = "upgrade --id OpenJS.NodeJS.LTS --exact --silent --disable-interactivity "
                                "--accept-package-agreements --accept-source-agreements\n";
    const std::string install = "install" + upgrade.substr(std::string("upgrade").size());
    const Case cases[] = {
        // npm on PATH is not enough: without a node that answers, Node.js is installed.
        {"npm without a node", "", "v20.18.0", "", installed, "npm ERR! stopped by the test", install},
        {"node 16 upgraded", "v16.20.0", "v20.18.0", "", installed, "npm ERR! stopped by the test", upgrade},
        {"node 20 ready",
         "v20.18.0",
         "",
         "",
         {"preparing-runtime:28", "runtime-ready:46", "installing-tool:58"},
         "npm ERR! stopped by the test",
         ""},
        {"still 16 after winget",
         "v16.20.0",
         "",
         "",
         {"preparing-runtime:28", "installing-node:32"},
         "winget 安装后仍未检测到可用的 Node.js 18+ 和 npm；请重试环境安装",
         upgrade},
        {"newer folder wins",
         "v16.20.0",
         "",
         "v22.1.0",
         {"preparing-runtime:28", "runtime-ready:46", "installing-tool:58"},
         "npm ERR! stopped by the test",
         "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_stages.clear();
        m_batch.scripts.clear();
        fs::remove(winget_log);
        fs::remove_all(node_folder);
        put_program(bin() / "npm", "echo 10.8.2\n");
        put_program(bin() / "node", c.path_node.empty() ? "exit 1\n" : "echo " + c.path_node + "\n");
        put_program(bin() / "winget",
                    "[ \"$1\" = --version ] && { echo v1.9.25200; exit 0; }\n"
                    "echo \"$*\" > '" +
                        winget_log.string() + "'\n" +
                        (c.winget_leaves.empty() ? std::string()
                                                 : "printf '#!/bin/sh\\necho " + c.winget_leaves + "\\n' > '" +
                                                       (bin() / "node").string() + "'\n"));
        if (!c.folder_node.empty()) {
            put_program(node_folder / "node", "echo " + c.folder_node + "\n");
            put_program(node_folder / "npm", "echo 10.9.0\n");
        }
        const auto ran = run({"codex"}, false);
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error(), c.error);
        EXPECT_EQ(m_stages, c.stages);
        EXPECT_EQ(fs::exists(winget_log) ? test::read_text(winget_log) : "", c.winget_args);
        if (!m_batch.scripts.empty()) {
            EXPECT_EQ(m_batch.env["PATH"].starts_with(node_folder.string()), c.batch_path_starts_with_folder);
        }
    }
}

// The bare names run through this process's own PATH. A node that only the merged PATH holds (an
// install since the program started) is found in its folder, which the batch then gets first.
TEST_F(WindowsRunWithFakes, ANodeOnlyOnTheMergedPathIsTakenFromItsFolder) {
    const fs::path merged = m_home.path() / "merged";
    put_program(merged / "node", "echo v20.18.0\n");
    put_program(merged / "npm", "echo 10.8.2\n");
    m_path_value = bin().string() + std::string(1, platform::path_list_separator()) + merged.string();
    const auto ran = run({"codex"}, false);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "npm ERR! stopped by the test");
    EXPECT_EQ(m_stages, (std::vector<std::string>{"preparing-runtime:28", "runtime-ready:46", "installing-tool:58"}));
    ASSERT_EQ(m_batch.scripts.size(), 1u);
    EXPECT_TRUE(m_batch.env["PATH"].starts_with(merged.string())) << m_batch.env["PATH"];
}

// After the installer the runtime is looked for through this process's PATH as the system Path
// rebuilt it: a node the installer left only on the PATH the run started with, which that Path
// does not hold, is no runtime the tools will find.
TEST_F(WindowsRunWithFakes, AfterTheInstallerOnlyThisProcessPathIsLookedAt) {
    const fs::path elsewhere = m_home.path() / "elsewhere";
    fs::create_directories(elsewhere);
    // The lines with which the stand-in winget leaves a program answering `answer`.
    const auto leaves = [&elsewhere](const std::string& name, const std::string& answer) {
        const std::string file = (elsewhere / name).string();
        return "printf '#!/bin/sh\\necho " + answer + "\\n' > '" + file + "'\n/bin/chmod +x '" + file + "'\n";
    };
    put_program(elsewhere / "winget", "[ \"$1\" = --version ] && { echo v1.9.25200; exit 0; }\n" +
                                          leaves("node", "v20.18.0") + leaves("npm", "10.8.2"));
    m_path_value = elsewhere.string();
    const auto ran = run({"codex"}, false);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), "winget 安装后仍未检测到可用的 Node.js 18+ 和 npm；请重试环境安装");
    EXPECT_EQ(m_stages, (std::vector<std::string>{"preparing-runtime:28", "installing-node:32"}));
    EXPECT_TRUE(fs::exists(elsewhere / "node")); // winget did run
    EXPECT_TRUE(m_batch.scripts.empty());
}

// An update of Claude Code: its download source checked before the batch, the newer native
// build promoted over the Windows launcher after it.
TEST_F(WindowsRunWithFakes, AClaudeUpdateChecksItsSourceAndPromotesTheNewerBuild) {
    put_program(bin() / "node", "echo v20.18.0\n");
    put_program(bin() / "npm", "echo 10.8.2\n");
    const fs::path launcher = m_home.path() / ".local/bin/claude";
    const fs::path versions = m_home.path() / ".local/share/claude/versions";
    put_program(launcher, "echo 2.1.1\n");
    // The build answers as itself only when run with this program's own PATH, not with the
    // one the run was given for the installer.
    const fs::path own = m_home.path() / "own-path";
    fs::create_directories(own);
    put_program(versions / "2.1.3",
                "case \":$PATH:\" in *\":" + own.string() + ":\"*) echo 2.1.3 ;; *) echo 2.1.1 ;; esac\n");
    m_path_value = launcher.parent_path().string() + ":" + bin().string();
    m_env.set("PATH", m_path_value + ":" + own.string());

    m_release_status = 503;
    auto ran = run({"claude"}, true);
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error(), R"(CLAUDE_UPDATE_NETWORK:{"target":")" + m_origin +
                               R"(/claude-code-releases/latest","reason":"http","status":503})");
    EXPECT_EQ(m_stages, (std::vector<std::string>{"preparing-runtime:28", "runtime-ready:46", "checking-network:50"}));
    EXPECT_TRUE(m_batch.scripts.empty());
    EXPECT_EQ(test::read_text(launcher), "#!/bin/sh\necho 2.1.1\n");

    m_release_status = 200;
    m_stages.clear();
    m_messages.clear();
    m_batch.on_run = [](std::string_view) { return exited(0); };
    ran = run({"claude"}, true);
    const std::vector<std::string> expected{"preparing-runtime:28", "runtime-ready:46", "checking-network:50",
                                            "installing-tool:58", "installing-tool:72"};
    ASSERT_GE(m_stages.size(), expected.size()) << (ran ? "" : ran.error());
    EXPECT_EQ(std::vector<std::string>(m_stages.begin(), m_stages.begin() + 5), expected);
    EXPECT_EQ(m_messages[4], "Claude 已切换到 2.1.3，正在继续验证");
    EXPECT_EQ(test::read_text(launcher), test::read_text(versions / "2.1.3"));
}

// The host switch hands the installer proxy and the registry to the batch's environment.
TEST_F(WindowsRunWithFakes, TheInstallerProxyReachesTheBatch) {
    put_program(bin() / "node", "echo v20.18.0\n");
    put_program(bin() / "npm", "echo 10.8.2\n");
    ToolLifecycleReporter sink;
    sink.stage = [](std::string_view, std::string_view, int, const std::string&) {};
    LifecycleOptions options;
    options.host = platform::HostOs::Windows;
    options.path_value = bin().string();
    options.npm_registry = "https://registry.example.test";
    options.proxy = "http://127.0.0.1:10808";
    ASSERT_FALSE(install_or_update_tools({"codex"}, ToolLifecycleAction::Install, sink, options));
    ASSERT_EQ(m_batch.scripts.size(), 1u);
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
        EXPECT_EQ(m_batch.env[name], "http://127.0.0.1:10808") << name;
    EXPECT_EQ(m_batch.env["NPM_CONFIG_REGISTRY"], "https://registry.example.test");

    options.proxy = "   ";
    ASSERT_FALSE(install_or_update_tools({"codex"}, ToolLifecycleAction::Install, sink, options));
    EXPECT_FALSE(m_batch.env.contains("HTTPS_PROXY"));
}

// A user Path that cannot be written is told and logged, and the run goes on to verify.
TEST_F(WindowsRunWithFakes, AUserPathThatCannotBeWrittenDoesNotEndTheRun) {
    put_program(bin() / "node", "echo v20.18.0\n");
    put_program(bin() / "npm", "echo 10.8.2\n");
    // The launcher the batch put in place: its folder is one the user's Path must hold.
    put_program(bin() / "codex", "echo 0.50.0\n");
    m_batch.on_run = [](std::string_view) { return exited(0); };
    for (const auto access :
         {platform::RegistryAccess::Read, platform::RegistryAccess::SetValue, platform::RegistryAccess::AllAccess})
        m_registry.deny(platform::RegistryHive::CurrentUser, access);
    test::TargetLogCapture log("quvix_lib::commands::misc");
    // The check in a new terminal, which this host cannot open, is the first step to fail.
    const auto ran = run({"codex"}, false);
    ASSERT_FALSE(ran);
    EXPECT_TRUE(ran.error().starts_with("启动新终端验证")) << ran.error();
    EXPECT_EQ(m_stages, (std::vector<std::string>{"preparing-runtime:28", "runtime-ready:46", "installing-tool:58",
                                                  "configuring-path:82", "configuring-path:86", "verifying:92"}));
    ASSERT_EQ(m_messages.size(), 6u);
    EXPECT_EQ(m_messages[4], "终端 PATH 刷新未完成，正在继续验证更新结果");
    EXPECT_EQ(m_messages[5], "正在验证 codex --version");
    const auto lines = log.lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.starts_with("warning Windows user PATH refresh failed; continuing to verify the updated tool: ");
    })) << fmt::format("{}", fmt::join(lines, " | "));
}

} // namespace
} // namespace quvix::services::tools
