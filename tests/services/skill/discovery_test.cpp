/*
 * Tests finding skills in repository trees and across downloaded repositories. The walk tests
 * build folders on disk and check the records made from each SKILL.md; the locate test resolves a
 * stored directory back to a folder after moves. The fetch and merge tests put zip archives behind
 * a stub host and count its requests to tell a cache hit from a download. Stub, cache and clock
 * are local to each test, but within a test the steps build on earlier ones, so their order
 * matters.
 */
#include "services/skill/discovery.h"

#include <gtest/gtest.h>

#include "services/skill/repo_archive_stub.h"
#include "support/log_capture.h"

namespace quvix::services::skill {
namespace {

namespace fs = std::filesystem;
using database::dao::SkillRepo;

// The front matter comes without fences or a final newline; both are added here, so several fields
// are passed as one string joined by a newline.
void skill_at(const fs::path& dir, const std::string& front_matter) {
    test::write_text(dir / "SKILL.md", "---\n" + front_matter + "\n---\nbody\n");
}

// Keeps the input order, so comparing the result checks sorting as well as membership.
std::vector<std::string> keys_of(const std::vector<DiscoverableSkill>& skills) {
    std::vector<std::string> out;
    for (const auto& s : skills) out.push_back(s.key);
    return out;
}

TEST(SkillDiscoveryWalk, FindsSkillsAndBuildsTheirRecords) {
    test::RepoArchiveStub stub; // the code host's origin for the document links
    test::TempDir root;
    skill_at(root.path() / "skills" / "pdf", "name: PDF Tools\ndescription: Work with PDFs");
    skill_at(root.path() / "skills" / "pdf" / "inner", "name: inner"); // inside a skill: not listed
    skill_at(root.path() / ".hidden" / "secret", "name: secret");      // hidden folders are walked
    test::write_text(root.path() / "nameless" / "SKILL.md", "no front matter at all");
    std::vector<DiscoverableSkill> out;
    ASSERT_TRUE(collect_repo_skills(root.path(), root.path(), SkillRepo{"acme", "kit", "main", true}, out));
    // The walk's order is not part of what is tested. Sorting by key puts ".hidden" before
    // "nameless" before "skills", which the indexes 1 and 2 below rely on.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    ASSERT_EQ(keys_of(out),
              (std::vector<std::string>{"acme/kit:.hidden/secret", "acme/kit:nameless", "acme/kit:skills/pdf"}));
    // Without front matter the folder name stands in for the name, and the description stays
    // empty.
    EXPECT_EQ(out[1].name, "nameless");
    EXPECT_EQ(out[1].description, "");
    const DiscoverableSkill& pdf = out[2];
    EXPECT_EQ(pdf.name, "PDF Tools");
    EXPECT_EQ(pdf.description, "Work with PDFs");
    EXPECT_EQ(pdf.directory, "skills/pdf");
    EXPECT_EQ(pdf.readme_url, stub.origin() + "/acme/kit/blob/main/skills/pdf/SKILL.md");
    EXPECT_EQ(pdf.repo_branch, "main");

    // A repository that is itself one skill.
    test::TempDir single;
    skill_at(single.path(), "name: solo");
    std::vector<DiscoverableSkill> one;
    // The folder scanned is the root itself, so there is no relative path to use: the repository
    // name becomes the directory, and the document link goes straight from the branch to SKILL.md.
    ASSERT_TRUE(collect_repo_skills(single.path(), single.path(), SkillRepo{"acme", "solo-skill", "dev", true}, one));
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].directory, "solo-skill");
    EXPECT_EQ(one[0].key, "acme/solo-skill:solo-skill");
    EXPECT_EQ(one[0].readme_url, stub.origin() + "/acme/solo-skill/blob/dev/SKILL.md");
}

TEST(SkillDiscoveryWalk, LinkLoopsAreWalkedOnce) {
    test::TempDir root;
    skill_at(root.path() / "a" / "tool", "name: tool");
    fs::create_directory_symlink(root.path(), root.path() / "a" / "loop");
    std::vector<DiscoverableSkill> out;
    ASSERT_TRUE(collect_repo_skills(root.path(), root.path(), SkillRepo{"acme", "kit", "main", true}, out));
    // The one skill may be reported as a/tool and once more through a/loop/a/tool, so one or two
    // results pass. More would mean the link was followed again.
    EXPECT_GE(out.size(), 1u);
    EXPECT_LE(out.size(), 2u);
    EXPECT_LE(list_repo_skill_dirs(root.path()).size(), 2u);
}

TEST(SkillDiscoveryLocate, FindsTheSkillAgainAfterItMoved) {
    test::TempDir root;
    skill_at(root.path() / "skills" / "pdf", "name: pdf");
    skill_at(root.path() / "tools" / "docx", "name: docx");
    skill_at(root.path() / "a" / "b" / "c" / "deep", "name: deep");
    // Declares a name other than its folder's, so a match on the declared name cannot blur the
    // depth check for "old/deeper".
    skill_at(root.path() / "a" / "b" / "c" / "d" / "deeper", "name: declared-otherwise");
    // The two names differ only in case. Looking up "shared" must give nothing, which also shows
    // that declared names are compared without case: an exact comparison would pick y/two.
    skill_at(root.path() / "x" / "one", "name: Shared");
    skill_at(root.path() / "y" / "two", "name: shared");
    skill_at(root.path() / "z" / "renamed", "name: excel");
    test::write_text(root.path() / "PDF-notes" / "PDF" / "readme.txt", "a folder named like a skill without SKILL.md");
    const struct {
        const char* stored;
        std::optional<fs::path> found;
    } cases[] = {
        {"skills/pdf", root.path() / "skills/pdf"},
        {" skills / pdf ", root.path() / "skills/pdf"},
        {"\u3000skills/\u00a0pdf\u2003", root.path() / "skills/pdf"}, // Unicode white space
        {"moved/docx", root.path() / "tools/docx"},                   // by folder name
        {"DOCX", root.path() / "tools/docx"},                         // ASCII case ignored
        {"old/deep", root.path() / "a/b/c/deep"},                     // four levels down
        {"old/deeper", std::nullopt},                                 // five levels: too deep for the name search
        {"excel", root.path() / "z/renamed"},                         // by the name its SKILL.md declares
        {"shared", std::nullopt},                                     // two folders declare it: ambiguous
        {"../skills/pdf", std::nullopt},
        {"/skills/pdf", std::nullopt},
        {"", std::nullopt},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(locate_skill_dir_in_repo(root.path(), c.stored), c.found) << c.stored;

    // A repository that is itself a skill hides the skills below it from the name search
    // and is what a missing skill falls back to.
    // A folder with the wanted name but no SKILL.md is passed over and searched below.
    test::TempDir other;
    // PDF matches "pdf" without case but holds no SKILL.md, so the search goes on to PDF/sub/pdf.
    // The declared name differs, so only the folder name can match.
    skill_at(other.path() / "PDF" / "sub" / "pdf", "name: something else");
    EXPECT_EQ(locate_skill_dir_in_repo(other.path(), "skills/pdf"), other.path() / "PDF" / "sub" / "pdf");

    // Written after the table above on purpose: with a SKILL.md at the root, "missing" would
    // resolve to the root there instead of to nothing.
    skill_at(root.path(), "name: root");
    EXPECT_EQ(locate_skill_dir_in_repo(root.path(), "missing"), root.path());
    // The exact stored path still wins over the root skill.
    EXPECT_EQ(locate_skill_dir_in_repo(root.path(), "skills/pdf"), root.path() / "skills/pdf");
}

TEST(SkillDiscoveryFetch, CachesPerRepositoryForTenMinutes) {
    test::RepoArchiveStub stub;
    test::ZipBuilder zip;
    zip.dir("kit-main/").file("kit-main/pdf/SKILL.md", "---\nname: pdf\n---\n");
    stub.serve_zip("acme", "kit", "main", zip);
    auto now = RepoSkillsCache::Clock::now();
    // The clock reads the local variable by reference, so changing it moves the cache's time
    // without sleeping.
    RepoSkillsCache cache([&] { return now; });
    const SkillRepo repo{"acme", "kit", "HEAD", true};

    auto first = fetch_repo_skills(cache, repo, false);
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_EQ(first->size(), 1u);
    EXPECT_EQ((*first)[0].repo_branch, "main"); // the branch downloaded; the cache key keeps HEAD
    // One second short of the ten minutes: the unchanged request count shows that the answer came
    // from the cache.
    now += std::chrono::seconds(599);
    EXPECT_EQ(*fetch_repo_skills(cache, repo, false), *first);
    EXPECT_EQ(stub.requests().size(), 1u);
    // The forced download at second 599 also renews the entry's time, which the steps below depend
    // on.
    ASSERT_TRUE(fetch_repo_skills(cache, repo, true)); // forced: downloads again
    EXPECT_EQ(stub.requests().size(), 2u);

    // A failure is not cached and leaves the older entry in place.
    stub.serve("acme", "kit", "main", {500, ""});
    // Now at second 1199, the renewed entry is exactly 600 seconds old and no longer served, so a
    // download is tried and fails.
    now += std::chrono::seconds(600);
    EXPECT_FALSE(fetch_repo_skills(cache, repo, false));
    // Back at second 899 the renewed entry is 300 seconds old and served again. Had the forced
    // fetch kept the first time stamp, it would be 899 seconds old and expired. The third request
    // is the failed one.
    now -= std::chrono::seconds(300);
    EXPECT_TRUE(fetch_repo_skills(cache, repo, false));
    EXPECT_EQ(stub.requests().size(), 3u);
}

TEST(SkillDiscoveryAcrossRepositories, MergesDedupesSortsAndReportsFailures) {
    test::RepoArchiveStub stub;
    test::ZipBuilder first;
    first.dir("a-main/")
        .file("a-main/Foo/SKILL.md", "---\nname: zeta\n---\n")
        .file("a-main/b/SKILL.md", "---\nname: Beta\n---\n")
        .file("a-main/d/SKILL.md", "---\nname: Ézra\n---\n");
    stub.serve_zip("one", "a", "main", first);
    test::ZipBuilder second;
    second.dir("a-main/")
        .file("a-main/foo/SKILL.md", "---\nname: alpha\n---\n")
        .file("a-main/c/SKILL.md", "---\nname: beta\n---\n")
        .file("a-main/e/SKILL.md", "---\nname: éclair\n---\n");
    // Owner and name differ from the first repository only in case, to show that such keys are not
    // merged.
    stub.serve_zip("One", "A", "main", second);
    test::ZipBuilder third;
    third.dir("a-dev/").file("a-dev/Foo/SKILL.md", "---\nname: omega\n---\n");
    stub.serve_zip("one", "a", "dev", third);
    test::TargetLogCapture log("quvix_lib::services::skill");
    RepoSkillsCache cache;
    // The order decides which duplicate stays: main comes before dev for one/a. Nothing is served
    // for gone/x, and off/y is disabled.
    const std::vector<SkillRepo> repos = {{"one", "a", "main", true},
                                          {"gone", "x", "main", true},
                                          {"One", "A", "main", true},
                                          {"off", "y", "main", false},
                                          {"one", "a", "dev", true}};
    const DiscoverSkillsResult result = discover_skills_with_failures(cache, repos);
    // Keys are compared exactly: one/a:Foo and One/A:foo both stay, and the second one/a:Foo
    // (from the dev branch) goes. Sorted by the Unicode lower-case name, stable: Beta (first
    // repository) before beta, and éclair before Ézra, whose lower case is ézra.
    EXPECT_EQ(keys_of(result.skills),
              (std::vector<std::string>{"One/A:foo", "one/a:b", "One/A:c", "one/a:Foo", "One/A:e", "one/a:d"}));
    // The name shows which duplicate was kept: zeta from main, not omega from dev.
    EXPECT_EQ(result.skills[3].name, "zeta");
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].owner, "gone");
    EXPECT_EQ(result.failures[0].branch, "main");
    EXPECT_NE(result.failures[0].error.find("DOWNLOAD_FAILED"), std::string::npos);
    // A disabled repository is skipped before any download, not filtered from the results
    // afterwards.
    for (const auto& path : stub.requests()) EXPECT_EQ(path.find("/off/"), std::string::npos);
    bool warned = false;
    for (const auto& line : log.lines()) warned |= line.starts_with("warning 获取仓库 gone/x 技能失败: ");
    EXPECT_TRUE(warned);

    // With only a disabled repository, the result is empty and no failure is reported.
    const DiscoverSkillsResult none = discover_skills_with_failures(cache, {{"off", "y", "main", false}});
    EXPECT_TRUE(none.skills.empty());
    EXPECT_TRUE(none.failures.empty());
}

} // namespace
} // namespace quvix::services::skill
