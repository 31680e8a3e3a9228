// Uninstalling tools on a throwaway home: the preview's entries (npm in its prefix, the native
// build with its plan, a file no rule owns with its reason, Grok Build's updater flag), the
// uninstall re-deriving its plan and refusing any change since the preview with nothing run
// or deleted, a native plan deleting only its files (a link itself, never the folder), and the
// check that the tool is gone.

#include "services/tools/tool_uninstall.h"

#include <cerrno>
#include <mutex>

#include <gtest/gtest.h>

#include "app/events.h"
#include "assembly/command_registry.h"
#include "services/tools/tool_catalogue.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::services::tools {
namespace {

namespace fs = std::filesystem;

// Writes a small shell script that only its owner may read, write and run. No caller here makes
// the parent folder first, so this leans on test::write_text to create it.
void write_exec_file(const fs::path& file, const std::string& body) {
    test::write_text(file, "#!/bin/sh\n" + body);
    fs::permissions(file, fs::perms::owner_all);
}

// A compiled program that answers `--version` (any argument) with success.
void copy_native_program(const fs::path& to) {
    // copy_file makes no folders of its own, so the parent has to exist before the copy. The
    // program keeps the executable bits of its source, which is why no permissions call follows as
    // it does for scripts.
    fs::create_directories(to.parent_path());
    fs::copy_file("/bin/true", to, fs::copy_options::overwrite_existing);
}

// Gives each test its own home, a recording event sink and the real command table, so that a test
// goes through the same JSON arguments and error texts as a caller of the commands. The helpers
// build fake installations under the home; a test then previews, changes something on disk or in
// the plan, and uninstalls.
class ToolUninstall : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin());
        // bin() comes first, so a tool file put there is the one PATH runs. The npm prefix is left
        // out: a copy under .npm-global that shows up in a preview was found without the help of
        // PATH.
        m_home.env().set("PATH", bin().string() + ":" + quvix::test::machine_commands_dir().string());
    }
    fs::path bin() const { return m_home.path() / "bin"; }
    fs::path prefix() const { return m_home.path() / ".npm-global"; }
    // The fake npm appends its arguments here and nothing else creates the file. A missing log
    // therefore proves that npm was not run at all.
    fs::path npm_log() const { return m_home.path() / "npm.log"; }

    // `<prefix>/bin/<tool>` linked into `<prefix>/lib/node_modules/<package>`, with the npm
    // beside it that removes both (unless `keep_launcher`).
    void install_with_npm(const std::string& tool, const std::string& package, bool keep_launcher = false) {
        // A scoped package such as @openai/codex holds a slash, so it becomes two folder levels
        // under node_modules.
        const fs::path package_dir = prefix() / "lib" / "node_modules" / package;
        // The name in package.json has to match the package of the tool:
        // ChangesSinceThePreviewRefuseWithNothingRun rewrites it to another name and the plan is
        // then refused.
        test::write_text(package_dir / "package.json", Json{{"name", package}}.dump());
        // The script prints, for example, "codex 1.2.3" whatever its arguments are; the version
        // 1.2.3 in the preview is read from that output.
        write_exec_file(package_dir / "bin" / "cli.js", "echo " + tool + " 1.2.3\n");
        fs::create_directories(prefix() / "bin");
        // The launcher is a link, so the plan's path (the link) and real_path (cli.js in the
        // package) differ, and the tests can change one without the other.
        fs::create_symlink(package_dir / "bin" / "cli.js", prefix() / "bin" / tool);
        // The arguments are logged before anything is deleted, and with >> so that a second run
        // would add a second line. With keep_launcher the script still prints its success line and
        // exits with 0 but leaves both the package and the link.
        write_exec_file(prefix() / "bin" / "npm",
                        "echo \"$*\" >> '" + npm_log().string() + "'\necho removed 1 package\n" +
                            (keep_launcher ? std::string()
                                           : "rm -rf '" + package_dir.string() + "' '" + (prefix() / "bin").string() +
                                                 "/" + tool + "'\n"));
    }
    // The entry named after the version is the program file itself, not a folder that holds it.
    fs::path claude_build() const { return m_home.path() / ".local/share/claude/versions/2.1.3"; }
    fs::path claude_link() const { return m_home.path() / ".local/bin/claude"; }
    void install_native_claude() {
        copy_native_program(claude_build());
        fs::create_directories(claude_link().parent_path());
        // The link holds the absolute path of the build, so read_symlink can be compared directly
        // with a path made by the helpers.
        fs::create_symlink(claude_build(), claude_link());
    }

    // The flag tells whether the command succeeded. The Json is the result when it is true and the
    // error when it is false, so one comparison can cover both.
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    // Uses EXPECT because the ASSERT macros need a function that returns void. After a failed
    // preview the test goes on with the error text in place of the entries.
    Json preview(const std::string& tool) {
        const auto [ok, result] = call("prepare_tool_uninstall", Json{{"tool", tool}});
        EXPECT_TRUE(ok) << result.dump();
        return result;
    }
    // The plan is taken as raw Json, not as a ToolUninstallPlan, so that tests can send null, a
    // bare string or a record with a field missing.
    std::pair<bool, Json> uninstall(const std::string& tool, const Json& plan) {
        return call("run_tool_lifecycle_action",
                    Json{{"action", "uninstall"}, {"tools", {tool}}, {"uninstallPlan", plan}});
    }

    // The order of these members matters. The application keeps to the sink it is given, so
    // m_events is declared before m_app, and the temporary home is set up before both and torn
    // down after them.
    test::TempHome m_home;
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

// One tool is installed twice, once by npm and once as a loose script, to show that a copy without
// a plan does not keep the other from having one. An entry carries either a plan or a reason, and
// the other of the two is null.
TEST_F(ToolUninstall, PreviewListsEachInstallationWithItsPlanOrReason) {
    install_with_npm("codex", "@openai/codex");
    // A file of the tool's name that no rule owns, first on PATH.
    write_exec_file(bin() / "codex", "echo codex 0.9.0\n");
    const Json entries = preview("codex");
    ASSERT_EQ(entries.size(), 2u) << entries.dump(2);

    EXPECT_EQ(entries[0]["path"], (bin() / "codex").string());
    EXPECT_EQ(entries[0]["is_path_default"], true);
    EXPECT_EQ(entries[0]["plan"], nullptr);
    EXPECT_EQ(entries[0]["unavailable_reason"], "Cannot automatically uninstall Codex at " +
                                                    (bin() / "codex").string() +
                                                    ". Use the original installer or package manager to uninstall it.");

    const Json& npm = entries[1];
    EXPECT_EQ(npm["version"], "1.2.3");
    // Nothing in a path under .npm-global names a version manager, so the source falls back to
    // "system"; the last row of the table in StandaloneRulesAndSourcesFollowThePath shows the
    // same.
    EXPECT_EQ(npm["source"], "system");
    EXPECT_EQ(npm["unavailable_reason"], nullptr);
    EXPECT_EQ(npm["reinstalled_by_updater"], false);
    // The expected path is made canonical because the temporary home may itself lie behind a link,
    // and real_path is the fully resolved file.
    const std::string real = fs::canonical(prefix() / "lib/node_modules/@openai/codex/bin/cli.js").string();
    // The whole record is compared, so a field added to the plan breaks this test. In the command
    // the paths of npm and of its prefix are quoted, while the package name is not.
    EXPECT_EQ(npm["plan"], (Json{{"tool", "codex"},
                                 {"path", (prefix() / "bin/codex").string()},
                                 {"real_path", real},
                                 {"command", "'" + (prefix() / "bin/npm").string() + "' uninstall -g --prefix '" +
                                                 prefix().string() + "' @openai/codex"},
                                 {"native", false},
                                 {"wsl_distro", nullptr}}));
    // Keys in the record's order.
    std::vector<std::string> keys;
    for (const auto& item : npm.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "version", "runnable", "error", "source", "is_path_default",
                                              "plan", "unavailable_reason", "reinstalled_by_updater"}));
}

TEST_F(ToolUninstall, AnNpmUninstallRunsTheFreshPlanAndTheToolIsGone) {
    install_with_npm("codex", "@openai/codex");
    // With no loose script in bin() this time, the npm copy is the only entry and so sits at index
    // 0.
    const Json plan = preview("codex")[0]["plan"];
    const auto [ok, result] = uninstall("codex", plan);
    ASSERT_TRUE(ok) << result.dump();
    // The quotes of the planned command are gone because the shell removed them before npm saw its
    // arguments. Comparing the whole file also proves that npm ran exactly once.
    EXPECT_EQ(test::read_text(npm_log()), "uninstall -g --prefix " + prefix().string() + " @openai/codex\n");
    // symlink_status looks at the link itself. A plain exists would follow it and report false for
    // a link left dangling after its package was deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(prefix() / "bin/codex")));
    bool running = false;
    bool echoed = false;
    // The number and order of the events are left open: one event in the running stage and one
    // line that echoes the command after ">>> " are enough.
    for (const auto& [event, payload] : m_events.events()) {
        if (event != "tool-lifecycle-progress") continue;
        running = running || payload["stage"] == "running";
        echoed = echoed || (payload["line"].is_string() &&
                            payload["line"].get<std::string>().starts_with(">>> '" + (prefix() / "bin/npm").string()));
    }
    EXPECT_TRUE(running);
    EXPECT_TRUE(echoed);
    // The preview now finds nothing to remove.
    const auto [again_ok, again] = call("prepare_tool_uninstall", Json{{"tool", "codex"}});
    // With no installation left the preview is an error, not an empty list of entries.
    EXPECT_FALSE(again_ok);
    EXPECT_EQ(again, "Cannot identify the installation of Codex to uninstall. Check installations and try again.");
}

// A single valid plan is altered in one way per case and sent back. The cases can share one
// installation because a refusal changes nothing on disk, which the missing npm log confirms at
// the end.
TEST_F(ToolUninstall, ChangesSinceThePreviewRefuseWithNothingRun) {
    install_with_npm("codex", "@openai/codex");
    const Json plan = preview("codex")[0]["plan"];
    const std::string changed =
        "Installation changed since the uninstall preview. Check installations and confirm again.";
    struct Case {
        const char* name;
        std::string tool;
        Json plan;
        std::string error;
    };
    // The command travels through the caller, so it must not be run as received. The freshly
    // derived plan has a different command, and the mismatch refuses this one.
    Json edited = plan;
    edited["command"] = "rm -rf ~";
    // Nothing is installed at bin()/codex in this test, so no fresh entry has this path to compare
    // with.
    Json moved = plan;
    moved["path"] = (bin() / "codex").string();
    Json other_real = plan;
    other_real["real_path"] = "/usr/lib/node_modules/@openai/codex/bin/cli.js";
    // The record stays well formed and names a known tool, but the request selects codex, so it is
    // refused for the mismatch before the installation is looked at.
    Json other_tool = plan;
    other_tool["tool"] = "gemini";
    Json no_native = plan;
    no_native.erase("native");
    Json camel_real = plan;
    camel_real["realPath"] = camel_real["real_path"];
    camel_real.erase("real_path");
    Json text_native = plan;
    text_native["native"] = "true";
    const std::string bad_plan = "invalid args `uninstallPlan` for command `run_tool_lifecycle_action`: ";
    // The first four cases fail while the arguments are decoded and so carry the "invalid args"
    // prefix; the others reach the command and get its own messages. A null plan belongs to the
    // second group: it counts as not given, not as a wrong type.
    const Case cases[] = {
        {"plan without native", "codex", no_native, bad_plan + "missing field `native`"},
        {"camel-case real path", "codex", camel_real, bad_plan + "missing field `real_path`"},
        {"native as text", "codex", text_native, bad_plan + R"(invalid type: string "true", expected a boolean)"},
        {"plan not a record", "codex", "plan",
         bad_plan + R"(invalid type: string "plan", expected struct ToolUninstallPlan)"},
        {"edited command", "codex", edited, changed},
        {"path not listed", "codex", moved, changed},
        {"other real path", "codex", other_real, changed},
        {"plan of another tool", "codex", other_tool, "The uninstall plan does not match the selected tool."},
        {"no plan", "codex", nullptr, "Preview the uninstall plan before confirming."},
    };
    for (const auto& c : cases) {
        const auto [ok, error] = uninstall(c.tool, c.plan);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    // One plan describes one tool. A request for two is refused even though the plan fits codex,
    // the first of them.
    const auto [two_ok, two] =
        call("run_tool_lifecycle_action",
             Json{{"action", "uninstall"}, {"tools", {"codex", "gemini"}}, {"uninstallPlan", plan}});
    EXPECT_FALSE(two_ok);
    EXPECT_EQ(two, "The uninstall plan does not match the selected tool.");
    // The package folder now another package's: the fresh derivation gives the reason.
    test::write_text(prefix() / "lib/node_modules/@openai/codex/package.json", R"({"name":"not-codex"})");
    // The plan is the unaltered one from the preview. Since the fresh derivation now yields no
    // plan, the answer is the reason for that and not the "Installation changed" text.
    const auto [gone_ok, gone] = uninstall("codex", plan);
    EXPECT_FALSE(gone_ok);
    EXPECT_EQ(gone, "Cannot automatically uninstall Codex at " + (prefix() / "bin/codex").string() +
                        ". Use the original installer or package manager to uninstall it.");
    // A plan claiming a WSL distribution for a tool kept here is judged by the fresh plan too:
    // the disk's answer comes first.
    Json claimed_wsl = plan;
    claimed_wsl["wsl_distro"] = "Ubuntu";
    const auto [wsl_ok, wsl_error] = uninstall("codex", claimed_wsl);
    EXPECT_FALSE(wsl_ok);
    EXPECT_EQ(wsl_error, gone);
    // Checked after the whole series of refusals, so it covers every one of them, the edited "rm
    // -rf ~" case and the two-tool request included.
    EXPECT_FALSE(fs::exists(npm_log()));
    // An uninstall shows only its first stage; its failure is told by the rejection alone.
    Json last;
    // Later events overwrite earlier ones, so what remains belongs to the last attempt that
    // reported progress. A "failed" stage sent after the first one would end up here and break the
    // comparison.
    for (const auto& [event, payload] : m_events.events())
        if (event == "quvix-tool-lifecycle-progress") last = payload;
    EXPECT_EQ(
        last,
        (Json{{"tool", "codex"}, {"stage", "checking-environment"}, {"percent", 8}, {"message", "正在检测系统环境"}}));
}

TEST_F(ToolUninstall, AnUninstallThatLeavesTheLauncherFailsTheCheck) {
    install_with_npm("codex", "@openai/codex", /*keep_launcher=*/true);
    // The fake npm exits with 0, so this failure can only come from looking for the launcher
    // afterwards. A package manager's own report of success does not settle the matter.
    const auto [ok, error] = uninstall("codex", preview("codex")[0]["plan"]);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Codex is still installed at " + (prefix() / "bin/codex").string() +
                         ". Use the original installer or package manager to uninstall it.");
}

TEST_F(ToolUninstall, TheNativeBuildLosesOnlyItsListedFiles) {
    install_native_claude();
    // A neighbour in the versions folder, there to show at the end that only the listed file is
    // deleted and not its folder.
    test::write_text(claude_build().parent_path() / "2.0.0.notes", "kept");
    const Json entries = preview("claude");
    ASSERT_EQ(entries.size(), 1u) << entries.dump(2);
    const Json plan = entries[0]["plan"];
    ASSERT_TRUE(plan.is_object()) << entries.dump(2);
    EXPECT_EQ(plan["native"], true);
    EXPECT_EQ(plan["path"], claude_link().string());
    EXPECT_EQ(plan["real_path"], claude_build().string());
    // The launcher link is listed before the build it points to, and both paths are quoted for the
    // shell.
    EXPECT_EQ(plan["command"], "rm -f -- '" + claude_link().string() + "' '" + claude_build().string() + "'");

    // A link retargeted since the preview: refused, both builds and the link untouched.
    const fs::path newer = claude_build().parent_path() / "2.2.0";
    copy_native_program(newer);
    fs::remove(claude_link());
    fs::create_symlink(newer, claude_link());
    // The path in the plan is still right, but the link now resolves to 2.2.0 while the plan's
    // real_path says 2.1.3, so the fresh plan differs.
    const auto [moved_ok, moved] = uninstall("claude", plan);
    EXPECT_FALSE(moved_ok);
    EXPECT_EQ(moved, "Installation changed since the uninstall preview. Check installations and confirm again.");
    EXPECT_TRUE(fs::exists(claude_build()));
    EXPECT_TRUE(fs::exists(newer));
    EXPECT_EQ(fs::read_symlink(claude_link()), newer);

    // Putting the link back makes the very same plan acceptable again. A plan is judged by its
    // content against the disk, so an earlier refusal does not use it up.
    fs::remove(claude_link());
    fs::create_symlink(claude_build(), claude_link());
    fs::remove(newer);
    const auto [ok, result] = uninstall("claude", plan);
    ASSERT_TRUE(ok) << result.dump();
    // Asks about the link itself, since it would look absent to a plain exists as soon as its
    // build is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(claude_link())));
    EXPECT_FALSE(fs::exists(claude_build()));
    // Folders and other files stay.
    EXPECT_TRUE(fs::is_directory(claude_link().parent_path()));
    EXPECT_EQ(test::read_text(claude_build().parent_path() / "2.0.0.notes"), "kept");
}

// Calls remove_native_targets directly with lists that a preview would not produce, to pin down
// the order of deletion, where it stops and what it reports.
TEST_F(ToolUninstall, NativeTargetsGoInOrderUntilTheFirstThatCannotGo) {
    install_native_claude();
    ToolInstallation install;
    install.path = claude_link().string();
    // This is the resolved launcher as it was when the installation was found. The function
    // compares it with what install.path resolves to now, before it deletes anything.
    install.real_path = fs::canonical(claude_link());
    // Never created: it stands for a target that somebody else has already removed.
    const fs::path gone = m_home.path() / "gone";
    const fs::path folder = m_home.path() / "folder";
    const fs::path after = m_home.path() / "after";
    fs::create_directories(folder / "inside");
    // Placed last in the target lists below. As long as it keeps its text, the run stopped before
    // reaching it.
    test::write_text(after, "kept");

    // The launcher retargeted while the uninstall ran: nothing is deleted.
    const fs::path other = m_home.path() / "other-build";
    copy_native_program(other);
    fs::remove(claude_link());
    // The launcher still exists and still leads to a working program, yet to a different one than
    // install.real_path, and that alone is enough to refuse.
    fs::create_symlink(other, claude_link());
    EXPECT_EQ(
        remove_native_targets(install, {claude_link()}),
        std::unexpected(std::string("Installation changed during uninstall. Check installations and try again.")));
    EXPECT_TRUE(fs::is_symlink(claude_link()));

    fs::remove(claude_link());
    fs::create_symlink(claude_build(), claude_link());
    // A link to nothing and a link to a folder go themselves, never what they name.
    const fs::path dangling = m_home.path() / "dangling";
    // A link to a folder must be treated as a link. If it were followed, it would be refused as a
    // directory, or worse, the folder's contents would be at stake.
    const fs::path folder_link = m_home.path() / "folder-link";
    fs::create_symlink(m_home.path() / "nowhere", dangling);
    fs::create_directory_symlink(folder, folder_link);
    // A missing target is passed over, the link goes itself, and the folder stops the run.
    EXPECT_EQ(remove_native_targets(install, {gone, claude_link(), dangling, folder_link, folder, after}),
              std::unexpected("Refusing to remove directory " + folder.string()));
    // The links listed after the launcher went as well, although the launcher no longer resolved
    // by then. So the launcher is checked once before the first deletion and not again for each
    // target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(claude_link())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dangling)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_link)));
    // The build was not in the list. Deleting the launcher link does not extend to the file it
    // points to.
    EXPECT_TRUE(fs::exists(claude_build()));
    EXPECT_TRUE(fs::is_directory(folder / "inside"));
    // What was deleted before the refusal stays deleted: a stopped run is not rolled back, it only
    // goes no further.
    EXPECT_EQ(test::read_text(after), "kept");
    // A deletion the system refuses is told in the system's words, the target named once.
    EXPECT_EQ(removal_error_text(AppError::io("/opt/claude", IoError::from_errno(EACCES))),
              IoError::from_errno(EACCES).text());
    // An error that is not a system error has no path to strip and comes back unchanged.
    EXPECT_EQ(removal_error_text(AppError::message("disk gone")), "disk gone");

    // A launcher that no longer resolves, and a target whose metadata the system cannot read,
    // are told in the system's words with its code; nothing after them goes.
    EXPECT_EQ(remove_native_targets(install, {after}), std::unexpected(IoError::from_errno(ENOENT).text()));
    // The launcher must resolve again, or the next call would stop at that first check and never
    // look at its targets.
    fs::create_symlink(claude_build(), claude_link());
    const fs::path loop = m_home.path() / "loop";
    // The link names itself, so looking up anything beneath it fails with ELOOP. That is not the
    // same as a missing file: a missing target is passed over, while this one ends the run.
    fs::create_symlink(loop, loop);
    EXPECT_EQ(remove_native_targets(install, {loop / "x", after}), std::unexpected(IoError::from_errno(ELOOP).text()));
    EXPECT_EQ(test::read_text(after), "kept");
}

// Two native Claude builds, each with its own launcher link: uninstalling one takes its link
// and its build, and the other build keeps its launcher on PATH.
TEST_F(ToolUninstall, UninstallingOneBuildLeavesAnotherBuildsLauncher) {
    install_native_claude();
    const fs::path other_build = claude_build().parent_path() / "2.0.0";
    copy_native_program(other_build);
    // This second launcher is in bin(), which is on PATH, while the one from install_native_claude
    // lies in .local/bin. Both builds share one versions folder, so neither launcher nor build can
    // be told apart by folder alone.
    fs::create_symlink(other_build, bin() / "claude");
    const Json entries = preview("claude");
    ASSERT_EQ(entries.size(), 2u) << entries.dump(2);
    Json plan;
    // The plan is picked by its real path, so the test does not depend on the order of the
    // entries.
    for (const auto& entry : entries)
        if (entry["plan"].is_object() && entry["plan"]["real_path"] == claude_build().string()) plan = entry["plan"];
    ASSERT_TRUE(plan.is_object()) << entries.dump(2);
    EXPECT_EQ(plan["command"], "rm -f -- '" + claude_link().string() + "' '" + claude_build().string() + "'");

    // This has to succeed although a claude is still found on PATH: the check afterwards concerns
    // the installation in the plan, not the tool's name in general.
    const auto [ok, result] = uninstall("claude", plan);
    ASSERT_TRUE(ok) << result.dump();
    EXPECT_FALSE(fs::exists(fs::symlink_status(claude_link())));
    EXPECT_FALSE(fs::exists(claude_build()));
    // An ASSERT, because read_symlink throws when the path is not a link.
    ASSERT_TRUE(fs::is_symlink(bin() / "claude"));
    EXPECT_EQ(fs::read_symlink(bin() / "claude"), other_build);
    EXPECT_TRUE(fs::exists(other_build));
}

TEST_F(ToolUninstall, GrokBuildsNpmCopyIsMarkedWhenItsUpdaterReinstallsIt) {
    install_with_npm("grok", "@xai-official/grok");
    // A native copy beside the npm one shows that the flag is set per installation and not for the
    // tool as a whole.
    copy_native_program(m_home.path() / ".grok/bin/grok");
    // The same two copies are previewed under both settings of the config file. Of the four
    // combinations only the npm copy with installer = "npm" is marked; with the other config both
    // flags are false.
    for (const bool npm_updater : {true, false}) {
        test::write_text(m_home.path() / ".grok/config.toml",
                         npm_updater ? "[cli]\ninstaller = \"npm\"\n" : "[cli]\nchannel = \"stable\"\n");
        const Json entries = preview("grok");
        ASSERT_EQ(entries.size(), 2u) << entries.dump(2);
        for (const auto& entry : entries) {
            ASSERT_TRUE(entry["plan"].is_object()) << entry.dump(2);
            const bool is_npm = entry["plan"]["native"] == false;
            EXPECT_EQ(entry["reinstalled_by_updater"], is_npm && npm_updater) << entry.dump(2);
        }
    }
}

TEST_F(ToolUninstall, UnknownIdsAreRefused) {
    // Tool ids are matched with their case: "claude" is known and "Claude" is not.
    const auto [ok, error] = call("prepare_tool_uninstall", Json{{"tool", "Claude"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Unsupported tool action target: Claude");
    // The probe needs its list; an empty one reaches the body, which has nothing to look at.
    EXPECT_EQ(call("probe_tool_installations", Json::object()),
              std::make_pair(false, Json("invalid args `tools` for command `probe_tool_installations`: command "
                                         "probe_tool_installations missing required key tools")));
    EXPECT_EQ(call("probe_tool_installations", Json{{"tools", Json::array()}}),
              std::make_pair(false, Json("No supported tools selected")));
}

// A confirmed plan is taken only when it agrees with the fresh one in every field: texts
// exactly, and no distribution differs from an empty one.
TEST(ToolUninstallPlans, PlansAreEqualOnlyWhenAllSixFieldsAgree) {
    const ToolUninstallPlan base{"codex", "/usr/bin/codex", "/usr/lib/codex", "npm uninstall -g codex",
                                 false,   std::nullopt};
    EXPECT_TRUE(uninstall_plans_equal(base, base));
    // Seven copies for six fields, because wsl_distro is changed twice: once to an empty text and
    // once to a name.
    std::vector<ToolUninstallPlan> changed(7, base);
    changed[0].tool = "claude";
    changed[1].path = "/usr/bin/Codex";
    changed[2].real_path = "/usr/lib/codex2";
    // Differs from the base by one trailing space only. Nothing is trimmed or normalised before
    // the comparison, just as the capital C in the path above counts as a difference.
    changed[3].command = "npm uninstall -g codex ";
    changed[4].native = true;
    changed[5].wsl_distro = "";
    changed[6].wsl_distro = "Ubuntu";
    for (const auto& other : changed) {
        EXPECT_FALSE(uninstall_plans_equal(base, other)) << uninstall_plan_json(other).dump();
        // Compared in both directions, so that a check which looks at the distribution of one side
        // only would not pass.
        EXPECT_FALSE(uninstall_plans_equal(other, base)) << uninstall_plan_json(other).dump();
    }
    auto same_distro = base;
    same_distro.wsl_distro = "Ubuntu";
    EXPECT_TRUE(uninstall_plans_equal(same_distro, changed[6]));
}

TEST(ToolUninstallPlans, HomebrewPackagesAreRemovedOnlyForTheirVerifiedOwners) {
    test::TempHome home;
    // With no usable folder on PATH, brew can be found only through the prefix of the installation
    // itself.
    home.env().set("PATH", "/nonexistent");
    const fs::path brew_prefix = home.path() / "brew";
    // Describes an installation whose launcher is in the brew prefix and whose real path is the
    // given one. The tool's files are not created: the plan is derived from the paths, and only
    // brew has to exist.
    const auto at = [&](const std::string& tool, const std::string& rest) {
        ToolInstallation install;
        install.path = (brew_prefix / "bin" / tool).string();
        install.real_path = brew_prefix / rest;
        install.source = "homebrew";
        return plan_host_uninstall(*find_tool(tool), install, "/nonexistent");
    };
    // Must come before brew is written below; afterwards the same call succeeds.
    const auto missing_brew = at("codex", "Caskroom/codex/1.0/codex");
    ASSERT_FALSE(missing_brew);
    EXPECT_EQ(missing_brew.error(), "Cannot find the Homebrew executable at " + brew_prefix.string() +
                                        "/bin/brew. Use the original package manager to uninstall this application.");
    write_exec_file(brew_prefix / "bin" / "brew", "exit 0\n");
    // The folder after Caskroom gives the package, codex, and Caskroom itself gives the --cask
    // option.
    const auto codex = at("codex", "Caskroom/codex/1.0/codex");
    ASSERT_TRUE(codex) << codex.error();
    EXPECT_EQ(codex->plan.command, "'" + brew_prefix.string() + "/bin/brew' uninstall --cask 'codex'");
    // Cellar leads to --formula, and the package is gemini-cli, the folder name, not the tool id
    // gemini.
    const auto gemini = at("gemini", "Cellar/gemini-cli/0.3/bin/gemini");
    ASSERT_TRUE(gemini) << gemini.error();
    EXPECT_EQ(gemini->plan.command, "'" + brew_prefix.string() + "/bin/brew' uninstall --formula 'gemini-cli'");
    // The path would yield the package codex. Removing it would uninstall another tool, so a
    // package that is not known to own kimi is refused even though brew is there.
    const auto kimi = at("kimi", "Caskroom/codex/1.0/kimi");
    ASSERT_FALSE(kimi);
    EXPECT_EQ(kimi.error(), "Cannot automatically uninstall Kimi Code: Homebrew package codex is not a verified owner. "
                            "Use the original installer or package manager.");
}

TEST(ToolUninstallPlans, StandaloneRulesAndSourcesFollowThePath) {
    struct Case {
        const char* tool;
        const char* real;
        bool standalone;
    };
    // The false rows sit close to true ones: an empty release name between two slashes, lib in
    // place of bin, or one level too many under versions. No such file exists on disk, so the
    // rules judge the path alone.
    const Case cases[] = {
        {"codex", "/h/.codex/packages/standalone/releases/0.5.0/bin/codex", true},
        {"codex", "/h/.codex/packages/standalone/releases//codex", false},
        {"codex", "/h/.codex/packages/standalone/releases/0.5.0/lib/codex", false},
        {"claude", "/h/.local/share/claude/versions/2.1.3", true},
        {"claude", "/h/.local/share/claude/versions/2.1.3/claude", false},
        {"opencode", "/h/.opencode/bin/opencode", true},
        {"agy", "/h/.local/bin/agy", true},
        {"grok", "/h/.grok/bin/grok-0.9.1", true},
        {"grok", "/h/.grok/downloads/grok-0.9.1-linux-x86_64", true},
        {"grok", "/h/.grok/downloads/grok-latest.txt", false},
        {"grok", "/h/.grok/bin/agent", false},
        {"gemini", "/h/.local/bin/gemini", false},
    };
    for (const auto& c : cases) {
        const fs::path real(c.real);
        EXPECT_EQ(find_tool(c.tool)->is_standalone_real_path(real, c.real), c.standalone) << c.tool << " " << c.real;
    }
    // Case and the kind of slash do not matter, as the Volta row shows. Where two names occur the
    // order of the rules decides: /h/.nvm/x/scoop/codex is nvm, not scoop.
    const std::pair<const char*, const char*> sources[] = {
        {"/h/.nvm/versions/node/v20/bin/codex", "nvm"},
        {"/opt/homebrew/bin/codex", "homebrew"},
        {"/h/.volta/bin/codex", "volta"},
        {"/run/fnm_multishells/1/bin/codex", "fnm"},
        {"/h/.local/share/mise/shims/codex", "mise"},
        {"/h/.bun/bin/codex", "bun"},
        {"/usr/local/Caskroom/codex/1.0/codex", "homebrew"},
        {"C:\\Program Files\\Volta\\codex.exe", "volta"},
        {"/h/.local/share/pnpm/codex", "pnpm"},
        {"C:\\Users\\u\\scoop\\shims\\codex.exe", "scoop"},
        {"/Library/Python/3.9/bin/codex", "pip"},
        {"/h/.nvm/x/scoop/codex", "nvm"},
        {"/h/.local/lib/python3/site-packages/x", "pip"},
        {"C:\\Users\\u\\AppData\\Local\\Programs\\Python\\Python312\\Scripts\\codex.exe", "pip"},
        {"/h/.npm-global/bin/codex", "system"},
    };
    for (const auto& [path, source] : sources) EXPECT_EQ(classify_install_source(path), source) << path;
}

// A Grok Build root loses its programs in bin and downloads, sorted by path; a note beside
// them, or a file that is no program, stays.
TEST(ToolUninstallPlans, GrokBuildRootListsItsProgramsOnly) {
    test::TempDir dir;
    const fs::path root = dir.path() / ".grok";
    for (const char* name : {"bin/grok.exe", "bin/grok-0.9.1.exe", "downloads/grok-0.9.1-windows-x86_64.exe"})
        test::write_text(root / name, std::string("MZ\x90\x01program"));
    // The name begins like that of a program, but the content is plain text, so the file has to
    // stay.
    test::write_text(root / "downloads/grok-latest.txt", "0.9.1");
    // Named just like a real download, yet a script. The name alone does not make a file a
    // program; its first bytes are looked at as well.
    test::write_text(root / "downloads/grok-0.9.0-linux-x86_64", "#!/bin/sh\n");
    // One program is enough to find the root and everything in it. In the sorted result
    // grok-0.9.1.exe precedes grok.exe because "-" sorts before ".".
    EXPECT_EQ(find_tool("grok")->standalone_extra_files(root / "bin/grok.exe"),
              (std::vector<fs::path>{root / "bin/grok-0.9.1.exe", root / "bin/grok.exe",
                                     root / "downloads/grok-0.9.1-windows-x86_64.exe"}));
}

// The installer's links in bin come first when they point into the same root; a link out of
// it, or one under another name, stays.
TEST(ToolUninstallPlans, GrokBuildRootListsItsLinksBeforeItsPrograms) {
    test::TempDir dir;
    // Resolved first, since the expected paths are compared with ones that may have been reached
    // by following links.
    const fs::path base = fs::canonical(dir.path());
    const fs::path root = base / ".grok";
    // Also a folder called .grok, so a link into it can be told from one into the right root only
    // by the full path.
    const fs::path other = base / "other" / ".grok";
    // The string is split after \x7f because E is a hexadecimal digit: written in one piece, the
    // escape would swallow it and the header would be wrong.
    test::write_text(root / "bin/grok-0.9.1", std::string("\x7f"
                                                          "ELFprogram"));
    test::write_text(other / "bin/grok-0.9.0", std::string("\x7f"
                                                           "ELFprogram"));
    fs::create_symlink(root / "bin/grok-0.9.1", root / "bin/grok");
    // agent is accepted as the name of a link, although a real file /h/.grok/bin/agent is not a
    // standalone program in the table above.
    fs::create_symlink(root / "bin/grok-0.9.1", root / "bin/agent");
    fs::create_symlink(other / "bin/grok-0.9.0", root / "bin/agent.exe");
    // Points to the right program, but under a name that is not one of the installer's, so it is
    // left alone.
    fs::create_symlink(root / "bin/grok-0.9.1", root / "bin/grok-helper");
    EXPECT_EQ(find_tool("grok")->standalone_extra_files(root / "bin/grok-0.9.1"),
              (std::vector<fs::path>{root / "bin/agent", root / "bin/grok", root / "bin/grok-0.9.1"}));
}

TEST(ToolInstallations, DisagreeOnVersionsOrOnRunning) {
    const auto one = [](std::optional<std::string> version, bool runnable) {
        ToolInstallation install;
        install.version = std::move(version);
        install.runnable = runnable;
        return install;
    };
    EXPECT_FALSE(installations_disagree({one("1.0.0", true)}));
    // A version that could not be read differs from a known one, even when both copies run.
    EXPECT_TRUE(installations_disagree({one("1.0.0", true), one(std::nullopt, true)}));
    EXPECT_FALSE(installations_disagree({one("1.0.0", true), one("1.0.0", true)}));
    EXPECT_TRUE(installations_disagree({one("1.0.0", true), one("1.0.0", false)}));
}

// A folder holding both launchers of a tool lists the one the command interpreter runs, as
// PATHEXT orders them; a launcher without its sibling always stays.
TEST_F(ToolUninstall, SideBySideLaunchersKeepTheOnePathextRuns) {
    // The flag cmd is true where a .cmd launcher is preferred to an .exe.
    const struct {
        std::optional<std::string> pathext;
        bool cmd;
    } orders[] = {
        {std::nullopt, false},         {".COM;.EXE;.BAT;.CMD", false},
        {".CMD;.EXE", true},           {" .cmd ;.bat", true},
        {".BAT;.JS", false},           {"", false},
        {".COM;.CMD;.EXE;.CMD", true},
    };
    // Whichever of .EXE and .CMD comes first wins, with blanks and case ignored: " .cmd ;.bat"
    // prefers .cmd, while ".COM;.CMD;.EXE;.CMD" is settled by its first .CMD. If the list is
    // unset, empty or names neither, the .exe is kept.
    for (const auto& o : orders) EXPECT_EQ(pathext_prefers_cmd(o.pathext), o.cmd) << o.pathext.value_or("(unset)");

    const fs::path both = m_home.path() / "both";
    for (const char* name : {"hermes.exe", "hermes.cmd", "upper.EXE", "upper.cmd", "alone.cmd"})
        test::write_text(both / name, "");
    // The second argument is the preference worked out above. For a pair exactly one launcher
    // loses under either value, so a folder with both always lists one and never none.
    EXPECT_FALSE(launcher_loses_to_sibling(both / "hermes.exe", false));
    EXPECT_TRUE(launcher_loses_to_sibling(both / "hermes.cmd", false));
    EXPECT_TRUE(launcher_loses_to_sibling(both / "hermes.exe", true));
    EXPECT_FALSE(launcher_loses_to_sibling(both / "hermes.cmd", true));
    // The extension is recognised in capitals too, so upper.EXE gives way to upper.cmd.
    EXPECT_TRUE(launcher_loses_to_sibling(both / "upper.EXE", true));
    EXPECT_FALSE(launcher_loses_to_sibling(both / "alone.cmd", false));
    // A name without either extension has no sibling to lose to.
    EXPECT_FALSE(launcher_loses_to_sibling(both / "hermes", true));
    // The rule applies per tool: hermes asks for it, while codex would list both launchers.
    EXPECT_TRUE(find_tool("hermes")->one_launcher_per_folder());
    EXPECT_FALSE(find_tool("codex")->one_launcher_per_folder());
}

TEST_F(ToolUninstall, InstallationReportsCarryConflictConfirmationAndUnmanagedUpdates) {
    install_with_npm("codex", "@openai/codex");
    // A second codex PATH runs first: a compiled program no installer owns.
    copy_native_program(bin() / "codex");
    install_native_claude();
    // Replaces the PATH of SetUp. The loose codex in bin() must stay ahead of the npm copy,
    // because the report and the refused update below both go by the copy that PATH runs first.
    m_home.env().set("PATH", bin().string() + ":" + (prefix() / "bin").string() + ":" +
                                 claude_link().parent_path().string() + ":" +
                                 quvix::test::machine_commands_dir().string());
    for (const char* command : {"list_tool_installations", "probe_tool_installations"}) {
        // The request is out of order, names codex twice and includes an unknown id. The three
        // reports show that duplicates and unknown ids are dropped and that the order is claude,
        // codex, gemini, not that of the request.
        const auto [ok, reports] = call(command, Json{{"tools", {"gemini", "codex", "claude", "nope", "codex"}}});
        ASSERT_TRUE(ok) << reports.dump();
        ASSERT_EQ(reports.size(), 3u) << command;
        const Json& claude = reports[0];
        const Json& codex = reports[1];
        const Json& gemini = reports[2];
        EXPECT_EQ(claude["tool"], "claude");
        EXPECT_EQ(claude["unmanaged"], false); // its own updater keeps the native build
        EXPECT_EQ(claude["needs_confirmation"], false);
        EXPECT_TRUE(claude["command"].get<std::string>().starts_with("claude update || ")) << claude["command"];
        ASSERT_EQ(codex["installs"].size(), 2u);
        EXPECT_EQ(codex["installs"][0]["path"], (bin() / "codex").string());
        // Two copies alone are not a conflict; as installations_disagree shows, they have to
        // differ in version or in whether they run.
        EXPECT_EQ(codex["is_conflict"], true);
        EXPECT_EQ(codex["needs_confirmation"], false); // asked only of a tool that runs on Windows
        EXPECT_EQ(codex["unmanaged"], true);
        // Without a recognised installer there is no update command to offer, so the text is empty
        // and unmanaged is true, even though npm could update the second copy.
        EXPECT_EQ(codex["command"], "");
        EXPECT_EQ(codex["anchored"], false);
        // A tool that is not installed still gets a report, with an empty list of installations.
        EXPECT_EQ(gemini["installs"], Json::array());
        EXPECT_EQ(gemini["is_conflict"], false);
        EXPECT_EQ(gemini["needs_confirmation"], false);
        // Exactly the report's keys, in their order.
        std::vector<std::string> keys;
        for (const auto& item : gemini.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"tool", "installs", "is_conflict", "needs_confirmation", "command",
                                                  "anchored", "unmanaged"}));
    }
    // The update refuses the copy no installer made when its script is built, once the runtime
    // is reported ready; nothing is run.
    const auto [updated, error] = call("run_tool_lifecycle_action", Json{{"action", "update"}, {"tools", {"codex"}}});
    EXPECT_FALSE(updated);
    // The message names the copy in bin(), the one PATH runs first. The npm copy behind it is not
    // updated in its place.
    EXPECT_EQ(error, "Codex at " + (bin() / "codex").string() +
                         " was not installed by npm or a recognized installer; update it the way it was installed");
    // The fake npm is on PATH here and would log any call, so the refusal came before npm was used
    // for anything.
    EXPECT_FALSE(fs::exists(npm_log()));
    std::vector<std::string> stages;
    for (const auto& [event, payload] : m_events.events())
        if (event == "quvix-tool-lifecycle-progress")
            stages.push_back(payload["stage"].get<std::string>() + ":" + std::to_string(payload["percent"].get<int>()));
    // Guards the iterator arithmetic below: with fewer than three stages, end() - 3 would point
    // before the start of the vector.
    ASSERT_GE(stages.size(), 3u);
    // Only the last three stages are fixed, which leaves the earlier ones free to change. Unlike a
    // refused uninstall, a refused update does report a "failed" stage.
    EXPECT_EQ(std::vector<std::string>(stages.end() - 3, stages.end()),
              (std::vector<std::string>{"preparing-runtime:28", "runtime-ready:46", "failed:99"}));
    // The capital C makes the id unknown. It is dropped like "nope" above, and since nothing is
    // left the command fails instead of returning an empty list.
    EXPECT_EQ(call("list_tool_installations", Json{{"tools", {"Codex"}}}),
              std::make_pair(false, Json("No supported tools selected")));
}

} // namespace
} // namespace quvix::services::tools
