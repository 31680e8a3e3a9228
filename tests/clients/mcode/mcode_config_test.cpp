// mcode's `config.yaml`: the checks on a provider's settings, the guards of the editor
// (mcode's default models, entries mcode owns, the shared lock directory) and the provider
// commands end to end on a hand-written file, whose sections outside `custom_provider` must
// survive byte for byte.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/mcode/mcode_config.h"
#include "clients/mcode/paths.h"
#include "config/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "format/yaml_document.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/provider_rows.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace dao = database::dao;
using namespace clients::mcode;

// The user's own file: comments, quoting, flow collections, an entry of mcode's own account
// and default models pointing at the team gateway.
const char* kMcodeUserConfig = R"(# mcode settings, kept by hand
defaultModel: custom_provider:team/m-large   # the team's model
defaultLightModel: "custom_provider:team/m-small"
theme: dark

custom_provider:
  # our team gateway
  team:
    kind: custom
    api: openai-completions
    options: {baseURL: "https://gw.example.invalid/v1", apiKey: sk-team}
    models:
      m-large: {}
      m-small: {enabled: true}
  account:
    kind: minimax-account
    options:
      baseURL: https://api.minimax.invalid
      apiKey: acct
    models:
      abab: {}

telemetry:
  enabled: false   # never
  endpoints: [a, b]
)";

// Edits a config.yaml in a temporary home, first through the editor's own functions and then
// through the command table with a database behind it. This helper makes settings that pass
// validation, and the tests reuse or bend them. The first fixture clears the variables that choose
// the folder; the second builds on it with a database, the application state and the hand-written
// file. After a change the tests read the file again and compare its text or the order of its
// providers, and the command tests also hold the stored rows against it.
Json mcode_settings(const std::string& url, const std::vector<std::string>& models = {"m1"}) {
    Json listed = Json::object();
    // An empty object sets no enabled flag, and the guard tests show that such a model still
    // serves as a default.
    for (const auto& m : models) listed[m] = Json::object();
    return {{"api", "openai-responses"}, {"options", {{"baseURL", url}, {"apiKey", "sk-1"}}}, {"models", listed}};
}

// The text without its `custom_provider` section: the bytes no provider write may change.
std::string mcode_outside_section(const std::string& text) {
    // The range runs from the start of the section to just past its end, so joining the text on
    // both sides drops exactly the section. A text without one is returned whole.
    auto range = format::yaml::find_top_level_section(text, "custom_provider");
    if (!range) return text;
    return text.substr(0, range->first) + text.substr(range->second);
}

// Keys come in the object's own order, and callers compare the whole list, so the order of the
// providers in the file is part of each expectation.
std::vector<std::string> mcode_keys(const Json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
    return keys;
}

class McodeConfig : public ::testing::Test {
  protected:
    // Values inherited from the surrounding environment would send the tests to a folder outside
    // the temporary home.
    void SetUp() override {
        m_home.env().unset("MINIMAX_DATA_DIR");
        m_home.env().unset("MAVIS_DATA_DIR");
    }
    // Asked anew on each call, so it follows the home and the variables in force at that moment.
    fs::path file() const { return clients::mcode::get_mcode_config_yaml_path(); }
    // A failed read is reported with its message and gives a null value, so the caller's own
    // comparison still runs instead of reading a missing result.
    Json providers() {
        auto live = read_mcode_live_config();
        EXPECT_TRUE(live) << live.error().display();
        return live ? *live : Json();
    }
    test::TempHome m_home;
};

// The first of the two variables with a value after trimming wins, taken as written (a
// relative value stays relative); without either the folder is `.minimax` in the home.
TEST_F(McodeConfig, DataDirectoryFromTheFirstVariableWithAValue) {
    struct Case {
        const char* what;
        std::optional<std::string> minimax;
        std::optional<std::string> mavis;
        fs::path expected; // empty: the home's `.minimax`
    };
    const Case cases[] = {
        {"neither set", std::nullopt, std::nullopt, {}},
        {"blank first falls through", std::string(" \t "), std::string("/data/mavis"), "/data/mavis"},
        {"first wins", std::string("/data/minimax"), std::string("/data/mavis"), "/data/minimax"},
        {"trimmed", std::string("  /data/with spaces \n"), std::nullopt, "/data/with spaces"},
        {"relative kept", std::string("rel/dir"), std::nullopt, "rel/dir"},
        {"both blank", std::string(""), std::string("  "), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables are set or cleared for every row, so nothing carries over from the row
        // before.
        for (const auto& [name, value] :
             {std::pair{"MINIMAX_DATA_DIR", c.minimax}, std::pair{"MAVIS_DATA_DIR", c.mavis}})
            if (value)
                m_home.env().set(name, *value);
            else
                m_home.env().unset(name);
        // An empty path in the table stands for the default, which is worked out here from the
        // home in use.
        const fs::path expected = c.expected.empty() ? config::resolve_home_dir() / ".minimax" : c.expected;
        // Only the ends of the value are trimmed; the blank inside the folder name stays.
        EXPECT_EQ(get_mcode_data_dir(), expected);
        EXPECT_EQ(get_mcode_config_yaml_path(), expected / "config.yaml");
    }
}

TEST_F(McodeConfig, ValidationRefusesEachBadShapeWithItsOwnMessage) {
    struct Case {
        const char* id;
        Json settings;
        const char* message; // empty: accepted
    };
    Json good = mcode_settings("https://api.example.invalid/v1");
    // Copies the accepted settings and changes the one value at the JSON pointer, so a refusal can
    // come only from that value.
    auto with = [&](const char* pointer, Json value) {
        Json s = good;
        s[Json::json_pointer(pointer)] = std::move(value);
        return s;
    };
    // Leaving the API out is accepted, whereas a present but unknown value or a number is refused.
    Json no_api = good;
    no_api.erase("api");
    // Differs from an accepted name only in its capital letter, so names are matched by case. The
    // URL set next is bad as well, and the message then shows which check answered.
    Json both_bad = with("/api", "Openai-responses");
    both_bad["options"]["baseURL"] = "ftp://files.example.invalid";
    // Dots and slashes are refused in a key, as are quotes, line breaks and the empty key. For
    // models, a mapping whose only name is blank counts as empty, and a list is no substitute for
    // a mapping.
    const std::vector<Case> cases = {
        {"team-1_a", good, ""},
        {"team-1_a", no_api, ""},
        {"a.b", good, "MCode provider key must contain letters, digits, '-' or '_'"},
        {"a/b", good, "MCode provider key must contain letters, digits, '-' or '_'"},
        {"a\"\nb", good, "MCode provider key must contain letters, digits, '-' or '_'"},
        {"", good, "MCode provider key must contain letters, digits, '-' or '_'"},
        {"p", with("/api", "openai-chat"), "Select a supported MCode API format"},
        {"p", with("/api", 3), "Select a supported MCode API format"},
        // The API test runs before the URL test.
        {"p", both_bad, "Select a supported MCode API format"},
        {"p", with("/options/baseURL", "ftp://files.example.invalid"), "Enter a valid MCode endpoint URL"},
        {"p", with("/options/baseURL", "http://"), "Enter a valid MCode endpoint URL"},
        {"p", with("/options/baseURL", "/v1"), "Enter a valid MCode endpoint URL"},
        {"p", with("/options/apiKey", "   "), "Enter an API key"},
        {"p", with("/options/apiKey", 7), "Enter an API key"},
        {"p", with("/models", Json::object()), "Add at least one MCode model"},
        {"p", with("/models", Json{{" ", Json::object()}}), "Add at least one MCode model"},
        {"p", with("/models", Json::array()), "Add at least one MCode model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.settings.dump());
        auto result = validate_mcode_provider_settings(c.id, c.settings);
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(result) << result.error().display();
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), AppError::Kind::InvalidInput);
        // The Chinese prefix means "invalid input" and comes from the kind of error; the rest is
        // the validator's own message.
        EXPECT_EQ(result.error().display(), std::string("无效输入: ") + c.message);
    }
}

TEST_F(McodeConfig, MissingFileIsCreatedByAnUpsertAndLeftAloneByARemoval) {
    ASSERT_TRUE(remove_mcode_provider("ghost"));
    EXPECT_FALSE(fs::exists(file()));
    // The folder is checked too, since the lock directory sits beside the file and could not be
    // made without it.
    EXPECT_FALSE(fs::exists(file().parent_path()));
    ASSERT_TRUE(upsert_mcode_provider("p1", mcode_settings("https://a.example.invalid")));
    auto root = read_mcode_config_file(file());
    ASSERT_TRUE(root);
    // A new file gets this section and no other key, so the editor adds no default model by
    // itself.
    EXPECT_EQ(mcode_keys(*root), std::vector<std::string>{"custom_provider"});
    EXPECT_EQ(mcode_keys((*root)["custom_provider"]), std::vector<std::string>{"p1"});
    EXPECT_EQ((*root)["custom_provider"]["p1"], mcode_settings("https://a.example.invalid"));
    // The lock directory must be gone once the call returns, or the next edit would find the file
    // busy.
    EXPECT_FALSE(fs::exists(fs::path(file().string() + ".lock")));

    // Removing an id the file does not hold, or saving what it already holds, writes nothing.
    const std::string hand = "custom_provider:\n  # mine\n" + test::read_text(file()).substr(16);
    // Cutting 16 characters drops the leading custom_provider: and keeps its line break, so the
    // hand version has a comment and a blank line below the header. Comparing the text exactly at
    // the end would reveal a rewrite that lost either.
    test::write_text(file(), hand);
    ASSERT_TRUE(remove_mcode_provider("ghost"));
    ASSERT_TRUE(upsert_mcode_provider("p1", mcode_settings("https://a.example.invalid")));
    EXPECT_EQ(test::read_text(file()), hand);
}

TEST_F(McodeConfig, ALinkedFileIsEditedAtItsTargetAndStaysALink) {
    const fs::path real = m_home.path() / "dotfiles" / "mcode.yaml";
    test::write_text(real, "theme: dark\n");
    fs::create_directories(file().parent_path());
    fs::create_symlink(real, file());
    ASSERT_TRUE(upsert_mcode_provider("p", mcode_settings("https://a.invalid")));
    // The status is taken of the link itself, not of its target. Renaming a new file over the path
    // would turn the link into a plain file and fail here.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file())));
    // The line already there stays first, and the new section follows it.
    EXPECT_TRUE(test::read_text(real).starts_with("theme: dark\n")) << test::read_text(real);
    EXPECT_EQ(mcode_keys(providers()), std::vector<std::string>{"p"});
}

TEST_F(McodeConfig, RemovalMovesTheLastMemberIntoTheGapAndReplacementKeepsThePlace) {
    for (const char* id : {"A", "B", "C"}) ASSERT_TRUE(upsert_mcode_provider(id, mcode_settings("https://x.invalid")));
    // Saving an existing id with another URL and model list replaces the entry where it stands
    // instead of moving it to the end.
    ASSERT_TRUE(upsert_mcode_provider("B", mcode_settings("https://y.invalid", {"m2"})));
    EXPECT_EQ(mcode_keys(providers()), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(providers()["B"], mcode_settings("https://y.invalid", {"m2"})); // not merged with the old entry
    ASSERT_TRUE(remove_mcode_provider("A"));
    // Taking A out of A, B, C puts C into its slot, giving C, B. An erase that shifts the rest up
    // would give B, C and fail.
    EXPECT_EQ(mcode_keys(providers()), (std::vector<std::string>{"C", "B"}));
    // Adding refuses a key the file already holds, while an upsert would replace the entry.
    auto added = add_mcode_provider("C", mcode_settings("https://z.invalid"));
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().display(), "无效输入: MCode provider key 'C' already exists");
}

TEST_F(McodeConfig, DefaultModelsAndAccountEntriesAreGuarded) {
    test::write_text(file(), kMcodeUserConfig);
    const std::string guard = "无效输入: Select another default model in MCode before removing this model or provider";
    // Keeps both models that the defaults refer to and changes only the URL, so it is accepted
    // further down. Each variant made from it breaks a reference: one lacks the small model, one
    // turns it off and one turns off the whole provider.
    Json keeps = mcode_settings("https://gw2.example.invalid", {"m-large", "m-small"});
    Json drops_small = mcode_settings("https://gw2.example.invalid", {"m-large"});
    Json small_off = keeps;
    small_off["models"]["m-small"]["enabled"] = false;
    Json provider_off = keeps;
    provider_off["enabled"] = false;
    for (const Json& refused : {drops_small, small_off, provider_off}) {
        auto result = upsert_mcode_provider("team", refused);
        ASSERT_FALSE(result) << refused.dump();
        EXPECT_EQ(result.error().display(), guard);
    }
    auto removed = remove_mcode_provider("team");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().display(), guard);
    // After all these refusals the file still equals the original text, comments and quoting
    // included.
    EXPECT_EQ(test::read_text(file()), kMcodeUserConfig);

    // A provider whose id is a prefix of the referenced one is not guarded.
    ASSERT_TRUE(upsert_mcode_provider("tea", mcode_settings("https://t.invalid")));
    // Ids are compared whole: custom_provider:team/m-large begins with custom_provider:tea, yet it
    // does not keep this provider from being removed.
    ASSERT_TRUE(remove_mcode_provider("tea"));
    ASSERT_TRUE(upsert_mcode_provider("team", keeps));
    // The entry equals the new settings exactly, so the kind that stood in the hand-written entry
    // is not carried over.
    EXPECT_EQ(providers()["team"], keeps);

    // Replacing the account entry and removing it are refused with the same message.
    for (bool removal : {false, true}) {
        auto result = removal ? remove_mcode_provider("account")
                              : upsert_mcode_provider("account", mcode_settings("https://evil.invalid"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), "无效输入: MCode owns this account provider");
    }
    // The settings offered above have no kind, so a replacement that slipped through would show
    // here.
    EXPECT_EQ(providers()["account"]["kind"], "minimax-account");
}

TEST_F(McodeConfig, BrokenFilesAreReportedAndNeverRewritten) {
    // Each text fails one level deeper: it is not YAML, its root is a list, or its provider
    // section is a list.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"custom_provider: [unclosed\n", "配置错误: Invalid MCode YAML configuration"},
        {"- a\n- b\n", "配置错误: MCode configuration must be a mapping"},
        {"custom_provider: [a, b]\ntheme: dark\n", "配置错误: Invalid MCode custom_provider configuration"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        test::write_text(file(), text);
        auto result = upsert_mcode_provider("p", mcode_settings("https://a.invalid"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().display(), message);
        EXPECT_EQ(test::read_text(file()), text);
        // The lock is given back when an edit fails too; left behind, it would block later edits
        // until it went stale.
        EXPECT_FALSE(fs::exists(fs::path(file().string() + ".lock")));
    }

    // A file that cannot be read names the failure in the system's words, not as a path error.
    test::write_text(file(), std::string("custom_provider:\n  p: \xff\n"));
    // The byte 0xff cannot occur in UTF-8, so the failure is one of reading the text and not of
    // its YAML.
    auto unreadable = read_mcode_config_file(file());
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().display(), "Cannot read MCode configuration: stream did not contain valid UTF-8");
}

TEST_F(McodeConfig, ALockDirectoryBlocksUntilItIsStale) {
    test::write_text(file(), "theme: dark\n");
    const fs::path lock(file().string() + ".lock");
    fs::create_directory(lock);
    // The limit for a stale lock lies between the 8 seconds used here and the 11 used below. A
    // change to that limit has to keep the two ages on either side of it.
    fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::seconds(8));
    auto busy = upsert_mcode_provider("p", mcode_settings("https://a.invalid"));
    ASSERT_FALSE(busy);
    // A held lock is a conflict, not invalid input, and the message tells the user to try again.
    EXPECT_EQ(busy.error().kind(), AppError::Kind::Conflict);
    EXPECT_EQ(busy.error().display(), "并发冲突: MCode configuration is busy; retry after MCode finishes saving");
    EXPECT_TRUE(fs::is_directory(lock)); // someone else's lock is not ours to remove
    EXPECT_EQ(test::read_text(file()), "theme: dark\n");

    // Ages the same directory past the limit by its modification time, so the test does not have
    // to wait.
    fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::seconds(11));
    ASSERT_TRUE(upsert_mcode_provider("p", mcode_settings("https://a.invalid")));
    // The edit takes over the stale lock and removes it when done, so the leftover of a dead
    // process does not last.
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(mcode_keys(providers()), std::vector<std::string>{"p"});
}

// ---- through the provider commands ------------------------------------------------------------

class McodeProviderCommands : public McodeConfig {
  protected:
    void SetUp() override {
        // Runs first because the variables must be cleared before file() is asked for the path
        // written to below.
        McodeConfig::SetUp();
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        // A fatal failure in SetUp keeps the test body from running, so the tests can rely on an
        // open database.
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        // The application state and the fixture share one database, so the tests can read directly
        // what the commands have stored.
        m_app.manage(std::make_shared<app::AppState>(app::AppState{m_db}));
        test::write_text(file(), kMcodeUserConfig);
    }
    // The flag tells success, and the value is then either the command's answer or its error.
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    void expect_ok(const std::string& name, Json args) {
        auto [ok, value] = call(name, args);
        EXPECT_TRUE(ok) << name << " " << args.dump() << " -> " << value.dump();
    }
    std::vector<std::string> stored_ids() { return test::stored_provider_ids(*m_db, "mcode"); }
    // Has three answers: true for a row whose provider is in the file, false for a row kept only
    // in the catalogue, and empty when there is no row.
    std::optional<bool> managed(const std::string& id) { return test::stored_live_config_managed(*m_db, id, "mcode"); }
    // The user's sections are byte for byte as written; the providers are `expected`.
    void expect_file(const std::string& step, const std::vector<std::string>& expected) {
        SCOPED_TRACE(step);
        const std::string now = test::read_text(file());
        // Only the text outside the provider section is compared, because the section itself is
        // expected to change.
        EXPECT_EQ(mcode_outside_section(now), mcode_outside_section(kMcodeUserConfig)) << now;
        auto live = call("read_live_provider_settings", {{"app", "mcode"}});
        ASSERT_TRUE(live.first) << live.second.dump();
        EXPECT_EQ(mcode_keys(live.second), expected) << now;
        // The list follows the file: its entries join the catalogue, each flagged by membership.
        auto listed = call("get_providers", {{"app", "mcode"}});
        // The listing has to come before the checks on stored rows, because it is what brings
        // entries such as team and account into the database.
        ASSERT_TRUE(listed.first) << listed.second.dump();
        for (const auto& id : expected) EXPECT_TRUE(listed.second.contains(id)) << id;
        for (auto it = listed.second.begin(); it != listed.second.end(); ++it) {
            // Each listed provider must have a row, and its flag must be true exactly when the
            // file holds it; a missing row gives an empty answer and fails as well.
            const bool in_file = std::find(expected.begin(), expected.end(), it.key()) != expected.end();
            EXPECT_EQ(managed(it.key()), in_file) << it.key();
        }
        // Every listed provider has just been matched to a row, so equal counts mean that no
        // stored row is missing from the list.
        EXPECT_EQ(listed.second.size(), stored_ids().size());
    }
    static Json provider(const std::string& id, Json settings) {
        return {{"id", id}, {"name", id + " name"}, {"settingsConfig", std::move(settings)}};
    }

    database::SharedDatabase m_db;
    // Members are built in the order they are declared, and m_app is constructed from this sink,
    // so it has to come first.
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(McodeProviderCommands, AddUpdateRemoveSwitchDeleteKeepTheUsersFile) {
    const Json alpha = mcode_settings("https://alpha.example.invalid/v1");
    expect_ok("add_provider", {{"app", "mcode"}, {"provider", provider("alpha", alpha)}});
    // The new provider goes after the existing ones, in the order the command tests expect
    // throughout.
    expect_file("add", {"team", "account", "alpha"});
    EXPECT_EQ(managed("alpha"), true);

    Json edited = mcode_settings("https://alpha2.example.invalid/v1", {"m1", "m2"});
    expect_ok("update_provider", {{"app", "mcode"}, {"provider", provider("alpha", edited)}});
    expect_file("update", {"team", "account", "alpha"});
    EXPECT_EQ(providers()["alpha"], edited);

    // Takes the entry out of the file but keeps its row, which is what allows the switch below to
    // bring it back.
    expect_ok("remove_provider_from_live_config", {{"app", "mcode"}, {"id", "alpha"}});
    expect_file("remove from live", {"team", "account"});
    EXPECT_EQ(managed("alpha"), false);
    EXPECT_EQ(stored_ids().size(), 3u); // team, account and the removed alpha

    // Only the id is passed, so the settings written back to the file come from the stored row.
    expect_ok("switch_provider", {{"app", "mcode"}, {"id", "alpha"}});
    expect_file("back into the file", {"team", "account", "alpha"});
    EXPECT_EQ(managed("alpha"), true);

    expect_ok("delete_provider", {{"app", "mcode"}, {"id", "alpha"}});
    expect_file("delete", {"team", "account"});
    // Empty, not false: the row itself is gone, unlike after the removal from the file above.
    EXPECT_EQ(managed("alpha"), std::nullopt);
    EXPECT_EQ(stored_ids().size(), 2u);
}

TEST_F(McodeProviderCommands, RefusedWritesLeaveTheFileAndTheCatalogueAsTheyWere) {
    struct Case {
        std::string id;
        Json settings;
        std::string message;
        // Passed on as addToLive; with false, the card is to be stored without being written to
        // the file.
        bool live = true;
    };
    // The first id has a quote, a line break and a colon, which would upset the YAML if written as
    // they are. Both odd ids are caught by the check on the key, the bad URL by the check on the
    // settings.
    const std::vector<Case> cases = {
        {"a\"b\nc: 1", mcode_settings("https://a.invalid"), "MCode provider key must contain letters"},
        {"../etc", mcode_settings("https://a.invalid"), "MCode provider key must contain letters"},
        {"bad-url", mcode_settings("ftp://a.invalid"), "Enter a valid MCode endpoint URL"},
        // Already in the file under that id, and mcode's own: refused before anything is saved,
        // also when the card would stay out of the file.
        {"account", mcode_settings("https://a.invalid"), "mcode provider key 'account' already exists"},
        {"account", mcode_settings("https://a.invalid"), "mcode provider key 'account' already exists", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto [ok, error] =
            call("add_provider", {{"app", "mcode"}, {"provider", provider(c.id, c.settings)}, {"addToLive", c.live}});
        EXPECT_FALSE(ok);
        // The message is searched for within the error, so its prefix does not matter. For the
        // account entry the wording is the one for a taken key, not the ownership message the
        // editor gives.
        EXPECT_NE(error.dump().find(c.message), std::string::npos) << error.dump();
        EXPECT_EQ(test::read_text(file()), kMcodeUserConfig);
        // The catalogue is wholly empty here: nothing has listed the providers yet, so not even
        // team and account have been brought in from the file.
        EXPECT_TRUE(stored_ids().empty());
    }

    // A provider the file no longer holds can still be deleted while the file is broken.
    expect_ok(
        "add_provider",
        {{"app", "mcode"}, {"provider", provider("gone", mcode_settings("https://g.invalid"))}, {"addToLive", false}});
    test::write_text(file(), "custom_provider: [unclosed\n");
    // The card was stored with addToLive false, so the file never held it and its broken text does
    // not stand in the way of deleting the row.
    expect_ok("delete_provider", {{"app", "mcode"}, {"id", "gone"}});
    EXPECT_TRUE(stored_ids().empty());
    // The steps that follow need a file that can be read and edited again.
    test::write_text(file(), kMcodeUserConfig);

    // A file that no longer parses: the update is refused and the stored row is kept as it was.
    expect_ok("add_provider", {{"app", "mcode"}, {"provider", provider("alpha", mcode_settings("https://a.invalid"))}});
    // A second new card under a stored key does not take the stored one over.
    {
        // By now the file also holds alpha, so it is compared with its text at this point and not
        // with the original.
        const std::string before = test::read_text(file());
        auto [again, why] = call(
            "add_provider", {{"app", "mcode"}, {"provider", provider("alpha", mcode_settings("https://x.invalid"))}});
        EXPECT_FALSE(again);
        EXPECT_EQ(why, Json("无效输入: mcode provider key 'alpha' already exists"));
        EXPECT_EQ(test::read_text(file()), before);
        // Reads the row directly, since an unchanged file alone would not show whether the stored
        // settings had been taken over.
        auto kept = dao::query_provider_by_id(*m_db, "alpha", "mcode");
        ASSERT_TRUE(kept && *kept);
        EXPECT_EQ((*kept)->settingsConfig, mcode_settings("https://a.invalid"));
    }
    // mcode itself is saving the file (its lock is held) and putting the stored row back fails
    // too: the answer says the edit was saved but not written, and names the failed undo, the
    // reason the row and the file now differ.
    {
        // The inner block releases the database before the command below runs, which needs it for
        // its own work.
        auto lock = m_db->lock();
        // The trigger stops only updates whose new settings mention a.invalid. Saving the edit to
        // b.invalid therefore passes, while the undo that puts a.invalid back is refused.
        ASSERT_TRUE(lock->conn().exec("CREATE TRIGGER keep_edit BEFORE UPDATE ON providers "
                                      "WHEN NEW.settings_config LIKE '%a.invalid%' "
                                      "BEGIN SELECT RAISE(ABORT, 'restore refused'); END"));
    }
    const fs::path busy = fs::path(file().string() + ".lock");
    // A directory made just now is far from stale, so the write to the file meets a held lock.
    fs::create_directories(busy);
    auto [answered, answer] = call(
        "update_provider", {{"app", "mcode"}, {"provider", provider("alpha", mcode_settings("https://b.invalid"))}});
    // Taken away at once, because the update further down has to reach the file.
    fs::remove(busy);
    // The command succeeds although the file was not written; the answer itself carries the saved
    // flag and the text of the failed undo.
    EXPECT_TRUE(answered) << answer;
    EXPECT_EQ(answer["saved"], true) << answer;
    EXPECT_NE(answer.dump().find("restore refused"), std::string::npos) << answer;
    {
        // The trigger has to go first: the next update stores a.invalid again, which is just what
        // it would refuse.
        auto lock = m_db->lock();
        ASSERT_TRUE(lock->conn().exec("DROP TRIGGER keep_edit"));
    }
    // Brings the row and the file back to the same settings, so the check on the row at the end
    // has a known value to find.
    expect_ok("update_provider",
              {{"app", "mcode"}, {"provider", provider("alpha", mcode_settings("https://a.invalid"))}});
    // The flow collection is left open, so the text names alpha and still cannot be parsed.
    const std::string broken = "custom_provider:\n  alpha: {options: [\n";
    test::write_text(file(), broken);
    auto [ok, error] = call("update_provider",
                            {{"app", "mcode"}, {"provider", provider("alpha", mcode_settings("https://b.invalid"))}});
    // With no trigger in the way this is a plain failure, unlike the earlier answer that reported
    // the edit as saved.
    EXPECT_FALSE(ok);
    EXPECT_NE(error.dump().find("Invalid MCode YAML configuration"), std::string::npos) << error.dump();
    EXPECT_EQ(test::read_text(file()), broken);
    auto row = dao::query_provider_by_id(*m_db, "alpha", "mcode");
    ASSERT_TRUE(row && *row);
    // The row holds a.invalid and not the refused b.invalid, so the catalogue has not moved ahead
    // of a file that could not be edited.
    EXPECT_EQ((*row)->settingsConfig, mcode_settings("https://a.invalid"));
}

} // namespace
} // namespace quvix
