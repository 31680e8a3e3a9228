// Uninstalling on a Windows host, built on every host: each installation kind's `cmd.exe` line
// (npm through the npm of the launcher's own prefix, the tool's own uninstall, OpenClaw's
// service first, brew, a standalone build deleted by this program), and the confirmed plan run
// as the "tool_uninstall" batch through a stand-in `cmd.exe`, refused when the disk gives
// another plan.

#include "services/tools/windows_uninstall.h"

#include <gtest/gtest.h>

#include "platform/installer_batch.h"
#include "platform/installer_batch_testing.h"
#include "services/tools/tool_catalogue.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

// The length is given because the text holds zero bytes: built from the literal alone, the string
// would end at the first of them, after three bytes instead of six.
const std::string kWindowsProgram("MZ\x90\0\3\0", 6);

// Lays installations out as real files in a temporary home and asks only for the plan, so nothing
// is uninstalled here. The layouts must be on disk because the answers depend on what lies beside
// the launcher, such as an npm or a package manifest.
class WindowsUninstallPlans : public ::testing::Test {
  protected:
    fs::path file(const std::string& rel, const std::string& body) {
        const fs::path p = m_home.path() / rel;
        test::write_text(p, body);
        return p;
    }
    // `<prefix>\<tool>.cmd` naming `node_modules\<package>\`, the package's manifest beside it.
    fs::path npm_layout(const std::string& prefix, const std::string& tool, const std::string& package,
                        const std::string& manifest_name = {}) {
        // An empty manifest_name means the manifest carries the package's own name. Another name
        // gives a folder that looks right but belongs to a different package, as the "q" layout
        // below does with "not-codex".
        file(prefix + "/node_modules/" + package + "/package.json",
             "{\"name\":\"" + (manifest_name.empty() ? package : manifest_name) + "\"}");
        // In a batch file %~dp0 is the folder of the batch itself, so the shim finds its package
        // relative to where it lies, whatever the prefix.
        std::string shim = "@\"%~dp0\\node.exe\" \"%~dp0\\node_modules\\" + package + "\\bin\\cli.js\" %*\r\n";
        // A scoped package brings a forward slash into the shim: "@openai/codex" has to read
        // "@openai\codex" there, while the folders made above keep the slash this host needs.
        std::replace(shim.begin(), shim.end(), '/', '\\');
        return file(prefix + "/" + tool + ".cmd", shim);
    }
    // The real path starts out equal to the launcher path, which describes a launcher that is no
    // link. A test about a linked installation sets real_path afterwards, as the Homebrew cask
    // does.
    static ToolInstallation at(const fs::path& path, std::string source = "system") {
        ToolInstallation install;
        install.path = path.string();
        install.real_path = path;
        install.source = std::move(source);
        install.is_path_default = true;
        return install;
    }
    // The tool must be in the catalogue, since the result of find_tool is dereferenced without a
    // check.
    static std::expected<HostUninstall, std::string> plan(std::string_view tool, const ToolInstallation& install) {
        return plan_windows_uninstall(*find_tool(tool), install, "");
    }
    test::TempHome m_home;
};

TEST_F(WindowsUninstallPlans, EachKindGetsItsCmdLine) {
    // Used only for the expected paths with a space, those under "Roaming npm". The paths without
    // one are expected bare, so the table also checks that quotes appear only where they are
    // needed.
    const auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    const fs::path roaming = m_home.path() / "Roaming npm";
    // Codex and OpenClaw share one prefix, so the single npm.cmd written below serves both rows.
    const auto codex = npm_layout("Roaming npm", "codex", "@openai/codex");
    const auto openclaw = npm_layout("Roaming npm", "openclaw", "openclaw");
    const auto npm = file("Roaming npm/npm.cmd", "@echo off\r\n");
    // A batch line halves doubled percent signs, and `call` expands the line a second time:
    // "100%%%%" becomes "100%%" and then "100%", the real folder name. With only two signs the
    // second round would meet a lone one.
    const auto percent = npm_layout("100%", "gemini", "@google/gemini-cli");
    // This prefix has npm.exe and no npm.cmd, so the row also shows that either name beside the
    // launcher is accepted.
    file("100%/npm.exe", kWindowsProgram);
    const auto hermes = file("hermes/hermes.exe", kWindowsProgram);
    // Only a launcher straight in MiniMax Code's own folder is its installer's; one deeper
    // down that npm owns is npm's.
    const auto nested_mcode = npm_layout(".minimax-code/npm", "mcode", "@minimax-ai/code");
    file(".minimax-code/npm/npm.cmd", "@echo off\r\n");
    // Of the Homebrew layout only brew itself is written to disk; the cask's launcher and its real
    // path are just values in the installation.
    const auto brew = file("brew/bin/brew", "#!/bin/sh\n");
    auto cask = at(m_home.path() / "brew/bin/copilot", "homebrew");
    // The cask name in the command comes from this path: the folder under Caskroom is
    // "copilot-cli", while the tool and its launcher are called "copilot".
    cask.real_path = m_home.path() / "brew/Caskroom/copilot-cli/1.0/copilot";
    struct Case {
        const char* tool;
        ToolInstallation install;
        std::string command;
    };
    const Case cases[] = {
        {"codex", at(codex), q(npm) + " uninstall -g --prefix " + q(roaming) + " @openai/codex"},
        // The service goes first; `call` returns to the batch after a launcher that is a batch.
        {"openclaw", at(openclaw),
         q(openclaw) + " uninstall --service --yes --non-interactive && call " + q(npm) + " uninstall -g --prefix " +
             q(roaming) + " openclaw"},
        // Two rounds of expansion under `call`: each % four times.
        {"gemini", at(percent),
         (m_home.path() / "100%%%%/npm.exe").string() + " uninstall -g --prefix " +
             (m_home.path() / "100%%%%").string() + " @google/gemini-cli"},
        {"hermes", at(hermes), hermes.string() + " uninstall --yes"},
        {"mcode", at(nested_mcode),
         (m_home.path() / ".minimax-code/npm/npm.cmd").string() + " uninstall -g --prefix " +
             (m_home.path() / ".minimax-code/npm").string() + " @minimax-ai/code"},
        {"copilot", cask, brew.string() + " uninstall --cask copilot-cli"},
    };
    for (const auto& c : cases) {
        const auto got = plan(c.tool, c.install);
        // Stops the test on a refusal, because the checks below dereference the result.
        ASSERT_TRUE(got) << c.tool << ": " << got.error();
        EXPECT_EQ(got->plan.command, c.command) << c.tool;
        // A plan with a command line to run is not native and lists no targets; files to delete
        // belong to standalone builds alone.
        EXPECT_FALSE(got->plan.native) << c.tool;
        EXPECT_TRUE(got->targets.empty()) << c.tool;
        EXPECT_EQ(got->plan.wsl_distro, std::nullopt);
    }
}

#ifndef _WIN32
// Without an npm beside the launcher, the npm is the one `where.exe` finds on the PATH given
// (here a script at the path the lookup runs, answering as where.exe does); a folder that
// differs from npm's ".bin" only in case is an ordinary prefix.
TEST_F(WindowsUninstallPlans, NpmNotBesideTheLauncherIsTheOneWhereFindsOnThePath) {
    test::ScopedEnv env;
    // Leads the lookup of where.exe into the temporary home, where the script below waits for it.
    env.set("SystemRoot", (m_home.path() / "sys").string());
    // On this host a backslash is an ordinary character, so this is one file named
    // "sys\System32\where.exe" straight in the home, not a file three folders down.
    const fs::path where = m_home.path().string() + "/sys\\System32\\where.exe";
    const fs::path npm = file("node js/npm.cmd", "@echo off\r\n");
    const std::string path_value = (m_home.path() / "node js").string();
    // Writes a where.exe that answers only when asked for "$PATH:npm" under exactly the expected
    // PATH, and otherwise exits with 1. The argument is in single quotes so the shell compares it
    // literally. The answer ends in CR LF, and the expected commands hold only if that ending is
    // stripped. That PATH names a folder with nothing but npm.cmd in it, so the script has to make
    // do with shell built-ins.
    const auto answer = [&](const fs::path& hit) {
        test::write_text(where, "#!/bin/sh\n[ \"$1\" = '$PATH:npm' ] && [ \"$PATH\" = '" + path_value +
                                    "' ] || exit 1\nprintf '%s\\r\\n' '" + hit.string() + "'\n");
        fs::permissions(where, fs::perms::owner_all);
    };
    const auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    const auto codex = npm_layout("t", "codex", "@openai/codex");
    // Has the same package and shim as the other layout, so the two differ only in the prefix.
    const auto mixed = npm_layout("u/.Bin", "codex", "@openai/codex");

    answer(npm);
    auto got = plan_windows_uninstall(*find_tool("codex"), at(codex), path_value);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->plan.command,
              q(npm) + " uninstall -g --prefix " + (m_home.path() / "t").string() + " @openai/codex");
    got = plan_windows_uninstall(*find_tool("codex"), at(mixed), path_value);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->plan.command,
              q(npm) + " uninstall -g --prefix " + (m_home.path() / "u/.Bin").string() + " @openai/codex");

    // An answer naming no file, or no answer for another PATH, is no npm.
    answer(m_home.path() / "gone/npm.cmd");
    EXPECT_FALSE(plan_windows_uninstall(*find_tool("codex"), at(codex), path_value));
    // Puts the good answer back, so the refusal that follows can come only from the changed PATH,
    // for which the script exits with 1.
    answer(npm);
    EXPECT_FALSE(plan_windows_uninstall(*find_tool("codex"), at(codex), path_value + "x"));
}
#endif

// Covers the two outcomes without a batch command: a standalone build becomes a native plan with
// its files listed, and an installation with no known owner becomes an error naming the tool and
// its path.
TEST_F(WindowsUninstallPlans, StandaloneBuildsListTheirFilesAndTheRestIsLeftToTheUser) {
    // The apostrophe in the folder name is there to exercise the quoting of the PowerShell text.
    const auto claude = file("it's/.local/bin/claude.exe", kWindowsProgram);
    const auto native = plan("claude", at(claude));
    ASSERT_TRUE(native) << native.error();
    EXPECT_TRUE(native->plan.native);
    EXPECT_EQ(native->targets, std::vector<fs::path>{claude});
    // Shown, never run: single quotes doubled inside PowerShell literals.
    std::string shown = claude.string();
    shown.replace(shown.find("it's"), 4, "it''s");
    EXPECT_EQ(native->plan.command, "Remove-Item -LiteralPath '" + shown + "'");

    // Each refusal has the same wording, with the display name in place of the id: "codex" is told
    // as "Codex", "mcode" as "MiniMax Code".
    const auto reason = [](const std::string& name, const fs::path& path) {
        return "Cannot automatically uninstall " + name + " at " + path.string() +
               ". Use the original installer or package manager to uninstall it.";
    };
    // npm keeps the launchers of a project's local packages in node_modules/.bin, which is no
    // global prefix. An npm.cmd is put beside this one so that a missing npm cannot be the cause
    // of the refusal.
    const auto in_bin = npm_layout("p/node_modules/.bin", "codex", "@openai/codex");
    file("p/node_modules/.bin/npm.cmd", "@echo off\r\n");
    // The shim and the folder both say @openai/codex, but the manifest names another package.
    // npm.cmd is present again, leaving the manifest as the only difference.
    const auto foreign = npm_layout("q", "codex", "@openai/codex", "not-codex");
    file("q/npm.cmd", "@echo off\r\n");
    const auto no_npm = npm_layout("r", "codex", "@openai/codex");
    // MiniMax Code's own installer keeps an npm prefix of its own: npm must not remove it.
    const auto mcode = npm_layout("mc", "mcode", "@minimax-ai/code");
    file("mc/npm.cmd", "@echo off\r\n");
    // The recorded prefix is this very folder, which ties the record to the launcher lying in it.
    file("mc/install.json",
         Json{{"product", "minimax-code"}, {"updateOwner", "npm-prefix"}, {"prefix", (m_home.path() / "mc").string()}}
             .dump());
    // There is no install.json here: the folder name alone marks the installation, and it is
    // written in another case than ".minimax-code" because Windows names ignore case.
    const auto own_mcode = npm_layout("home/.MiniMax-Code", "mcode", "@minimax-ai/code");
    file("home/.MiniMax-Code/npm.cmd", "@echo off\r\n");
    // The double quote would close a quoted argument and the & would begin a second command. The
    // path is only a value, as no such file is created.
    const auto forged = m_home.path() / "x\" & calc & \"" / "hermes.exe";
    struct Case {
        const char* tool;
        ToolInstallation install;
        std::string error;
    };
    // The last row is the counterpart of the native plan above: a claude.cmd with no npm package
    // behind it is neither a standalone program nor something npm can remove.
    const Case cases[] = {
        {"codex", at(in_bin), reason("Codex", in_bin)},
        {"codex", at(foreign), reason("Codex", foreign)},
        // npm neither beside the launcher nor on PATH.
        {"codex", at(no_npm), reason("Codex", no_npm)},
        {"mcode", at(mcode), reason("MiniMax Code", mcode)},
        {"mcode", at(own_mcode), reason("MiniMax Code", own_mcode)},
        // A path no batch line can carry as itself is never pasted into one.
        {"hermes", at(forged), reason("Hermes", forged)},
        {"claude", at(file("tools/claude.cmd", "@echo off\r\n")),
         reason("Claude Code", m_home.path() / "tools/claude.cmd")},
    };
    for (const auto& c : cases) {
        const auto got = plan(c.tool, c.install);
        ASSERT_FALSE(got) << c.install.path << ": " << got->plan.command;
        EXPECT_EQ(got.error(), c.error);
    }
    // chcp 65001 switches the console to UTF-8 before the command line is read, so paths outside
    // ASCII survive. `call` brings control back when the command is itself a batch, and the last
    // line hands its exit code on.
    EXPECT_EQ(windows_uninstall_script("x"), "@chcp 65001>nul\r\n@echo off\r\ncall x\r\nexit /b %errorlevel%");
}

// `cmd.exe` standing in: records the script, its label and environment, then does what the
// test asks.
class UninstallBatchStandIn final : public platform::BatchRunner {
  public:
    // Must be set before a run, since calling an empty std::function throws. The fixture below
    // sets it in SetUp and tests replace it.
    std::function<platform::ProcessOutput()> on_run;
    mutable std::vector<std::pair<std::string, std::string>> runs; // label, script
    mutable std::map<std::string, std::string> env;
    // Never returns a BatchFailure: the batch always counts as started, and a test expresses
    // failure through the exit code and the output.
    std::expected<platform::ProcessOutput, platform::BatchFailure>
    run(std::string_view script, std::string_view label, const platform::BatchOptions& options) const override {
        runs.emplace_back(std::string(label), std::string(script));
        // Holds the environment of the latest run only, whereas runs keeps an entry for each one.
        env = options.env_set;
        return on_run();
    }
};

// Takes an uninstall through preview, confirmation and run with the host set to Windows, while the
// files and the launcher are those of the machine running the test. Only the batch runner is
// replaced.
class WindowsUninstallRun : public ::testing::Test {
  protected:
    void SetUp() override {
        // Found as this host finds tools, laid out as npm lays them out on Windows.
        test::write_text(prefix() / "node_modules/@openai/codex/package.json", R"({"name":"@openai/codex"})");
        // A shell script, so this host can run it for its version. Its comment line names the
        // package path as an npm shim would.
        test::write_text(launcher(), "#!/bin/sh\n# node_modules/@openai/codex/bin/codex.js\necho codex 1.2.3\n");
        fs::permissions(launcher(), fs::perms::owner_all);
        test::write_text(prefix() / "npm.cmd", "@echo off\r\n");
        m_home.env().set("PATH", prefix().string() + ":" + quvix::test::machine_commands_dir().string());
        // By default the batch succeeds and the launcher disappears, as after a real uninstall.
        // Both are needed: an exit code of 0 with the launcher still in place is reported as an
        // error, as the outcomes further down show.
        m_batch.on_run = [this] {
            fs::remove(launcher());
            platform::ProcessOutput out;
            out.exit_code = 0;
            return out;
        };
    }
    fs::path prefix() const { return m_home.path() / "AppData/Roaming/npm"; }
    fs::path launcher() const { return prefix() / "codex"; }
    // Uses EXPECT because the ASSERT macros return without a value and so do not compile in a
    // function that returns one. A missing plan is recorded as a failure and an empty plan is
    // returned.
    ToolUninstallPlan previewed() {
        auto entries = preview_tool_uninstall(*find_tool("codex"), prefix().string(), platform::HostOs::Windows);
        EXPECT_TRUE(entries) << entries.error();
        EXPECT_EQ(entries->size(), 1u);
        EXPECT_TRUE(entries->front().plan);
        return entries->front().plan.value_or(ToolUninstallPlan{});
    }
    std::expected<void, std::string> uninstall(const ToolUninstallPlan& plan) {
        ToolLifecycleReporter sink{[](std::string_view, std::string_view, int, const std::string&) {}};
        // Keeps only the lines of the Output stage; progress of other stages and events without a
        // line are dropped.
        sink.publish_to([this](const ToolLifecycleProgress& p) {
            if (p.stage == ToolLifecycleStage::Output && p.line) m_lines.push_back(*p.line);
        });
        LifecycleOptions options;
        // Selects the Windows route whatever system the test was built on.
        options.host = platform::HostOs::Windows;
        options.path_value = prefix().string();
        return uninstall_tool(*find_tool("codex"), plan, sink, options);
    }
    test::TempHome m_home;
    // Declared before the override so that it is built first and destroyed last; the override must
    // not outlive the runner it points to.
    UninstallBatchStandIn m_batch;
    platform::testing::ScopedBatchRunnerOverride m_override{m_batch};
    std::vector<std::string> m_lines;
};

TEST_F(WindowsUninstallRun, TheConfirmedPlanRunsAsTheUninstallBatch) {
    const auto plan = previewed();
    // The prefix has no space in it, so neither path is quoted.
    const std::string command =
        (prefix() / "npm.cmd").string() + " uninstall -g --prefix " + prefix().string() + " @openai/codex";
    EXPECT_EQ(plan.command, command);
    ASSERT_EQ(uninstall(plan), (std::expected<void, std::string>()));
    ASSERT_EQ(m_batch.runs.size(), 1u);
    EXPECT_EQ(m_batch.runs[0].first, "tool_uninstall");
    EXPECT_EQ(m_batch.runs[0].second, "@chcp 65001>nul\r\n@echo off\r\ncall " + command + "\r\nexit /b %errorlevel%");
    // An uninstall passes no installer option.
    for (const char* name : {"NPM_CONFIG_REGISTRY", "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
        EXPECT_FALSE(m_batch.env.contains(name)) << name;
}

TEST_F(WindowsUninstallRun, ChangesRefuseWithNothingRunAndFailuresAreWorded) {
    const auto plan = previewed();
    const std::string changed =
        "Installation changed since the uninstall preview. Check installations and confirm again.";
    // Three copies of the confirmed plan, each changed in one field: the command, the real path or
    // the native flag. One difference from what the disk gives now is enough to refuse.
    auto edited = plan;
    edited.command = "rd /s /q C:\\";
    auto other_real = plan;
    other_real.real_path += ".old";
    auto native = plan;
    native.native = true;
    for (const auto* refused : {&edited, &other_real, &native})
        EXPECT_EQ(uninstall(*refused), std::unexpected(changed)) << refused->command;
    // Checked before the outcomes below, whose runs would fill the list.
    EXPECT_TRUE(m_batch.runs.empty());
    EXPECT_TRUE(fs::exists(launcher()));

    struct Outcome {
        int exit_code;
        std::string output;
        bool removes;
        std::string error;
    };
    // In the first row the tool's own output becomes the error, with the final CR LF trimmed and
    // the inner one kept. In the second the exit code is 0, but the launcher is still there, so
    // success is not believed.
    const Outcome outcomes[] = {
        {1, "npm ERR! code EPERM\r\nnpm ERR! operation not permitted\r\n", false,
         "npm ERR! code EPERM\r\nnpm ERR! operation not permitted"},
        {0, "up to date\r\n", false,
         "Codex is still installed at " + launcher().string() +
             ". Use the original installer or package manager to uninstall it."},
    };
    for (const auto& o : outcomes) {
        // Replaces the default that deletes the launcher, so it survives both rounds. The disk
        // therefore still matches the preview, and the same plan can be confirmed twice.
        m_batch.on_run = [&o] {
            platform::ProcessOutput out;
            out.exit_code = o.exit_code;
            out.stdout_data = o.output;
            return out;
        };
        EXPECT_EQ(uninstall(plan), std::unexpected(o.error));
        EXPECT_TRUE(fs::exists(launcher()));
    }
}

// A standalone build on a Windows host: this program deletes the link and the build it lists,
// never the folder, and no batch runs.
TEST_F(WindowsUninstallRun, ANativePlanDeletesItsListedFilesItself) {
    const fs::path build = m_home.path() / ".local/share/claude/versions/2.1.3";
    const fs::path link = m_home.path() / ".local/bin/claude";
    fs::create_directories(build.parent_path());
    // A real executable rather than a script, since a standalone build is a program file and not a
    // text launcher.
    fs::copy_file("/bin/true", build);
    fs::create_directories(link.parent_path());
    fs::create_symlink(build, link);
    // A neighbour the plan does not list; it has to survive the deletion of the build beside it.
    test::write_text(build.parent_path() / "notes.txt", "kept");
    m_home.env().set("PATH", link.parent_path().string() + ":" + quvix::test::machine_commands_dir().string());
    auto entries = preview_tool_uninstall(*find_tool("claude"), link.parent_path().string(), platform::HostOs::Windows);
    ASSERT_TRUE(entries) << entries.error();
    ASSERT_EQ(entries->size(), 1u);
    ASSERT_TRUE(entries->front().plan);
    const auto plan = *entries->front().plan;
    EXPECT_TRUE(plan.native);
    // Both the link and the file it leads to are listed, the link first. Deleting the link alone
    // would leave the build on the disk.
    EXPECT_EQ(plan.command, "Remove-Item -LiteralPath '" + link.string() + "', '" + build.string() + "'");
    ToolLifecycleReporter sink{[](std::string_view, std::string_view, int, const std::string&) {}};
    LifecycleOptions options;
    options.host = platform::HostOs::Windows;
    options.path_value = link.parent_path().string();
    ASSERT_EQ(uninstall_tool(*find_tool("claude"), plan, sink, options), (std::expected<void, std::string>()));
    // symlink_status looks at the link itself. A plain exists follows it, and with the build gone
    // it would report a leftover dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(fs::exists(build));
    EXPECT_TRUE(fs::is_directory(link.parent_path()));
    EXPECT_EQ(test::read_text(build.parent_path() / "notes.txt"), "kept");
    EXPECT_TRUE(m_batch.runs.empty());
}

} // namespace
} // namespace quvix::services::tools
