/*
 * Runs the managed update of one skill, foo, on real folders and checks the store copy, the client
 * entries and the database row together. The fixture puts version one in the store and in three
 * clients and keeps a downloaded version two beside them, and run() hands all of that to
 * apply_managed_skill_update. The tests let the update succeed or break it at different points,
 * then expect the swapped entries at version two or everything still at version one, with no
 * staging folder left beside them. The last test turns to refresh_stale_local_skills, which brings
 * a row up to date after its store folder was edited.
 */
#include "services/skill/managed_update.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "database/dao/skills.h"
#include "services/skill/dirs.h"
#include "services/skill/native_copy.h"
#include "services/skill/skill_fixture.h"

namespace quvix::services::skill {
namespace {

namespace fs = std::filesystem;
using testing::SkillServiceTest;

// Sets or clears the immutable flag: then not even root can rename the directory, which is
// how a rename in the middle of an update is made to fail.
bool set_immutable(const fs::path& p, bool on) {
    // The flag calls work on a descriptor, and a read-only one is enough. O_DIRECTORY makes the
    // open fail when the path is not a directory.
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // FS_IOC_SETFLAGS writes the whole set of flags, so the present ones are read first and only
    // the immutable bit is changed.
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // Also false when the file system has no such flags or the process lacks the privilege to set
    // them; the test then skips instead of failing.
    return done;
}

// Kimi and Claude start as links into the store, Copilot as a real folder, so one update meets
// both kinds of entry.
class ManagedUpdateTest : public SkillServiceTest {
  protected:
    void SetUp() override {
        SkillServiceTest::SetUp();
        skill = row("foo");
        stored_skill("foo", "version one");
        test::write_text(source() / "SKILL.md", "---\nname: foo\n---\nversion two");
        test::write_text(source() / "scripts" / "run.sh", "echo two");
        // Creating a link does not create its parent folders, so the client's skills folder has to
        // be there first.
        fs::create_directories(kimi().parent_path());
        fs::create_directory_symlink(store() / "foo", kimi());
        ASSERT_TRUE(copy_skill_tree(store() / "foo", copilot()));
        fs::create_directories(claude().parent_path());
        fs::create_directory_symlink(store() / "foo", claude());
        // Same id and flags as the row already stored, with only the name and time changed:
        // reading "foo v2" back proves that this record was written.
        updated = skill;
        updated.name = "foo v2";
        updated.updated_at = 200;
    }
    fs::path source() const { return home() / "download" / "foo"; }
    fs::path kimi() const { return home() / "kimi" / "skills" / "foo"; }
    fs::path copilot() const { return home() / "copilot" / "skills" / "foo"; }
    fs::path claude() const { return home() / "claude" / "skills" / "foo"; }
    // Targets are swapped in the order store, Kimi, Copilot, Claude. Each native target carries
    // the link target it is expected to have, or nullopt for a real folder; Claude goes in the
    // last list, for the other clients. The empty list between them is for remembered entries,
    // which are checked but not replaced.
    Result<InstalledSkill> run() {
        return apply_managed_skill_update(source(), store() / "foo", "foo",
                                          {{kimi(), store() / "foo"}, {copilot(), std::nullopt}}, {}, {claude()},
                                          updated, db());
    }
    // Reads through a link, so for a linked client this is the store's text.
    std::string body(const fs::path& dir) { return test::read_text(dir / "SKILL.md"); }
    // Looks at one directory level only, so callers pass the parent of each swapped entry.
    static bool no_update_folders(const fs::path& dir) {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().starts_with(".managed-skill-update-")) return false;
        return true;
    }

    InstalledSkill skill;
    InstalledSkill updated;
};

TEST_F(ManagedUpdateTest, ReplacesStoreAndClientCopiesKeepingTheirKind) {
    auto got = run();
    ASSERT_TRUE(got) << got.error().display();
    for (const fs::path& p : {store() / "foo", kimi(), copilot(), claude()})
        EXPECT_NE(body(p).find("version two"), std::string::npos) << p;
    // The text alone cannot tell a link from a copy, because a link shows the store's version two
    // as well; the kind is checked apart from it.
    EXPECT_TRUE(testing::is_link(kimi()));
    EXPECT_FALSE(testing::is_link(copilot()));
    EXPECT_TRUE(testing::is_link(claude()));
    for (const fs::path& p : {store(), kimi().parent_path(), copilot().parent_path(), claude().parent_path()})
        EXPECT_TRUE(no_update_folders(p)) << p;
    EXPECT_EQ((*database::dao::query_skill_by_id(db(), "local:foo"))->name, "foo v2");
}

// Store and clients still hold the skill and only the row is gone. Kimi has to be a link again
// afterwards, not a folder with the same text.
TEST_F(ManagedUpdateTest, AVanishedRowPutsEveryCopyBack) {
    ASSERT_TRUE(database::dao::delete_skill_row(db(), "local:foo"));
    auto got = run();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "Skill no longer installed: local:foo");
    for (const fs::path& p : {store() / "foo", kimi(), copilot(), claude()})
        EXPECT_NE(body(p).find("version one"), std::string::npos) << p;
    EXPECT_TRUE(testing::is_link(kimi()));
    EXPECT_FALSE(testing::is_link(copilot()));
    for (const fs::path& p : {store(), kimi().parent_path(), copilot().parent_path(), claude().parent_path()})
        EXPECT_TRUE(no_update_folders(p)) << p;
}

TEST_F(ManagedUpdateTest, AFailedSwapRestoresTheTargetsAlreadySwapped) {
    // The third target (Copilot's copy) cannot be moved aside.
    if (!set_immutable(copilot(), true)) GTEST_SKIP() << "the file system cannot mark a directory immutable here";
    auto got = run();
    // Cleared before the first assertion: a failing ASSERT returns at once and would leave a
    // directory that cannot be deleted with the rest.
    set_immutable(copilot(), false);
    ASSERT_FALSE(got);
    // The path in the message shows that the update stopped at Copilot's entry, with the store and
    // Kimi already swapped and Claude still to come.
    EXPECT_NE(got.error().display().find(copilot().string()), std::string::npos) << got.error().display();
    for (const fs::path& p : {store() / "foo", kimi(), copilot(), claude()})
        EXPECT_NE(body(p).find("version one"), std::string::npos) << p;
    EXPECT_EQ((*database::dao::query_skill_by_id(db(), "local:foo"))->name, "foo");
    EXPECT_TRUE(no_update_folders(store()));
}

TEST_F(ManagedUpdateTest, RefusesBeforeAnythingChanges) {
    // A Kimi entry that is not the service's own copy.
    fs::remove(kimi());
    // The link was removed first, or this write would go through it into the store's own SKILL.md.
    // Now a real folder stands where run() announces a link into the store.
    test::write_text(kimi() / "SKILL.md", "---\nname: foo\n---\nsomeone else's");
    auto foreign = run();
    ASSERT_FALSE(foreign);
    EXPECT_NE(body(store() / "foo").find("version one"), std::string::npos);
    EXPECT_NE(body(kimi()).find("someone else's"), std::string::npos);

    fs::remove(source() / "SKILL.md");
    auto no_source = run();
    ASSERT_FALSE(no_source);
    EXPECT_NE(body(store() / "foo").find("version one"), std::string::npos);
}

// Pi's own copy, seen before the backup, is checked again before anything is swapped: one
// changed meanwhile stops the update with every entry as it was; one unchanged stays Pi's
// (the update does not replace it) and the rest goes ahead.
TEST_F(ManagedUpdateTest, APiCopyChangedMeanwhileStopsTheUpdateBeforeAnySwap) {
    const fs::path pi = home() / "pi" / "skills" / "foo";
    ASSERT_TRUE(copy_skill_tree(store() / "foo", pi));
    // Taken while Pi's copy still equals the store's; both updates below are judged against this
    // one remembered state.
    auto seen = verify_native_skill_copy(store() / "foo", pi, "foo");
    ASSERT_TRUE(seen);
    const std::vector<RememberedClientEntry> remembered{{pi, *seen}};
    const auto update = [&] {
        return apply_managed_skill_update(source(), store() / "foo", "foo", {{kimi(), store() / "foo"}}, remembered, {},
                                          updated, db());
    };

    // SKILL.md stays untouched: one added file is enough to count as a change.
    test::write_text(pi / "notes.md", "written in Pi meanwhile");
    auto changed = update();
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().display(), "Pi 中的 Skill 已在操作期间发生变化，拒绝覆盖: foo");
    for (const fs::path& p : {store() / "foo", kimi(), pi})
        EXPECT_NE(body(p).find("version one"), std::string::npos) << p;
    for (const fs::path& p : {store(), kimi().parent_path(), pi.parent_path()}) EXPECT_TRUE(no_update_folders(p)) << p;
    EXPECT_EQ((*database::dao::query_skill_by_id(db(), "local:foo"))->name, "foo");

    fs::remove(pi / "notes.md");
    auto got = update();
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_NE(body(kimi()).find("version two"), std::string::npos);
    // Pi's entry is in the remembered list and not among the targets, so it keeps version one
    // while Kimi's link already shows version two.
    EXPECT_NE(body(pi).find("version one"), std::string::npos);
}

// A client entry given as a native target and again as another one is swapped twice, in list
// order: the later entry decides its kind, and both staging folders go once it succeeds.
TEST_F(ManagedUpdateTest, AnEntryListedTwiceIsSwappedTwiceAndTheLaterKindStays) {
    // Kimi's native entry names a link, while the later one follows the sync method. Under Auto
    // both could end as links and the order would not show; with Copy a real folder proves that
    // the second swap decided.
    change([](auto& s) { s.skill_sync_method = settings::SyncMethod::Copy; });
    auto got = apply_managed_skill_update(source(), store() / "foo", "foo", {{kimi(), store() / "foo"}}, {},
                                          {claude(), kimi()}, updated, db());
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_FALSE(testing::is_link(kimi()));
    EXPECT_FALSE(testing::is_link(claude()));
    for (const fs::path& p : {store() / "foo", kimi(), claude()})
        EXPECT_NE(body(p).find("version two"), std::string::npos) << p;
    EXPECT_TRUE(no_update_folders(kimi().parent_path()));
    EXPECT_TRUE(no_update_folders(claude().parent_path()));
}

TEST_F(ManagedUpdateTest, RefreshesLocalSkillsEditedInTheStore) {
    // The first call counts foo because its row has no hash, and records one; the second finds the
    // same files and counts nothing.
    EXPECT_EQ(*refresh_stale_local_skills(db()), 1u); // no hash was recorded yet
    EXPECT_EQ(*refresh_stale_local_skills(db()), 0u);
    test::write_text(store() / "foo" / "SKILL.md", "---\nname: renamed\ndescription: new words\n---\n");
    EXPECT_EQ(*refresh_stale_local_skills(db()), 1u);
    const auto after = *database::dao::query_skill_by_id(db(), "local:foo");
    EXPECT_EQ(after->name, "renamed");
    EXPECT_EQ(after->description, "new words");
    EXPECT_GT(after->updated_at, 0);
    // The new hash was stored together with the new name, so one edit is counted once.
    EXPECT_EQ(*refresh_stale_local_skills(db()), 0u);
}

} // namespace
} // namespace quvix::services::skill
