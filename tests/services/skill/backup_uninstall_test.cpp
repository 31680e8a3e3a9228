// Backups (ids, retention, listing, deletion, restore) and the uninstall with its native-copy
// protections.

#include "services/skill/backup.h"

#include <algorithm>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "database/dao/skills.h"
#include "services/skill/placement.h"
#include "services/skill/uninstall.h"
#include "skill_fixture.h"
#include "support/log_capture.h"

namespace quvix::services::skill {
namespace fs = std::filesystem;
namespace {

using testing::is_link;
using testing::SkillServiceTest;
namespace dao = database::dao;

class SkillBackupTest : public SkillServiceTest {
  protected:
    fs::path backups() const { return m_home.data_dir() / "skill-backups"; }
    std::vector<std::string> backup_names() const {
        std::vector<std::string> out;
        // With the error code overload, a missing backup folder gives an empty list instead of an
        // exception. The names are sorted because directory iteration has no fixed order.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(backups(), ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(SkillBackupTest, BackupIdsAreStampedSluggedAndNumbered) {
    stored_skill("My Skill!");
    InstalledSkill s = row("My Skill!");
    auto first = create_skill_backup(s, {});
    auto second = create_skill_backup(s, {});
    // The result has two layers: the outer one tells whether the call failed, the inner one
    // whether there was anything to back up. Both must be checked before the path is used.
    ASSERT_TRUE(first && *first && second && *second);
    std::string a = (*first)->filename().string(), b = (*second)->filename().string();
    // The space becomes a dash and the trailing "!" is dropped, so "My Skill!" ends as "My-Skill".
    EXPECT_TRUE(a.ends_with("_My-Skill")) << a;
    // The real time stamp is not known here, so only the length is compared: 9 characters for the
    // date, 7 for the time, each with its underscore, and 8 for the name make 24.
    EXPECT_EQ(a.size(), std::string("20260302_090503_My-Skill").size());
    // Two backups in the same second would share a name, so the second gets "_1", two characters
    // more. If the clock moved on between the calls, the lengths are equal and there is no suffix
    // to check.
    if (b.size() == a.size() + 2) {
        EXPECT_EQ(b, a + "_1");
    } // same second
    auto meta = read_backup_metadata(**first);
    ASSERT_TRUE(meta);
    // The metadata keeps the real directory name, not the shortened one from the id, because the
    // original cannot be worked out from the id.
    EXPECT_EQ(meta->skill.directory, "My Skill!");
    EXPECT_EQ(meta->source_path, (store() / "My Skill!").string());
    EXPECT_TRUE(fs::exists(**first / "skill" / "scripts" / "run.sh"));

    auto list = list_skill_backups();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    test::write_text(backups() / "broken" / "meta.json", "{not json");
    // A folder whose meta.json cannot be parsed is skipped and does not fail the listing, so the
    // count stays at 2.
    EXPECT_EQ(list_skill_backups()->size(), 2u);
    EXPECT_TRUE(delete_skill_backup_by_id("broken"));
    EXPECT_FALSE(fs::exists(backups() / "broken"));
}

TEST_F(SkillBackupTest, BackupFallsBackToAClientCopyAndSkipsPreservedPaths) {
    // Only the row exists, with no folder in the store, so the backup has to look for a copy in
    // the client folders.
    InstalledSkill s = row("pdf");
    test::write_text(client(".codex") / "pdf" / "SKILL.md", "codex copy");
    auto made = create_skill_backup(s, {});
    ASSERT_TRUE(made && *made);
    EXPECT_EQ(read_backup_metadata(**made)->source_path, (client(".codex") / "pdf").string());

    InstalledSkill t = row("only-pi");
    fs::path pi_copy = home() / ".pi" / "agent" / "skills" / "only-pi";
    test::write_text(pi_copy / "SKILL.md", "foreign");
    // Paths in the second argument may not serve as a source. The Pi folder holds the only copy,
    // so the call succeeds with an empty result and does not report an error.
    auto none = create_skill_backup(t, {pi_copy});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(SkillBackupTest, RetentionKeepsTheTwentyNewest) {
    for (int i = 0; i < 20; ++i) {
        fs::path old = backups() / fmt::format("old_{:02}", i);
        test::write_text(old / "meta.json", "{}");
        // old_00 is 100 hours old and old_19 is 81, so a lower number means older. The time is set
        // after meta.json is written, because creating a file in the folder would update it again.
        fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(100 - i));
    }
    stored_skill("pdf");
    ASSERT_TRUE(create_skill_backup(row("pdf"), {}));
    auto names = backup_names();
    // Twenty old folders and the new backup make 21, one too many, so only old_00 is removed.
    EXPECT_EQ(names.size(), 20u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "old_00"), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), "old_01"), 1);
}

TEST(SkillBackupRetention, UnreadableTimesGoFirstAndThePruneGoesOn) {
    const auto t0 = fs::file_time_type::clock::now();
    // Gives n backups in order of age, oldest first: b00 is n hours old and the last one is 1 hour
    // old.
    auto ages = [&](std::size_t n) {
        std::vector<SkillBackupAge> out;
        for (std::size_t i = 0; i < n; ++i)
            out.push_back({fmt::format("b{:02}", i), t0 - std::chrono::hours(static_cast<int>(n - i))});
        return out;
    };
    EXPECT_TRUE(skill_backups_beyond_retention(ages(20)).empty());
    EXPECT_EQ(skill_backups_beyond_retention(ages(21)), std::vector<fs::path>{"b00"});

    // Two folders without a time among 22: they are removed first, in listing order, and no
    // dated folder is; equal times keep their listing order too.
    auto mixed = ages(22);
    // 22 backups are 2 over the limit, and the two without a time fill both places that b00 and
    // b01 would have taken. The later index is reset first, so the expected order can only come
    // from the listing.
    mixed[7].modified.reset();
    mixed[3].modified.reset();
    EXPECT_EQ(skill_backups_beyond_retention(mixed), (std::vector<fs::path>{"b03", "b07"}));
    auto tied = ages(21);
    // Both are now older than all the others, but 21 backups are only 1 over the limit. The one
    // listed first, b05, goes and b09 stays.
    tied[5].modified = tied[9].modified = t0 - std::chrono::hours(1000);
    EXPECT_EQ(skill_backups_beyond_retention(tied), std::vector<fs::path>{"b05"});
}

TEST_F(SkillBackupTest, BackupIdsAndDeletionAreChecked) {
    for (const char* bad : {"   ", "a..b", "a/b", "a\\b", ".."})
        EXPECT_EQ(backup_dir_for_id(bad).error().display(), std::string("Invalid backup id: ") + bad);
    // "." names the folder of every backup: refused for reading, restoring and deleting alike.
    stored_skill("pdf");
    ASSERT_TRUE(create_skill_backup(row("pdf"), {}));
    // Taken before the three refused calls, so that the comparison afterwards shows they removed
    // or added nothing.
    const auto before = backup_names();
    EXPECT_EQ(backup_dir_for_id(".").error().display(), "Invalid backup id: .");
    EXPECT_EQ(delete_skill_backup_by_id(".").error().display(), "Invalid backup id: .");
    EXPECT_EQ(restore_skill_from_backup(db(), ".", AppType::Claude).error().display(), "Invalid backup id: .");
    EXPECT_EQ(backup_names(), before);
    EXPECT_EQ(before.size(), 1u);
    // A well-formed id is accepted even though no such folder exists: this function judges the id,
    // not what is on disk.
    EXPECT_TRUE(backup_dir_for_id("20260302_090503_pdf-tools_1"));
    fs::create_directories(home() / "target");
    test::write_text(home() / "target" / "keep", "x");
    fs::create_directories(backups());
    // The name "junction" is a valid id, so the id check lets it through. The deletion itself must
    // notice that the entry is a link and refuse it, or the files in the target folder could be
    // lost.
    fs::create_directory_symlink(home() / "target", backups() / "junction");
    EXPECT_EQ(delete_skill_backup_by_id("junction").error().display(),
              "Skill backup is not a directory: " + (backups() / "junction").string());
    EXPECT_TRUE(fs::exists(home() / "target" / "keep"));

    // A backup whose meta.json is damaged is left out of the list, and can still be deleted.
    test::write_text(backups() / "20260101_000000_broken" / "meta.json", "{ not json");
    // The capture has to start before the listing, because the warning about the damaged backup is
    // written while the list is built.
    test::TargetLogCapture log("quvix_lib::services::skill");
    auto listed = list_skill_backups();
    ASSERT_TRUE(listed) << listed.error().display();
    // Only the pdf backup is listed. Neither the link nor the damaged folder counts.
    EXPECT_EQ(listed->size(), 1u);
    const auto lines = log.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.starts_with("warning 解析 Skill 备份失败 " + (backups() / "20260101_000000_broken").string() +
                                ": ");
    })) << fmt::format("{}", fmt::join(lines, "\n"));
    ASSERT_TRUE(delete_skill_backup_by_id("20260101_000000_broken"));
    EXPECT_FALSE(fs::exists(backups() / "20260101_000000_broken"));
}

TEST_F(SkillBackupTest, RestoreInstallsForTheCurrentClientOnce) {
    stored_skill("pdf-tools");
    // Codex and Gemini are enabled and updated_at is set to 77 so that the restore can be seen to
    // drop these values and not copy them back from the backup.
    InstalledSkill s = row("pdf-tools", [](SkillApps& a) { a.codex = a.gemini = true; });
    s.updated_at = 77;
    auto made = create_skill_backup(s, {});
    ASSERT_TRUE(made && *made);
    const std::string id = (*made)->filename().string();

    // Still installed (even in other letter case): refused.
    auto upper = s;
    ASSERT_TRUE(dao::delete_skill_row(db(), s.id));
    // The new row has another id and other letter case, so only a comparison of directory names
    // that ignores case can find the conflict.
    upper.id = "other";
    upper.directory = "PDF-Tools";
    ASSERT_TRUE(dao::upsert_skill_row(db(), upper));
    EXPECT_EQ(restore_skill_from_backup(db(), id, AppType::Claude).error().display(),
              "Skill already exists, please uninstall the current one first: pdf-tools");
    // With the row gone, the folder in the store still blocks the restore. Rows and disk are
    // checked separately, so a folder without a row is not overwritten either.
    ASSERT_TRUE(dao::delete_skill_row(db(), "other"));
    EXPECT_EQ(restore_skill_from_backup(db(), id, AppType::Claude).error().display(),
              "Restore target already exists: " + (store() / "pdf-tools").string());
    fs::remove_all(store() / "pdf-tools");

    auto restored = restore_skill_from_backup(db(), id, AppType::Claude);
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_EQ(restored->updated_at, 0);
    EXPECT_GT(restored->installed_at, 100);
    SkillApps only_claude;
    only_claude.claude = true;
    // The flags come from the client given to the call, not from the backup, which had Codex and
    // Gemini.
    EXPECT_EQ(restored->apps, only_claude);
    EXPECT_TRUE(restored->content_hash);
    EXPECT_TRUE(is_link(client(".claude") / "pdf-tools"));
    // Restoring does not use up the backup, and the same id is restored again below.
    EXPECT_TRUE(fs::exists(**made));

    // A failed placement leaves neither row nor store folder.
    ASSERT_TRUE(dao::delete_skill_row(db(), s.id));
    fs::remove_all(store() / "pdf-tools");
    // A plain file stands where Codex's skills folder should be, so the skill cannot be placed
    // there and the restore has to undo what it has already done.
    test::write_text(home() / ".codex" / "skills", "file");
    EXPECT_FALSE(restore_skill_from_backup(db(), id, AppType::Codex));
    EXPECT_FALSE(*dao::query_skill_by_id(db(), s.id));
    EXPECT_FALSE(fs::exists(store() / "pdf-tools"));

    // Claude Desktop: recorded with no flag, placed nowhere.
    auto desktop = restore_skill_from_backup(db(), id, AppType::ClaudeDesktop);
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->apps, SkillApps{});
}

TEST_F(SkillBackupTest, UninstallBacksUpThenRemovesEverywhere) {
    stored_skill("pdf");
    row("pdf", [](SkillApps& a) { a.claude = a.copilot = true; });
    ASSERT_TRUE(sync_skill_to_app("pdf", AppType::Claude));
    ASSERT_TRUE(sync_skill_to_app("pdf", AppType::Copilot));
    // Copy is switched on for this one placement, so that Codex holds a real folder while the
    // other clients were served with the default method.
    change([](auto& s) { s.skill_sync_method = settings::SyncMethod::Copy; });
    ASSERT_TRUE(sync_skill_to_app("pdf", AppType::Codex)); // a stray copy of the service's, not enabled
    change([](auto& s) { s.skill_sync_method = settings::SyncMethod::Auto; });
    fs::create_directories(home() / ".pi" / "agent" / "skills");
    // A link that leads into the store is recognised as the service's own. It is removed with the
    // rest and not reported as a preserved Pi folder.
    fs::create_directory_symlink(store() / "pdf", home() / ".pi" / "agent" / "skills" / "pdf");

    auto result = uninstall_managed_skill(db(), "local:pdf");
    ASSERT_TRUE(result) << result.error().display();
    ASSERT_TRUE(result->backup_path);
    EXPECT_FALSE(result->preserved_pi_path);
    EXPECT_FALSE(result->pi_cleanup_incomplete);
    EXPECT_TRUE(fs::exists(fs::path(*result->backup_path) / "skill" / "SKILL.md"));
    // The check uses symlink_status because the store folder is gone by now: a link left behind
    // would dangle, and a plain exists would follow it and call it gone.
    for (const fs::path& gone : {store() / "pdf", client(".claude") / "pdf", client(".copilot") / "pdf",
                                 client(".codex") / "pdf", home() / ".pi" / "agent" / "skills" / "pdf"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
    EXPECT_FALSE(*dao::query_skill_by_id(db(), "local:pdf"));
    EXPECT_EQ(uninstall_managed_skill(db(), "local:pdf").error().display(), "Skill not found: local:pdf");
}

TEST_F(SkillBackupTest, ForeignNativeCopiesCancelOrArePreserved) {
    stored_skill("pdf");
    row("pdf", [](SkillApps& a) { a.kimi = true; });
    // Kimi is enabled but its folder was not placed by the service. The uninstall must find this
    // out before it changes anything, so the row and the store folder stay and no backup is made.
    test::write_text(client(".kimi-code") / "pdf" / "SKILL.md", "kimi's own");
    auto refused = uninstall_managed_skill(db(), "local:pdf");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "kimi Skill could not be verified; uninstall cancelled");
    EXPECT_TRUE(*dao::query_skill_by_id(db(), "local:pdf"));
    EXPECT_TRUE(fs::exists(store() / "pdf"));
    // The backup folder may be missing or empty. The order matters, since is_empty throws on a
    // missing path.
    EXPECT_FALSE(fs::exists(backups()) && !fs::is_empty(backups()));

    // Writes the row again without the Kimi flag. The foreign Kimi folder is removed as well,
    // which leaves only the Pi case to test.
    row("pdf");
    fs::remove_all(client(".kimi-code"));
    fs::path pi_copy = home() / ".pi" / "agent" / "skills" / "pdf";
    test::write_text(pi_copy / "SKILL.md", "pi's own");
    auto kept = uninstall_managed_skill(db(), "local:pdf");
    ASSERT_TRUE(kept) << kept.error().display();
    // Unlike the enabled Kimi folder above, a foreign Pi folder does not cancel the uninstall. It
    // is left on disk, its path is returned and the cleanup is marked incomplete.
    EXPECT_EQ(kept->preserved_pi_path, pi_copy.string());
    EXPECT_TRUE(kept->pi_cleanup_incomplete);
    ASSERT_TRUE(kept->backup_path);
    EXPECT_EQ(read_backup_metadata(*kept->backup_path)->source_path, (store() / "pdf").string());
    EXPECT_EQ(test::read_text(pi_copy / "SKILL.md"), "pi's own");
    EXPECT_FALSE(fs::exists(store() / "pdf"));

    InstalledSkill bad = row("x");
    // Joined to the store path, ".." would name the store's parent folder. For such a row only the
    // database entry is removed: no backup is made, and the result is marked incomplete.
    bad.directory = "..";
    ASSERT_TRUE(dao::upsert_skill_row(db(), bad));
    auto only_row = uninstall_managed_skill(db(), "local:x");
    ASSERT_TRUE(only_row);
    EXPECT_TRUE(only_row->pi_cleanup_incomplete);
    EXPECT_FALSE(only_row->backup_path);
    EXPECT_FALSE(*dao::query_skill_by_id(db(), "local:x"));
}

TEST_F(SkillBackupTest, UninstallLeavesAloneWhatItMayNotTouch) {
    // Not enabled for Copilot: its same-named folder is neither verified (no cancel) nor cleaned.
    stored_skill("pdf");
    // Only Claude is enabled. This is the counterpart of the Kimi case, where the enabled flag
    // made a foreign folder cancel the uninstall.
    row("pdf", [](SkillApps& a) { a.claude = true; });
    test::write_text(client(".copilot") / "pdf" / "SKILL.md", "copilot's own");
    auto done = uninstall_managed_skill(db(), "local:pdf");
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_FALSE(done->pi_cleanup_incomplete);
    EXPECT_EQ(test::read_text(client(".copilot") / "pdf" / "SKILL.md"), "copilot's own");

    // The only copy on disk is Pi's own folder: nothing to back up from, the row still goes.
    row("doc");
    fs::path pi_copy = home() / ".pi" / "agent" / "skills" / "doc";
    test::write_text(pi_copy / "SKILL.md", "pi's own");
    auto no_source = uninstall_managed_skill(db(), "local:doc");
    ASSERT_TRUE(no_source) << no_source.error().display();
    // The Pi copy is to be preserved and so may not be the backup's source. Having no source is
    // not an error, and the uninstall goes on without a backup path.
    EXPECT_FALSE(no_source->backup_path);
    EXPECT_EQ(no_source->preserved_pi_path, pi_copy.string());
    EXPECT_TRUE(no_source->pi_cleanup_incomplete);
    EXPECT_FALSE(*dao::query_skill_by_id(db(), "local:doc"));
    EXPECT_EQ(test::read_text(pi_copy / "SKILL.md"), "pi's own");

    // Pi's folder cannot be resolved: the uninstall succeeds, reported incomplete, nothing preserved.
    stored_skill("web");
    row("web");
    // A relative path is not accepted as Pi's folder. This case comes last because the variable
    // stays set for the rest of the test, and the Pi copy above must still be found.
    m_home.env().set("PI_CODING_AGENT_DIR", "not/absolute");
    auto unresolved = uninstall_managed_skill(db(), "local:web");
    ASSERT_TRUE(unresolved) << unresolved.error().display();
    EXPECT_TRUE(unresolved->pi_cleanup_incomplete);
    // Without a resolved folder there is no path to report, so the incomplete flag is the only
    // sign that a Pi copy may remain.
    EXPECT_FALSE(unresolved->preserved_pi_path);
    EXPECT_TRUE(unresolved->backup_path);
    EXPECT_FALSE(fs::exists(store() / "web"));
    EXPECT_FALSE(*dao::query_skill_by_id(db(), "local:web"));
}

} // namespace
} // namespace quvix::services::skill
