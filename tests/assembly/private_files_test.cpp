// Under the usual umask (022) every file the application writes while providers are added,
// switched in and backed up is its owner's alone: the database and its companions, its
// backups, and each client file it creates (they hold API keys). The data folder is 0700.
// A client file that was already there keeps the mode its owner gave it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/backup.h"
#include "database/database.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// Adds and switches providers for several clients in a temporary home, takes a backup, then walks
// the whole home looking for files that group or others can access. The guard sets the umask for
// the length of the test and puts the old one back; the umask belongs to the whole process, so
// leaving it changed would affect other tests. Commands go through the real table, so the modes
// checked are those the application itself produces.
class UmaskGuard {
  public:
    explicit UmaskGuard(mode_t mask) : m_old(::umask(mask)) {}
    ~UmaskGuard() { ::umask(m_old); }
    // A copy would restore the old umask a second time, possibly while another guard is still
    // active.
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

  private:
    mode_t m_old;
};

// The id doubles as the display name, since the test looks only at the files that result.
Json private_files_provider(const std::string& id, Json settings) {
    return {{"id", id}, {"name", id}, {"settingsConfig", std::move(settings)}};
}

TEST(PrivateFiles, EverythingWrittenInAFullRunIsTheOwnersAlone) {
    // Comes before the temporary home so that everything below is created under it. With 022 a
    // plainly created file would be 0644 and a folder 0755, so a private mode has to be set by the
    // code that writes.
    UmaskGuard umask(022);
    test::TempHome home;
    // One client file the user made, with the mode they chose.
    const fs::path users_own = home.path() / ".config" / "opencode" / "opencode.json";
    test::write_text(users_own, "{}\n");
    // Mode 0640 differs from both the private 0600 and the default 0644, so the last check notices
    // a file that was tightened as well as one that was recreated.
    fs::permissions(users_own, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Reads the settings again now that the temporary home is in place, before any command depends
    // on them.
    ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    auto db = database::open_main_database(home.data_dir());
    ASSERT_TRUE(db) << db.error().display();
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    // The state must be registered before the first command, because the commands find the
    // database through it.
    app.manage(std::make_shared<app::AppState>(app::AppState{*db}));
    app::CommandTable table = assembly::build_command_table();
    // Reports a failed command with its arguments and answer but lets the run go on, so one
    // failure does not hide the rest.
    auto expect_ok = [&](const std::string& name, Json args) {
        auto [ok, value] = test::call_command(table, app, name, args);
        EXPECT_TRUE(ok) << name << " " << args.dump() << " -> " << value.dump();
    };

    const Json openai_style = {{"npm", "@ai-sdk/openai-compatible"},
                               {"options", {{"baseURL", "https://relay.example/v1"}, {"apiKey", "sk-oc"}}},
                               {"models", {{"m1", {{"name", "M1"}}}}}};
    expect_ok("add_provider", {{"app", "opencode"}, {"provider", private_files_provider("oc", openai_style)}});
    expect_ok(
        "add_provider",
        {{"app", "openclaw"},
         {"provider", private_files_provider("claw", {{"baseUrl", "https://relay.example/v1"},
                                                      {"apiKey", "sk-claw"},
                                                      {"api", "openai-completions"},
                                                      {"models", Json::array({{{"id", "m1"}, {"name", "M1"}}})}})}});
    expect_ok("add_provider", {{"app", "hermes"},
                               {"provider", private_files_provider("herm", {{"name", "herm"},
                                                                            {"base_url", "https://relay.example/v1"},
                                                                            {"api_key", "sk-herm"},
                                                                            {"model", "m1"}})}});
    expect_ok("add_provider",
              {{"app", "mcode"},
               {"provider", private_files_provider(
                                "mc", {{"api", "openai-responses"},
                                       {"options", {{"baseURL", "https://relay.example/v1"}, {"apiKey", "sk-mc"}}},
                                       {"models", {{"m1", Json::object()}}}})}});
    // The four clients above are only added. From here on each add is followed by a switch to the
    // same id, which covers the files written when a provider becomes current.
    expect_ok(
        "add_provider",
        {{"app", "claude"},
         {"provider",
          private_files_provider(
              "cl", {{"env", {{"ANTHROPIC_AUTH_TOKEN", "sk-cl"}, {"ANTHROPIC_BASE_URL", "https://relay.example"}}}})}});
    expect_ok("switch_provider", {{"app", "claude"}, {"id", "cl"}});
    expect_ok("add_provider", {{"app", "codex"},
                               {"provider", private_files_provider("cx", {{"auth", {{"OPENAI_API_KEY", "sk-cx"}}},
                                                                          {"config", "model = \"gpt-5\"\n"}})}});
    expect_ok("switch_provider", {{"app", "codex"}, {"id", "cx"}});
    expect_ok("add_provider", {{"app", "gemini"},
                               {"provider", private_files_provider("gm", {{"env", {{"GEMINI_API_KEY", "sk-gm"}}}})}});
    expect_ok("switch_provider", {{"app", "gemini"}, {"id", "gm"}});
    // Taken before the walk, so that the backup copy is among the files whose modes are checked.
    auto backup = database::create_db_safety_backup(**db);
    ASSERT_TRUE(backup) << backup.error().display();

    // The files the run is about were written at all.
    for (const char* relative : {".openclaw/openclaw.json", ".minimax/config.yaml", ".claude/settings.json",
                                 ".codex/config.toml", ".gemini/.env", ".quvix/quvix.db"})
        EXPECT_TRUE(fs::exists(home.path() / relative)) << relative;
    // The file is recognised by its prefix, as the rest of the name is not known here.
    bool backed_up = false;
    for (const auto& entry : fs::directory_iterator(home.data_dir() / "backups"))
        backed_up |= entry.path().filename().string().starts_with("db_backup_");
    EXPECT_TRUE(backed_up);

    // The mask keeps the nine permission bits, which must be exactly 0700.
    EXPECT_EQ(fs::status(home.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
    std::vector<std::string> readable_by_others;
    for (const auto& entry : fs::recursive_directory_iterator(home.path())) {
        // Folders are skipped, so the data folder's own mode is checked separately above. The
        // user's file is left out because its group read bit is intended.
        if (!entry.is_regular_file() || entry.path() == users_own) continue;
        // Tests the bits of 0077: a 0600 file gives zero and passes, a 0644 file gives 0044 and is
        // listed.
        if ((entry.status().permissions() & (fs::perms::group_all | fs::perms::others_all)) != fs::perms::none)
            readable_by_others.push_back(fs::relative(entry.path(), home.path()).string());
    }
    // Collecting the paths first lets a failure name every offending file at once.
    EXPECT_TRUE(readable_by_others.empty()) << ::testing::PrintToString(readable_by_others);
    EXPECT_EQ(fs::status(users_own).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

} // namespace
} // namespace quvix
