// Installing an offered skill, and the skills addressed by folder name: offered directories
// that could reach outside the store are refused, a folder the store already holds is adopted
// without a download, and the listing joins repositories with what is installed.

#include "services/skill/install.h"

#include <gtest/gtest.h>

#include "database/dao/skills.h"
#include "repo_archive_stub.h"
#include "services/skill/by_directory.h"
#include "services/skill/discovery.h"
#include "services/skill/owned_copies.h"
#include "skill_fixture.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::skill {
namespace {

namespace fs = std::filesystem;

using testing::SkillServiceTest;

DiscoverableSkill install_offered(const std::string& directory) {
    return {"acme/kit:" + directory, "Offered", "", directory, std::nullopt, "acme", "kit", "main"};
}

class SkillInstall : public SkillServiceTest {};

TEST_F(SkillInstall, OfferedDirectoriesThatAreNotOnePlainFolderAreRefused) {
    for (const char* bad : {"skills/.hidden", "skills/..", "./.", "/abs/skill", "..\\up", "", "   "}) {
        SCOPED_TRACE(bad);
        auto r = install_discovered_skill(db(), install_offered(bad), AppType::Claude);
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().display().find("INVALID_SKILL_DIRECTORY"), std::string::npos) << r.error().display();
    }
    EXPECT_TRUE(database::dao::query_all_skills(db())->empty());
}

TEST_F(SkillInstall, AFolderTheStoreAlreadyHoldsIsAdoptedWithoutADownload) {
    record_own_copy(stored_skill("my-skill")); // left by an earlier install of the service's
    // Nothing answers for acme/kit: a download would have failed the install.
    auto r = install_discovered_skill(db(), install_offered("skills/nested/my-skill"), AppType::Codex);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->directory, "my-skill");
    EXPECT_EQ(r->repo_branch, "main");
    EXPECT_FALSE(r->description);
    EXPECT_EQ(r->updated_at, 0);
    EXPECT_TRUE(r->content_hash);
    EXPECT_EQ(mcp_apps_enabled_list(r->apps), std::vector<AppType>{AppType::Codex});
    EXPECT_TRUE(fs::exists(client(".codex") / "my-skill" / "SKILL.md"));

    // White space of every kind around the text and its components goes; a "." inside is
    // no component.
    auto spaced =
        install_discovered_skill(db(), install_offered("\u3000skills/./\u00a0my-skill\u2003"), AppType::Gemini);
    ASSERT_TRUE(spaced) << spaced.error().display();
    EXPECT_EQ(spaced->id, r->id);
    EXPECT_TRUE(mcp_apps_is_enabled(spaced->apps, AppType::Gemini));

    // The same repository's skill again, for Claude: the row is returned with Claude enabled.
    auto again = install_discovered_skill(db(), install_offered("my-skill"), AppType::Claude);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->id, r->id);
    EXPECT_TRUE(mcp_apps_is_enabled(again->apps, AppType::Claude));
    EXPECT_EQ(database::dao::query_all_skills(db())->size(), 1u);
}

// A branch the repository lacks falls back to "main": the record and its document link name
// the branch downloaded, the fall-back is logged, and nothing of the download stays behind.
TEST_F(SkillInstall, AMissingBranchFallsBackToMainAndSaysSo) {
    test::RepoArchiveStub stub;
    test::ZipBuilder zip;
    zip.dir("kit-main/").file("kit-main/skills/pdf/SKILL.md", "---\nname: pdf\n---\nbody");
    stub.serve_zip("acme", "kit", "main", zip);
    test::TargetLogCapture log("quvix_lib::services::skill");
    DiscoverableSkill offered = install_offered("skills/pdf");
    offered.repo_branch = "dev";
    auto r = install_discovered_skill(db(), offered, AppType::Claude);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->repo_branch, "main");
    ASSERT_TRUE(r->readme_url);
    EXPECT_EQ(*r->readme_url, stub.origin() + "/acme/kit/blob/main/skills/pdf/SKILL.md");
    EXPECT_TRUE(log.has("info Skill acme/kit 分支自动回退: dev -> main"));
    EXPECT_TRUE(fs::exists(store() / "pdf" / "SKILL.md"));
    EXPECT_TRUE(stub.tmp_dir_empty());
}

#ifndef _WIN32
// A folder whose content cannot be read for the digest (a link to nothing) is still
// installed, without one.
TEST_F(SkillInstall, AnUnreadableFileLeavesTheRecordWithoutAHash) {
    const fs::path dir = stored_skill("locked");
    fs::create_symlink(dir / "gone.txt", dir / "scripts" / "dangling.txt");
    record_own_copy(dir);
    test::TargetLogCapture log("quvix_lib::services::skill");
    auto r = install_discovered_skill(db(), install_offered("locked"), AppType::Claude);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_FALSE(r->content_hash);
    EXPECT_EQ(database::dao::query_all_skills(db())->size(), 1u);
    bool warned = false;
    for (const auto& line : log.lines())
        warned |= line.starts_with("warning Failed to compute content hash for locked: ");
    EXPECT_TRUE(warned);
}
#endif

TEST_F(SkillInstall, AFolderOfTheUsersInTheStoreIsNeitherAdoptedNorReplaced) {
    test::write_text(store() / "my-skill" / "SKILL.md", "---\nname: my-skill\n---\nmine");
    test::write_text(store() / "my-skill" / "mywork.txt", "mine");
    auto r = install_discovered_skill(db(), install_offered("my-skill"), AppType::Codex);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Refusing to replace or remove a Skill folder QuvixHub did not create: " +
                                       (store() / "my-skill").string());
    EXPECT_EQ(test::read_text(store() / "my-skill" / "mywork.txt"), "mine");
    EXPECT_TRUE(database::dao::query_all_skills(db())->empty());
    EXPECT_FALSE(fs::exists(client(".codex") / "my-skill"));
}

TEST_F(SkillInstall, ByFolderNameTheListingShowsInstalledSkillsAndAnUnknownFolderIsNotFound) {
    RepoSkillsCache cache;
    auto repos = database::dao::query_skill_repos(db());
    ASSERT_TRUE(repos);
    for (const auto& r : *repos) ASSERT_TRUE(database::dao::delete_skill_repo_row(db(), r.owner, r.name));
    auto empty = list_repo_and_local_skills(db(), cache);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    row("beta");
    auto alpha = row("Alpha");
    auto listed = list_repo_and_local_skills(db(), cache);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0], (SkillListItem{alpha.id, "Alpha", "", "Alpha", std::nullopt, true, std::nullopt,
                                           std::nullopt, std::nullopt}));
    EXPECT_EQ((*listed)[1].name, "beta");

    auto missing = install_skill_by_directory(db(), cache, "pdf", AppType::Claude);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().display().find("SKILL_NOT_FOUND"), std::string::npos);
    EXPECT_EQ(find_installed_skill_by_directory({alpha}, "ALPHA"), alpha);
    EXPECT_FALSE(find_installed_skill_by_directory({alpha}, "alph"));
}

TEST_F(SkillInstall, ByFolderNameTheInstalledMarkIsExactAndTheInstallIgnoresLetterCase) {
    test::RepoArchiveStub stub;
    test::ZipBuilder zip;
    zip.dir("kit-main/").file("kit-main/skills/Foo/SKILL.md", "---\nname: Foo\n---\nbody");
    stub.serve_zip("acme", "kit", "main", zip);
    auto repos = database::dao::query_skill_repos(db());
    ASSERT_TRUE(repos);
    for (const auto& r : *repos) ASSERT_TRUE(database::dao::delete_skill_repo_row(db(), r.owner, r.name));
    ASSERT_TRUE(database::dao::upsert_skill_repo_row(db(), {"acme", "kit", "main", true}));
    RepoSkillsCache cache;

    // Another skill's folder "foo" does not make the offered skills/Foo installed.
    row("foo");
    auto listed = list_repo_and_local_skills(db(), cache);
    ASSERT_TRUE(listed) << listed.error().display();
    ASSERT_EQ(listed->size(), 2u);
    for (const auto& item : *listed) EXPECT_EQ(item.installed, item.key == "local:foo") << item.key;
    ASSERT_TRUE(database::dao::delete_skill_row(db(), "local:foo"));

    auto installed = install_skill_by_directory(db(), cache, "FOO", AppType::Claude);
    ASSERT_TRUE(installed) << installed.error().display();
    EXPECT_EQ(installed->directory, "Foo");
    EXPECT_EQ(mcp_apps_enabled_list(installed->apps), std::vector<AppType>{AppType::Claude});
    auto again = list_repo_and_local_skills(db(), cache);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_TRUE((*again)[0].installed);

    // A folder that is not installed: said, and nothing changes.
    auto missing = uninstall_skill_by_directory(db(), "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "未找到已安装的 Skill: nope");
    EXPECT_EQ(database::dao::query_all_skills(db())->size(), 1u);
    EXPECT_TRUE(fs::exists(store() / "Foo" / "SKILL.md"));
    // The folder is found whatever the letter case of the request.
    auto removed = uninstall_skill_by_directory(db(), "fOO");
    ASSERT_TRUE(removed) << removed.error().display();
    EXPECT_TRUE(database::dao::query_all_skills(db())->empty());
}

// A folder listing answers what the repository offers now, not what an earlier call found.
TEST_F(SkillInstall, ByFolderNameEveryCallAsksTheRepositoriesAgain) {
    test::RepoArchiveStub stub;
    test::ZipBuilder first;
    first.dir("kit-main/").file("kit-main/skills/Foo/SKILL.md", "---\nname: Foo\n---\nbody");
    stub.serve_zip("acme", "kit", "main", first);
    auto repos = database::dao::query_skill_repos(db());
    ASSERT_TRUE(repos);
    for (const auto& r : *repos) ASSERT_TRUE(database::dao::delete_skill_repo_row(db(), r.owner, r.name));
    ASSERT_TRUE(database::dao::upsert_skill_repo_row(db(), {"acme", "kit", "main", true}));
    RepoSkillsCache cache;

    auto before = list_repo_and_local_skills(db(), cache);
    ASSERT_TRUE(before) << before.error().display();
    ASSERT_EQ(before->size(), 1u);
    EXPECT_EQ((*before)[0].name, "Foo");

    test::ZipBuilder second;
    second.dir("kit-main/").file("kit-main/skills/Bar/SKILL.md", "---\nname: Bar\n---\nbody");
    stub.serve_zip("acme", "kit", "main", second);
    auto after = list_repo_and_local_skills(db(), cache);
    ASSERT_TRUE(after) << after.error().display();
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ((*after)[0].name, "Bar");
    // The skill the first answer offered is gone from the repository: not installable.
    auto gone = install_skill_by_directory(db(), cache, "Foo", AppType::Claude);
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().display().find("SKILL_NOT_FOUND"), std::string::npos) << gone.error().display();
    EXPECT_EQ(stub.requests().size(), 3u);
}

} // namespace
} // namespace quvix::services::skill
