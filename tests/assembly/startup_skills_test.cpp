// The skill steps of start-up: the default repositories once per database, and the one-time
// import of the earlier skills, guarded by its flag and by the skills table.

#include "assembly/startup_skills.h"

#include <gtest/gtest.h>

#include "config/init_status.h"
#include "config/init_status_testing.h"
#include "database/dao/settings.h"
#include "database/dao/skills.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace dao = database::dao;

class StartupSkills : public ::testing::Test {
  protected:
    void SetUp() override {
        config::reset_init_status_for_tests();
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        state = app::AppState{db};
    }
    void TearDown() override { config::reset_init_status_for_tests(); }
    std::optional<std::string> flag() { return *dao::read_setting(*db, "skills_ssot_migration_pending"); }

    test::TempHome home;
    database::SharedDatabase db;
    app::AppState state;
};

TEST_F(StartupSkills, DefaultRepositoriesAreListedOnceEvenAfterTheUserRemovedThem) {
    test::TargetLogCapture log("quvix_lib");
    assembly::seed_default_skill_repos_at_startup(state);
    auto repos = *dao::query_skill_repos(*db);
    ASSERT_EQ(repos.size(), dao::DEFAULT_SKILL_REPOS.size());
    EXPECT_TRUE(log.has(fmt::format("info ✓ Initialized {} default skill repositories", repos.size())));

    for (const auto& r : repos) ASSERT_TRUE(dao::delete_skill_repo_row(*db, r.owner, r.name));
    assembly::seed_default_skill_repos_at_startup(state);
    EXPECT_TRUE(dao::query_skill_repos(*db)->empty());
}

TEST_F(StartupSkills, LegacyImportRunsOnlyWhenAskedForAndTheTableIsEmpty) {
    struct Case {
        const char* name;
        std::optional<std::string> flag;
        bool has_row;
        bool runs;
        std::optional<std::string> flag_after;
    };
    const Case cases[] = {
        {"no flag", std::nullopt, false, false, std::nullopt}, {"other value", "yes", false, false, "yes"},
        {"flag 1, empty table", "1", false, true, "false"},    {"flag true, empty table", "true", false, true, "false"},
        {"rows already there", "true", true, false, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dao::delete_all_skill_rows(*db));
        ASSERT_TRUE(dao::delete_setting(*db, "skills_ssot_migration_pending"));
        if (c.flag) {
            ASSERT_TRUE(dao::write_setting(*db, "skills_ssot_migration_pending", *c.flag));
        }
        if (c.has_row) {
            dao::InstalledSkill row;
            row.id = "local:kept";
            row.name = "kept";
            row.directory = "kept";
            ASSERT_TRUE(dao::upsert_skill_row(*db, row));
        }
        int calls = 0;
        assembly::import_legacy_skills_at_startup(state, [&](const app::AppState&) -> Result<std::size_t> {
            ++calls;
            return std::size_t{3};
        });
        EXPECT_EQ(calls, c.runs ? 1 : 0);
        EXPECT_EQ(flag(), c.flag_after);
        auto slot = config::take_skills_migration_result();
        if (c.runs) {
            ASSERT_TRUE(slot);
            EXPECT_EQ(slot->count, 3u);
            EXPECT_FALSE(slot->error);
        } else {
            EXPECT_FALSE(slot);
        }
    }
}

TEST_F(StartupSkills, AFailedLegacyImportIsReportedAndTriedAgainNextTime) {
    ASSERT_TRUE(dao::write_setting(*db, "skills_ssot_migration_pending", "true"));
    assembly::import_legacy_skills_at_startup(
        state, [](const app::AppState&) -> Result<std::size_t> { return AppError::message("store not writable"); });
    auto slot = config::take_skills_migration_result();
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->error, "store not writable");
    EXPECT_EQ(flag(), "true");

    // Nothing imported: the request is settled but the page has nothing to report.
    assembly::import_legacy_skills_at_startup(
        state, [](const app::AppState&) -> Result<std::size_t> { return std::size_t{0}; });
    EXPECT_EQ(flag(), "false");
    EXPECT_FALSE(config::take_skills_migration_result());
}

} // namespace
} // namespace quvix
