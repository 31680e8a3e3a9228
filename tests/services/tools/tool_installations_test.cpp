// Every installation of one tool as the Apps page lists it: one record per real file, the
// version also from standard error, the last lines of a failing launcher, and the Homebrew
// source read through a link.

#include "services/tools/tool_installations.h"

#include <gtest/gtest.h>

#include "platform/host_platform.h"

#include "services/tools/tool_catalogue.h"
#include "services/tools/update_plan.h"
#include "support/machine_commands.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

// Two installations ask for a confirmation only of a tool on this machine: inside WSL the
// distribution's own command runs, whichever copy it finds.
TEST(ToolInstallations, SeveralInstallationsInWslNeedNoConfirmation) {
    const auto& codex = *find_tool("codex");
    std::vector<ToolInstallation> two(2);
    two[0].path = "/a/codex";
    two[0].real_path = "/a/codex";
    two[0].version = "1.0.0";
    two[1].path = "/b/codex";
    two[1].real_path = "/b/codex";
    two[1].version = "1.1.0";
    const auto in_wsl = tool_update_plan(codex, two, true);
    EXPECT_FALSE(in_wsl.several_installations);
    EXPECT_FALSE(in_wsl.anchored);
    EXPECT_FALSE(in_wsl.unmanaged);
    EXPECT_FALSE(in_wsl.command.empty());
    // Only a tool that runs on Windows asks which copy to update.
    EXPECT_EQ(tool_update_plan(codex, two, false).several_installations,
              quvix::platform::host_os() == quvix::platform::HostOs::Windows);
}

// The wire form: every key in its order, a missing version or error as null; the real path
// and the exit flag are not sent.
TEST(ToolInstallations, AnInstallationIsWrittenWithEveryKeyAndNullsForWhatIsMissing) {
    ToolInstallation bare{"/bin/codex", "/opt/codex", std::nullopt, false, std::nullopt, true, "system", true};
    EXPECT_EQ(tool_installation_json(bare).dump(),
              R"({"path":"/bin/codex","version":null,"runnable":false,"error":null,"source":"system",)"
              R"("is_path_default":true})");
    ToolInstallation probed{"/n/codex", "/n/codex", "1.2.3", true, "warn", false, "nvm", false};
    EXPECT_EQ(tool_installation_json(probed).dump(),
              R"({"path":"/n/codex","version":"1.2.3","runnable":true,"error":"warn","source":"nvm",)"
              R"("is_path_default":false})");
}

TEST(ToolInstallations, OneRecordPerRealFileWithItsVersionErrorAndSource) {
    test::TempHome home;
    const fs::path cellar = home.path() / "Cellar" / "codex" / "1.0" / "bin" / "codex";
    const fs::path linked = home.path() / "linked";
    const fs::path again = home.path() / "again";
    const fs::path broken = home.path() / "broken";
    test::write_text(cellar, "#!/bin/sh\necho 'codex-cli 1.2.3' >&2\n");
    test::write_text(broken / "codex", "#!/bin/sh\nprintf '1\\n2\\n3\\n4\\n5\\n6\\n' >&2\nexit 1\n");
    for (const auto& file : {cellar, broken / "codex"}) fs::permissions(file, fs::perms::owner_all);
    for (const auto& dir : {linked, again}) {
        fs::create_directories(dir);
        fs::create_symlink(cellar, dir / "codex");
    }
    const std::string path_value = linked.string() + ":" + again.string() + ":" + broken.string() + ":" +
                                   quvix::test::machine_commands_dir().string();
    home.env().set("PATH", path_value);
    const auto installs = find_tool_installations(*find_tool("codex"), path_value, std::chrono::seconds(10));
    ASSERT_EQ(installs.size(), 2u);
    // Reached twice through links, listed once under the first folder; the version was on stderr.
    EXPECT_EQ(installs[0].path, (linked / "codex").string());
    EXPECT_TRUE(installs[0].is_path_default);
    EXPECT_TRUE(installs[0].runnable);
    EXPECT_EQ(installs[0].version, "1.2.3");
    EXPECT_EQ(installs[0].source, "homebrew");
    EXPECT_EQ(installs[1].path, (broken / "codex").string());
    EXPECT_FALSE(installs[1].runnable);
    EXPECT_TRUE(installs[1].exited_with_error);
    EXPECT_EQ(installs[1].error, "3\n4\n5\n6");
    EXPECT_EQ(installs[1].source, "system");
    // Installed nowhere: nothing.
    EXPECT_TRUE(find_tool_installations(*find_tool("gemini"), path_value, std::chrono::seconds(10)).empty());
}

// The one PATH runs goes to the front even when it was found last; the others keep the order
// they were found in.
TEST(ToolInstallations, ThePathDefaultFoundLastLeadsAndTheRestKeepTheirOrder) {
    test::TempHome home;
    const fs::path on_path = home.path() / "on-path";
    const std::vector<fs::path> found_first{home.path() / ".local/bin", home.path() / ".npm-global/bin"};
    for (const auto& dir : {found_first[0], found_first[1], on_path}) {
        test::write_text(dir / "codex", "#!/bin/sh\necho 1.0.0\n");
        fs::permissions(dir / "codex", fs::perms::owner_all);
    }
    const std::string path_value = on_path.string() + ":" + quvix::test::machine_commands_dir().string();
    home.env().set("PATH", path_value);
    const auto installs = find_tool_installations(*find_tool("codex"), path_value, std::chrono::seconds(10));
    std::vector<std::string> paths;
    for (const auto& install : installs) paths.push_back(install.path);
    EXPECT_EQ(paths, (std::vector<std::string>{(on_path / "codex").string(), (found_first[0] / "codex").string(),
                                               (found_first[1] / "codex").string()}));
    ASSERT_EQ(installs.size(), 3u);
    EXPECT_TRUE(installs[0].is_path_default);
    EXPECT_FALSE(installs[1].is_path_default || installs[2].is_path_default);
}

// A launcher that hangs is ended at the deadline and one that cannot be started is still
// listed: neither runs, neither "exited with an error", and each carries why.
TEST(ToolInstallations, AHungOrUnstartableLauncherIsListedWithWhyItGaveNoVersion) {
    test::TempHome home;
    const fs::path hung = home.path() / "hung";
    const fs::path unstartable = home.path() / "unstartable";
    test::write_text(hung / "codex", "#!/bin/sh\nexec sleep 30\n");
    fs::permissions(hung / "codex", fs::perms::owner_all);
    test::write_text(unstartable / "codex", "#!/bin/sh\necho 1.0.0\n");
    fs::permissions(unstartable / "codex", fs::perms::owner_read | fs::perms::owner_write);
    const std::string path_value =
        hung.string() + ":" + unstartable.string() + ":" + quvix::test::machine_commands_dir().string();
    home.env().set("PATH", path_value);
    const auto installs = find_tool_installations(*find_tool("codex"), path_value, std::chrono::seconds(1));
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_EQ(installs[0].path, (hung / "codex").string());
    EXPECT_EQ(installs[0].error, "Command timed out after 1s");
    EXPECT_EQ(installs[1].path, (unstartable / "codex").string());
    ASSERT_TRUE(installs[1].error);
    EXPECT_NE(installs[1].error->find((unstartable / "codex").string()), std::string::npos) << *installs[1].error;
    for (const auto& install : installs) {
        EXPECT_FALSE(install.runnable);
        EXPECT_FALSE(install.exited_with_error);
        EXPECT_FALSE(install.version);
    }
    // A launcher that ran answers what it printed with its exit code, a failing one too.
    const fs::path failing = home.path() / "failing" / "codex";
    test::write_text(failing, "#!/bin/sh\necho \"$1\"; exit 3\n");
    fs::permissions(failing, fs::perms::owner_all);
    const auto answered = probe_installation_version(failing, path_value);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->stdout_data, "--version\n");
    EXPECT_EQ(answered->exit_code, 3);
}

// The editor's Copilot shim answers to the tool's name without being the tool: listing it would
// offer an update or an uninstall of a file the editor owns.
TEST(ToolInstallations, TheEditorsCopilotShimIsNoInstallation) {
    test::TempHome home;
    const fs::path shim = home.path() / "copilot-shim";
    const fs::path npm = home.path() / "npm-bin";
    for (const auto& dir : {shim, npm}) {
        test::write_text(dir / "copilot", "#!/bin/sh\necho 1.0.0\n");
        fs::permissions(dir / "copilot", fs::perms::owner_all);
    }
    const std::string path_value =
        shim.string() + ":" + npm.string() + ":" + quvix::test::machine_commands_dir().string();
    home.env().set("PATH", path_value);
    const auto installs = find_tool_installations(*find_tool("copilot"), path_value, std::chrono::seconds(10));
    ASSERT_EQ(installs.size(), 1u);
    EXPECT_EQ(installs[0].path, (npm / "copilot").string());
    EXPECT_TRUE(installs[0].is_path_default);
}

} // namespace
} // namespace quvix::services::tools
