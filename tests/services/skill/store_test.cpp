// Where the skill store and each client's skills directory lie, the refusal of a client
// directory that is the store, path equality, and SKILL.md reading from disk.

#include "services/skill/store.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::services::skill {
namespace {

namespace fs = std::filesystem;

class SkillStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {"HERMES_HOME", "PI_CODING_AGENT_DIR", "KIMI_CODE_HOME", "DSH_HOME", "COPILOT_HOME",
                              "MINIMAX_DATA_DIR", "MAVIS_DATA_DIR", "LOCALAPPDATA"})
            m_home.env().unset(v);
        ASSERT_TRUE(settings::reload_settings_from_disk());
    }
    void TearDown() override {
        fs::remove(m_home.data_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
    }
    void change(const std::function<void(settings::AppSettings&)>& edit) {
        ASSERT_TRUE(settings::modify_settings([&](settings::AppSettings& s) -> Result<void> {
            edit(s);
            return ok();
        }));
    }
    fs::path home() const { return m_home.path(); }

    test::TempHome m_home;
};

TEST_F(SkillStoreTest, StoreRootFollowsTheStorageLocation) {
    auto root = skills_store_root();
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, m_home.data_dir() / "skills");
    EXPECT_TRUE(fs::is_directory(*root));
    change([](auto& s) { s.skill_storage_location = settings::SkillStorageLocation::Unified; });
    root = skills_store_root();
    ASSERT_TRUE(root);
    EXPECT_EQ(*root, home() / ".agents" / "skills");
    EXPECT_TRUE(fs::is_directory(*root));
}

TEST_F(SkillStoreTest, ClientDirectoriesHonourSettingsThenEnvironment) {
    m_home.env().set("HERMES_HOME", (home() / "hh").string());
    m_home.env().set("PI_CODING_AGENT_DIR", (home() / "pi-env").string());
    m_home.env().set("KIMI_CODE_HOME", (home() / "kimi").string());
    // A leading `~` of a folder setting is the user's profile folder ($HOME here).
    m_home.env().set("HOME", home().string());
    change([&](auto& s) {
        s.codex_config_dir = "~/custom-codex";
        s.hermes_config_dir = (home() / "hermes-set").string();
        s.pi_config_dir = (home() / "pi-set").string();
    });
    struct Case {
        AppType app;
        fs::path expected;
    };
    const Case cases[] = {
        {AppType::Claude, home() / ".claude" / "skills"},
        {AppType::ClaudeDesktop, home() / ".claude-desktop" / "skills"},
        {AppType::Codex, home() / "custom-codex" / "skills"},
        {AppType::Gemini, home() / ".gemini" / "skills"},
        {AppType::Opencode, home() / ".config" / "opencode" / "skills"},
        {AppType::Hermes, home() / "hermes-set" / "skills"},
        {AppType::Pi, home() / "pi-set" / "skills"},
        {AppType::Kimi, home() / "kimi" / "skills"},
        {AppType::Agy, home() / ".gemini" / "config" / "skills"},
        {AppType::Copilot, home() / ".copilot" / "skills"},
    };
    for (const auto& c : cases) {
        auto dir = client_skills_dir(c.app);
        ASSERT_TRUE(dir) << app_type_as_str(c.app);
        EXPECT_EQ(*dir, c.expected) << app_type_as_str(c.app);
    }
    change([](auto& s) { s.codex_config_dir.reset(); });
    EXPECT_EQ(*client_skills_dir(AppType::Codex), home() / ".codex" / "skills");
}

TEST_F(SkillStoreTest, ClientDirectoryThatIsTheStoreIsRefused) {
    change([&](auto& s) {
        s.skill_storage_location = settings::SkillStorageLocation::Unified;
        s.claude_config_dir = (home() / ".agents").string();
    });
    auto root = skills_store_root();
    ASSERT_TRUE(root);
    auto checked = client_skills_dir_checked(*root, AppType::Claude);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().display(),
              "Skill 存储目录不能与 Claude 的 Skills 目录相同: " + (home() / ".agents" / "skills").string());
    EXPECT_TRUE(client_skills_dir_checked(*root, AppType::Codex));
}

TEST_F(SkillStoreTest, SamePathByComponentsOrByCanonicalForm) {
    EXPECT_TRUE(same_path("/a//b/./c/", "/a/b/c"));
    EXPECT_FALSE(same_path("/nonexistent-x/B", "/nonexistent-x/b"));
    fs::create_directories(home() / "real");
    fs::create_directory_symlink(home() / "real", home() / "link");
    EXPECT_TRUE(same_path(home() / "link", home() / "real"));
    EXPECT_FALSE(same_path(home() / "link" / "missing", home() / "real" / "missing"));
}

// A writer that failed part-way leaves nothing to repair: the next taker says so once and
// goes on; a writer that finished normally leaves no such line.
TEST_F(SkillStoreTest, LockLeftByAFailedWriterIsRecoveredWithAWarning) {
    test::TargetLogCapture log("quvix_lib::services::skill");
    { auto fine = lock_skills_state_write(); }
    { auto read = lock_skills_state_read(); }
    EXPECT_TRUE(log.lines().empty());

    for (const char* mode : {"read", "write"}) {
        try {
            auto failing = lock_skills_state_write();
            throw std::runtime_error("part-way");
        } catch (const std::runtime_error&) {
        }
        if (std::string_view(mode) == "read") {
            auto read = lock_skills_state_read();
        } else {
            auto write = lock_skills_state_write();
        }
        { auto again = lock_skills_state_read(); }
    }
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "warning Skills state read lock was poisoned; recovering the protected state",
                               "warning Skills state write lock was poisoned; recovering the protected state"}));
}

TEST_F(SkillStoreTest, SkillMdIsReadFromDisk) {
    auto missing = read_skill_front_matter(home() / "none" / "SKILL.md");
    EXPECT_FALSE(missing);
    test::write_text(home() / "bad" / "SKILL.md", "---\nname: \xff\n---\n");
    EXPECT_FALSE(read_skill_front_matter(home() / "bad" / "SKILL.md"));
    test::write_text(home() / "a" / "SKILL.md", "---\nname:  PDF-Tools \n---\n");
    test::write_text(home() / "b" / "SKILL.md", "---\nname: pdf-tools\n---\n");
    EXPECT_TRUE(skill_md_name_matches(home() / "a", "pdf-tools"));
    EXPECT_FALSE(skill_md_name_matches(home() / "a", "pdf tools"));
    EXPECT_TRUE(skill_md_name_matches(home() / "b", "PDF-TOOLS"));
    EXPECT_FALSE(skill_md_name_matches(home() / "none", "x"));
    // A folder without SKILL.md does not stop the search; the first declaring folder wins.
    EXPECT_EQ(find_dir_by_skill_md_name({home() / "none", home() / "b", home() / "a"}, "pdf-tools"), home() / "b");
    EXPECT_EQ(find_dir_by_skill_md_name({home() / "none", home() / "bad"}, "pdf-tools"), std::nullopt);
}

} // namespace
} // namespace quvix::services::skill
