// Taking a provider out of an additive client's file keeps a copy of that file beside it, as a
// reset does: the removed block holds the provider's key.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/database.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

class ProviderRemovalBackups : public ::testing::Test {
  protected:
    void SetUp() override {
        // Hermes is given a directory inside the temporary home, which is where the third case
        // looks for its file. A value inherited from the surrounding environment would lead
        // elsewhere.
        env.set("HERMES_HOME", (home.path() / "hermes-home").string());
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        app.manage(std::make_shared<app::AppState>(app::AppState{*opened}));
    }
    // A failed command is recorded together with its answer, but the test goes on and gets that
    // answer back.
    Json expect_ok(const std::string& name, Json args) {
        auto [ok, value] = test::call_command(table, app, name, std::move(args));
        EXPECT_TRUE(ok) << name << ": " << value;
        return value;
    }
    // The backups beside `file`, by their name's shape.
    static std::vector<fs::path> backups_of(const fs::path& file) {
        std::vector<fs::path> found;
        // With an error code, a directory that does not exist gives an empty range instead of an
        // exception, so the result is simply no backups.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(file.parent_path(), ec))
            if (entry.path().filename().string().starts_with(file.filename().string() + ".quvix-backup-"))
                found.push_back(entry.path());
        return found;
    }

    test::TempHome home;
    test::ScopedEnv env;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(ProviderRemovalBackups, TheRemovedBlockIsKeptInABackupBesideTheFile) {
    struct Case {
        const char* app;
        fs::path file;
        Json settings;
        const char* command; // how the entry leaves the file
    };
    const Case cases[] = {
        {"opencode",
         home.path() / ".config" / "opencode" / "opencode.json",
         {{"npm", "@ai-sdk/openai-compatible"},
          {"options", {{"baseURL", "https://o.example"}, {"apiKey", "sk-gone"}}},
          {"models", {{"m1", {{"name", "M1"}}}}}},
         "delete_provider"},
        {"openclaw",
         home.path() / ".openclaw" / "openclaw.json",
         {{"baseUrl", "https://c.example/v1"},
          {"apiKey", "sk-gone"},
          {"api", "openai-completions"},
          {"models", Json::array({{{"id", "c-model"}}})}},
         "delete_provider"},
        {"hermes",
         home.path() / "hermes-home" / "config.yaml",
         {{"base_url", "https://h.example"}, {"apiKey", "sk-gone"}, {"models", Json::array({{{"id", "h1"}}})}},
         "remove_provider_from_live_config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        expect_ok("add_provider",
                  {{"app", c.app}, {"provider", {{"id", "gone"}, {"name", "Gone"}, {"settingsConfig", c.settings}}}});
        // Taken after the add and before the removal. The backup must equal exactly this text.
        const std::string before = test::read_text(c.file);
        ASSERT_NE(before.find("sk-gone"), std::string::npos) << before;
        // Adding made no backup, so the single one counted below comes from the removal.
        ASSERT_TRUE(backups_of(c.file).empty());

        // The cases cover two ways out of the file: deleting the provider, and taking it out of
        // the live configuration only.
        expect_ok(c.command, {{"app", c.app}, {"id", "gone"}});
        EXPECT_EQ(test::read_text(c.file).find("sk-gone"), std::string::npos);
        const auto backups = backups_of(c.file);
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_EQ(test::read_text(backups.front()), before); // the removed block with its key
#ifndef _WIN32
        // The copy contains a key, so only its owner may read or write it: mode 0600 after masking
        // with all permission bits.
        EXPECT_EQ(fs::status(backups.front()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
#endif
    }
    // A removal that leaves the file as it was keeps no copy.
    expect_ok("add_provider", {{"app", "opencode"},
                               {"provider", {{"id", "row-only"}, {"name", "R"}, {"settingsConfig", cases[0].settings}}},
                               {"addToLive", false}});
    // The provider was added with addToLive false and so exists only as a row. Deleting it has no
    // block to take out, and the count stays at the one backup the first round of the loop made.
    expect_ok("delete_provider", {{"app", "opencode"}, {"id", "row-only"}});
    EXPECT_EQ(backups_of(cases[0].file).size(), 1u);
}

} // namespace
} // namespace quvix
