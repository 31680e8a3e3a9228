// A skill's whole life through the commands the page calls, on a throwaway home, with its
// repository served as a branch archive by the loopback HTTPS code host: discovered and
// installed, placed and switched off for one client, updated and uninstalled (each with a
// backup first), restored; then the clients' own skills imported and the store moved.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "services/skill/discovery.h"
#include "services/skill/repo_archive_stub.h"
#include "services/skill/store.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

class SkillLifeThroughCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        app.manage(std::make_shared<app::AppState>(app::AppState{*opened}));
        app.manage(std::make_shared<services::skill::RepoSkillsCache>());
    }
    Json ok(const std::string& name, Json args = Json::object()) {
        auto [good, value] = test::call_command(table, app, name, std::move(args));
        EXPECT_TRUE(good) << name << ": " << value;
        return value;
    }
    static test::ZipBuilder kit(const std::string& version) {
        test::ZipBuilder zip;
        zip.dir("kit-master/")
            .file("kit-master/README.md", "not a skill")
            .file("kit-master/skills/pdf/SKILL.md",
                  "---\nname: PDF tools\ndescription: " + version + "\n---\n" + version)
            .file("kit-master/skills/pdf/scripts/fill.py", "print('" + version + "')");
        return zip;
    }
    fs::path client_dir(AppType app) const { return *services::skill::client_skills_dir(app); }
    static std::string text_of(const fs::path& p) { return test::read_text(p); }

    test::TempHome home;
    test::RepoArchiveStub stub;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(SkillLifeThroughCommands, InstallDisableUpdateUninstallRestoreImportAndMove) {
    stub.serve_zip("acme", "kit", "master", kit("v1"));
    ASSERT_EQ(
        ok("add_skill_repo", {{"repo", {{"owner", "acme"}, {"name", "kit"}, {"branch", "master"}, {"enabled", true}}}}),
        true);

    // Discover, then install what was offered: the store and the chosen client get it.
    const Json found = ok("discover_available_skills", {{"forceRefresh", true}});
    ASSERT_EQ(found["failures"], Json::array()) << found;
    ASSERT_EQ(found["skills"].size(), 1u) << found;
    const Json offered = found["skills"][0];
    EXPECT_EQ(offered["directory"], "skills/pdf");
    const Json installed = ok("install_skill_unified", {{"skill", offered}, {"currentApp", "claude"}});
    const std::string id = installed["id"];
    EXPECT_EQ(installed["repoOwner"], "acme");
    const fs::path store = fs::path(ok("get_tandro_skills_dir").get<std::string>());
    EXPECT_EQ(text_of(store / "pdf" / "scripts" / "fill.py"), "print('v1')");
    const fs::path claude = client_dir(AppType::Claude) / "pdf";
    const fs::path codex = client_dir(AppType::Codex) / "pdf";
    const fs::path kimi = client_dir(AppType::Kimi) / "pdf";
    EXPECT_TRUE(fs::is_symlink(claude));

    // Two more clients; switching Codex off takes only Codex's entry away.
    ASSERT_EQ(ok("toggle_skill_app", {{"id", id}, {"app", "codex"}, {"enabled", true}}), true);
    ASSERT_EQ(ok("toggle_skill_app", {{"id", id}, {"app", "kimi"}, {"enabled", true}}), true);
    EXPECT_TRUE(fs::exists(codex / "SKILL.md"));
    EXPECT_EQ(text_of(kimi / "scripts" / "fill.py"), "print('v1')");
    ASSERT_EQ(ok("toggle_skill_app", {{"id", id}, {"app", "codex"}, {"enabled", false}}), true);
    EXPECT_FALSE(fs::exists(fs::symlink_status(codex)));
    EXPECT_TRUE(fs::exists(claude / "SKILL.md"));

    // A new version upstream: the check reports it, the update backs v1 up and replaces the
    // store and Kimi's copy together.
    stub.serve_zip("acme", "kit", "master", kit("v2"));
    const Json check = ok("check_skill_updates");
    ASSERT_EQ(check["updates"].size(), 1u) << check;
    EXPECT_EQ(check["updates"][0]["id"], id);
    const Json updated = ok("update_skill", {{"id", id}});
    EXPECT_EQ(updated["description"], "v2");
    EXPECT_EQ(text_of(store / "pdf" / "scripts" / "fill.py"), "print('v2')");
    EXPECT_EQ(text_of(kimi / "scripts" / "fill.py"), "print('v2')");
    EXPECT_EQ(text_of(claude / "scripts" / "fill.py"), "print('v2')");
    Json backups = ok("get_skill_backups");
    ASSERT_EQ(backups.size(), 1u) << backups;
    // The list takes no arguments: whatever the call carries, the answer is the list.
    EXPECT_EQ(ok("get_skill_backups", {{"withFolder", true}}), backups);
    EXPECT_EQ(text_of(fs::path(backups[0]["backupPath"].get<std::string>()) / "skill" / "scripts" / "fill.py"),
              "print('v1')");
    EXPECT_EQ(ok("check_skill_updates")["updates"], Json::array());

    // Uninstall: a second backup (v2) first, then nothing is left in the store or the clients.
    const Json removed = ok("uninstall_skill_unified", {{"id", id}});
    ASSERT_TRUE(removed["backupPath"].is_string()) << removed;
    for (const fs::path& gone : {store / "pdf", claude, kimi})
        EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    EXPECT_EQ(ok("get_installed_skills"), Json::array());
    backups = ok("get_skill_backups");
    ASSERT_EQ(backups.size(), 2u) << backups;
    const auto newest = std::find_if(backups.begin(), backups.end(),
                                     [&](const Json& b) { return b["backupPath"] == removed["backupPath"]; });
    ASSERT_NE(newest, backups.end());

    // Restore brings v2 back with its origin, placed for the client the page is on.
    const Json restored = ok("restore_skill_backup", {{"backupId", (*newest)["backupId"]}, {"currentApp", "claude"}});
    EXPECT_EQ(restored["id"], id);
    EXPECT_EQ(text_of(store / "pdf" / "scripts" / "fill.py"), "print('v2')");
    EXPECT_EQ(text_of(claude / "SKILL.md").find("v2") != std::string::npos, true);

    // A failed file operation answers the service's own message, without the system's text.
    const fs::path broken = fs::path(removed["backupPath"].get<std::string>()).parent_path() / "broken";
    fs::create_directories(broken / "meta.json");
    auto [restored_broken, why] =
        test::call_command(table, app, "restore_skill_backup", {{"backupId", "broken"}, {"currentApp", "claude"}});
    EXPECT_FALSE(restored_broken);
    EXPECT_EQ(why, Json("failed to read " + (broken / "meta.json").string()));

    // A skill the user put into Gemini's folder by hand is found there and imported.
    test::write_text(client_dir(AppType::Gemini) / "local-helper" / "SKILL.md", "---\nname: Local Helper\n---\nmine");
    const Json unmanaged = ok("scan_unmanaged_skills");
    ASSERT_EQ(unmanaged.size(), 1u) << unmanaged;
    EXPECT_EQ(unmanaged[0]["directory"], "local-helper");
    const Json imported =
        ok("import_skills_from_apps", {{"imports", {{{"directory", "local-helper"}, {"apps", {{"gemini", true}}}}}}});
    ASSERT_EQ(imported.size(), 1u) << imported;
    EXPECT_EQ(imported[0]["id"], "local:local-helper");
    EXPECT_TRUE(fs::exists(store / "local-helper" / "SKILL.md"));
    EXPECT_EQ(ok("scan_unmanaged_skills"), Json::array());
    EXPECT_EQ(ok("get_installed_skills").size(), 2u);

    // Only the two locations are targets, spelled as they are; the current one moves nothing.
    for (const char* target : {"Unified", "agents", ""}) {
        auto [good, refused] = test::call_command(table, app, "migrate_skill_storage", {{"target", target}});
        EXPECT_FALSE(good) << target;
        EXPECT_TRUE(refused.get<std::string>().starts_with("invalid args `target` for command `migrate_skill_storage`"))
            << refused;
    }
    EXPECT_EQ(ok("migrate_skill_storage", {{"target", "quvix"}}),
              (Json{{"migratedCount", 0}, {"skippedCount", 0}, {"errors", Json::array()}}));
    EXPECT_TRUE(fs::exists(store / "pdf"));
    EXPECT_EQ(settings::get_skill_storage_location(), settings::SkillStorageLocation::Quvix);

    // Moving the store to ~/.agents/skills takes both skills along and the clients follow.
    const Json moved = ok("migrate_skill_storage", {{"target", "unified"}});
    EXPECT_EQ(moved["migratedCount"], 2) << moved;
    EXPECT_EQ(moved["errors"], Json::array());
    const fs::path unified = home.path() / ".agents" / "skills";
    EXPECT_FALSE(fs::exists(store / "pdf"));
    EXPECT_EQ(text_of(unified / "pdf" / "scripts" / "fill.py"), "print('v2')");
    EXPECT_EQ(text_of(claude / "scripts" / "fill.py"), "print('v2')");
    EXPECT_EQ(fs::read_symlink(claude), unified / "pdf");
    EXPECT_TRUE(fs::exists(client_dir(AppType::Gemini) / "local-helper" / "SKILL.md"));
}

// A store move to a folder a client reads its skills from is refused with the service's text
// alone, and nothing moves.
TEST_F(SkillLifeThroughCommands, AStorageMoveOntoAClientsSkillsFolderIsRefused) {
    test::write_text(home.data_dir() / "skills" / "pdf" / "SKILL.md", "---\nname: pdf\n---\n");
    // Claude Code's folder is the shared agents folder: its skills directory is the new root.
    ASSERT_TRUE(settings::modify_settings([&](settings::AppSettings& s) -> Result<void> {
        s.claude_config_dir = (home.path() / ".agents").string();
        return {};
    }));
    auto [good, refused] = test::call_command(table, app, "migrate_skill_storage", {{"target", "unified"}});
    EXPECT_FALSE(good);
    EXPECT_EQ(refused,
              Json("Skill 存储目录不能与 Claude 的 Skills 目录相同: " + (home.path() / ".agents" / "skills").string()));
    EXPECT_EQ(settings::get_skill_storage_location(), settings::SkillStorageLocation::Quvix);
    EXPECT_TRUE(fs::exists(home.data_dir() / "skills" / "pdf" / "SKILL.md"));
}

TEST_F(SkillLifeThroughCommands, DiscoveryAnswersFromTheCacheUnlessForcedAndListsAFailedRepositoryWithItsOwnBranch) {
    stub.serve_zip("acme", "kit", "master", kit("v1"));
    for (const auto& [name, branch] : {std::pair{"kit", "master"}, std::pair{"gone", "dev"}})
        ASSERT_EQ(ok("add_skill_repo",
                     {{"repo", {{"owner", "acme"}, {"name", name}, {"branch", branch}, {"enabled", true}}}}),
                  true);
    const auto kit_downloads = [&] {
        const auto paths = stub.requests();
        return std::count(paths.begin(), paths.end(), test::RepoArchiveStub::path_of("acme", "kit", "master"));
    };

    // Every branch of "gone" is missing: main and master are tried after dev, and the failure
    // names the branch the list has. The command itself succeeds.
    const Json one = ok("discover_repo_skills", {{"owner", "acme"}, {"name", "gone"}});
    EXPECT_EQ(one["skills"], Json::array());
    ASSERT_EQ(one["failures"].size(), 1u) << one;
    EXPECT_EQ(one["failures"][0]["branch"], "dev");
    EXPECT_NE(one["failures"][0]["error"].get<std::string>().find("DOWNLOAD_FAILED"), std::string::npos) << one;
    EXPECT_EQ(stub.requests().back(), test::RepoArchiveStub::path_of("acme", "gone", "master"));

    const Json first = ok("discover_available_skills");
    ASSERT_EQ(first["skills"].size(), 1u) << first;
    EXPECT_EQ(first["failures"].size(), 1u);
    EXPECT_EQ(kit_downloads(), 1);
    // Absent and null both read as false: the fresh cache answers.
    EXPECT_EQ(ok("discover_available_skills", {{"forceRefresh", nullptr}}), first);
    EXPECT_EQ(ok("discover_available_skills", {{"forceRefresh", false}}), first);
    EXPECT_EQ(kit_downloads(), 1);
    EXPECT_EQ(ok("discover_available_skills", {{"forceRefresh", true}}), first);
    EXPECT_EQ(kit_downloads(), 2);

    // The client only has to be known: every client gets the same list.
    const Json for_claude = ok("get_skills_for_app", {{"app", "claude"}});
    ASSERT_EQ(for_claude.size(), 1u) << for_claude;
    EXPECT_EQ(ok("get_skills_for_app", {{"app", "codex"}}), for_claude);
}

TEST_F(SkillLifeThroughCommands, ByFolderNameInstallIgnoresLetterCaseAndUninstallForOneClientRemovesItEverywhere) {
    stub.serve_zip("acme", "kit", "master", kit("v1"));
    ASSERT_EQ(
        ok("add_skill_repo", {{"repo", {{"owner", "acme"}, {"name", "kit"}, {"branch", "master"}, {"enabled", true}}}}),
        true);
    const Json before = ok("get_skills");
    ASSERT_EQ(before.size(), 1u) << before;
    EXPECT_EQ(before[0]["installed"], false);

    // install_skill always means Claude; the folder name matches whatever its letter case.
    EXPECT_EQ(ok("install_skill", {{"directory", "PDF"}}), true);
    EXPECT_EQ(ok("install_skill_for_app", {{"app", "codex"}, {"directory", "skills/pdf"}}), true);
    const Json installed = ok("get_installed_skills");
    ASSERT_EQ(installed.size(), 1u) << installed;
    EXPECT_EQ(installed[0]["apps"]["claude"], true);
    EXPECT_EQ(installed[0]["apps"]["codex"], true);
    EXPECT_EQ(ok("get_skills")[0]["installed"], true);
    const fs::path claude = client_dir(AppType::Claude) / "pdf";
    const fs::path codex = client_dir(AppType::Codex) / "pdf";
    ASSERT_TRUE(fs::exists(claude / "SKILL.md"));
    ASSERT_TRUE(fs::exists(codex / "SKILL.md"));

    // The client named is only checked: Claude's entry goes too, and the store's copy.
    const Json removed = ok("uninstall_skill_for_app", {{"app", "codex"}, {"directory", "Pdf"}});
    EXPECT_TRUE(removed.contains("backupPath")) << removed;
    EXPECT_FALSE(fs::exists(fs::symlink_status(claude)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(codex)));
    EXPECT_EQ(ok("get_installed_skills"), Json::array());

    auto [good, refused] = test::call_command(table, app, "uninstall_skill", {{"directory", "Pdf"}});
    EXPECT_FALSE(good);
    EXPECT_EQ(refused, "未找到已安装的 Skill: Pdf");
}

} // namespace
} // namespace quvix
