// Skill folders found in the clients' folders without this application: listed once per name
// with every place they were found, taken into the store and the chosen clients, and local
// skills whose SKILL.md changed re-read.

#include "services/skill/unmanaged.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "database/dao/skills.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::skill {
namespace {

namespace fs = std::filesystem;
namespace dao = database::dao;

void unmanaged_write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string unmanaged_md(const std::string& name, const std::string& description) {
    return "---\nname: " + name + "\ndescription: " + description + "\n---\n# " + name + "\n";
}

class UnmanagedSkills : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        state = store::AppState{db};
    }
    fs::path client(const char* dot_dir) const { return home.path() / dot_dir / "skills"; }
    test::TempHome home;
    database::SharedDatabase db;
    store::AppState state;
};

TEST_F(UnmanagedSkills, TheScanListsEachUnmanagedFolderOnceWithEveryPlaceItWasFound) {
    unmanaged_write(client(".claude") / "pdf" / "SKILL.md", unmanaged_md("PDF", "Forms"));
    unmanaged_write(client(".codex") / "pdf" / "SKILL.md", unmanaged_md("Other PDF", "ignored: found second"));
    unmanaged_write(client(".codex") / "plain" / "SKILL.md", "# no front matter\n");
    unmanaged_write(client(".claude") / ".hidden" / "SKILL.md", unmanaged_md("Hidden", "x"));
    unmanaged_write(client(".claude") / "no-skill" / "README.md", "not a skill\n");
    unmanaged_write(client(".claude") / "a-file", "not a folder\n");
    unmanaged_write(client(".gemini") / "managed" / "SKILL.md", unmanaged_md("Managed", "x"));
    dao::InstalledSkill row;
    row.id = "local:managed";
    row.name = "Managed";
    row.directory = "managed";
    ASSERT_TRUE(dao::upsert_skill_row(*db, row));

    auto found = scan_unmanaged_skills_in_dirs(state);
    ASSERT_TRUE(found) << found.error().display();
    std::sort(found->begin(), found->end(), [](const auto& a, const auto& b) { return a.directory < b.directory; });
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0], (UnmanagedSkill{"pdf", "PDF", "Forms", {"claude", "codex"}, (client(".claude") / "pdf").string()}));
    EXPECT_EQ(codec::write_unmanaged_skill((*found)[1]),
              Json({{"directory", "plain"}, {"name", "plain"}, {"foundIn", {"codex"}},
                    {"path", (client(".codex") / "plain").string()}}));
}

} // namespace
} // namespace quvix::services::skill
