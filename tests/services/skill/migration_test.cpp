// The start-up import of the earlier per-client skill state and the move of the store
// between its two roots.

#include "services/skill/migration.h"

#include <gtest/gtest.h>

#include "database/dao/settings.h"
#include "database/dao/skills.h"
#include "services/skill/placement.h"
#include "services/skill/store.h"
#include "settings/accessors.h"
#include "skill_fixture.h"

namespace quvix::services::skill {
namespace fs = std::filesystem;
namespace {

using testing::is_link;
using testing::SkillServiceTest;
namespace dao = database::dao;

// Builds the earlier state the import reads, a snapshot setting and skills lying in client
// folders, and reads the resulting rows back.
class SkillMigrationTest : public SkillServiceTest {
  protected:
    // A failing ASSERT leaves only this helper; the calling test runs on with the failure
    // recorded.
    void snapshot(const std::string& json) {
        ASSERT_TRUE(dao::write_setting(db(), "skills_ssot_migration_snapshot", json));
    }
    // The name in SKILL.md differs from the folder name ("pdf skill" in pdf), so a test can tell
    // which of the two a row took. The body tells which client's copy was used.
    void client_skill(const char* base, const std::string& dir, const std::string& body) {
        test::write_text(client(base) / dir / "SKILL.md", "---\nname: " + dir + " skill\n---\n" + body);
    }
    // Keyed by folder name because ids depend on the origin, such as "local:pdf" or
    // "anthropics/skills:pdf". Two rows with one folder name would fall together here, and looking
    // up a missing folder with [] adds an empty skill, so tests check the size or the fields as
    // well.
    std::map<std::string, InstalledSkill> rows() {
        std::map<std::string, InstalledSkill> out;
        auto all = dao::query_all_skills(db());
        EXPECT_TRUE(all);
        for (auto& [id, s] : all.value_or(dao::SkillList{})) out[s.directory] = s;
        return out;
    }
};

// Of the five snapshot entries, the two for pdf merge into one row, ghost makes a row although no
// client has its folder, and "../up" and the client "nobody" are dropped: two skills. The folder
// "unlisted" lies in Gemini but is not in the snapshot, so it is left out.
TEST_F(SkillMigrationTest, SnapshotDecidesWhatIsImportedAndForWhom) {
    client_skill(".claude", "pdf", "from claude");
    client_skill(".codex", "pdf", "from codex");
    client_skill(".gemini", "unlisted", "x");
    snapshot(R"([{"directory":"pdf","app_type":"codex"},{"directory":"pdf","app_type":"claude"},)"
             R"({"directory":"ghost","app_type":"gemini"},{"directory":"../up","app_type":"claude"},)"
             R"({"directory":"pdf","app_type":"nobody"}])");
    auto count = import_legacy_skills_to_ssot(db());
    ASSERT_TRUE(count) << count.error().display();
    EXPECT_EQ(*count, 2u);
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    SkillApps claude_codex;
    claude_codex.claude = claude_codex.codex = true;
    // Comparing the whole struct also proves that no other client was switched on.
    EXPECT_EQ(r["pdf"].apps, claude_codex);
    EXPECT_EQ(r["pdf"].id, "local:pdf");
    EXPECT_EQ(r["pdf"].name, "pdf skill");
    EXPECT_TRUE(r["pdf"].content_hash);
    // The snapshot names codex first, yet Claude's files reach the store: the order of the entries
    // does not choose the source.
    EXPECT_NE(test::read_text(store() / "pdf" / "SKILL.md").find("from claude"), std::string::npos);
    // With no folder to read, the name falls back to the folder name, and description and hash
    // stay unset.
    EXPECT_EQ(r["ghost"].name, "ghost");
    EXPECT_FALSE(r["ghost"].description);
    EXPECT_FALSE(r["ghost"].content_hash);
    EXPECT_FALSE(fs::exists(store() / "unlisted"));
    EXPECT_EQ(*dao::read_setting(db(), "skills_ssot_migration_snapshot"), std::optional<std::string>(""));

    // All rows invalid still counts as a snapshot.
    snapshot(R"([{"directory":"..","app_type":"claude"}])");
    // Had this been taken for no snapshot, the scan would have found Gemini's "unlisted" and the
    // count would not be 0.
    EXPECT_EQ(*import_legacy_skills_to_ssot(db()), 0u);
}

TEST_F(SkillMigrationTest, WithoutSnapshotTheScanSetsTheFlagsAndTheLockFileGivesOrigins) {
    client_skill(".claude", "pdf", "a");
    client_skill(".codex", "pdf", "b");
    client_skill(".claude", "docx", "c");
    client_skill(".gemini", "odd", "d");
    client_skill(".gemini", "mine", "e");
    client_skill(".claude-desktop", "desk", "c");
    test::write_text(client(".gemini") / "no-skill-md" / "README", "x");
    // pdf and docx share a repository, which is added once; odd's owner is no valid one.
    test::write_text(home() / ".agents" / ".skill-lock.json", R"({"version": 3, "skills": {
        "pdf": {"source": "anthropics/skills", "sourceType": "github", "sourceBranch": "dev"},
        "docx": {"source": "anthropics/skills", "sourceType": "github"},
        "odd": {"source": "bad_owner/kit", "sourceType": "github"},
        "absent": {"source": "acme/never", "sourceType": "github"}}})");
    // pdf, docx, odd, mine and desk. pdf lies in two clients but counts once, no-skill-md has no
    // SKILL.md, and "absent" is only in the lock file.
    ASSERT_EQ(*import_legacy_skills_to_ssot(db()), 5u);
    auto r = rows();
    SkillApps claude_codex;
    claude_codex.claude = claude_codex.codex = true;
    EXPECT_EQ(r["pdf"].apps, claude_codex);
    // The lock file's source becomes the front of the id; a skill it does not name gets "local:"
    // instead, as "mine" does below.
    EXPECT_EQ(r["pdf"].id, "anthropics/skills:pdf");
    EXPECT_EQ(r["pdf"].repo_branch, "dev");
    EXPECT_TRUE(r["pdf"].readme_url);
    EXPECT_EQ(r["docx"].id, "anthropics/skills:docx");
    EXPECT_EQ(r["docx"].repo_branch, std::nullopt);
    // An owner that is not valid keeps the repository out of the list checked below, but the row
    // still records where the skill came from.
    EXPECT_EQ(r["odd"].id, "bad_owner/kit:odd");
    EXPECT_EQ(r["mine"].id, "local:mine");
    EXPECT_EQ(r["mine"].repo_owner, std::nullopt);
    // A skill found only in Claude Desktop's folder is imported with no client switched on.
    EXPECT_EQ(r["desk"].apps, SkillApps{});
    EXPECT_FALSE(r.contains("no-skill-md"));
    auto listed = dao::query_skill_repos(db());
    ASSERT_TRUE(listed);
    std::vector<std::string> repos;
    for (const auto& x : *listed) repos.push_back(x.owner + "/" + x.name + "@" + x.branch);
    // pdf brings the branch dev and docx none, which is listed as HEAD. Whichever is handled first
    // sets the branch, so the two counts together must make 1.
    EXPECT_EQ(std::count(repos.begin(), repos.end(), "anthropics/skills@dev") +
                  std::count(repos.begin(), repos.end(), "anthropics/skills@HEAD"),
              1)
        << ::testing::PrintToString(repos);
    for (const auto& repo : repos) {
        EXPECT_FALSE(repo.starts_with("bad_owner/")) << repo;
        EXPECT_FALSE(repo.starts_with("acme/never")) << repo;
    }
}

// A lock entry whose branch cannot be used adds nothing, so a later skill of the same
// repository with a usable branch still adds the repository.
TEST_F(SkillMigrationTest, ARefusedLockBranchLeavesTheRepositoryToTheNextSkill) {
    client_skill(".claude", "a1", "a");
    client_skill(".claude", "b2", "b");
    test::write_text(home() / ".agents" / ".skill-lock.json", R"({"version": 3, "skills": {
        "a1": {"source": "acme/kit", "sourceType": "github", "sourceBranch": "bad branch"},
        "b2": {"source": "acme/kit", "sourceType": "github", "sourceBranch": "main"}}})");
    // The unusable branch of a1 affects only the repository list; both skills are imported.
    ASSERT_EQ(*import_legacy_skills_to_ssot(db()), 2u);
    auto listed = dao::query_skill_repos(db());
    ASSERT_TRUE(listed);
    std::vector<std::string> repos;
    for (const auto& x : *listed) repos.push_back(x.owner + "/" + x.name + "@" + x.branch);
    EXPECT_NE(std::find(repos.begin(), repos.end(), "acme/kit@main"), repos.end()) << ::testing::PrintToString(repos);
}

TEST_F(SkillMigrationTest, StoreMovesAndClientsFollow) {
    // The store is already at this root, so the call succeeds with an empty result.
    EXPECT_EQ(*migrate_skill_storage_location(db(), settings::SkillStorageLocation::Quvix),
              SkillStorageMigrationResult{});

    stored_skill("pdf");
    stored_skill("dup");
    stored_skill("edited");
    row("pdf", [](SkillApps& a) { a.claude = a.kimi = true; });
    row("dup");
    row("edited", [](SkillApps& a) { a.copilot = true; });
    ASSERT_TRUE(sync_skill_to_app("pdf", AppType::Claude));
    ASSERT_TRUE(sync_skill_to_app("pdf", AppType::Kimi));
    // Only "edited" is placed under Copy, which gives Copilot a real folder while pdf stays a link
    // in Claude and Kimi.
    change([](auto& s) { s.skill_sync_method = settings::SyncMethod::Copy; });
    ASSERT_TRUE(sync_skill_to_app("edited", AppType::Copilot));
    change([](auto& s) { s.skill_sync_method = settings::SyncMethod::Auto; });
    const fs::path unified = home() / ".agents" / "skills";
    // A folder of this name already waits at the new root, so dup must not be moved over it.
    test::write_text(unified / "dup" / "SKILL.md", "already there");

    auto moved = migrate_skill_storage_location(db(), settings::SkillStorageLocation::Unified);
    ASSERT_TRUE(moved) << moved.error().display();
    // pdf and edited move; dup is skipped, which is counted but is no error.
    EXPECT_EQ(moved->migrated_count, 2u);
    EXPECT_EQ(moved->skipped_count, 1u);
    EXPECT_TRUE(moved->errors.empty());
    EXPECT_EQ(settings::get_skill_storage_location(), settings::SkillStorageLocation::Unified);
    EXPECT_TRUE(fs::exists(unified / "pdf" / "SKILL.md"));
    // store() still means the old root here: pdf has left it, and the skipped dup remains.
    EXPECT_FALSE(fs::exists(store() / "pdf"));
    EXPECT_TRUE(fs::exists(store() / "dup"));
    // The link's own target is read, because a mere check that the path exists would not show
    // which root it leads to.
    EXPECT_EQ(fs::read_symlink(client(".claude") / "pdf"), unified / "pdf");
    EXPECT_EQ(fs::read_symlink(client(".kimi-code") / "pdf"), unified / "pdf");
    EXPECT_TRUE(fs::exists(client(".copilot") / "edited" / "SKILL.md"));
}

// Pi keeps its skills in the store's own folder (and Oh My Pi, which follows Pi's agent folder):
// once the store has moved, every skill is put back into that folder from the new store.
TEST_F(SkillMigrationTest, APiFolderThatWasTheStoreGetsItsSkillsBack) {
    stored_skill("pdf", "the pdf skill");
    stored_skill("docs");
    row("pdf");
    row("docs");
    m_home.env().set("PI_CODING_AGENT_DIR", m_home.data_dir().string());
    // The rest means something only if the client's folder really is the store's, so that is
    // asserted first.
    ASSERT_TRUE(same_path(*client_skills_dir(AppType::Omp), store()));
    auto moved = migrate_skill_storage_location(db(), settings::SkillStorageLocation::Unified);
    ASSERT_TRUE(moved) << moved.error().display();
    EXPECT_EQ(moved->migrated_count, 2u);
    EXPECT_TRUE(moved->errors.empty()) << ::testing::PrintToString(moved->errors);
    const fs::path unified = home() / ".agents" / "skills";
    for (const char* dir : {"pdf", "docs"}) {
        EXPECT_TRUE(fs::exists(unified / dir / "SKILL.md")) << dir;
        // After the move store() is the client's folder, and its files have to equal those at the
        // new root.
        EXPECT_EQ(test::read_text(store() / dir / "SKILL.md"), test::read_text(unified / dir / "SKILL.md")) << dir;
    }
}

TEST_F(SkillMigrationTest, TargetThatIsAClientFolderIsRefusedBeforeAnythingMoves) {
    stored_skill("pdf");
    row("pdf");
    // With its configuration in .agents, Codex reads its skills from .agents/skills, the very
    // folder the unified store would use.
    change([&](auto& s) { s.codex_config_dir = (home() / ".agents").string(); });
    auto refused = migrate_skill_storage_location(db(), settings::SkillStorageLocation::Unified);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "Skill 存储目录不能与 Codex 的 Skills 目录相同: " + (home() / ".agents" / "skills").string());
    EXPECT_TRUE(fs::exists(store() / "pdf"));
    // The setting must not change either, or later calls would look for the skills in a root they
    // never reached.
    EXPECT_EQ(settings::get_skill_storage_location(), settings::SkillStorageLocation::Quvix);
}

} // namespace
} // namespace quvix::services::skill
