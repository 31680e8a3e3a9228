#include "services/skill/zip_install.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "core/text/unicode.h"
#include "database/dao/skills.h"
#include "services/skill/archive_download.h"
#include "services/skill/owned_copies.h"
#include "services/skill/placement.h"
#include "services/skill/skill_fixture.h"
#include "support/zip_builder.h"

namespace quvix::services::skill {
namespace {

namespace fs = std::filesystem;
using testing::SkillServiceTest;

std::string md(const std::string& front) { return "---\n" + front + "\n---\nUse it.\n"; }

class ZipInstallTest : public SkillServiceTest {
  protected:
    void SetUp() override {
        SkillServiceTest::SetUp();
        std::filesystem::create_directories(tmp());
        m_home.env().set("TMPDIR", tmp().string());
    }
    fs::path tmp() const { return home() / "tmp"; }
    bool tmp_empty() const {
        wait_for_background_removals();
        return fs::is_empty(tmp());
    }
    Result<ZipInstallResult> install(const test::ZipBuilder& zip, const std::string& file = "bundle.zip",
                                     AppType app = AppType::Claude) {
        const fs::path path = home() / core::text::path_from_text(file);
        zip.write(path);
        return install_skills_from_zip(db(), path, app);
    }
};

TEST_F(ZipInstallTest, InstallsEveryFolderAsALocalSkillForTheCurrentClient) {
    test::ZipBuilder zip;
    zip.file("a/SKILL.md", md("name: Alpha\ndescription: first")).file("a/run.py", "print(1)");
    zip.file("b/SKILL.md", md("description: no name"));
    zip.file(".hidden/c/SKILL.md", md("name: c")).file("../escape/SKILL.md", md("name: e"));
    auto got = install(zip);
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_EQ(got->installed.size(), 2u);
    std::vector<std::string> ids{got->installed[0].id, got->installed[1].id};
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"local:a", "local:b"}));
    for (const InstalledSkill& s : got->installed) {
        EXPECT_TRUE(s.apps.claude) << s.id;
        EXPECT_FALSE(s.apps.codex) << s.id;
        EXPECT_FALSE(s.repo_owner) << s.id;
        EXPECT_EQ(s.updated_at, 0) << s.id;
        EXPECT_TRUE(s.content_hash && s.content_hash->size() == 64) << s.id;
        EXPECT_TRUE(fs::exists(store() / s.directory / "SKILL.md")) << s.id;
        EXPECT_TRUE(fs::exists(home() / ".claude" / "skills" / s.directory / "SKILL.md")) << s.id;
        EXPECT_TRUE(database::dao::query_skill_by_id(db(), s.id)->has_value()) << s.id;
    }
    const auto& b = got->installed[0].id == "local:b" ? got->installed[0] : got->installed[1];
    EXPECT_EQ(b.name, "b");
    EXPECT_EQ(b.description, "no name");
    EXPECT_FALSE(fs::exists(home() / "escape"));
    EXPECT_TRUE(tmp_empty()); // the extraction folder is gone
}

TEST_F(ZipInstallTest, ASkillAtTheTopIsNamedByItsFrontMatterThenByTheFile) {
    const struct {
        std::string front;
        std::string file;
        std::string directory;
        std::string name;
    } cases[] = {
        {"name: pdf-tools", "one.zip", "pdf-tools", "pdf-tools"},
        // A name that is no folder name is not shown as the skill's name either.
        {"name: a/b", "docx-kit.zip", "docx-kit", "docx-kit"},
        {"name: ../../x", "notes.zip", "notes", "notes"},
        {"name: \"  PDF Tools  \"", "two.zip", "PDF Tools", "PDF Tools"},
        {"description: only", "sheets.zip", "sheets", "sheets"},
        // The file's name as the user sees it, not as a code page would spell it.
        {"description: only", "表格工具.zip", "表格工具", "表格工具"},
    };
    for (const auto& c : cases) {
        test::ZipBuilder zip;
        zip.file("SKILL.md", md(c.front));
        auto got = install(zip, c.file);
        ASSERT_TRUE(got) << c.file << ": " << got.error().display();
        ASSERT_EQ(got->installed.size(), 1u) << c.file;
        EXPECT_EQ(got->installed[0].directory, c.directory);
        EXPECT_EQ(got->installed[0].id, "local:" + c.directory);
        EXPECT_EQ(got->installed[0].name, c.name) << c.file;
    }
    // A folder of the archive keeps its own name as the directory; the declared one is shown
    // only where it is a plain name.
    test::ZipBuilder zip;
    zip.file("deep/SKILL.md", md("name: ../../x")).file("fine/SKILL.md", md("name: Fine Skill"));
    auto got = install(zip, "folders.zip");
    ASSERT_TRUE(got) << got.error().display();
    std::map<std::string, std::string> names;
    for (const InstalledSkill& s : got->installed) names[s.directory] = s.name;
    EXPECT_EQ(names, (std::map<std::string, std::string>{{"deep", "deep"}, {"fine", "Fine Skill"}}));
}

TEST_F(ZipInstallTest, TakenDirectoriesAreReportedNotReplaced) {
    InstalledSkill existing = row("PDF");
    existing.name = "Existing PDF";
    ASSERT_TRUE(database::dao::upsert_skill_row(db(), existing));
    stored_skill("PDF", "old body");
    test::ZipBuilder zip;
    zip.file("pdf/SKILL.md", md("name: pdf")).file("new/SKILL.md", md("name: new"));
    auto got = install(zip);
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_EQ(got->skipped.size(), 1u);
    EXPECT_EQ(got->skipped[0], (ZipSkillConflict{"pdf", "local:PDF", "Existing PDF"}));
    ASSERT_EQ(got->installed.size(), 1u);
    EXPECT_EQ(got->installed[0].id, "local:new");
    EXPECT_NE(test::read_text(store() / "PDF" / "SKILL.md").find("old body"), std::string::npos);
}

TEST_F(ZipInstallTest, RefusedArchivesInstallNothing) {
    const test::ZipBuilder empty;
    test::ZipBuilder no_skill;
    no_skill.file("readme.txt", "nothing here").file(".hidden/SKILL.md", md("name: h"));
    test::ZipBuilder many;
    for (int i = 0; i < 30'001; ++i) many.file("f" + std::to_string(i), "");
    const struct {
        const char* label;
        const test::ZipBuilder* zip;
        std::string error;
    } cases[] = {
        {"empty", &empty, R"({"code":"EMPTY_ARCHIVE","context":{},"suggestion":"checkZipContent"})"},
        {"no skill", &no_skill, R"({"code":"NO_SKILLS_IN_ZIP","context":{},"suggestion":"checkZipContent"})"},
        {"too many", &many,
         R"({"code":"ARCHIVE_TOO_MANY_ENTRIES","context":{"count":"30001","limit":"30000"},"suggestion":"checkZipContent"})"},
    };
    for (const auto& c : cases) {
        auto got = install(*c.zip);
        ASSERT_FALSE(got) << c.label;
        EXPECT_EQ(got.error().display(), c.error) << c.label;
        EXPECT_TRUE(tmp_empty()) << c.label;
    }
    EXPECT_TRUE(database::dao::query_all_skills(db())->empty());

    auto missing = install_skills_from_zip(db(), home() / "missing.zip", AppType::Claude);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().display().starts_with("Failed to open ZIP file: " + (home() / "missing.zip").string()));
    test::write_text(home() / "text.zip", "not an archive");
    auto not_zip = install_skills_from_zip(db(), home() / "text.zip", AppType::Claude);
    ASSERT_FALSE(not_zip);
    // Named by its file name alone: an upload's copy sits in a temporary folder the user never chose.
    EXPECT_EQ(
        not_zip.error().display(),
        R"({"code":"NOT_A_ZIP","context":{"name":"text.zip","reason":"Failed to read ZIP file: text.zip: Not a zip archive"},)"
        R"("suggestion":null})");

#ifndef _WIN32
    // A top-level skill with no declared name in a file whose name is not text has no name.
    test::ZipBuilder top;
    top.file("SKILL.md", md("description: only"));
    top.write(home() / "\xff\xfe.zip");
    auto unnamed = install_skills_from_zip(db(), home() / "\xff\xfe.zip", AppType::Claude);
    ASSERT_FALSE(unnamed);
    EXPECT_TRUE(unnamed.error().display().starts_with(R"({"code":"INVALID_SKILL_DIRECTORY")"))
        << unnamed.error().display();
    EXPECT_TRUE(database::dao::query_all_skills(db())->empty());
#endif
}

// A folder name with a control character is refused for the whole archive, even where a
// later candidate (the front matter's name) would do and other skills are fine.
TEST_F(ZipInstallTest, AControlCharacterInAFolderNameInstallsNothing) {
    const struct {
        const char* label;
        std::string folder;
        std::string shown;
    } cases[] = {
        {"skill folder", "b\nforged/SKILL.md", "b\\x0aforged"},
        {"tab", "b\tx/SKILL.md", "b\\x09x"},
        {"folder inside a skill", "b/scripts\r/SKILL.txt", "scripts\\x0d"},
    };
    for (const auto& c : cases) {
        test::ZipBuilder zip;
        zip.file("a/SKILL.md", md("name: a")).file(c.folder, md("name: fine"));
        if (std::string(c.label) == "folder inside a skill") zip.file("b/SKILL.md", md("name: b"));
        auto got = install(zip);
        ASSERT_FALSE(got) << c.label;
        const Json error = Json::parse(got.error().display(), nullptr, false);
        ASSERT_TRUE(error.is_object()) << c.label << ": " << got.error().display();
        EXPECT_EQ(error["code"], "INVALID_SKILL_DIRECTORY") << c.label;
        EXPECT_EQ(error["context"]["zip"], (home() / "bundle.zip").string()) << c.label;
        EXPECT_EQ(error["context"]["directory"], c.shown) << c.label;
        EXPECT_TRUE(database::dao::query_all_skills(db())->empty()) << c.label;
        EXPECT_TRUE(!fs::exists(store()) || fs::is_empty(store())) << c.label;
        EXPECT_FALSE(fs::exists(home() / ".claude" / "skills" / "a")) << c.label;
        EXPECT_TRUE(tmp_empty()) << c.label;
    }
}

// An archive a browser sent as bytes installs as the same file picked from disk would, and
// only under a plain ZIP or skill file name; its temporary copy goes with the install.
TEST_F(ZipInstallTest, BytesFromABrowserInstallUnderTheirFileNameOnly) {
    test::ZipBuilder zip;
    zip.file("SKILL.md", md("description: top"));
    zip.write(home() / "built.zip");
    std::ifstream in(home() / "built.zip", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());

    for (const char* bad : {"", ".", "..", "../evil.zip", "a/b.zip", "a\\b.zip", "notes.txt", ".zip"}) {
        auto got = install_skills_from_zip_bytes(db(), bad, bytes, AppType::Claude);
        ASSERT_FALSE(got) << bad;
        EXPECT_NE(got.error().display().find("Invalid ZIP file name"), std::string::npos) << bad;
    }
    EXPECT_FALSE(fs::exists(home() / "evil.zip"));
    auto large =
        install_skills_from_zip_bytes(db(), "big.zip", std::string(kMaxZipUploadBytes + 1, 'x'), AppType::Claude);
    ASSERT_FALSE(large);
    EXPECT_NE(large.error().display().find("ZIP file is too large"), std::string::npos);

    auto got = install_skills_from_zip_bytes(db(), "sheet-tools.ZIP", bytes, AppType::Claude);
    ASSERT_TRUE(got) << got.error().display();
    ASSERT_EQ(got->installed.size(), 1u);
    EXPECT_EQ(got->installed[0].directory, "sheet-tools"); // named by the user's file
    EXPECT_TRUE(fs::exists(home() / ".claude" / "skills" / "sheet-tools" / "SKILL.md"));
    EXPECT_TRUE(tmp_empty());
}

// The user's own `pdf` (with work of theirs in it) wherever an install of a ZIP's `pdf` would
// land: the shared store, the client's folder, or the folder the client's skills directory
// links to. The install refuses, names the folder, and records nothing.
TEST_F(ZipInstallTest, TheUsersOwnSkillOfTheSameNameIsNeverReplaced) {
    const fs::path shared = home() / ".agents" / "skills";
    const struct {
        const char* where;
        bool unified_store;
        fs::path users;
    } cases[] = {
        {"shared store", true, shared / "pdf"},
        {"client folder", false, client(".claude") / "pdf"},
        {"linked client folder", false, home() / "myskills" / "pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        fs::remove_all(home() / ".claude");
        fs::remove_all(home() / "myskills");
        fs::remove_all(shared);
        change([&](auto& s) {
            s.skill_storage_location =
                c.unified_store ? settings::SkillStorageLocation::Unified : settings::SkillStorageLocation::Quvix;
        });
        if (c.where == std::string_view("linked client folder")) {
            fs::create_directories(home() / "myskills");
            fs::create_directories(home() / ".claude");
            fs::create_directory_symlink(home() / "myskills", client(".claude"));
        }
        test::write_text(c.users / "SKILL.md", md("name: pdf"));
        test::write_text(c.users / "mywork.txt", "three weeks of notes");

        test::ZipBuilder zip;
        zip.file("pdf/SKILL.md", md("name: pdf"));
        auto got = install(zip);
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().display().find("Refusing to replace or remove a Skill folder QuvixHub did not create"),
                  std::string::npos)
            << got.error().display();
        EXPECT_EQ(test::read_text(c.users / "mywork.txt"), "three weeks of notes");
        EXPECT_FALSE(*database::dao::query_skill_by_id(db(), "local:pdf"));
    }
}

// The records of the service's own copies, absent read as none.
Json own_copy_records(const fs::path& data_dir) {
    const fs::path file = data_dir / "skill-copies.json";
    return fs::exists(file) ? Json::parse(test::read_text(file)) : Json::object();
}

// The user's own `pdf` in Claude's folder refuses the ZIP's `pdf`. Whatever the store held
// under that name before (nothing, or a leftover copy of the service's) is there again with
// its record, so nothing later takes the refused ZIP's text for the user's skill.
TEST_F(ZipInstallTest, ARefusedInstallLeavesTheStoreAndItsRecordsAsTheyWere) {
    for (const bool leftover : {false, true}) {
        SCOPED_TRACE(leftover ? "leftover copy in the store" : "empty store");
        wait_for_background_removals(); // a replaced folder may still be going
        fs::remove_all(store());
        fs::remove_all(home() / ".claude");
        fs::remove(m_home.data_dir() / "skill-copies.json");
        if (leftover) record_own_copy(stored_skill("pdf", "old body"));
        test::write_text(client(".claude") / "pdf" / "SKILL.md", md("name: pdf\ndescription: the user's"));
        const Json records_before = own_copy_records(m_home.data_dir());

        test::ZipBuilder zip;
        zip.file("pdf/SKILL.md", md("name: pdf\ndescription: from the zip"));
        auto got = install(zip);
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().display().find("Refusing to replace or remove a Skill folder QuvixHub did not create"),
                  std::string::npos)
            << got.error().display();
        EXPECT_FALSE(*database::dao::query_skill_by_id(db(), "local:pdf"));
        EXPECT_NE(test::read_text(client(".claude") / "pdf" / "SKILL.md").find("the user's"), std::string::npos);
        EXPECT_EQ(own_copy_records(m_home.data_dir()), records_before);
        if (leftover) {
            EXPECT_NE(test::read_text(store() / "pdf" / "SKILL.md").find("old body"), std::string::npos);
            EXPECT_TRUE(is_recorded_own_copy(store() / "pdf"));
        } else {
            EXPECT_FALSE(fs::exists(store() / "pdf"));
        }
        wait_for_background_removals();
        std::vector<std::string> entries;
        if (fs::exists(store()))
            for (const auto& entry : fs::directory_iterator(store()))
                entries.push_back(entry.path().filename().string());
        EXPECT_EQ(entries, leftover ? std::vector<std::string>{"pdf"} : std::vector<std::string>{});
    }
}

// A store copy left without its row (a restore of an earlier database drops rows, not
// folders) is the service's to replace only while it is what was copied: once the user
// added work of theirs to it, a second install of the same ZIP refuses and keeps it.
TEST_F(ZipInstallTest, AStoreLeftoverIsReplacedOnlyWhileUnchangedSinceItsCopy) {
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited since" : "unchanged");
        wait_for_background_removals(); // a replaced folder may still be going
        fs::remove_all(store());
        fs::remove_all(home() / ".claude");
        test::ZipBuilder zip;
        zip.file("pdf/SKILL.md", md("name: pdf"));
        ASSERT_TRUE(install(zip));
        ASSERT_TRUE(database::dao::delete_skill_row(db(), "local:pdf"));
        if (edited) test::write_text(store() / "pdf" / "mywork.txt", "three weeks of notes");

        auto again = install(zip);
        if (edited) {
            ASSERT_FALSE(again);
            EXPECT_NE(
                again.error().display().find("Refusing to replace or remove a Skill folder QuvixHub did not create"),
                std::string::npos)
                << again.error().display();
            wait_for_background_removals();
            EXPECT_EQ(test::read_text(store() / "pdf" / "mywork.txt"), "three weeks of notes");
            EXPECT_FALSE(*database::dao::query_skill_by_id(db(), "local:pdf"));
        } else {
            ASSERT_TRUE(again) << again.error().display();
            ASSERT_EQ(again->installed.size(), 1u);
            EXPECT_TRUE(*database::dao::query_skill_by_id(db(), "local:pdf"));
        }
    }
}

// After a ZIP installed `pdf` for Claude alone, resynchronising every client leaves the user's
// own folders of that name (any case, here or behind a linked skills directory) where they
// are, and a skill enabled for a client that holds the user's folder is reported, not placed.
TEST_F(ZipInstallTest, ResyncLeavesTheUsersOwnSkillsAloneAndReportsThem) {
    test::ZipBuilder zip;
    zip.file("pdf/SKILL.md", md("name: pdf")).file("docs/SKILL.md", md("name: docs"));
    ASSERT_TRUE(install(zip));
    InstalledSkill docs = **database::dao::query_skill_by_id(db(), "local:docs");
    docs.apps.gemini = true;
    ASSERT_TRUE(database::dao::upsert_skill_row(db(), docs));

    fs::create_directories(home() / "myskills");
    fs::create_directories(home() / ".codex");
    fs::create_directory_symlink(home() / "myskills", client(".codex"));
    const fs::path users[] = {home() / "myskills" / "pdf", client(".gemini") / "PDF",
                              home() / ".config" / "opencode" / "skills" / "Pdf", client(".gemini") / "docs"};
    for (const fs::path& dir : users) {
        test::write_text(dir / "SKILL.md", md("name: mine"));
        test::write_text(dir / "mywork.txt", "mine");
    }

    std::map<std::string, AppResyncResult> by_app;
    for (auto& r : resync_skills_to_all_apps(db())) by_app[r.app] = r;
    for (const fs::path& dir : users) EXPECT_EQ(test::read_text(dir / "mywork.txt"), "mine") << dir;
    EXPECT_TRUE(by_app["codex"].ok);
    EXPECT_TRUE(by_app["opencode"].ok);
    ASSERT_EQ(by_app["gemini"].failed_skills.size(), 1u);
    EXPECT_EQ(by_app["gemini"].failed_skills[0].directory, "docs");
    EXPECT_NE(by_app["gemini"].failed_skills[0].error.find(core::text::path_to_text(client(".gemini") / "docs")),
              std::string::npos);
    EXPECT_TRUE(fs::exists(client(".claude") / "pdf" / "SKILL.md"));
}

} // namespace
} // namespace quvix::services::skill
