#pragma once
// A throwaway home with its data directory, an opened database and the settings cache reset,
// plus small builders of stored skills and rows, for the skill service tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "database/dao/skills.h"
#include "database/database.h"
#include "records/mcp_skill.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::skill::testing {

namespace fs = std::filesystem;

class SkillServiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* v : {"HERMES_HOME", "PI_CODING_AGENT_DIR", "KIMI_CODE_HOME", "DSH_HOME", "COPILOT_HOME",
                              "MINIMAX_DATA_DIR", "MAVIS_DATA_DIR", "LOCALAPPDATA", "OMP_CODING_AGENT_DIR"})
            m_home.env().unset(v);
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
    }
    void TearDown() override {
        m_db.reset();
        fs::remove(m_home.data_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
    }
    void change(const std::function<void(settings::AppSettings&)>& edit) {
        ASSERT_TRUE(settings::modify_settings([&](settings::AppSettings& s) -> Result<void> {
            edit(s);
            return ok();
        }));
    }
    database::DatabaseHandle& db() { return *m_db; }
    fs::path home() const { return m_home.path(); }
    fs::path store() const { return m_home.data_dir() / "skills"; }
    fs::path client(const char* base) const { return home() / base / "skills"; }

    // A skill folder in the store with a SKILL.md and one more file.
    fs::path stored_skill(const std::string& dir, const std::string& body = "hello") {
        test::write_text(store() / dir / "SKILL.md", "---\nname: " + dir + "\ndescription: d\n---\n" + body);
        test::write_text(store() / dir / "scripts" / "run.sh", "echo " + body);
        return store() / dir;
    }
    InstalledSkill row(const std::string& dir, std::function<void(SkillApps&)> flags = {}) {
        InstalledSkill s;
        s.id = "local:" + dir;
        s.name = dir;
        s.directory = dir;
        s.installed_at = 100;
        if (flags) flags(s.apps);
        EXPECT_TRUE(database::dao::upsert_skill_row(db(), s));
        return s;
    }

    test::TempHome m_home;
    database::SharedDatabase m_db;
};

inline bool is_link(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}

} // namespace quvix::services::skill::testing
