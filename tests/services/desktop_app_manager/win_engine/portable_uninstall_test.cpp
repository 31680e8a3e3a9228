// The portable uninstall on real files with a scripted PowerShell, the shell-entry scripts'
// quoting, and the purge that sets the Codex home aside instead of deleting it.

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "services/desktop_app_manager/win_engine/portable_uninstall.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {
namespace fs = std::filesystem;

// Creates the missing parent folders first, so a test can name a deep path in an empty temp
// directory, or bring back a home that a purge has just moved away. Binary mode keeps the bytes as
// given, and the temporary stream closes at the end of the statement, so the file is complete
// before the next call looks at it.
void write_shell_fixture_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A Windows-like user profile built under a temp directory, plus seams that stand in for the
// processes, PowerShell, the environment and the clock. Member order matters: `dir` comes first
// because the paths below it are built from it. The seams hold `this`, so a world has to stay
// where it was constructed; a copy's seams would still read the first object's `env` and
// `scripts`.
struct ShellWorld {
    test::TempDir dir;
    fs::path profile = dir.path() / "Users" / "anna";
    fs::path appdata = profile / "AppData" / "Roaming";
    fs::path root = dir.path() / "Apps" / "Codex";
    fs::path codex_home = profile / ".codex";
    // Looked up at the time of a call, not when the seams are built, so a test can erase APPDATA
    // halfway and the next call sees it gone.
    std::map<std::string, std::string> env{{"USERPROFILE", profile.string()}, {"APPDATA", appdata.string()}};
    std::vector<std::string> scripts;
    // What the scripted PowerShell prints; nullopt makes the run fail instead. It is read at each
    // run, so one test can go through several answers.
    std::optional<std::string> registry_answer = "removed";
    PortableShellSeams seams;

    ShellWorld() {
        seams.close_processes = [](int, const fs::path&) -> EngineResult<void> { return {}; };
        seams.run_powershell = [this](const std::string& script) -> EngineResult<std::string> {
            // Recorded before the answer is chosen, so a failing run is counted too, and an empty
            // `scripts` proves that PowerShell was never reached.
            scripts.push_back(script);
            if (!registry_answer) return engine_error(WinEngineErrorKind::Install, "powershell failed: denied");
            return *registry_answer;
        };
        seams.env = [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        // 1798675200 is 20818 days of 86400 seconds, which is 2026-12-31 00:00:00 UTC. The clock
        // never moves, so folder names built from it are predictable and two purges in one test
        // collide.
        seams.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1798675200)); };
        write_shell_fixture_file(root / "Codex.exe", "MZ");
        write_shell_fixture_file(appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Codex.lnk", "lnk");
        write_shell_fixture_file(codex_home / "auth.json", "{\"token\":\"secret\"}");
        write_shell_fixture_file(codex_home / "config.toml", "model = 'x'");
    }
};

TEST(PortableUninstall, RemovesTheTreeAndShellEntriesAndKeepsTheCodexHome) {
    ShellWorld world;
    const auto report = uninstall_portable_codex(world.root, false, world.codex_home, world.seams);
    ASSERT_TRUE(report) << fmt_win_engine_error(report.error());
    // The registry script answers "removed" and the shortcut file exists, so no step has a reason
    // to warn.
    EXPECT_FALSE(report->partial);
    EXPECT_EQ(report->install_root, world.root.string());
    EXPECT_TRUE(report->removed_files && report->removed_shortcut && report->removed_uninstall_entry);
    EXPECT_FALSE(report->purged_user_data);
    EXPECT_EQ(report->message, "Portable Codex uninstall completed.");
    EXPECT_TRUE(report->notes.empty());
    EXPECT_FALSE(fs::exists(world.root));
    EXPECT_TRUE(fs::exists(world.codex_home / "auth.json"));
    // A key that Remove-Item cannot delete fails the script instead of printing 'removed'.
    ASSERT_EQ(world.scripts.size(), 1u);
    EXPECT_TRUE(world.scripts[0].starts_with("$ErrorActionPreference = 'Stop'\n")) << world.scripts[0];

    // No Apps & Features key: nothing removed, nothing to say.
    world.registry_answer = "missing\r\n";
    const auto no_key = remove_portable_shell_entries(false, world.codex_home, world.seams);
    EXPECT_FALSE(no_key.removed_uninstall_entry);
    EXPECT_TRUE(no_key.notes.empty());
    EXPECT_TRUE(no_key.install_root.empty()) << "the shell entries alone name no install";
    EXPECT_FALSE(no_key.removed_files);
    EXPECT_EQ(no_key.message, "Portable metadata cleanup completed.");

    // Gone already, entry missing, the registry script failing: still cleaned, partial.
    world.registry_answer = std::nullopt;
    // The first call has already deleted the tree and the shortcut. Neither absence adds a note,
    // so the one note and the partial flag come from the registry script alone, and the result is
    // still a success that carries a report.
    const auto again = uninstall_portable_codex(world.root, false, world.codex_home, world.seams);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->removed_files);
    EXPECT_TRUE(again->partial);
    EXPECT_EQ(again->message, "Portable Codex uninstall completed with cleanup warnings.");
    EXPECT_EQ(again->notes,
              std::vector<std::string>{
                  "Apps & Features uninstall entry cleanup failed: install error: powershell failed: denied"});
}

TEST(PortableUninstall, ShortcutFailureIsANoteAndAMissingHomeIsNotAWarning) {
    ShellWorld world;
    // A folder in the shortcut's place, empty or not, is no shortcut file of ours: it stays.
    const fs::path shortcut = world.appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Codex.lnk";
    // The empty folder is the sharper case: a plain `fs::remove` deletes an empty directory
    // without complaint, while it fails on one with content. Both rounds must end with the folder
    // in place and a note.
    for (bool with_content : {false, true}) {
        // Clears the fixture's shortcut file in the first round and the folder that outlived the
        // call in the second.
        fs::remove_all(shortcut);
        fs::create_directories(shortcut);
        if (with_content) write_shell_fixture_file(shortcut / "inside.txt", "x");
        const auto failed = remove_portable_shell_entries(false, world.codex_home, world.seams);
        EXPECT_FALSE(failed.removed_shortcut);
        // The registry step still succeeds after the shortcut step has failed, so one failure does
        // not stop the rest of the cleanup.
        EXPECT_TRUE(failed.removed_uninstall_entry);
        EXPECT_TRUE(failed.partial);
        ASSERT_EQ(failed.notes.size(), 1u);
        EXPECT_TRUE(failed.notes[0].starts_with("Start Menu shortcut cleanup failed: io error: remove shortcut: "))
            << failed.notes[0];
        EXPECT_EQ(failed.message, "Portable metadata cleanup completed with warnings.");
        EXPECT_TRUE(fs::is_directory(shortcut)) << with_content;
    }

    // No home to purge: said, but no cleanup failed; without APPDATA no shortcut is looked for.
    fs::remove_all(shortcut);
    world.env.erase("APPDATA");
    const auto no_home = remove_portable_shell_entries(true, std::nullopt, world.seams);
    // A note alone does not make a report partial: the purge request is answered with a note, yet
    // the closing message is the one without warnings.
    EXPECT_FALSE(no_home.partial);
    EXPECT_FALSE(no_home.removed_shortcut);
    EXPECT_FALSE(no_home.purged_user_data);
    EXPECT_EQ(no_home.notes,
              std::vector<std::string>{"User data purge requested but home directory was not available."});
    EXPECT_EQ(no_home.message, "Portable metadata cleanup completed.");
}

TEST(PortableUninstall, ShortcutLinkIsLookedThrough) {
    ShellWorld world;
    const fs::path shortcut = world.appdata / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Codex.lnk";
    const fs::path target = world.dir.path() / "elsewhere.lnk";
    // A link that leads nowhere is no shortcut: it stays, unreported; one to a file is removed
    // itself, never what it points to.
    for (bool target_there : {false, true}) {
        // `fs::remove` acts on the link itself, so this also clears the dangling link that the
        // first round leaves behind.
        fs::remove(shortcut);
        fs::remove(target);
        if (target_there) write_shell_fixture_file(target, "lnk");
        fs::create_symlink(target, shortcut);
        const auto report = remove_portable_shell_entries(false, world.codex_home, world.seams);
        EXPECT_EQ(report.removed_shortcut, target_there);
        // The message after `<<` is evaluated only when the check fails, so `front()` is not
        // called on an empty list.
        EXPECT_TRUE(report.notes.empty()) << report.notes.front();
        // `symlink_status` does not follow the link. `fs::exists(shortcut)` would follow it and
        // call a dangling link absent, which would hide whether the link was kept.
        EXPECT_EQ(fs::is_symlink(fs::symlink_status(shortcut)), !target_there);
        EXPECT_EQ(fs::exists(target), target_there);
    }
}

TEST(PortableUninstall, PurgeMovesTheCodexHomeAsideAndNeverDeletesIt) {
    ShellWorld world;
    // Has to exist before the purge runs, since both lines are logged during that call.
    test::TargetLogCapture log("codex_win_engine::portable");
    const auto report = remove_portable_shell_entries(true, world.codex_home, world.seams);
    EXPECT_TRUE(report.purged_user_data);
    EXPECT_FALSE(report.partial);
    // The new name is the home's own name plus ".removed-" and the fixed clock's time as date and
    // time of day, next to the old one in the same parent folder.
    const fs::path aside = world.profile / ".codex.removed-20261231-000000";
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"warning purging Codex user data path=" + world.codex_home.string(),
                                        "info Codex user data moved aside destination=" + aside.string()}));
    EXPECT_FALSE(fs::exists(world.codex_home));
    EXPECT_TRUE(fs::exists(aside / "auth.json"));
    EXPECT_EQ(report.notes, std::vector<std::string>{"User data was moved aside to " + aside.string() + "."});
    // A second purge of a new home on the same second gets its own folder.
    write_shell_fixture_file(world.codex_home / "auth.json", "{}");
    // The clock still gives 20261231-000000 and that folder is taken, so the name gets "-2" and
    // the first set-aside home keeps its content.
    EXPECT_TRUE(remove_portable_shell_entries(true, world.codex_home, world.seams).purged_user_data);
    EXPECT_TRUE(fs::exists(world.profile / ".codex.removed-20261231-000000-2" / "auth.json"));
    EXPECT_TRUE(fs::exists(aside / "auth.json"));
}

TEST(PortableUninstall, PurgeRefusals) {
    struct Case {
        const char* name;
        // A function rather than a path, because the paths exist only once the case's own world
        // has been built.
        std::function<std::optional<fs::path>(ShellWorld&)> home;
        std::string note; // the start of the note; nothing is moved in every case
    };
    const Case cases[] = {
        {"no resolver", [](ShellWorld&) { return std::optional<fs::path>(); },
         "User data purge requested but home directory was not available."},
        {"the profile", [](ShellWorld& w) { return std::optional<fs::path>(w.profile); },
         "User data cleanup failed: io error: purge user data: refusing to move"},
        {"a link",
         [](ShellWorld& w) {
             // The link points at the real home, so the check on auth.json below shows that the
             // link's target was left alone as well.
             fs::create_directory_symlink(w.codex_home, w.profile / ".codex-link");
             return std::optional<fs::path>(w.profile / ".codex-link");
         },
         "User data cleanup failed: io error: purge user data: the Codex home"},
        {"a disk root", [](ShellWorld&) { return std::optional<fs::path>("/"); },
         "User data cleanup failed: io error: purge user data:"},
    };
    for (const auto& c : cases) {
        // A new world for each case, so a folder moved by mistake in one case cannot affect the
        // checks of the next.
        ShellWorld world;
        const auto home = c.home(world);
        const auto report = remove_portable_shell_entries(true, home, world.seams);
        EXPECT_FALSE(report.purged_user_data) << c.name;
        ASSERT_EQ(report.notes.size(), 1u) << c.name;
        EXPECT_TRUE(report.notes[0].starts_with(c.note)) << c.name << ": " << report.notes[0];
        EXPECT_TRUE(fs::exists(world.codex_home / "auth.json")) << c.name;
        EXPECT_TRUE(fs::exists(world.profile / "AppData")) << c.name;
    }
}

TEST(PortableUninstall, ProtectedRootsAreNeverDeleted) {
    ShellWorld world;
    // The profile, a folder inside it, a folder above it, the disk root and a relative path.
    // Documents is never created here, so its refusal rests on the path and not on what is found
    // there.
    for (const fs::path& root : {world.profile, world.appdata, fs::path("/"), world.dir.path() / "Users",
                                 world.profile / "Documents", fs::path("relative/Codex")}) {
        const auto result = uninstall_portable_codex(root, false, world.codex_home, world.seams);
        ASSERT_FALSE(result) << root;
        EXPECT_TRUE(result.error().text.starts_with("remove portable install: refusing")) << result.error().text;
        // Registering such a root is refused too; otherwise Apps & Features would keep a command
        // that deletes it.
        EXPECT_FALSE(create_portable_uninstall_entry(root, "1", 1, world.seams)) << root;
    }
    EXPECT_TRUE(fs::exists(world.codex_home / "auth.json"));
    // Both functions refuse before they run a script, so nothing reached the registry step.
    EXPECT_TRUE(world.scripts.empty());
}

TEST(PortableUninstall, ShellEntryScriptsCarryValuesAsLiterals) {
    ShellWorld world;
    // A quote, a subexpression and a backtick escape. Inside single quotes PowerShell expands none
    // of them, and the quote itself is the one character that has to be doubled.
    const fs::path root = world.dir.path() / "it's $(calc) `n";
    write_shell_fixture_file(root / "Codex.exe", "MZ");
    ASSERT_TRUE(create_portable_uninstall_entry(root, "2.0'0", 5'000'000'000ull, world.seams));
    ASSERT_TRUE(create_portable_start_menu_shortcut(root, world.seams));
    ASSERT_EQ(world.scripts.size(), 2u);
    const std::string quoted_root = "'" + world.dir.path().string() + "/it''s $(calc) `n'";
    EXPECT_NE(world.scripts[0].find("-Name 'InstallLocation' -PropertyType String -Value " + quoted_root),
              std::string::npos);
    EXPECT_NE(world.scripts[0].find("-Value '2.0''0'"), std::string::npos);
    // A DWord holds at most 4294967295, so 5000000000 is capped there. Cutting it to 32 bits would
    // give 705032704. The space after the number makes sure that no further digit follows.
    EXPECT_NE(world.scripts[0].find("'EstimatedSize' -PropertyType DWord -Value 4294967295 "), std::string::npos);
    EXPECT_NE(world.scripts[1].find("$shortcut.WorkingDirectory = " + quoted_root + "\n"), std::string::npos);
    // The command Apps & Features keeps deletes the tree without walking through links.
    EXPECT_NE(portable_uninstall_command(root).find("[System.IO.Directory]::Delete(" + quoted_root + ", $true)"),
              std::string::npos);

    world.env.erase("APPDATA");
    // The star reads the bool inside a successful result: without APPDATA no shortcut is made, and
    // that is not an error.
    EXPECT_FALSE(*create_portable_start_menu_shortcut(root, world.seams));
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
