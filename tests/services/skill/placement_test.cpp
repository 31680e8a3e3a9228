// Placing skills into clients, switching them per client, recording a new install, install
// conflicts and the resynchronisation of client directories.

#include "services/skill/placement.h"

#include <gtest/gtest.h>

#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "services/skill/dirs.h"
#include "services/skill/owned_copies.h"
#include "services/skill/uninstall.h"
#include "skill_fixture.h"

namespace quvix::services::skill {
namespace fs = std::filesystem;
namespace {

using testing::is_link;
using testing::SkillServiceTest;
namespace dao = database::dao;

// Follows one skill through the three sync methods. Auto links into an empty place but keeps the
// kind of an entry that exists; Copy turns a link into a folder, and Symlink turns a folder into a
// link.
TEST_F(SkillServiceTest, AutoLinksButKeepsACopyACopy) {
    stored_skill("pdf");
    ASSERT_TRUE(sync_skill_to_app("pdf", AppType::Claude));
    EXPECT_TRUE(is_link(client(".claude") / "pdf"));
    EXPECT_EQ(fs::read_symlink(client(".claude") / "pdf"), store() / "pdf");

    // An earlier copy the service made (the store has moved on since) is refreshed, not linked.
    change([](auto& s) { s.skill_sync_method = settings::SyncMethod::Copy; });
    ASSERT_TRUE(sync_skill_to_app("pdf", AppType::Codex));
    change([](auto& s) { s.skill_sync_method = settings::SyncMethod::Auto; });
    // The store's text now differs from the copy in Codex, so equal text after the next call
    // proves a refresh and not an entry left alone.
    test::write_text(store() / "pdf" / "SKILL.md", "---\nname: pdf\n---\nnewer");
    ASSERT_TRUE(sync_skill_to_app("pdf", AppType::Codex));
    EXPECT_EQ(test::read_text(client(".codex") / "pdf" / "SKILL.md"), "---\nname: pdf\n---\nnewer");
    EXPECT_FALSE(is_link(client(".codex") / "pdf"));
    // Refreshing carries the whole tree over, not just SKILL.md.
    EXPECT_EQ(test::read_text(client(".codex") / "pdf" / "scripts" / "run.sh"), "echo hello");

    change([](auto& s) { s.skill_sync_method = settings::SyncMethod::Copy; });
    ASSERT_TRUE(sync_skill_to_app("pdf", AppType::Claude));
    EXPECT_FALSE(is_link(client(".claude") / "pdf"));
    change([](auto& s) { s.skill_sync_method = settings::SyncMethod::Symlink; });
    ASSERT_TRUE(sync_skill_to_app("pdf", AppType::Codex));
    EXPECT_TRUE(is_link(client(".codex") / "pdf"));

    // Claude Desktop takes nothing; a store copy without SKILL.md is never placed.
    EXPECT_TRUE(sync_skill_to_app("pdf", AppType::ClaudeDesktop));
    // The call above reports success but does nothing, not even create the client's folder.
    EXPECT_FALSE(fs::exists(home() / ".claude-desktop"));
    test::write_text(store() / "bare" / "notes.md", "x");
    test::write_text(client(".gemini") / "bare" / "keep.md", "user's");
    EXPECT_FALSE(sync_skill_to_app("bare", AppType::Gemini));
    // The refusal has to come before the old entry is cleared away, or the user's file would be
    // lost for a skill that cannot be placed.
    EXPECT_EQ(test::read_text(client(".gemini") / "bare" / "keep.md"), "user's");
    // A folder name that would lead out of the client's directory is refused with the name in the
    // message.
    EXPECT_EQ(sync_skill_to_app("../pdf", AppType::Gemini).error().display(),
              "Invalid skill directory (possible path traversal): ../pdf");
}

TEST_F(SkillServiceTest, ResyncWithoutSkillsAnswersForEveryClientItPlacesInto) {
    std::vector<std::string> apps;
    for (const auto& r : resync_skills_to_all_apps(db())) {
        EXPECT_TRUE(r.ok) << r.app << ": " << r.error.value_or("");
        EXPECT_TRUE(r.failed_skills.empty()) << r.app;
        apps.push_back(r.app);
    }
    // Compared in order, so both the set of clients and their sequence are fixed. Claude Desktop,
    // Pi and OpenClaw are not among them; a client added to the resynchronisation has to be added
    // here.
    EXPECT_EQ(apps, (std::vector<std::string>{"claude", "codex", "gemini", "grokbuild", "opencode", "hermes", "mcode",
                                              "kimi", "dsh", "agy", "copilot"}));
}

// The same skill is on for three clients: Claude's skills path is a plain file, Gemini's is a link
// to itself, and only Codex can be written. Each failure must stay with its client and not end the
// loop.
TEST_F(SkillServiceTest, BrokenClientFolderFailsOnlyThatClient) {
    stored_skill("pdf");
    row("pdf", [](SkillApps& a) { a.claude = a.codex = a.gemini = true; });
    test::write_text(home() / ".claude" / "skills", "a file, not a folder");
    fs::create_directories(home() / ".gemini");
    fs::create_directory_symlink(home() / ".gemini" / "skills", home() / ".gemini" / "skills"); // loop
    auto results = resync_skills_to_all_apps(db());
    std::map<std::string, AppResyncResult> by_app;
    for (auto& r : results) by_app[r.app] = r;
    EXPECT_FALSE(by_app["claude"].ok);
    EXPECT_FALSE(by_app["gemini"].ok);
    EXPECT_TRUE(by_app["codex"].ok) << by_app["codex"].error.value_or("");
    EXPECT_TRUE(fs::exists(client(".codex") / "pdf" / "SKILL.md"));
    // The file in the way is reported, not replaced by a folder.
    EXPECT_EQ(test::read_text(home() / ".claude" / "skills"), "a file, not a folder");
    // contains() is used because [] would add the key it asks for.
    EXPECT_FALSE(by_app.contains("pi"));
    EXPECT_FALSE(by_app.contains("openclaw"));
    EXPECT_FALSE(by_app.contains("claude-desktop"));
}

TEST_F(SkillServiceTest, ToggleRecordsTheFlagAndPlacesOrRemoves) {
    stored_skill("pdf");
    row("pdf");
    ASSERT_TRUE(toggle_skill_for_app(db(), "local:pdf", AppType::Claude, true));
    EXPECT_TRUE((*dao::query_skill_by_id(db(), "local:pdf"))->apps.claude);
    // Sync is at its default here, so switching on places a link.
    EXPECT_TRUE(is_link(client(".claude") / "pdf"));
    ASSERT_TRUE(toggle_skill_for_app(db(), "local:pdf", AppType::Claude, false));
    EXPECT_FALSE((*dao::query_skill_by_id(db(), "local:pdf"))->apps.claude);
    EXPECT_FALSE(fs::exists(client(".claude") / "pdf"));
    // Switching off takes away the client's entry and leaves the store copy, from which the skill
    // can be switched on again.
    EXPECT_TRUE(fs::exists(store() / "pdf" / "SKILL.md"));

    EXPECT_EQ(toggle_skill_for_app(db(), "nope", AppType::Claude, true).error().display(), "Skill not found: nope");
    // OpenClaw is placed but has no flag; Kimi disabled while off changes nothing.
    ASSERT_TRUE(toggle_skill_for_app(db(), "local:pdf", AppType::Openclaw, true));
    EXPECT_TRUE(fs::exists(client(".openclaw") / "pdf"));
    // The folder is made by hand because fs::is_empty throws for a path that does not exist.
    fs::create_directories(client(".kimi-code"));
    ASSERT_TRUE(toggle_skill_for_app(db(), "local:pdf", AppType::Kimi, false));
    EXPECT_TRUE(fs::is_empty(client(".kimi-code")));

    ASSERT_TRUE(toggle_skill_for_app(db(), "local:pdf", AppType::Copilot, true));
    EXPECT_TRUE((*dao::query_skill_by_id(db(), "local:pdf"))->apps.copilot);
    EXPECT_TRUE(fs::exists(client(".copilot") / "pdf" / "SKILL.md"));
    ASSERT_TRUE(toggle_skill_for_app(db(), "local:pdf", AppType::Copilot, false));
    EXPECT_FALSE(fs::exists(client(".copilot") / "pdf"));
    // Anything still in the folder fails the test, a staging or set-aside folder included, not
    // only the skill itself.
    for (const auto& e : fs::directory_iterator(client(".copilot"))) ADD_FAILURE() << e.path();
}

// For Copilot the flag and the folder change in one step. When the row cannot be written, the
// folder has to come back just as it was, or the row would say "on" for a skill that is no longer
// there.
TEST_F(SkillServiceTest, OneStepToggleLeavesTheFolderAsItWasWhenTheRowCannotBeWritten) {
    stored_skill("pdf");
    row("pdf");
    ASSERT_TRUE(toggle_skill_for_app(db(), "local:pdf", AppType::Copilot, true));
    {
        // The lock lives only in this block, so it is released before the toggle uses the
        // database.
        auto lock = db().lock();
        ASSERT_TRUE(lock);
        // The trigger makes SQLite refuse any UPDATE of skills while reads still work, so the
        // toggle finds the row and fails only when it writes the flag.
        ASSERT_TRUE((*lock)->exec(
            "CREATE TRIGGER no_update BEFORE UPDATE ON skills BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    const fs::path placed = client(".copilot") / "pdf";
    // Remembered beforehand so that the test holds for a link and for a folder alike.
    const bool was_link = is_link(placed);
    EXPECT_FALSE(toggle_skill_for_app(db(), "local:pdf", AppType::Copilot, false));
    EXPECT_EQ(is_link(placed), was_link);
    EXPECT_TRUE(fs::exists(placed / "SKILL.md"));
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(client(".copilot"))) left.push_back(e.path().filename());
    // Only the skill's own name may be left: nothing moved aside during the attempt remains next
    // to it.
    EXPECT_EQ(left, std::vector<fs::path>{"pdf"});
}

// Covers both points where an install can fail: before the row, for a client that has a folder of
// its own under this name, and after it, when the placement itself goes wrong.
TEST_F(SkillServiceTest, ANativeClientsOwnFolderStopsTheInstallBeforeTheRow) {
    stored_skill("pdf");
    test::write_text(client(".copilot") / "pdf" / "SKILL.md", "copilot's own");
    InstalledSkill skill;
    skill.id = "local:pdf";
    skill.name = skill.directory = "pdf";
    skill.apps.copilot = true;
    auto placed = record_and_place_installed_skill(db(), skill, AppType::Copilot);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().display(), "Pi 中已存在同名但内容不同的 Skill，拒绝覆盖或删除: pdf");
    // The query succeeds and its optional is empty, so no row was written.
    EXPECT_FALSE(*dao::query_skill_by_id(db(), "local:pdf"));
    EXPECT_EQ(test::read_text(client(".copilot") / "pdf" / "SKILL.md"), "copilot's own");

    // A placement that fails after the row was written takes the row back.
    test::write_text(home() / ".claude" / "skills", "file");
    // Copilot is switched off again, so the conflict above cannot be the reason for the next
    // failure.
    skill.apps = {};
    skill.apps.claude = true;
    EXPECT_FALSE(record_and_place_installed_skill(db(), skill, AppType::Claude));
    EXPECT_FALSE(*dao::query_skill_by_id(db(), "local:pdf"));
    fs::remove(home() / ".claude" / "skills");
    // The same call works once the obstacle is gone, so the failed attempt left nothing that
    // blocks a retry.
    ASSERT_TRUE(record_and_place_installed_skill(db(), skill, AppType::Claude));
    EXPECT_TRUE(*dao::query_skill_by_id(db(), "local:pdf"));
}

TEST_F(SkillServiceTest, InstallConflictsBySameOrOtherRepository) {
    stored_skill("pdf");
    InstalledSkill s = row("pdf", [](SkillApps& a) { a.claude = true; });
    // The row gets a repository here, since the outcome depends on comparing owner and name with
    // those of the new install.
    s.repo_owner = "anthropics";
    s.repo_name = "skills";
    ASSERT_TRUE(dao::upsert_skill_row(db(), s));
    // "PDF" finds the installed "pdf", as letter case does not count. The repository is the same,
    // so this is no conflict: the row comes back with Codex switched on beside Claude, and the
    // skill is placed there.
    auto same = check_install_conflict(db(), std::string("anthropics"), std::string("skills"), "PDF", AppType::Codex);
    ASSERT_TRUE(same);
    // The Result says that the check worked, the optional inside it that a skill with this folder
    // is installed.
    ASSERT_TRUE(*same);
    EXPECT_TRUE((*same)->apps.codex && (*same)->apps.claude);
    EXPECT_TRUE(fs::exists(client(".codex") / "pdf"));
    // Owner and name both differ. The error is JSON that names the two repositories and suggests
    // uninstalling first.
    auto other = check_install_conflict(db(), std::string("o"), std::string("r"), "pdf", AppType::Codex);
    ASSERT_FALSE(other);
    EXPECT_EQ(
        other.error().display(),
        R"({"code":"SKILL_DIRECTORY_CONFLICT","context":{"directory":"pdf","existing_repo":"anthropics/skills","new_repo":"o/r"},"suggestion":"uninstallFirst"})");
    // The same owner's other repository is another skill: a conflict, and the installed one is
    // not turned on for the client.
    auto sibling =
        check_install_conflict(db(), std::string("anthropics"), std::string("other-skills"), "pdf", AppType::Gemini);
    ASSERT_FALSE(sibling);
    EXPECT_EQ(
        sibling.error().display(),
        R"({"code":"SKILL_DIRECTORY_CONFLICT","context":{"directory":"pdf","existing_repo":"anthropics/skills","new_repo":"anthropics/other-skills"},"suggestion":"uninstallFirst"})");
    EXPECT_FALSE((*dao::query_skill_by_id(db(), "local:pdf"))->apps.gemini);
    // symlink_status looks at the entry itself, so even a link to nothing would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(client(".gemini") / "pdf")));
    // A row without a repository conflicts too and appears as "unknown/unknown".
    row("local");
    auto local = check_install_conflict(db(), std::string("o"), std::string("r"), "local", AppType::Codex);
    EXPECT_NE(local.error().display().find(R"("existing_repo":"unknown/unknown")"), std::string::npos);
    // No skill uses this folder name, so the check succeeds with an empty optional and the install
    // can go on.
    EXPECT_FALSE(*check_install_conflict(db(), std::string("o"), std::string("r"), "xlsx", AppType::Codex));
}

// One client folder holds each kind of entry the clean-up has to tell apart: links of enabled
// skills, a link into the store that no row holds, a link elsewhere and a hidden folder. Only the
// second of these goes.
TEST_F(SkillServiceTest, ResyncCleansOnlyWhatTheServiceOwns) {
    stored_skill("pdf");
    stored_skill("docs");
    row("pdf", [](SkillApps& a) { a.claude = a.kimi = true; });
    row("docs", [](SkillApps& a) { a.claude = true; });
    fs::create_directories(client(".claude"));
    stored_skill("orphan");
    fs::create_directory_symlink(store() / "orphan", client(".claude") / "orphan");
    fs::create_directories(home() / "elsewhere");
    // This link leads out of the store, so it is the user's although no skill has its name.
    fs::create_directory_symlink(home() / "elsewhere", client(".claude") / "users-link");
    test::write_text(client(".claude") / ".hidden" / "x", "x");
    // Names are matched ignoring case: this is the enabled skill pdf, not a link no row holds.
    fs::create_directory_symlink(store() / "pdf", client(".claude") / "PDF");
    change([](auto& s) { s.skill_sync_method = settings::SyncMethod::Copy; });
    // Placed directly, without touching the row: for the resynchronisation this is a copy of the
    // service's own in a client where the skill is off.
    ASSERT_TRUE(sync_skill_to_app("pdf", AppType::Codex)); // a copy the service made, then disabled
    change([](auto& s) { s.skill_sync_method = settings::SyncMethod::Auto; });
    // docs is on for Claude but not for Kimi, so here the name belongs to a folder of Kimi's own.
    test::write_text(client(".kimi-code") / "docs" / "SKILL.md", "kimi's own");

    auto claude = resync_client_skills(db(), AppType::Claude);
    ASSERT_TRUE(claude);
    EXPECT_TRUE(claude->empty());
    EXPECT_FALSE(fs::exists(client(".claude") / "orphan"));
    EXPECT_TRUE(is_link(client(".claude") / "users-link"));
    EXPECT_TRUE(fs::exists(client(".claude") / ".hidden" / "x"));
    EXPECT_TRUE(is_link(client(".claude") / "pdf"));
    EXPECT_TRUE(is_link(client(".claude") / "PDF"));
    ASSERT_TRUE(resync_client_skills(db(), AppType::Codex));
    // A row still holds pdf with Codex off and the service made the copy, so it is removed; a copy
    // whose row is gone is kept, as the next test shows.
    EXPECT_FALSE(fs::exists(client(".codex") / "pdf"));
    ASSERT_TRUE(resync_client_skills(db(), AppType::Kimi));
    EXPECT_EQ(test::read_text(client(".kimi-code") / "docs" / "SKILL.md"), "kimi's own");
    EXPECT_TRUE(fs::exists(client(".kimi-code") / "pdf"));

    // The row still asks for docs in Claude but the store has lost it. That makes one entry in the
    // list of failures, while the call as a whole succeeds and pdf stays placed.
    fs::remove_all(store() / "docs");
    auto failures = resync_client_skills(db(), AppType::Claude);
    ASSERT_TRUE(failures);
    ASSERT_EQ(failures->size(), 1u);
    EXPECT_EQ((*failures)[0].directory, "docs");
    EXPECT_EQ((*failures)[0].error, "Skill 不存在于 SSOT: docs");
    EXPECT_TRUE(is_link(client(".claude") / "pdf"));
    // Pi is not resynchronised: the answer is empty and no folder is made for it.
    EXPECT_TRUE(resync_client_skills(db(), AppType::Pi)->empty());
    EXPECT_FALSE(fs::exists(home() / ".pi"));
}

// A skill no row holds any longer (uninstalled, or gone with a replaced database): only its
// link into the store goes, and only from a client without skills of its own; every folder
// stays, the copy the service once made included, and in Kimi nothing is cleaned at all.
TEST_F(SkillServiceTest, ResyncTakesAwayOnlyLinksOfSkillsNoRowHoldsAndOnlyFromManagedClients) {
    stored_skill("copied");
    stored_skill("linked");
    // Copy makes "copied" a real folder in both clients; "linked" is linked by hand below. Neither
    // gets a row.
    change([](auto& s) { s.skill_sync_method = settings::SyncMethod::Copy; });
    struct Case {
        AppType app;
        const char* base;
        bool link_goes;
    };
    for (const Case& c : {Case{AppType::Gemini, ".gemini", true}, Case{AppType::Kimi, ".kimi-code", false}}) {
        SCOPED_TRACE(c.base);
        ASSERT_TRUE(sync_skill_to_app("copied", c.app));
        // The sync above has already made the client's skills folder, which the link needs as its
        // parent.
        fs::create_directory_symlink(store() / "linked", client(c.base) / "linked");
        test::write_text(client(c.base) / "own" / "SKILL.md", "the user's own");
        ASSERT_TRUE(resync_client_skills(db(), c.app));
        EXPECT_EQ(test::read_text(client(c.base) / "copied" / "scripts" / "run.sh"), "echo hello");
        // The entry itself is asked about, not its target, which exists in either case.
        EXPECT_EQ(fs::exists(fs::symlink_status(client(c.base) / "linked")), !c.link_goes);
        EXPECT_EQ(test::read_text(client(c.base) / "own" / "SKILL.md"), "the user's own");
    }
    // Removing the link must not follow it into the store.
    EXPECT_TRUE(fs::exists(store() / "linked" / "SKILL.md"));
}

// The folder a skill was imported from holds the same files as the store copy, yet it is the
// user's: placing the skill there leaves it as it is (no link, no copy over it, in every sync
// method), and a resynchronisation of a client the skill is switched off for keeps it.
TEST_F(SkillServiceTest, TheUsersFolderWithTheSameSkillStaysTheUsers) {
    stored_skill("notes");
    row("notes", [](SkillApps& a) { a.claude = true; });
    for (auto method : {settings::SyncMethod::Auto, settings::SyncMethod::Copy, settings::SyncMethod::Symlink}) {
        SCOPED_TRACE(static_cast<int>(method));
        change([&](auto& s) { s.skill_sync_method = method; });
        // Each round starts without the entry, so no method inherits what the one before it left.
        fs::remove_all(client(".claude") / "notes");
        // The tree is copied without going through sync_skill_to_app, so nothing records it as the
        // service's, though its files equal the store's.
        ASSERT_TRUE(copy_skill_tree(store() / "notes", client(".claude") / "notes"));
        ASSERT_TRUE(sync_skill_to_app("notes", AppType::Claude));
        ASSERT_TRUE(resync_client_skills(db(), AppType::Claude));
        EXPECT_FALSE(is_link(client(".claude") / "notes"));
        // Placing the skill must not claim the folder: one counted as the service's would be
        // deleted by a later resynchronisation with the skill switched off.
        EXPECT_FALSE(is_placed_by_service(store(), client(".claude") / "notes"));
    }
    ASSERT_TRUE(copy_skill_tree(store() / "notes", client(".codex") / "notes"));
    // notes is off for Codex. A copy the service had made would go here, so ownership decides and
    // not equal content.
    ASSERT_TRUE(resync_client_skills(db(), AppType::Codex));
    EXPECT_EQ(test::read_text(client(".codex") / "notes" / "scripts" / "run.sh"), "echo hello");
    // A folder of the same name with other files is refused, and stays too.
    test::write_text(client(".claude") / "notes" / "SKILL.md", "mine, edited");
    // Equal files are accepted and left alone; different ones make the call fail, so the caller
    // learns that the skill is not in place.
    EXPECT_FALSE(sync_skill_to_app("notes", AppType::Claude));
    EXPECT_EQ(test::read_text(client(".claude") / "notes" / "SKILL.md"), "mine, edited");
}

// The user's own folder where the service expected its copy: switching the skill off for
// that client and uninstalling it both leave the folder as it is.
TEST_F(SkillServiceTest, SwitchOffAndUninstallLeaveTheUsersOwnFolder) {
    stored_skill("pdf");
    row("pdf", [](SkillApps& a) { a.claude = true; });
    test::write_text(client(".claude") / "pdf" / "SKILL.md", "mine");
    test::write_text(client(".claude") / "pdf" / "mywork.txt", "mine");
    auto off = toggle_skill_for_app(db(), "local:pdf", AppType::Claude, false);
    // Switching off fails instead of passing over the folder in silence, and the message names the
    // folder that stopped it.
    ASSERT_FALSE(off);
    EXPECT_NE(off.error().display().find(core::text::path_to_text(client(".claude") / "pdf")), std::string::npos);
    // Uninstalling goes through all the same: the store copy is removed, while the folder in
    // Claude keeps the user's files.
    ASSERT_TRUE(uninstall_managed_skill(db(), "local:pdf"));
    EXPECT_EQ(test::read_text(client(".claude") / "pdf" / "mywork.txt"), "mine");
    EXPECT_FALSE(fs::exists(store() / "pdf"));
}

} // namespace
} // namespace quvix::services::skill
