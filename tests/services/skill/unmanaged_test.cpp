// Skill folders found in the clients' folders without this application: listed once per name
// with every place they were found, taken into the store and the chosen clients, and local
// skills whose SKILL.md changed re-read.

#include "services/skill/unmanaged.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "services/skill/managed_update.h"
#include "services/skill/store.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::skill {
namespace {

namespace fs = std::filesystem;
namespace dao = database::dao;

// Makes the missing parent folders first, so a test can name a deep path in one call. The stream
// is a temporary that closes at the end of the statement, so the text is on disk on return. Binary
// mode keeps the bytes exactly as given.
void unmanaged_write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Builds a SKILL.md whose front matter and heading share the name: ("PDF", "Forms") gives the
// lines name: PDF and description: Forms between the dashes, then # PDF. Values go in unquoted, so
// they are read as plain front matter text.
std::string unmanaged_md(const std::string& name, const std::string& description) {
    return "---\nname: " + name + "\ndescription: " + description + "\n---\n# " + name + "\n";
}

// Gives each test its own temporary home and a database opened inside it. db is declared after
// home, so it is destroyed first, while the folder still exists.
class UnmanagedSkills : public ::testing::Test {
  protected:
    // Settings belong to the process, so they are read again from the new home before the database
    // is opened. A failed assertion here keeps the test body from running, so the tests may use db
    // without checking it.
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
    }
    // client(".claude") gives the path .claude/skills under the temporary home. It creates
    // nothing; the folder appears once a test writes into it.
    fs::path client(const char* dot_dir) const { return home.path() / dot_dir / "skills"; }
    test::TempHome home;
    database::SharedDatabase db;
};

TEST_F(UnmanagedSkills, TheScanListsEachUnmanagedFolderOnceWithEveryPlaceItWasFound) {
    // The two pdf folders differ in name and description, so the result shows whose SKILL.md was
    // read: Claude's, the first place searched, while Codex adds just its label.
    unmanaged_write(client(".claude") / "pdf" / "SKILL.md", unmanaged_md("PDF", "Forms"));
    unmanaged_write(client(".codex") / "pdf" / "SKILL.md", unmanaged_md("Other PDF", "ignored: found second"));
    unmanaged_write(client(".codex") / "plain" / "SKILL.md", "# no front matter\n");
    // This folder and the next two entries must stay out of the result: a name starting with a
    // dot, a folder without SKILL.md, and a plain file among the folders.
    unmanaged_write(client(".claude") / ".hidden" / "SKILL.md", unmanaged_md("Hidden", "x"));
    unmanaged_write(client(".claude") / "no-skill" / "README.md", "not a skill\n");
    unmanaged_write(client(".claude") / "a-file", "not a folder\n");
    unmanaged_write(client(".gemini") / "managed" / "SKILL.md", unmanaged_md("Managed", "x"));
    // The row's directory equals the folder name under .gemini, which makes that folder a managed
    // one and drops it from the scan.
    dao::InstalledSkill row;
    row.id = "local:managed";
    row.name = "Managed";
    row.directory = "managed";
    ASSERT_TRUE(dao::upsert_skill_row(*db, row));

    auto found = scan_unmanaged_skills_in_dirs(*db);
    ASSERT_TRUE(found) << found.error().display();
    // Sorting by directory lets the checks below index the entries without relying on the order
    // the scan returns them in.
    std::sort(found->begin(), found->end(), [](const auto& a, const auto& b) { return a.directory < b.directory; });
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0],
              (UnmanagedSkill{"pdf", "PDF", "Forms", {"claude", "codex"}, (client(".claude") / "pdf").string()}));
    // Whole objects are compared, so a description key, even a null one, would fail here. Without
    // front matter the name falls back to the folder's.
    EXPECT_EQ(core::codec::write_unmanaged_skill((*found)[1]), Json({{"directory", "plain"},
                                                                     {"name", "plain"},
                                                                     {"foundIn", {"codex"}},
                                                                     {"path", (client(".codex") / "plain").string()}}));
}

// With the store in the shared agents folder, that folder is searched under both of its labels.
// A folder whose name is not UTF-8 is listed by its name as text, which the page can receive.
TEST_F(UnmanagedSkills, AFolderNameThatIsNotUtf8IsListedAsText) {
    // The byte 0xFF never occurs in valid UTF-8. The expected text below replaces it with U+FFFD,
    // whose UTF-8 bytes are EF BF BD.
    unmanaged_write(client(".claude") / "bad\xff" / "SKILL.md", "# no front matter\n");
    auto found = scan_unmanaged_skills_in_dirs(*db);
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].directory, "bad\xEF\xBF\xBD");
    EXPECT_EQ((*found)[0].name, "bad\xEF\xBF\xBD");
    std::string sent;
    // The text is assigned inside the assertion so that the next line can search it. Had the
    // conversion thrown, sent would stay empty and that search would fail as well.
    EXPECT_NO_THROW(sent = to_json_compact(core::codec::write_unmanaged_skill((*found)[0])));
    EXPECT_NE(sent.find("\"foundIn\":[\"claude\"]"), std::string::npos) << sent;
}

TEST_F(UnmanagedSkills, AUnifiedStoreIsFoundUnderBothItsLabels) {
    // The settings are the process's: the next test starts from the defaults again.
    struct DefaultSettingsAfter {
        // A destructor does the reset because a failed ASSERT returns from the test early. The
        // reference stays valid since home is a fixture member and outlives the test body. The
        // file has to go before the reload, or the unified location would be read back in; the
        // error_code overload keeps a missing file from throwing.
        const test::TempHome& home;
        ~DefaultSettingsAfter() {
            std::error_code ec;
            fs::remove(home.data_dir() / "settings.json", ec);
            (void)settings::reload_settings_from_disk();
        }
    } reset{home};
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
        s.skill_storage_location = settings::SkillStorageLocation::Unified;
        return ok();
    }));
    // One folder is written once, yet it is both the shared agents folder and the store, so one
    // entry with two labels is expected rather than two entries.
    unmanaged_write(home.path() / ".agents" / "skills" / "notes" / "SKILL.md", unmanaged_md("Notes", "x"));
    auto found = scan_unmanaged_skills_in_dirs(*db);
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].found_in, (std::vector<std::string>{"agents", "quvix"}));
    EXPECT_EQ((*found)[0].path, (home.path() / ".agents" / "skills" / "notes").string());
}

TEST_F(UnmanagedSkills, ImportCopiesIntoTheStoreEnablesTheChosenClientsAndNamesLockFileRepositories) {
    // The four selections made below cover different cases: pdf lies in two clients, docx in Codex
    // alone with a lock file entry, xlsx has a lock entry but no folder, and ../x would lead out
    // of the folders.
    unmanaged_write(client(".claude") / "pdf" / "SKILL.md", unmanaged_md("PDF", "Forms"));
    unmanaged_write(client(".claude") / "pdf" / "forms.py", "print('x')\n");
    unmanaged_write(client(".codex") / "docx" / "SKILL.md", unmanaged_md("DOCX", "Word"));
    unmanaged_write(client(".codex") / "pdf" / "SKILL.md", unmanaged_md("Codex PDF", "found second"));
    // The shared lock file says where docx came from; the same repository twice is added once.
    unmanaged_write(home.path() / ".agents" / ".skill-lock.json",
                    R"({"version":3,"skills":{"docx":{"source":"acme/office","sourceType":"github",
                        "sourceUrl":"https://github.com/acme/office.git","skillPath":"skills/docx/SKILL.md"},
                        "xlsx":{"source":"acme/office","sourceType":"github","sourceUrl":"https://github.com/acme/office.git"}}})");
    auto seeded = dao::query_skill_repos(*db);
    ASSERT_TRUE(seeded);
    // Clears the repositories the new database starts with, so the single row checked at the end
    // can have come from the import alone.
    for (const auto& r : *seeded) ASSERT_TRUE(dao::delete_skill_repo_row(*db, r.owner, r.name));

    SkillApps claude_and_gemini;
    mcp_apps_set_enabled(claude_and_gemini, AppType::Claude, true);
    mcp_apps_set_enabled(claude_and_gemini, AppType::Gemini, true);
    // The capture has to exist before the import runs, since it is the import's own lines that are
    // examined.
    test::TargetLogCapture log("quvix_lib::services::skill");
    // Selections that cannot be imported do not fail the call: xlsx and ../x are left out, and two
    // of the four come back. The results keep the order of the selections, which the indexes below
    // depend on.
    auto imported = import_skills_from_dirs(
        *db, {{"pdf", claude_and_gemini}, {"docx", claude_and_gemini}, {"xlsx", claude_and_gemini}, {"../x", {}}});
    ASSERT_TRUE(imported) << imported.error().display();
    // Every source holding a name is said; the first one's copy is taken.
    const auto lines = log.lines();
    for (const char* source : {"claude", "codex"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), fmt::format("debug Skill 'pdf' found in source '{}'", source)),
                  lines.end())
            << source;
    ASSERT_EQ(imported->size(), 2u);
    const auto& pdf = (*imported)[0];
    EXPECT_EQ(pdf.id, "local:pdf");
    EXPECT_EQ(pdf.name, "PDF");
    EXPECT_TRUE(pdf.content_hash);
    EXPECT_TRUE(mcp_apps_is_enabled(pdf.apps, AppType::Claude));
    EXPECT_TRUE(mcp_apps_is_enabled(pdf.apps, AppType::Gemini));
    const auto store = *skills_store_root();
    // forms.py exists in Claude's pdf and not in Codex's, so finding it in the store proves that
    // Claude's folder was copied, and with more than its SKILL.md.
    EXPECT_TRUE(fs::is_regular_file(store / "pdf" / "forms.py"));
    // Claude's own folder stays a real folder; Gemini gets the skill placed.
    EXPECT_FALSE(fs::is_symlink(client(".claude") / "pdf"));
    EXPECT_TRUE(fs::exists(client(".gemini") / "pdf" / "SKILL.md"));

    // The lock file entry turns the id into owner/name:directory. pdf has no entry there and so
    // got the local: prefix.
    EXPECT_EQ((*imported)[1].id, "acme/office:docx");
    EXPECT_EQ((*imported)[1].repo_owner, "acme");
    auto repos = *dao::query_skill_repos(*db);
    ASSERT_EQ(repos.size(), 1u);
    // docx and xlsx both name acme/office, which leaves one row. Neither entry gives a branch, and
    // HEAD is recorded in its place.
    EXPECT_EQ(repos[0], (dao::SkillRepo{"acme", "office", "HEAD", true}));
    EXPECT_EQ(dao::query_all_skills(*db)->size(), 2u);
}

TEST_F(UnmanagedSkills, APlacementThatFailsStillSavesTheRowAndReportsThePartialImport) {
    unmanaged_write(client(".codex") / "pdf" / "SKILL.md", unmanaged_md("PDF", "Forms"));
    // Gemini's skills folder is a file: nothing can be placed there.
    unmanaged_write(client(".gemini"), "not a folder");
    SkillApps gemini;
    mcp_apps_set_enabled(gemini, AppType::Gemini, true);
    auto imported = import_skills_from_dirs(*db, {{"pdf", gemini}});
    // A partial import comes back as an error although the skill was saved, so a caller cannot
    // take the error to mean that nothing changed. Just the start of the message is compared,
    // because the cause of the failed placement follows it.
    ASSERT_FALSE(imported);
    EXPECT_TRUE(imported.error().display().starts_with("Imported 1 Skills; could not enable: pdf (gemini): "))
        << imported.error().display();
    // The outer dereference unwraps the query's result and leaves an optional, empty when there is
    // no such row. The saved row must not claim Gemini, since no copy was placed there.
    auto row = *dao::query_skill_by_id(*db, "local:pdf");
    ASSERT_TRUE(row);
    EXPECT_FALSE(mcp_apps_is_enabled(row->apps, AppType::Gemini));
}

TEST_F(UnmanagedSkills, RefreshRereadsOnlyLocalSkillsWhoseStoreCopyChanged) {
    unmanaged_write(client(".claude") / "notes" / "SKILL.md", unmanaged_md("Notes", "v1"));
    // An empty set of clients still imports: the skill gets its store copy and its row. The
    // refresh right after finds nothing changed.
    ASSERT_TRUE(import_skills_from_dirs(*db, {{"notes", {}}}));
    EXPECT_EQ(refresh_stale_local_skills(*db), std::size_t{0});

    // Overwrites the store's copy and leaves Claude's at v1, because the refresh compares the row
    // with the store.
    unmanaged_write(*skills_store_root() / "notes" / "SKILL.md", unmanaged_md("Notes Two", "v2"));
    EXPECT_EQ(refresh_stale_local_skills(*db), std::size_t{1});
    auto row = *dao::query_skill_by_id(*db, "local:notes");
    EXPECT_EQ(row->name, "Notes Two");
    EXPECT_EQ(row->description, "v2");
    EXPECT_GT(row->updated_at, 0);
    // A second pass counts nothing, which shows that the first one recorded the new state and will
    // not re-read the same change again.
    EXPECT_EQ(refresh_stale_local_skills(*db), std::size_t{0});

    // A SKILL.md that is a folder is nothing to re-read: the row is left as it is.
    unmanaged_write(*skills_store_root() / "odd" / "SKILL.md" / "inner.md", "x");
    // The row is written by hand because a folder like this has no SKILL.md file to import. Its
    // name must survive the refresh.
    dao::InstalledSkill odd;
    odd.id = "local:odd";
    odd.name = "Odd";
    odd.directory = "odd";
    ASSERT_TRUE(dao::upsert_skill_row(*db, odd));
    EXPECT_EQ(refresh_stale_local_skills(*db), std::size_t{0});
    EXPECT_EQ((*dao::query_skill_by_id(*db, "local:odd"))->name, "Odd");
}

TEST_F(UnmanagedSkills, ALinkInANativeClientToOtherContentSkipsTheSelectionNamingTheLink) {
    unmanaged_write(client(".claude") / "pdf" / "SKILL.md", unmanaged_md("PDF", "Forms"));
    // Same folder name and same declared name, but another description: the content alone tells
    // this folder from the one being imported.
    unmanaged_write(home.path() / "elsewhere" / "pdf" / "SKILL.md", unmanaged_md("PDF", "someone else's"));
    const fs::path kimi = *client_skills_dir(AppType::Kimi) / "pdf";
    fs::create_directories(kimi.parent_path());
    // The parent folder has to exist before the link can be made in it. The link's target is real,
    // so the refusal comes from differing content and not from a dangling link.
    fs::create_directory_symlink(home.path() / "elsewhere" / "pdf", kimi);
    SkillApps apps;
    mcp_apps_set_enabled(apps, AppType::Kimi, true);
    auto imported = import_skills_from_dirs(*db, {{"pdf", apps}});
    ASSERT_FALSE(imported);
    // The whole message is compared: the count is 0 because the selection was skipped before
    // anything was imported, and the link's path tells the user which entry to look at.
    EXPECT_EQ(imported.error().display(),
              "Imported 0 Skills; skipped MiniMax Code entries: pdf: Skill 与托管副本内容不同，拒绝替换链接: " +
                  kimi.string());
    // No row may remain for a skipped selection, and the link must still be a link, not a folder
    // copied over it.
    EXPECT_FALSE(*dao::query_skill_by_id(*db, "local:pdf"));
    EXPECT_TRUE(fs::is_symlink(kimi));
}

// A SKILL.md that is a link leading nowhere is no SKILL.md: the folder is neither listed nor
// imported. A repository the lock file names is added even when its folder is nowhere.
TEST_F(UnmanagedSkills, ABrokenSkillFileOrAMissingFolderImportsNothingWhileTheLockFilesRepositoryIsAdded) {
    fs::create_directories(client(".claude") / "broken");
    // gone.md is never created, so this link dangles. The linked folder below differs just in that
    // its target exists, and that is enough for it to be listed under the name read through the
    // link.
    fs::create_symlink(home.path() / "gone.md", client(".claude") / "broken" / "SKILL.md");
    unmanaged_write(home.path() / "real.md", unmanaged_md("Linked", "x"));
    fs::create_directories(client(".claude") / "linked");
    fs::create_symlink(home.path() / "real.md", client(".claude") / "linked" / "SKILL.md");
    auto found = scan_unmanaged_skills_in_dirs(*db);
    ASSERT_TRUE(found) << found.error().display();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].directory, "linked");
    EXPECT_EQ((*found)[0].name, "Linked");

    unmanaged_write(
        home.path() / ".agents" / ".skill-lock.json",
        R"({"version":3,"skills":{"ghost":{"source":"acme/ghosts","sourceType":"github","branch":"dev"}}})");
    auto seeded = dao::query_skill_repos(*db);
    ASSERT_TRUE(seeded);
    // With the initial repositories gone, the list at the end can be compared as a whole.
    for (const auto& r : *seeded) ASSERT_TRUE(dao::delete_skill_repo_row(*db, r.owner, r.name));
    test::TargetLogCapture log("quvix_lib::services::skill");
    // Neither selection can be imported, yet the call succeeds with an empty list: a skipped
    // folder is a warning in the log, not an error.
    auto imported = import_skills_from_dirs(*db, {{"broken", {}}, {"ghost", {}}});
    ASSERT_TRUE(imported) << imported.error().display();
    EXPECT_TRUE(imported->empty());
    EXPECT_TRUE(dao::query_all_skills(*db)->empty());
    // symlink_status looks at the entry itself. Plain exists follows links and would report a
    // dangling link left in the store as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(*skills_store_root() / "broken")));
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("warning Skip importing 'broken' because source '{}' has no SKILL.md",
                                    core::text::path_to_utf8(client(".claude") / "broken"))),
              lines.end());
    // The branch given in the lock file is kept, here dev, where an entry without one gets HEAD.
    EXPECT_EQ(*dao::query_skill_repos(*db), (std::vector<dao::SkillRepo>{{"acme", "ghosts", "dev", true}}));
}

} // namespace
} // namespace quvix::services::skill
