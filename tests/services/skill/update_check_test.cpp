/*
 * Checks how installed skills are compared with what their repositories offer now: finding the
 * matching remote skill, hashing the store copy, and running the check over the whole database.
 * The matching test works on plain values, while the others use the fixture's store and rows, with
 * a stub answering the archive requests. The check compares folders on disk with downloaded ones
 * and writes changed local hashes back to the rows, so a test sets up the archive, the store and
 * the rows before calling it.
 */
#include "services/skill/update_check.h"

#include <gtest/gtest.h>

#include "database/dao/skills.h"
#include "services/skill/content_hash.h"
#include "services/skill/repo_archive_stub.h"
#include "services/skill/skill_fixture.h"

namespace quvix::services::skill {
namespace {

namespace fs = std::filesystem;
using testing::SkillServiceTest;

// Fills the fields the matching tests vary and leaves the rest at their defaults. The path in the
// readme address repeats the directory, so a test can match by either one.
DiscoverableSkill offered(const std::string& directory, const std::string& name, const std::string& readme) {
    DiscoverableSkill s;
    s.key = "o/r:" + directory;
    s.name = name;
    s.directory = directory;
    s.readme_url = readme;
    return s;
}

TEST(SkillUpdateMatch, PathThenFolderAndNothingElse) {
    // The expected values are pointers into this list, so it has to stay unchanged while they are
    // compared. Entry 1 sits on branch dev while the first query names main: the path
    // skills/pdf/SKILL.md decides and the branch does not.
    const std::vector<DiscoverableSkill> list = {
        offered("other/pdf", "pdf", "https://h/o/r/blob/main/other/pdf/SKILL.md"),
        offered("skills/pdf", "x", "https://h/o/r/blob/dev/skills/pdf/SKILL.md"),
        offered("a/one", "Twin", "https://h/o/r/blob/main/a/one/SKILL.md"),
        offered("b/two", " twin ", "https://h/o/r/blob/main/b/two/SKILL.md"),
        offered("c/three", "Solo", "https://h/o/r/blob/main/c/three/SKILL.md"),
        offered("d/Émoji", "\u3000Ünïcode\u00a0", "https://h/o/r/blob/main/d/Émoji/SKILL.md"),
    };
    // The same SKILL.md path wins over an earlier skill with the folder's name.
    EXPECT_EQ(find_remote_skill_match(list, "pdf", "https://h/o/r/blob/main/skills/pdf/SKILL.md"), &list[1]);
    // Without a readme address the last part of the directory is compared. Both other/pdf and
    // skills/pdf end in pdf, and the earlier entry is taken.
    EXPECT_EQ(find_remote_skill_match(list, "PDF", std::nullopt), &list[0]);
    // A skill that only declares the installed folder's name is another skill.
    EXPECT_EQ(find_remote_skill_match(list, "solo", std::nullopt), nullptr);
    EXPECT_EQ(find_remote_skill_match(list, "twin", std::nullopt), nullptr);
    EXPECT_EQ(find_remote_skill_match(list, "none", "https://h/o/r/blob/main/gone/SKILL.md"), nullptr);
    // Only ASCII letters match in either case.
    EXPECT_EQ(find_remote_skill_match(list, "ÉMOJI", std::nullopt), &list[5]);
    // É and é are different non-ASCII letters and are not folded together. ÉMOJI matched above
    // because its É is identical and the remaining letters are ASCII.
    EXPECT_EQ(find_remote_skill_match(list, "émoji", std::nullopt), nullptr);
    EXPECT_EQ(find_remote_skill_match(list, "ÜNïCODE", std::nullopt), nullptr);
}

// The store copy's hash against the recorded one: a folder that lost its SKILL.md or is gone
// has no hash, and a directory name that could leave the store keeps the recorded one.
TEST_F(SkillServiceTest, LocalHashStateOfTheStoreCopy) {
    stored_skill("pdf");
    const std::string current = *skill_content_hash(store() / "pdf", ExcludePythonCache::Yes);
    // The flag says that the hash found differs from the recorded one, and having none recorded
    // counts as different.
    EXPECT_EQ(local_skill_hash_state(store(), "pdf", std::nullopt), (LocalHashState{current, true}));
    EXPECT_EQ(local_skill_hash_state(store(), "pdf", current), (LocalHashState{current, false}));
    EXPECT_EQ(local_skill_hash_state(store(), "pdf", std::string("older")), (LocalHashState{current, true}));
    // ../pdf is not looked up on disk: the recorded hash comes back unchanged, and with none
    // recorded there is no state at all.
    EXPECT_EQ(local_skill_hash_state(store(), "../pdf", std::string("kept")), (LocalHashState{"kept", false}));
    EXPECT_EQ(local_skill_hash_state(store(), "../pdf", std::nullopt), std::nullopt);
    EXPECT_EQ(local_skill_hash_state(store(), "missing", current), std::nullopt);
    // The folder itself remains, so the next check shows that a missing SKILL.md alone is enough
    // to lose the hash.
    fs::remove(store() / "pdf" / "SKILL.md");
    EXPECT_EQ(local_skill_hash_state(store(), "pdf", current), std::nullopt);
}

class UpdateCheckTest : public SkillServiceTest {
  protected:
    // Turns the fixture's local row into one from the repository acme/kit. The id changes, so the
    // local row is deleted first; otherwise two rows would name the same directory. updated_at
    // starts at 50 so that a later reset to 0 can be seen.
    InstalledSkill repo_row(const std::string& dir, std::optional<std::string> branch,
                            std::optional<std::string> hash) {
        InstalledSkill s = row(dir);
        s.id = "acme/kit:" + dir;
        s.repo_owner = "acme";
        s.repo_name = "kit";
        s.repo_branch = std::move(branch);
        s.content_hash = std::move(hash);
        s.updated_at = 50;
        EXPECT_TRUE(database::dao::delete_skill_row(db(), "local:" + dir));
        EXPECT_TRUE(database::dao::upsert_skill_row(db(), s));
        return s;
    }
};

TEST_F(UpdateCheckTest, ComparesEachSkillWithOneDownloadPerRepository) {
    test::RepoArchiveStub stub;
    test::ZipBuilder zip;
    // The four skills lie under one top folder, as in a repository archive. Two match the store
    // below, one differs, and one has lost its local SKILL.md.
    zip.dir("kit-main/")
        .file("kit-main/same/SKILL.md", "---\nname: same\n---\nsame")
        .file("kit-main/edited/SKILL.md", "---\nname: edited\n---\nupstream")
        .file("kit-main/gone-local/SKILL.md", "---\nname: gone-local\n---\nx")
        .file("kit-main/cached/SKILL.md", "---\nname: cached\n---\nc");
    stub.serve_zip("acme", "kit", "main", zip);

    test::write_text(store() / "same" / "SKILL.md", "---\nname: same\n---\nsame");
    test::write_text(store() / "edited" / "SKILL.md", "---\nname: edited\n---\nlocal edit");
    fs::create_directories(store() / "gone-local");
    test::write_text(store() / "cached" / "SKILL.md", "---\nname: cached\n---\nc");
    // The bytecode exists in the store alone. It is left out of the hash, so this skill still
    // equals the upstream copy and is no update.
    test::write_text(store() / "cached" / "__pycache__" / "x.pyc", "bytecode");
    const std::string same_hash = *skill_content_hash(store() / "same", ExcludePythonCache::Yes);
    repo_row("same", "main", same_hash);
    repo_row("edited", std::nullopt, std::string(64, 'a')); // no branch: shares main's download
    repo_row("gone-local", "main", std::string(64, 'b'));
    repo_row("cached", "main", std::nullopt);
    // A skill without a repository has nothing to be compared with and must not appear among the
    // updates or failures.
    row("local-only");

    auto got = check_skill_updates(db());
    ASSERT_TRUE(got) << got.error().display();
    // Four repository rows lead to one request, since they share owner, name and branch.
    EXPECT_EQ(stub.requests().size(), 1u);
    EXPECT_TRUE(got->failures.empty());
    // Keyed by id so that the checks do not depend on the order of the updates.
    std::map<std::string, SkillUpdateInfo> by_id;
    for (const auto& u : got->updates) by_id[u.id] = u;
    EXPECT_EQ(by_id.size(), 2u);
    ASSERT_TRUE(by_id.contains("acme/kit:edited"));
    const std::string edited_hash = *skill_content_hash(store() / "edited", ExcludePythonCache::Yes);
    EXPECT_EQ(by_id["acme/kit:edited"].current_hash, edited_hash);
    ASSERT_TRUE(by_id.contains("acme/kit:gone-local"));
    EXPECT_EQ(by_id["acme/kit:gone-local"].current_hash, std::nullopt);
    // The edited copy's hash was recorded, with updated_at 0.
    const auto edited = *database::dao::query_skill_by_id(db(), "acme/kit:edited");
    EXPECT_EQ(edited->content_hash, edited_hash);
    EXPECT_EQ(edited->updated_at, 0);
    EXPECT_TRUE(fs::exists(store() / "edited" / "SKILL.md")); // files untouched
}

TEST_F(UpdateCheckTest, FailedRepositoriesAreListedSortedAndNothingIsDownloadedWithoutRepoSkills) {
    {
        // The inner scope ends this stub before the next one is created, and its request list
        // covers the first check alone.
        test::RepoArchiveStub stub;
        row("local-only");
        auto none = check_skill_updates(db());
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->updates.empty());
        EXPECT_TRUE(none->failures.empty());
        EXPECT_TRUE(stub.requests().empty());
    }
    test::RepoArchiveStub stub;
    // b is saved before a, so finding a first in the failures shows sorting and not the order of
    // insertion.
    auto b = row("bx");
    b.id = "b/x:bx";
    b.repo_owner = "b";
    b.repo_name = "x";
    ASSERT_TRUE(database::dao::upsert_skill_row(db(), b));
    auto a = row("ay");
    a.id = "a/y:ay";
    a.repo_owner = "a";
    a.repo_name = "y";
    ASSERT_TRUE(database::dao::upsert_skill_row(db(), a));
    // The stub has no archive for either repository, so both downloads fail, yet the check as a
    // whole succeeds and carries the failures in its result.
    auto got = check_skill_updates(db());
    ASSERT_TRUE(got);
    ASSERT_EQ(got->failures.size(), 2u);
    EXPECT_EQ(got->failures[0].owner, "a");
    EXPECT_EQ(got->failures[1].owner, "b");
    EXPECT_EQ(got->failures[0].branch, "main");
    EXPECT_NE(got->failures[0].error.find("DOWNLOAD_FAILED"), std::string::npos);
    EXPECT_TRUE(got->updates.empty());

    // A download that outlasts its limit is one DOWNLOAD_TIMEOUT failure, and its skills are not compared.
    stub.serve("a", "y", "main", {200, "late", std::chrono::milliseconds(1500)});
    // 300 ms against an answer delayed by 1500 ms makes the a/y download time out. b/x is still
    // not served, which keeps the count at two.
    RepoDownloadLimits limits;
    limits.time_limit = std::chrono::milliseconds(300);
    auto late = check_skill_updates(db(), limits);
    ASSERT_TRUE(late);
    ASSERT_EQ(late->failures.size(), 2u);
    EXPECT_EQ(
        late->failures[0].error,
        R"({"code":"DOWNLOAD_TIMEOUT","context":{"owner":"a","name":"y","timeout":"60"},"suggestion":"checkNetwork"})");
    EXPECT_TRUE(late->updates.empty());
}

} // namespace
} // namespace quvix::services::skill
