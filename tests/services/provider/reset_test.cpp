// Resetting a client to its official state: backups beside the files, the files removed, the
// client's MCP flags off and the official provider current, also after a crash half-way.

#include "services/provider/reset.h"
#include "support/pattern.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/live_commit.h"
#include "clients/shared/live_commit_services.h"
#include "config/atomic_write.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::services::provider {
namespace {

namespace fs = std::filesystem;
namespace dao = database::dao;

struct ResetTestCrash {};

TEST(ConfigBackupPath, BesideTheFileWithTimeAndRandomSuffix) {
    const quvix::test::Pattern shape(R"(settings\.json\.quvix-backup-\d{8}-\d{6}-[0-9a-f]{8})");
    const fs::path file = fs::path("/home/u/.claude") / "settings.json";
    const fs::path a = make_config_backup_path(file);
    const fs::path b = make_config_backup_path(file);
    EXPECT_EQ(a.parent_path(), file.parent_path());
    EXPECT_TRUE(shape.matches(a.filename().string())) << a;
    EXPECT_NE(a, b); // same second, different suffix
    EXPECT_TRUE(
        make_config_backup_path(fs::path("/home/u/.codex/")).filename().string().starts_with("config.quvix-backup-"));
    // A POSIX file name is bytes: one that is not valid text is named "config".
    if constexpr (fs::path::preferred_separator == '/') {
        const fs::path odd = make_config_backup_path(fs::path("/home/u/.codex") / "conf\xff.toml");
        EXPECT_TRUE(odd.filename().string().starts_with("config.quvix-backup-")) << odd;
        EXPECT_EQ(odd.parent_path(), fs::path("/home/u/.codex"));
    }
}

class ResetFlow : public ::testing::Test {
  protected:
    void TearDown() override { live::set_known_live_files(nullptr); }
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        // As at start-up: recovery acts only on the client's own files.
        live::set_known_live_files(clients::live_files_of_target);
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        state = std::make_shared<app::AppState>(app::AppState{db});
        app.manage(state);

        Provider mine;
        mine.id = "mine";
        mine.name = "mine";
        mine.settingsConfig = {{"env", {{"ANTHROPIC_AUTH_TOKEN", "sk-mine"}}}};
        ASSERT_TRUE(dao::upsert_provider_row(*db, "claude", mine, dao::ReplaceEndpoints::No));
        ASSERT_TRUE(dao::mark_provider_current(*db, "claude", "mine"));
        ASSERT_TRUE(settings::set_current_provider_id(AppType::Claude, std::string("mine")));

        McpServer docs;
        docs.id = "docs";
        docs.name = "docs";
        docs.server = {{"command", "npx"}};
        docs.apps.claude = true;
        docs.apps.codex = true;
        ASSERT_TRUE(dao::upsert_mcp_server_row(*db, docs));

        test::write_text(settings_file(), kResetClaudeSettings);
        test::write_text(user_file(), kResetClaudeUser);
    }
    fs::path settings_file() const { return home.path() / ".claude" / "settings.json"; }
    fs::path user_file() const { return home.path() / ".claude.json"; }
    McpApps docs_apps() {
        auto servers = dao::query_all_mcp_servers(*db);
        EXPECT_TRUE(servers && servers->size() == 1);
        return servers && !servers->empty() ? servers->front().second.apps : McpApps{};
    }
    void expect_current(const char* id) {
        EXPECT_EQ(*dao::query_current_provider_id(*db, "claude"), std::optional<std::string>(id));
        EXPECT_EQ(settings::get_current_provider_id(AppType::Claude), std::optional<std::string>(id));
    }

    static constexpr const char* kResetClaudeSettings = "{\n  \"env\": {\"ANTHROPIC_AUTH_TOKEN\": \"sk-mine\"}\n}\n";
    static constexpr const char* kResetClaudeUser = "{\"numStartups\": 12, \"mcpServers\": {}}";

    test::TempHome home;
    database::SharedDatabase db;
    std::shared_ptr<app::AppState> state;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(ResetFlow, ClaudeBothFilesBackedUpRemovedAndTheOfficialProviderCurrent) {
    // While the files go, the MCP flags and the current provider are still as they were: they
    // change only once both files are gone.
    int removals_seen = 0;
    live::fault::set_step_hook([&](std::string_view step) {
        if (step != "applied") return;
        ++removals_seen;
        EXPECT_TRUE(docs_apps().claude);
        EXPECT_EQ(*dao::query_current_provider_id(*db, "claude"), std::optional<std::string>("mine"));
    });
    auto [ok, reset] = test::call_command(table, app, "reset_app_config", {{"app", "claude"}});
    live::fault::set_step_hook(nullptr);
    EXPECT_EQ(removals_seen, 2);
    ASSERT_TRUE(ok) << reset.dump();
    ASSERT_EQ(reset["backupPaths"].size(), 2u) << reset.dump();
    const fs::path first = reset["backupPaths"][0].get<std::string>();
    const fs::path second = reset["backupPaths"][1].get<std::string>();
    EXPECT_EQ(first.parent_path(), settings_file().parent_path());
    EXPECT_TRUE(first.filename().string().starts_with("settings.json.quvix-backup-")) << first;
    EXPECT_EQ(second.parent_path(), user_file().parent_path());
    EXPECT_TRUE(second.filename().string().starts_with(".claude.json.quvix-backup-")) << second;
    EXPECT_EQ(test::read_text(first), kResetClaudeSettings);
    EXPECT_EQ(test::read_text(second), kResetClaudeUser);
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_FALSE(fs::exists(user_file()));
    EXPECT_EQ(reset["providerId"], "claude-official");
    EXPECT_EQ(reset["warnings"], Json::array());
    expect_current("claude-official");
    EXPECT_FALSE(docs_apps().claude);
    EXPECT_TRUE(docs_apps().codex); // the reset client's flag only
}

// Codex answers only its first backup: that of the model catalogue when config.toml is absent,
// null when neither file is there; a client without files answers an empty list.
TEST_F(ResetFlow, AbsentFilesGetNoBackupAndCodexAnswersItsFirstBackupOrNull) {
    const fs::path catalog = home.path() / ".codex" / "quvix-model-catalog.json";
    test::write_text(catalog, "{\"models\": []}");
    auto [ok, reset] = test::call_command(table, app, "reset_codex_config", Json::object());
    ASSERT_TRUE(ok) << reset.dump();
    ASSERT_TRUE(reset["backupPath"].is_string()) << reset.dump();
    const fs::path backup = reset["backupPath"].get<std::string>();
    EXPECT_EQ(backup.parent_path(), catalog.parent_path());
    EXPECT_TRUE(backup.filename().string().starts_with("quvix-model-catalog.json.quvix-backup-")) << backup;
    EXPECT_FALSE(fs::exists(catalog));
    EXPECT_EQ(reset["providerId"], "codex-official");
    EXPECT_EQ(reset["warnings"], Json::array());

    std::tie(ok, reset) = test::call_command(table, app, "reset_codex_config", Json::object());
    ASSERT_TRUE(ok) << reset.dump();
    EXPECT_TRUE(reset.contains("backupPath") && reset["backupPath"].is_null()) << reset.dump();

    std::tie(ok, reset) = test::call_command(table, app, "reset_app_config", {{"app", "gemini"}});
    ASSERT_TRUE(ok) << reset.dump();
    EXPECT_EQ(reset["backupPaths"], Json::array());
    EXPECT_EQ(reset["providerId"], "gemini-official");
}

// The files go and the official provider becomes current together: a crash before the plan
// is published leaves the old setup, a crash after it is finished at the next start.
TEST_F(ResetFlow, CrashAtEachStepRecoversToOneConsistentState) {
    struct Case {
        const char* step;
        bool finished;
    };
    for (const Case c : {Case{"staged", false}, Case{"journal", false}, Case{"published", true}, Case{"applied", true},
                         Case{"committed", true}}) {
        SCOPED_TRACE(c.step);
        test::write_text(settings_file(), kResetClaudeSettings);
        test::write_text(user_file(), kResetClaudeUser);
        ASSERT_TRUE(dao::mark_provider_current(*db, "claude", "mine"));
        ASSERT_TRUE(settings::set_current_provider_id(AppType::Claude, std::string("mine")));

        live::fault::set_step_hook([&](std::string_view step) {
            if (step == c.step) throw ResetTestCrash{};
        });
        EXPECT_THROW((void)reset_app_live_config(*state, AppType::Claude), ResetTestCrash);
        live::fault::set_step_hook(nullptr);

        (void)live::recover_live_operations(clients::shared::live_commit_services(db), live::quvix_data_dir(),
                                            clients::live_managed_files());
        if (c.finished) {
            EXPECT_FALSE(fs::exists(settings_file()));
            EXPECT_FALSE(fs::exists(user_file()));
            expect_current("claude-official");
        } else {
            EXPECT_EQ(test::read_text(settings_file()), kResetClaudeSettings);
            EXPECT_EQ(test::read_text(user_file()), kResetClaudeUser);
            expect_current("mine");
        }
        auto pending = live::list_pending_live_targets(live::quvix_data_dir());
        ASSERT_TRUE(pending);
        EXPECT_TRUE(pending->empty());
    }
}

// A step that fails after the first file is gone puts everything back: the files, the MCP
// flags, both records of the current provider, and no record of the operation is left for
// the next operation or start to finish.
TEST_F(ResetFlow, AFailureHalfWayPutsEverythingBack) {
    struct Case {
        const char* name;
        int at_applied;                 // which "applied" step breaks something (1: first file gone)
        std::function<void()> break_it; // run there
        bool user_file_back;            // .claude.json can be written back
    };
    const Case cases[] = {
        // The settings write of the commit fails once both files are gone.
        {"commit", 2,
         [] {
             config::testing::set_write_faults({1, EIO, false});
         },
         true},
        // .claude.json turns into a folder before its turn: its removal fails, and it cannot
        // be written back either.
        {"removal", 1,
         [this] {
             fs::remove(user_file());
             fs::create_directory(user_file());
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(user_file());
        test::write_text(settings_file(), kResetClaudeSettings);
        test::write_text(user_file(), kResetClaudeUser);
        int applied = 0;
        live::fault::set_step_hook([&](std::string_view step) {
            if (step == "applied" && ++applied == c.at_applied) c.break_it();
        });
        auto reset = reset_app_live_config(*state, AppType::Claude);
        live::fault::set_step_hook(nullptr);
        config::testing::set_write_faults({});
        ASSERT_FALSE(reset);
        const std::string text = reset.error().display();
        EXPECT_EQ(text.find("下次操作或启动时补完"), std::string::npos) << text;

        EXPECT_EQ(test::read_text(settings_file()), kResetClaudeSettings);
        if (c.user_file_back) {
            EXPECT_EQ(test::read_text(user_file()), kResetClaudeUser);
            EXPECT_EQ(text.find("恢复重置前状态也失败"), std::string::npos) << text;
        } else {
            // Only the files had changed: their list is the whole of what could not be put back.
            const std::string item = "; 恢复重置前状态也失败：" + user_file().string() + ": ";
            EXPECT_NE(text.find(item), std::string::npos) << text;
            EXPECT_EQ(text.find("MCP："), std::string::npos) << text;
        }
        expect_current("mine");
        EXPECT_TRUE(docs_apps().claude);
        auto pending = live::list_pending_live_targets(live::quvix_data_dir());
        ASSERT_TRUE(pending);
        EXPECT_TRUE(pending->empty());
        // Nothing is left for a start-up or the next operation to finish.
        (void)live::recover_live_operations(clients::shared::live_commit_services(db), live::quvix_data_dir(),
                                            clients::live_managed_files());
        EXPECT_EQ(test::read_text(settings_file()), kResetClaudeSettings);
        expect_current("mine");
    }
}

TEST_F(ResetFlow, AFailedBackupStopsBeforeAnythingChanges) {
    config::testing::set_write_faults({0, 0, true});
    auto reset = reset_app_live_config(*state, AppType::Claude);
    config::testing::set_write_faults({});
    ASSERT_FALSE(reset);
    const std::string text = reset.error().display();
    EXPECT_TRUE(text.starts_with("备份配置失败（" + settings_file().string() + " -> " + settings_file().string() +
                                 ".quvix-backup-"))
        << text;
    EXPECT_EQ(test::read_text(settings_file()), kResetClaudeSettings);
    EXPECT_EQ(test::read_text(user_file()), kResetClaudeUser);
    expect_current("mine");
    EXPECT_TRUE(docs_apps().claude);

    // Unsupported clients are refused before anything else.
    auto desktop = reset_app_live_config(*state, AppType::ClaudeDesktop);
    ASSERT_FALSE(desktop);
    EXPECT_EQ(desktop.error().key(), "provider.reset_config.unsupported_app");
}

} // namespace
} // namespace quvix::services::provider
