// The Windows host's install and update script, built as text on every host: its exact lines,
// each tool's fresh-install and generic-update line, and the update anchored on the
// installation PATH runs (fixture folders with the package managers beside the launcher).

#include "services/tools/windows_lifecycle.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clients/shared/windows_tool_lines.h"
#include "network/endpoints.h"
#include "services/tools/tool_catalogue.h"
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

TEST_F(WindowsLifecycleScript, TwoToolsMakeEightCrLfLines) {
    const auto script = build_windows_lifecycle_script({find_tool("codex"), find_tool("gemini")}, false, {});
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
        EXPECT_EQ(windows_tool_install_command(*find_tool(c.tool), c.update).value_or("<none>"), c.line)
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
    EXPECT_EQ(windows_tool_install_command(*find_tool("grok"), false).value_or(""),
              "npm i -g @xai-official/grok@latest --ignore-scripts=false --include=optional "
              "--allow-scripts=@xai-official/grok");
    EXPECT_EQ(windows_tool_install_command(*find_tool("kimi"), false).value_or(""),
              "npm i -g @moonshot-ai/kimi-code@latest");
    // A supported tool beside one without any way in refuses the whole script.
    const auto script = build_windows_lifecycle_script({find_tool("codex"), find_tool("agy")}, false, {});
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
    const auto refused = windows_tool_action_command(*find_tool("codex"), true, {at(codex)});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Codex at " + codex.string() +
                                   " was not installed by npm or a recognized installer; update it the way it was "
                                   "installed");
    EXPECT_EQ(windows_tool_action_command(*find_tool("claude"), true, {at(claude)}).value_or(""),
              "call " + claude.string() + " update");

    // Two installations, neither the PATH one: the generic update; none at all likewise.
    auto a = at(file("a/gemini.cmd"));
    auto b = at(file("b/gemini.cmd"));
    a.is_path_default = b.is_path_default = false;
    EXPECT_EQ(plan("gemini", {a, b}).kind, InstallationUpdate::Kind::Generic);
    EXPECT_EQ(windows_tool_action_command(*find_tool("gemini"), true, {a, b}).value_or(""),
              "call npm i -g @google/gemini-cli@latest");
    EXPECT_EQ(windows_tool_action_command(*find_tool("gemini"), true, {}).value_or(""),
              "call npm i -g @google/gemini-cli@latest");

    // A forged path that would end the quoted word or start a new batch line is never written.
    for (const std::string bad : {"C:\\x\" & calc & \"\\claude.cmd", "C:\\x\r\ncalc\r\n\\claude.cmd"}) {
        ToolInstallation forged;
        forged.path = bad;
        forged.real_path = bad;
        forged.is_path_default = true;
        const auto line = windows_tool_action_command(*find_tool("claude"), true, {forged});
        ASSERT_FALSE(line) << *line;
        EXPECT_NE(line.error().find("cannot be written into a cmd.exe line"), std::string::npos);
    }
}

// The run's stages up to where this host stops: without `cmd.exe` the batch cannot start.
TEST_F(WindowsLifecycleScript, TheRunReportsItsStagesAndStopsAtTheFirstFailure) {
    const fs::path bin = m_home.path() / "bin";
    test::write_text(bin / "npm", "#!/bin/sh\n");
    fs::permissions(bin / "npm", fs::perms::owner_all);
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
        {{"codex"}, "", {"preparing-runtime:28"}, "未检测到 npm：请先安装 Node.js 18 或更新版本（附带 npm）"},
        // Nothing is started for a script that cannot be built whole.
        {{"codex", "agy"},
         bin.string(),
         {"preparing-runtime:28", "runtime-ready:46"},
         "Unsupported tool action target: agy"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> stages;
        LifecycleSink sink;
        sink.stage = [&stages](std::string_view tool, std::string_view stage, int percent, const std::string&) {
            EXPECT_EQ(tool, "codex");
            stages.push_back(fmt::format("{}:{}", stage, percent));
        };
        sink.line = [](std::string_view, const std::optional<std::string>&) {};
        std::vector<const clients::ToolFacts*> tools;
        for (const auto& id : c.tools) tools.push_back(find_tool(id));
        WindowsRunOptions options;
        options.path_value = c.path_value;
        const auto run = install_or_update_tools_windows(tools, false, sink, options);
        ASSERT_FALSE(run);
        EXPECT_EQ(run.error(), c.error);
        EXPECT_EQ(stages, c.stages) << c.error;
    }
}

} // namespace
} // namespace quvix::services::tools
