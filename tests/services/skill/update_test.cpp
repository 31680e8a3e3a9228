/*
 * Runs the update of an installed repository skill against a stubbed download and looks at what it
 * leaves behind: the row, the store copy, the clients' copies and the backup. An update reads the
 * row, downloads the archive and reads the row again before it backs up and replaces anything, so
 * a refused one leaves the old text in place. The last test covers the installed list, whose Pi
 * flags come from the disk.
 */
#include "services/skill/update.h"

#include <functional>

#include <gtest/gtest.h>

#include "database/dao/skills.h"
#include "services/skill/backup.h"
#include "services/skill/placement.h"
#include "services/skill/repo.h"
#include "services/skill/repo_archive_stub.h"
#include "services/skill/skill_fixture.h"
#include "services/skill/store.h"

namespace quvix::services::skill {
namespace {

namespace fs = std::filesystem;
using testing::SkillServiceTest;

class SkillUpdateTest : public SkillServiceTest {
  protected:
    // An installed repository skill "pdf", stored and placed into the clients given.
    InstalledSkill installed(std::optional<std::string> branch, const std::vector<AppType>& apps) {
        // The store copy is made first because the placement further down takes its files from the
        // store.
        stored_skill("pdf", "version one");
        InstalledSkill s = row("pdf");
        // The fixture's row has a local id. It is removed before the id changes, so that a single
        // row stands for the directory pdf.
        EXPECT_TRUE(database::dao::delete_skill_row(db(), s.id));
        s.id = "acme/kit:pdf";
        s.repo_owner = "acme";
        s.repo_name = "kit";
        s.repo_branch = std::move(branch);
        for (AppType app : apps) mcp_apps_set_enabled(s.apps, app, true);
        EXPECT_TRUE(database::dao::upsert_skill_row(db(), s));
        // Placing comes after the row is saved, which leaves the store, the row and the clients in
        // agreement before an update starts.
        for (AppType app : apps) EXPECT_TRUE(sync_skill_to_app("pdf", app));
        return s;
    }
    // The skill lies at skills/pdf while the installed directory is just pdf, so the update has to
    // find it by its folder name. The text version two marks the new copy in the checks.
    static test::ZipBuilder upstream(const std::string& front) {
        test::ZipBuilder zip;
        zip.dir("kit-master/").file("kit-master/skills/pdf/SKILL.md", "---\n" + front + "\n---\nversion two");
        return zip;
    }
};

TEST_F(SkillUpdateTest, ReplacesTheStoreCopyBacksUpAndPlacesAgain) {
    test::RepoArchiveStub stub;
    // The archive exists for master alone. The installed row has no branch, so main is tried first
    // and fails, and the branch that worked is recorded.
    stub.serve_zip("acme", "kit", "master", upstream("name: PDF tools\ndescription: v2"));
    const InstalledSkill before = installed(std::nullopt, {AppType::Claude});
    const fs::path claude_entry = *client_skills_dir(AppType::Claude) / "pdf";
    auto got = update_skill(db(), "acme/kit:pdf");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(stub.requests().size(), 2u); // main, then master
    EXPECT_EQ(got->repo_branch, "master");
    EXPECT_EQ(got->name, "PDF tools");
    EXPECT_EQ(got->installed_at, before.installed_at);
    EXPECT_EQ(got->apps, before.apps);
    EXPECT_GT(got->updated_at, 0);
    // Compared by its ending, which holds the branch that was found and the skill's real path in
    // the repository.
    EXPECT_TRUE(got->readme_url->ends_with("/acme/kit/blob/master/skills/pdf/SKILL.md")) << *got->readme_url;
    EXPECT_NE(test::read_text(store() / "pdf" / "SKILL.md").find("version two"), std::string::npos);
    EXPECT_NE(test::read_text(claude_entry / "SKILL.md").find("version two"), std::string::npos);
    // The returned skill must equal the saved row in full, so a caller can show it without reading
    // the database again.
    EXPECT_EQ(*database::dao::query_skill_by_id(db(), "acme/kit:pdf"), *got);
    auto backups = list_skill_backups();
    ASSERT_TRUE(backups);
    ASSERT_EQ(backups->size(), 1u);
    // The backup holds the text from before the update, which means it was taken before the store
    // copy was replaced.
    EXPECT_NE(test::read_text(fs::path((*backups)[0].backup_path) / "skill" / "SKILL.md").find("version one"),
              std::string::npos);
}

TEST_F(SkillUpdateTest, ANativeClientsCopyIsReplacedInTheSameStep) {
    test::RepoArchiveStub stub;
    stub.serve_zip("acme", "kit", "master", upstream("description: no name"));
    installed("master", {AppType::Kimi});
    const fs::path kimi_entry = *client_skills_dir(AppType::Kimi) / "pdf";
    auto got = update_skill(db(), "acme/kit:pdf");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(got->name, "pdf"); // no name in the new SKILL.md: the directory
    EXPECT_NE(test::read_text(kimi_entry / "SKILL.md").find("version two"), std::string::npos);
    // The new copy is prepared under a temporary name beside the entry. None of those names may
    // remain once the update has succeeded.
    for (const auto& e : fs::directory_iterator(kimi_entry.parent_path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".managed-skill-update-"));
}

TEST_F(SkillUpdateTest, RefusesWhatCannotBeUpdated) {
    test::RepoArchiveStub stub;
    EXPECT_EQ(update_skill(db(), "nope").error().display(), "Skill not found: nope");
    row("mine");
    EXPECT_EQ(update_skill(db(), "local:mine").error().display(), "Cannot update local skill: local:mine");
    // Both refusals come before any download: an unknown id and a skill that has no repository to
    // ask.
    EXPECT_TRUE(stub.requests().empty());

    // The repository answers, but its archive holds docx and no pdf, so the update stops after the
    // download.
    test::ZipBuilder elsewhere;
    elsewhere.dir("kit-main/").file("kit-main/docx/SKILL.md", "---\nname: docx\n---\n");
    stub.serve_zip("acme", "kit", "main", elsewhere);
    installed("main", {AppType::Claude});
    auto missing = update_skill(db(), "acme/kit:pdf");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(),
              R"({"code":"SKILL_DIR_NOT_FOUND","context":{"path":"pdf"},"suggestion":"checkRepoUrl"})");
    // A skill missing upstream must not cost the user the installed copy. No backup is expected
    // either, because nothing was about to be replaced.
    EXPECT_NE(test::read_text(store() / "pdf" / "SKILL.md").find("version one"), std::string::npos);
    EXPECT_TRUE(list_skill_backups()->empty());
}

// The row is read again once the download is done: a skill deleted or reinstalled while its
// archive was on the way is not replaced, and nothing is backed up.
TEST_F(SkillUpdateTest, ARowChangedDuringTheDownloadStopsTheUpdate) {
    // Each case pairs a change to the row with the error it must cause. The change takes the
    // database as a parameter because it runs later, in the middle of the update.
    const struct {
        const char* label;
        std::function<void(database::DatabaseHandle&)> meanwhile;
        std::string error;
    } cases[] = {
        {"deleted",
         [](database::DatabaseHandle& d) { EXPECT_TRUE(database::dao::delete_skill_row(d, "acme/kit:pdf")); },
         "Skill no longer installed: acme/kit:pdf"},
        {"reinstalled",
         [](database::DatabaseHandle& d) {
             // The id and directory stay the same, so the later install time is the one sign that
             // this is another installation.
             auto again = *database::dao::query_skill_by_id(d, "acme/kit:pdf");
             again->installed_at += 1;
             EXPECT_TRUE(database::dao::upsert_skill_row(d, *again));
         },
         "Skill changed during update: acme/kit:pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::RepoArchiveStub stub;
        stub.serve_zip("acme", "kit", "main", upstream("name: PDF tools"));
        installed("main", {AppType::Claude});
        // The hook runs when the archive is requested, after the update has read the row for the
        // first time. It is set once the skill is installed, and c and the stub both live until
        // the end of this pass.
        stub.on_request([&](const std::string&) { c.meanwhile(db()); });
        auto got = update_skill(db(), "acme/kit:pdf");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().display(), c.error);
        EXPECT_NE(test::read_text(store() / "pdf" / "SKILL.md").find("version one"), std::string::npos);
        EXPECT_TRUE(list_skill_backups()->empty());
        (void)database::dao::delete_skill_row(db(), "acme/kit:pdf");
    }
}

} // namespace
} // namespace quvix::services::skill

namespace quvix::services::skill {
namespace {

TEST_F(SkillUpdateTest, InstalledListMirrorsPiFromTheDisk) {
    row("b-skill");
    InstalledSkill a = row("a-skill");
    a.apps.pi = true; // stored flags for Pi are not trusted
    ASSERT_TRUE(database::dao::upsert_skill_row(db(), a));
    // A directory name that leads out of the skills folder is still listed, but its Pi flag stays
    // false.
    row("../bad");
    // An empty folder is enough to count as present for Pi; no SKILL.md is written. The stored
    // flags say the opposite for a-skill, which has no folder and must come back false.
    fs::create_directories(*client_skills_dir(AppType::Pi) / "b-skill");
    auto list = list_installed_skills(db());
    ASSERT_TRUE(list) << list.error().display();
    ASSERT_EQ(list->size(), 3u);
    std::map<std::string, bool> pi;
    for (const auto& s : *list) pi[s.directory] = s.apps.pi;
    EXPECT_EQ(pi, (std::map<std::string, bool>{{"../bad", false}, {"a-skill", false}, {"b-skill", true}}));
}

} // namespace
} // namespace quvix::services::skill
