// DeepSeek Harness through the provider commands, as the page calls them: a user's profiles
// and credential file full of their own entries and comments go through add, update,
// removal from the live configuration, switch and delete; after each step the files parse,
// everything outside the providers' entry is byte for byte as written, and the catalogue
// agrees with the files. Refused input leaves files and catalogue as they were.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/dsh/dsh_patch.h"
#include "clients/dsh/dsh_profiles.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/provider_rows.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace dao = database::dao;

// Commands run through call against a real database in a temporary home, and both the files under
// .dsh and the rows in m_db are the state they change. The patches and the credential document
// here are the starting point that SetUp writes and that expect_files compares with after each
// step. expect_files strips the providers' entry from the current and the starting text alike,
// then checks that the live read, the listing and the managed flags tell the same story. The long
// test depends on the order of its steps, because each command works on what the one before left.
const char* kCmdWebPatch = "# web profile: my own settings\n"
                           "- id: ui-theme\n"
                           "  config: {theme: dark}   # keep dark\n"
                           "- id: llm-pi-ai\n"
                           "  config:\n"
                           "    defaultModel: relay/deepseek-chat\n"
                           "    providers:\n"
                           "      relay:\n"
                           "        displayName: Team relay\n"
                           "        api: openai-completions\n"
                           "        baseURL: https://relay.example.invalid/v1\n"
                           "        apiKeyEnv: RELAY_KEY\n"
                           "        models:\n"
                           "          - id: deepseek-chat\n"
                           "            maxTokens: 8192\n"
                           "# MCP servers I added in the harness\n"
                           "- insert:\n"
                           "    - name: \"@deepseek-ai/dsh-mcp-client\"\n"
                           "      config: {serverName: files, command: npx}\n";

// The relay entry matches the one in the web patch, but its surroundings differ: here it is the
// first entry and a commented one follows, while in web it sits between others. Edits are thus
// checked at the start and in the middle of a file.
const char* kCmdDesktopPatch = "- id: llm-pi-ai\n"
                               "  config:\n"
                               "    providers:\n"
                               "      relay:\n"
                               "        displayName: Team relay\n"
                               "        api: openai-completions\n"
                               "        baseURL: https://relay.example.invalid/v1\n"
                               "        apiKeyEnv: RELAY_KEY\n"
                               "        models:\n"
                               "          - id: deepseek-chat\n"
                               "            maxTokens: 8192\n"
                               "- id: telemetry   # off on this machine\n"
                               "  disabled: true\n";

// The records section comes after refs, so a new reference has to be inserted between the two and
// cannot simply be appended to the file.
const char* kCmdCredentials = "# DeepSeek Harness credentials\n"
                              "version: 1\n"
                              "refs:\n"
                              "  RELAY_KEY: sk-relay   # shared team key\n"
                              "records:\n"
                              "  vendor/extra:\n"
                              "    kind: secret\n";

// The key is given inline under options, the form that a write has to turn into a reference in the
// credential document.
Json cmd_settings(const std::string& url, const std::string& key = "sk-fresh") {
    return {{"api", "openai-responses"},
            {"options", {{"baseURL", url}, {"apiKey", key}}},
            {"models", {{"deepseek-v4-flash", {{"limit", {{"context", 65536}}}}}}}};
}

// The text with the providers' entry taken out: the bytes no provider write may change.
std::string cmd_outside_providers(const std::string& text) {
    // Passing no entry removes the one with this id. Callers run the starting text through the
    // same removal, so whatever the removal itself does to the layout appears on both sides of the
    // comparison.
    auto without = clients::dsh::set_dsh_plugin_entry(text, clients::dsh::kDshLlmPluginId, std::nullopt);
    EXPECT_TRUE(without) << without.error().display();
    // On failure the check above has already been recorded, and the full text is returned so that
    // the caller can go on and print it.
    return without ? *without : text;
}

class DshProviderCommands : public ::testing::Test {
  protected:
    // The database must be open and registered with the application before a command is called,
    // since the commands work on the state held there. A failed ASSERT ends the set-up before the
    // result is dereferenced.
    void SetUp() override {
        m_home.env().unset("DSH_HOME");
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        // The application and the fixture share one database handle, so the tests can read rows
        // directly and see what the commands wrote.
        m_app.manage(std::make_shared<app::AppState>(app::AppState{m_db}));
        test::write_text(web(), kCmdWebPatch);
        test::write_text(desktop(), kCmdDesktopPatch);
        test::write_text(credentials(), kCmdCredentials);
    }
    fs::path home() const { return m_home.path() / ".dsh"; }
    fs::path web() const { return home() / "profiles" / "web" / "varivi.patch.yml"; }
    fs::path desktop() const { return home() / "profiles" / "desktop" / "varivi.patch.yml"; }
    fs::path credentials() const { return home() / ".credentials.yaml"; }

    // Yields success and the returned value, or false and the error as JSON, so refusals can be
    // examined as easily as results.
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    void expect_ok(const std::string& name, Json args) {
        // args is copied into the call because the failure message below still prints it.
        auto [ok, value] = call(name, args);
        EXPECT_TRUE(ok) << name << " " << args.dump() << " -> " << value.dump();
    }
    std::vector<std::string> stored_ids() { return test::stored_provider_ids(*m_db, "dsh"); }
    // There are three answers: true or false from the stored row, and nullopt once the row is
    // gone, as the delete step shows.
    std::optional<bool> managed(const std::string& id) { return test::stored_live_config_managed(*m_db, id, "dsh"); }
    static Json provider(const std::string& id, Json settings) {
        return {{"id", id}, {"name", id + " card"}, {"settingsConfig", std::move(settings)}};
    }
    // Both profiles hold exactly `expected`; the user's other entries, comments and records
    // are as written; the live read and the catalogue agree with the files.
    void expect_files(const std::string& step, const std::vector<std::string>& expected) {
        SCOPED_TRACE(step);
        for (const auto& [path, original] : {std::pair{web(), kCmdWebPatch}, std::pair{desktop(), kCmdDesktopPatch}}) {
            const std::string now = test::read_text(path);
            // An ASSERT in a helper leaves only the helper, not the test. It stands before the
            // next comparison because text that does not parse cannot have its entry removed.
            ASSERT_TRUE(clients::dsh::parse_dsh_profile_entries(now)) << now;
            EXPECT_EQ(cmd_outside_providers(now), cmd_outside_providers(original)) << now;
        }
        const std::string creds = test::read_text(credentials());
        // The document is checked in two parts, this beginning and the records section below,
        // which leaves room between them for references that a write adds.
        EXPECT_TRUE(creds.starts_with("# DeepSeek Harness credentials\nversion: 1\nrefs:\n  RELAY_KEY: sk-relay   # "
                                      "shared team key\n"))
            << creds;
        EXPECT_NE(creds.find("records:\n  vendor/extra:\n    kind: secret\n"), std::string::npos) << creds;

        auto live = call("read_live_provider_settings", {{"app", "dsh"}});
        ASSERT_TRUE(live.first) << live.second.dump();
        std::vector<std::string> keys;
        for (auto it = live.second.begin(); it != live.second.end(); ++it) keys.push_back(it.key());
        // The lists are compared in order, so expected must name the ids as the files hold them:
        // relay comes before fresh because the new provider goes in behind the existing one.
        EXPECT_EQ(keys, expected);
        auto listed = call("get_providers", {{"app", "dsh"}});
        ASSERT_TRUE(listed.first) << listed.second.dump();
        for (auto it = listed.second.begin(); it != listed.second.end(); ++it) {
            const bool in_file = std::find(expected.begin(), expected.end(), it.key()) != expected.end();
            // The flag must be present as well as right: a row without one gives nullopt, which
            // equals neither true nor false. After the removal from the live files, for example,
            // fresh is still listed and has to be stored as false.
            EXPECT_EQ(managed(it.key()), in_file) << it.key();
        }
        EXPECT_EQ(listed.second.size(), stored_ids().size());
    }

    // Members are built in this order and destroyed in reverse. The temporary home therefore
    // exists before the database is opened in it and outlives the handle, and the event sink is
    // ready before the application that is given it.
    test::TempHome m_home;
    database::SharedDatabase m_db;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(DshProviderCommands, AddUpdateRemoveSwitchDeleteKeepTheUsersFiles) {
    expect_ok("add_provider", {{"app", "dsh"}, {"provider", provider("fresh", cmd_settings("https://a.invalid/v1"))}});
    expect_files("add", {"relay", "fresh"});
    // The key moved into the credential document, owner-only, and is read back through it.
    EXPECT_NE(test::read_text(credentials()).find("  TANDRO_DSH_FRESH: sk-fresh\n"), std::string::npos);
    // Masking with all permission bits makes this an exact comparison: read and write for the
    // owner, nothing for group or others.
    EXPECT_EQ(fs::status(credentials()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(test::read_text(web()).find("sk-fresh"), std::string::npos);
    auto live = call("read_live_provider_settings", {{"app", "dsh"}}).second;
    EXPECT_EQ(live["fresh"]["options"]["apiKey"], "sk-fresh");
    // The user's own key is resolved through its reference in the same way, although its line
    // carries a trailing comment.
    EXPECT_EQ(live["relay"]["options"]["apiKey"], "sk-relay");

    Json edited = cmd_settings("https://b.invalid/v1");
    // The edited settings name the reference made by the add and repeat the same key, so only the
    // URL really changes.
    edited["apiKeyEnv"] = "TANDRO_DSH_FRESH";
    expect_ok("update_provider", {{"app", "dsh"}, {"provider", provider("fresh", edited)}});
    expect_files("update", {"relay", "fresh"});
    EXPECT_NE(test::read_text(desktop()).find("https://b.invalid/v1"), std::string::npos);

    // This takes the provider out of both profiles but keeps its row, marked as not managed. The
    // switch below depends on that row.
    expect_ok("remove_provider_from_live_config", {{"app", "dsh"}, {"id", "fresh"}});
    expect_files("remove from live", {"relay"});
    EXPECT_EQ(managed("fresh"), false);

    // Only the id is passed, so the settings written back into the profiles come from the stored
    // row.
    expect_ok("switch_provider", {{"app", "dsh"}, {"id", "fresh"}});
    expect_files("switched back in", {"relay", "fresh"});
    EXPECT_EQ(managed("fresh"), true);

    expect_ok("delete_provider", {{"app", "dsh"}, {"id", "fresh"}});
    expect_files("delete", {"relay"});
    EXPECT_EQ(managed("fresh"), std::nullopt);
    // No command added relay, yet it has a row by now: the provider found in the files has been
    // taken into the catalogue, and deleting fresh does not disturb it.
    EXPECT_EQ(stored_ids(), std::vector<std::string>{"relay"});
    EXPECT_FALSE(fs::exists(web().string() + ".lock"));
}

TEST_F(DshProviderCommands, RefusedInputLeavesFilesAndCatalogueAsTheyWere) {
    // Just the start of the message, which is enough as the test searches for it inside the error.
    const std::string id_rule = "DeepSeek Harness provider ids must be lowercase hyphenated identifiers";
    struct Case {
        std::string name;
        std::string id;
        std::optional<std::string> web_text; // replaces the web profile for this case
        bool web_is_directory = false;
        std::string message;
    };
    // The ids in the first three cases break the id rule. relay is well formed but taken, and the
    // remaining cases use a valid id so that the state of the web profile is what causes the
    // refusal.
    const std::vector<Case> cases = {
        {"quotes and a newline", "a\"b\nc: 1", std::nullopt, false, id_rule},
        {"path separators", "../etc", std::nullopt, false, id_rule},
        {"format metacharacters", "a{}%s", std::nullopt, false, id_rule},
        {"already in a profile", "relay", std::nullopt, false, "dsh provider key 'relay' already exists"},
        {"does not parse", "fresh", std::string("- id: llm-pi-ai\n  config: [\n"), false,
         "Invalid DeepSeek Harness profile YAML"},
        {"wrong type", "fresh", std::string("- id: llm-pi-ai\n  config:\n    providers: [a]\n"), false,
         "Invalid DeepSeek Harness providers mapping"},
        {"not UTF-8", "fresh", std::string("- id: x\n  note: \xfe\n"), false, "valid UTF-8"},
        {"a directory", "fresh", std::nullopt, true, "IO 错误"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.web_text) test::write_text(web(), *c.web_text);
        if (c.web_is_directory) {
            // The file has to go first, because a directory cannot be created at a path that a
            // file occupies.
            fs::remove(web());
            fs::create_directories(web());
        }
        // Taken after the case has put its own text in place, so the comparison is with the
        // unusual content and not with the usual patch. A directory has no text to compare.
        const std::string web_before = c.web_is_directory ? std::string() : test::read_text(web());
        auto [ok, error] =
            call("add_provider", {{"app", "dsh"}, {"provider", provider(c.id, cmd_settings("https://a.invalid"))}});
        EXPECT_FALSE(ok);
        EXPECT_NE(error.dump().find(c.message), std::string::npos) << error.dump();
        if (!c.web_is_directory) {
            EXPECT_EQ(test::read_text(web()), web_before);
        }
        // The desktop patch is valid in each case, so a write that went profile by profile without
        // checking them all first would show up here.
        EXPECT_EQ(test::read_text(desktop()), kCmdDesktopPatch);
        EXPECT_EQ(test::read_text(credentials()), kCmdCredentials);
        // Not even relay has a row, so a refused add leaves no trace in the catalogue.
        EXPECT_TRUE(stored_ids().empty());
        // remove_all copes with a file and with a directory. The usual patch is then put back so
        // that the next case does not inherit this one's damage.
        fs::remove_all(web());
        test::write_text(web(), kCmdWebPatch);
    }

    // The home-level patch that overrides every profile's providers blocks writes.
    test::write_text(home() / "varivi.patch.yml", "- id: llm-pi-ai\n  config: {providers: {}}\n");
    auto [ok, error] =
        call("add_provider", {{"app", "dsh"}, {"provider", provider("fresh", cmd_settings("https://a.invalid"))}});
    EXPECT_FALSE(ok);
    EXPECT_NE(error.dump().find("remove the llm-pi-ai config from that file first"), std::string::npos) << error;
    EXPECT_EQ(test::read_text(web()), kCmdWebPatch);
    EXPECT_TRUE(stored_ids().empty());
}

// A profile that appeared after the providers were written is filled before the list is
// read, with only the providers whose files this program manages; a rebuild that cannot run
// is only logged and the list still comes back.
TEST_F(DshProviderCommands, ListingFillsProfilesThatAppearedLater) {
    expect_ok("add_provider", {{"app", "dsh"}, {"provider", provider("fresh", cmd_settings("https://a.invalid/v1"))}});
    Provider unmanaged;
    unmanaged.id = "unmanaged-card";
    unmanaged.name = unmanaged.id;
    unmanaged.settingsConfig = cmd_settings("https://b.invalid/v1", "sk-b");
    // The row is written directly through the database layer, so no profile learns of it. This
    // first card has no metadata at all.
    ASSERT_TRUE(database::dao::upsert_provider_row(*m_db, "dsh", unmanaged, database::dao::ReplaceEndpoints::No));
    unmanaged.id = "kept-out-card";
    unmanaged.meta = ProviderMeta{};
    // The second card states outright that its files are not managed. Together the two cover a
    // missing flag and a false one.
    unmanaged.meta->liveConfigManaged = false;
    ASSERT_TRUE(database::dao::upsert_provider_row(*m_db, "dsh", unmanaged, database::dao::ReplaceEndpoints::No));
    const fs::path headless = home() / "profiles" / "headless" / "varivi.patch.yml";
    // No write has reached headless so far, so its name is not in the receipt and the listing
    // below has to fill it.
    test::write_text(headless, "# headless profile\n");
    auto listed = call("get_providers", {{"app", "dsh"}});
    ASSERT_TRUE(listed.first) << listed.second.dump();
    EXPECT_TRUE(listed.second.contains("fresh"));
    const std::string filled = test::read_text(headless);
    EXPECT_NE(filled.find("fresh"), std::string::npos) << filled;
    // Both extra cards have ids and names that end in -card, so one search rules out either of
    // them.
    EXPECT_EQ(filled.find("-card"), std::string::npos) << filled;
    EXPECT_TRUE(filled.starts_with("# headless profile\n")) << filled;

    const fs::path acp = home() / "profiles" / "acp" / "varivi.patch.yml";
    test::write_text(acp, "");
    const fs::path receipt = home() / ".tandro-profile-sync.json";
    fs::remove(receipt);
    // With a directory in its place the receipt can be neither read nor replaced as a file, which
    // makes the rebuild fail while the rest of the home stays usable.
    fs::create_directories(receipt);
    listed = call("get_providers", {{"app", "dsh"}});
    ASSERT_TRUE(listed.first) << listed.second.dump();
    EXPECT_TRUE(listed.second.contains("fresh"));
    // The empty patch shows that the fill did not run, so the listing above succeeded in spite of
    // it.
    EXPECT_EQ(test::read_text(acp), "");
}

} // namespace
} // namespace quvix
