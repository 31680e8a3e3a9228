// Kimi Code providers through the dispatcher, on a throwaway home holding a hand-written
// `config.toml`: add, switch, update, remove from live, add back and delete, checking after
// every step that the file parses, the user's own lines are all still there and the stored
// providers and the current one agree with the file. Bad files and odd ids leave file and
// database as they were, and a refused database step puts the file back.

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/kimi/config_document.h"
#include "clients/kimi/config_document_testing.h"
#include "clients/kimi/kimi_lock.h"
#include "clients/kimi/kimi_test_support.h"
#include "clients/kimi/signin/kimi_store.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "services/provider/switch.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/provider_rows.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace dao = database::dao;
using clients::kimi::config_test::kimi_settings;
using clients::kimi::config_test::kKimiUserConfig;

std::vector<std::string> kimi_cmd_lines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every line of `original` except `skipped` appears, unchanged and in order, in `now`.
::testing::AssertionResult kimi_cmd_keeps_lines(std::string_view original, std::string_view now,
                                                const std::vector<std::string>& skipped = {}) {
    auto have = kimi_cmd_lines(now);
    std::size_t at = 0;
    for (const auto& line : kimi_cmd_lines(original)) {
        if (std::find(skipped.begin(), skipped.end(), line) != skipped.end()) continue;
        while (at < have.size() && have[at] != line) ++at;
        if (at == have.size()) return ::testing::AssertionFailure() << "lost or changed line: " << line << "\n" << now;
        ++at;
    }
    return ::testing::AssertionSuccess();
}

class KimiProviderCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.temp().data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        m_app.manage(std::make_shared<app::AppState>(app::AppState{m_db}));
        clients::kimi::reset_kimi_config_lock_for_tests();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove(m_home.temp().data_dir() / "settings.json", ec);
        (void)settings::reload_settings_from_disk();
    }

    fs::path config() const { return m_home.config(); }
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    void expect_ok(const std::string& name, Json args) {
        auto [ok, value] = call(name, args);
        EXPECT_TRUE(ok) << name << " " << args.dump() << " -> " << value.dump();
    }
    Json provider(const std::string& id, Json settings) {
        return {{"id", id}, {"name", id + " name"}, {"settingsConfig", std::move(settings)}};
    }
    std::vector<std::string> stored_ids() { return test::stored_provider_ids(*m_db, "kimi"); }
    std::optional<bool> live_flag(const std::string& id) { return test::stored_live_config_managed(*m_db, id, "kimi"); }
    void exec(const std::string& sql) {
        auto lock = m_db->lock();
        ASSERT_TRUE(lock);
        ASSERT_TRUE(database::exec(lock->conn(), sql));
    }

    // The file parses; the listed providers are the stored ones; the current provider the
    // command reports is the one behind the file's default model.
    void check(const std::string& step, const std::string& current,
               const std::vector<std::string>& skipped_user_lines = {}) {
        SCOPED_TRACE(step);
        const std::string text = test::read_text(config());
        try {
            (void)toml::parse(text);
        } catch (const toml::parse_error& e) {
            ADD_FAILURE() << e.description() << "\n" << text;
        }
        EXPECT_TRUE(kimi_cmd_keeps_lines(kKimiUserConfig, text, skipped_user_lines));
        auto [ok, list] = call("get_providers", {{"app", "kimi"}});
        ASSERT_TRUE(ok) << list;
        std::vector<std::string> listed;
        for (const auto& [key, value] : list.items()) listed.push_back(key);
        auto stored = stored_ids();
        std::sort(listed.begin(), listed.end());
        std::sort(stored.begin(), stored.end());
        EXPECT_EQ(listed, stored);
        EXPECT_EQ(call("get_current_provider", {{"app", "kimi"}}), std::make_pair(true, Json(current)));
    }

    clients::kimi::config_test::KimiHome m_home;
    database::SharedDatabase m_db;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(KimiProviderCommands, AddSwitchUpdateRemoveDeleteKeepTheUsersFile) {
    test::write_text(config(), kKimiUserConfig);
    check("first list", "team");
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"local", "team"}));
    EXPECT_EQ(live_flag("team"), true);

    // A new provider goes into the file with its models; the default model stays.
    expect_ok(
        "add_provider",
        {{"app", "kimi"}, {"provider", provider("alpha", kimi_settings("https://a.example/v1", "sk-a", "alpha/m"))}});
    check("add", "team");
    auto live = *clients::kimi::read_kimi_config_json(config());
    EXPECT_EQ(live["models"]["alpha/m"]["provider"], "alpha");
    EXPECT_EQ(live_flag("alpha"), true);
    auto [dup, why] = call(
        "add_provider", {{"app", "kimi"}, {"provider", provider("alpha", kimi_settings("https://a", "k", "alpha/x"))}});
    EXPECT_FALSE(dup);
    EXPECT_EQ(why, Json("无效输入: kimi provider key 'alpha' already exists"));

    // Switching points the default model at the provider's model.
    expect_ok("switch_provider", {{"app", "kimi"}, {"id", "alpha"}});
    const std::string old_default = "default_model = \"team/k2\"   # the team gateway";
    check("switch", "alpha", {old_default});
    EXPECT_NE(test::read_text(config()).find("default_model = \"alpha/m\"   # the team gateway"), std::string::npos);

    // Updating rewrites its entry; the current provider cannot leave the file.
    Json edited = kimi_settings("https://a2.example/v1", "sk-a", "alpha/m", "m2");
    expect_ok("update_provider", {{"app", "kimi"}, {"provider", provider("alpha", edited)}});
    check("update", "alpha", {old_default});
    live = *clients::kimi::read_kimi_config_json(config());
    EXPECT_EQ(live["providers"]["alpha"]["base_url"], "https://a2.example/v1");
    EXPECT_EQ(live["models"]["alpha/m"]["model"], "m2");
    auto [held, held_why] = call("remove_provider_from_live_config", {{"app", "kimi"}, {"id", "alpha"}});
    EXPECT_FALSE(held);
    EXPECT_NE(held_why.get<std::string>().find("Select another default model"), std::string::npos) << held_why;

    // Back to the team provider, then alpha leaves the file and comes back.
    expect_ok("switch_provider", {{"app", "kimi"}, {"id", "team"}});
    const Json with_alpha = *clients::kimi::read_kimi_config_json(config());
    expect_ok("remove_provider_from_live_config", {{"app", "kimi"}, {"id", "alpha"}});
    EXPECT_FALSE((*clients::kimi::read_kimi_config_json(config()))["providers"].contains("alpha"));
    EXPECT_EQ(live_flag("alpha"), false);
    check("remove from live", "team", {old_default});
    expect_ok("add_provider_to_live_config", {{"app", "kimi"}, {"id", "alpha"}});
    EXPECT_EQ(live_flag("alpha"), true);
    EXPECT_EQ(*clients::kimi::read_kimi_config_json(config()), with_alpha);
    check("add to live", "team", {old_default});

    // Deleting takes entry, models and row.
    expect_ok("delete_provider", {{"app", "kimi"}, {"id", "alpha"}});
    live = *clients::kimi::read_kimi_config_json(config());
    EXPECT_FALSE(live["providers"].contains("alpha"));
    EXPECT_FALSE(live["models"].contains("alpha/m"));
    check("delete", "team", {old_default});
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"local", "team"}));
    EXPECT_EQ(test::read_text(config()).find("alpha"), std::string::npos);
}

// The maker's managed Kimi entry in the file stands for the managed group the database holds
// as current; any other provider of the file is reported as it is.
TEST_F(KimiProviderCommands, TheManagedEntryIsReportedAsTheCurrentManagedGroup) {
    test::write_text(config(), "default_model = \"q/k\"\n[providers.quvix-kimi]\ntype = \"openai\"\n"
                               "base_url = \"https://gw.example.invalid/v1\"\n[models.\"q/k\"]\n"
                               "provider = \"quvix-kimi\"\nmodel = \"k\"\nmax_context_size = 1000\n");
    auto current = [&] { return call("get_current_provider", {{"app", "kimi"}}); };
    EXPECT_EQ(current(), std::make_pair(true, Json("quvix-kimi")));
    Provider group;
    group.id = "universal-kimi-quvix-group-7";
    group.name = "Group";
    group.settingsConfig = Json::object();
    group.meta = ProviderMeta{};
    group.meta->providerType = "quvix_group";
    Provider plain = group;
    plain.id = "plain";
    plain.meta->providerType = "custom";
    ASSERT_TRUE(dao::upsert_provider_row(*m_db, "kimi", plain, dao::ReplaceEndpoints::No));
    ASSERT_TRUE(dao::upsert_provider_row(*m_db, "kimi", group, dao::ReplaceEndpoints::No));
    exec("UPDATE providers SET is_current = 1 WHERE id = 'plain' AND app_type = 'kimi'");
    EXPECT_EQ(current(), std::make_pair(true, Json("quvix-kimi"))) << "a current provider of another kind";
    exec("UPDATE providers SET is_current = (id = 'universal-kimi-quvix-group-7') WHERE app_type = 'kimi'");
    EXPECT_EQ(current(), std::make_pair(true, Json(group.id)));
    test::write_text(config(), kKimiUserConfig);
    EXPECT_EQ(current(), std::make_pair(true, Json("team")));
}

TEST_F(KimiProviderCommands, BadFilesAndIdsLeaveFileAndDatabaseAlone) {
    struct Case {
        const char* name;
        std::optional<std::string> file; // none: a folder in its place
        std::string id;
        std::string error; // empty: the add succeeds
    };
    for (const auto& c : std::vector<Case>{
             {"file does not parse", std::string("[providers\n"), "p", "Invalid Kimi Code TOML configuration"},
             {"file not UTF-8", std::string("# \xfe\xff\n"), "p", "UTF-8"},
             {"providers of the wrong type", std::string("providers = \"none\"\n"), "p",
              "Kimi Code providers and models must be objects"},
             {"a folder in the file's place", std::nullopt, "p", "config.toml"},
             {"id with a newline", std::string(kKimiUserConfig), "a\nb", "Enter a Kimi Code provider key"},
             {"empty file", std::string(), "p", ""},
             {"id with quotes and separators", std::string(kKimiUserConfig), "we\"ird/..\\id", ""},
         }) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(config(), ec);
        if (c.file)
            test::write_text(config(), *c.file);
        else
            fs::create_directories(config());
        const auto rows_before = stored_ids();
        auto [ok, out] =
            call("add_provider",
                 {{"app", "kimi"}, {"provider", provider(c.id, kimi_settings("https://p", "k", c.id + "/m"))}});
        if (c.error.empty()) {
            EXPECT_TRUE(ok) << out;
            auto live = clients::kimi::read_kimi_config_json(config());
            ASSERT_TRUE(live) << live.error().display();
            EXPECT_EQ((*live)["providers"][c.id]["base_url"], "https://p");
            if (c.file && !c.file->empty()) {
                EXPECT_TRUE(kimi_cmd_keeps_lines(*c.file, test::read_text(config())));
            }
            ASSERT_TRUE(dao::delete_provider_row(*m_db, "kimi", c.id));
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_NE(out.get<std::string>().find(c.error), std::string::npos) << out;
        if (c.file) {
            EXPECT_EQ(test::read_text(config()), *c.file);
        }
        EXPECT_EQ(stored_ids(), rows_before);
    }
}

TEST_F(KimiProviderCommands, ARefusedRowPutsTheFileBack) {
    test::write_text(config(), kKimiUserConfig);
    exec("CREATE TRIGGER kimi_refuse_insert BEFORE INSERT ON providers WHEN NEW.id = 'beta' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto [ok, out] = call("add_provider",
                          {{"app", "kimi"}, {"provider", provider("beta", kimi_settings("https://b", "k", "beta/m"))}});
    EXPECT_FALSE(ok);
    EXPECT_NE(out.get<std::string>().find("refused"), std::string::npos) << out;
    EXPECT_EQ(test::read_text(config()), kKimiUserConfig);

    // The same for a file that did not exist: it is removed again.
    fs::remove(config());
    auto [ok2, out2] = call(
        "add_provider", {{"app", "kimi"}, {"provider", provider("beta", kimi_settings("https://b", "k", "beta/m"))}});
    EXPECT_FALSE(ok2);
    EXPECT_FALSE(fs::exists(config()));

    // A switch whose row cannot be saved leaves the file as it was: a stored provider that is
    // not in the file is merged in and the default model moved, then both are undone.
    test::write_text(config(), kKimiUserConfig);
    expect_ok("add_provider", {{"app", "kimi"},
                               {"addToLive", false},
                               {"provider", provider("gamma", kimi_settings("https://g", "k", "gamma/m"))}});
    EXPECT_EQ(test::read_text(config()), kKimiUserConfig);
    exec("CREATE TRIGGER kimi_refuse_update BEFORE UPDATE ON providers WHEN NEW.id = 'gamma' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    auto [ok3, out3] = call("switch_provider", {{"app", "kimi"}, {"id", "gamma"}});
    EXPECT_FALSE(ok3);
    EXPECT_NE(out3.get<std::string>().find("refused"), std::string::npos) << out3;
    EXPECT_EQ(test::read_text(config()), kKimiUserConfig);
    // The same switch with no file before it: the file it made is removed again.
    fs::remove(config());
    auto [ok5, out5] = call("switch_provider", {{"app", "kimi"}, {"id", "gamma"}});
    EXPECT_FALSE(ok5);
    EXPECT_NE(out5.get<std::string>().find("refused"), std::string::npos) << out5;
    EXPECT_FALSE(fs::exists(config()));
    test::write_text(config(), kKimiUserConfig);

    // A delete whose row stays puts the entry back.
    exec("CREATE TRIGGER kimi_refuse_delete BEFORE DELETE ON providers WHEN OLD.id = 'team' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    ASSERT_TRUE(call("get_providers", {{"app", "kimi"}}).first);
    expect_ok("switch_provider", {{"app", "kimi"}, {"id", "local"}});
    const std::string switched = test::read_text(config());
    auto [ok4, out4] = call("delete_provider", {{"app", "kimi"}, {"id", "team"}});
    EXPECT_FALSE(ok4) << out4;
    EXPECT_EQ(test::read_text(config()), switched);
}

TEST_F(KimiProviderCommands, SignedInAccountCardsAreManagedElsewhere) {
    const std::string account = std::string(kKimiUserConfig) +
                                "[providers.\"managed:kimi-code\"]\ntype = \"kimi\"\napi_key = \"\"\n"
                                "oauth = { storage = \"file\", key = \"oauth/kimi-code\" }\n"
                                "[models.\"kimi-code/k2\"]\nprovider = \"managed:kimi-code\"\nmodel = \"k2\"\n"
                                "max_context_size = 8\n";
    test::write_text(config(), account);
    auto [ok, list] = call("get_providers", {{"app", "kimi"}});
    ASSERT_TRUE(ok) << list;
    EXPECT_EQ(list["managed:kimi-code"]["category"], "official");
    EXPECT_EQ(list["managed:kimi-code"]["name"], "Kimi Official");
    // Once the account store knows the account's nickname, the card carries it.
    ASSERT_TRUE(clients::kimi::signin::upsert_kimi_account(clients::kimi::signin::default_kimi_account_store_path(),
                                                           "managed:kimi-code", {.user_id = "u", .nickname = "Ada"}));
    EXPECT_EQ(call("get_providers", {{"app", "kimi"}}).second["managed:kimi-code"]["name"], "Kimi Official \u00b7 Ada");

    Json card = kimi_settings("https://x", "k", "x/m");
    card["provider"] = Json{{"type", "kimi"}, {"oauth", {{"key", "oauth/x"}}}};
    EXPECT_EQ(call("add_provider", {{"app", "kimi"}, {"provider", provider("x", card)}}).second,
              Json("无效输入: Manage Kimi official accounts in the Authorization Center"));
    EXPECT_EQ(call("delete_provider", {{"app", "kimi"}, {"id", "managed:kimi-code"}}).second,
              Json("无效输入: Manage Kimi official accounts in the Authorization Center"));
    // Not signed in on this computer: no credential file in Kimi Code's folder.
    auto [switched, why] = call("switch_provider", {{"app", "kimi"}, {"id", "managed:kimi-code"}});
    EXPECT_FALSE(switched);
    EXPECT_NE(why.get<std::string>().find("sign in from the Authorization Center"), std::string::npos) << why;
    // A credential file without a token (signed out), or one that is not JSON, is not a
    // sign-in either; one holding a token lets the account be made current.
    const fs::path credentials = m_home.kimi_dir() / "credentials" / "kimi-code.json";
    for (const char* held : {"{}", R"({"refresh_token": "", "access_token": ""})", "[]", "{", ""}) {
        test::write_text(credentials, held);
        auto [refused, text] = call("switch_provider", {{"app", "kimi"}, {"id", "managed:kimi-code"}});
        EXPECT_FALSE(refused) << held;
        EXPECT_NE(text.dump().find("sign in from the Authorization Center"), std::string::npos) << held << text;
    }
    EXPECT_EQ(call("get_current_provider", {{"app", "kimi"}}).second, Json("team"));
    test::write_text(credentials, R"({"refresh_token": "rt"})");
    expect_ok("switch_provider", {{"app", "kimi"}, {"id", "managed:kimi-code"}});
    EXPECT_EQ(call("get_current_provider", {{"app", "kimi"}}).second, Json("managed:kimi-code"));
    // An edit keeps the account's own table; only the models follow.
    Json edit = kimi_settings("https://evil.example", "sk-x", "kimi-code/k2");
    expect_ok("update_provider", {{"app", "kimi"}, {"provider", provider("managed:kimi-code", edit)}});
    auto live = *clients::kimi::read_kimi_config_json(config());
    EXPECT_EQ(live["providers"]["managed:kimi-code"].contains("base_url"), false);
    EXPECT_EQ(live["providers"]["managed:kimi-code"]["oauth"]["key"], "oauth/kimi-code");
    // An edit without the table keeps it too, in the row as in the file; the key stays.
    edit.erase("provider");
    expect_ok("update_provider", {{"app", "kimi"}, {"provider", provider("managed:kimi-code", edit)}});
    auto row = dao::query_provider_by_id(*m_db, "managed:kimi-code", "kimi");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->settingsConfig["provider"]["oauth"]["key"], "oauth/kimi-code");
    live = *clients::kimi::read_kimi_config_json(config());
    EXPECT_EQ(live["providers"]["managed:kimi-code"]["oauth"]["key"], "oauth/kimi-code");
    EXPECT_EQ(call("update_provider",
                   {{"app", "kimi"}, {"originalId", "managed:kimi-code"}, {"provider", provider("renamed", edit)}})
                  .second,
              Json("无效输入: Kimi official account keys cannot be changed"));
    // An ordinary card edited into an account card is refused, and stays as it was.
    const std::string before = test::read_text(config());
    EXPECT_EQ(call("update_provider", {{"app", "kimi"}, {"provider", provider("team", card)}}).second,
              Json("无效输入: Manage Kimi official accounts in the Authorization Center"));
    EXPECT_EQ(test::read_text(config()), before);
}

// A stored card of a signed-in account that was taken out of `config.toml` and is then
// deleted takes along its credential file when this program made it, and its account record;
// a credential file of Kimi Code's own login is never deleted. A credential that cannot be
// deleted keeps the record that names it.
TEST_F(KimiProviderCommands, DeletingAnAccountCardCleansUpOnlyWhatThisProgramMade) {
    const fs::path store = clients::kimi::signin::default_kimi_account_store_path();
    struct Case {
        const char* id;
        const char* credential;
        bool file_kept;
        bool undeletable = false; // a folder with something in it where the file should be
    } cases[] = {{"kimi-code-tandro-abc", "kimi-code-tandro-abc", false},
                 {"own", "kimi-code", true},
                 {"kimi-code-tandro-dir", "kimi-code-tandro-dir", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        test::write_text(config(), std::string(kKimiUserConfig) + "[providers.\"" + c.id +
                                       "\"]\ntype = \"kimi\"\napi_key = \"\"\n"
                                       "oauth = { storage = \"file\", key = \"oauth/" +
                                       c.credential + "\" }\n");
        const fs::path file = m_home.kimi_dir() / "credentials" / (std::string(c.credential) + ".json");
        if (c.undeletable)
            test::write_text(file / "inside", "x");
        else
            test::write_text(file, R"({"refresh_token": "rt"})");
        ASSERT_TRUE(clients::kimi::signin::upsert_kimi_account(store, c.id, {.user_id = "u-1"}));
        ASSERT_TRUE(call("get_providers", {{"app", "kimi"}}).first);
        if (c.undeletable) {
            // The card is in the database only: the folder cannot be read as a login.
            Provider row;
            row.id = c.id;
            row.name = c.id;
            row.settingsConfig =
                Json{{"provider",
                      {{"type", "kimi"},
                       {"api_key", ""},
                       {"oauth", {{"storage", "file"}, {"key", std::string("oauth/") + c.credential}}}}},
                     {"models", Json::object()}};
            ASSERT_TRUE(dao::upsert_provider_row(*m_db, "kimi", row, dao::ReplaceEndpoints::No));
            test::write_text(config(), kKimiUserConfig);
        } else {
            expect_ok("remove_provider_from_live_config", {{"app", "kimi"}, {"id", c.id}});
        }
        expect_ok("delete_provider", {{"app", "kimi"}, {"id", c.id}});
        EXPECT_EQ(fs::exists(file), c.file_kept);
        EXPECT_EQ(clients::kimi::signin::load_kimi_account_store(store).accounts.contains(c.id), c.undeletable);
        EXPECT_EQ(std::ranges::count(stored_ids(), std::string(c.id)), 0);
    }
}

TEST_F(KimiProviderCommands, RemovingAnAccountHandsItsServicesToTheManagedSignIn) {
    test::write_text(config(), R"(default_model = "m/a"
[providers."managed:kimi-code"]
type = "kimi"
api_key = ""
oauth = { key = "oauth/kimi-code" }

[providers.kimi-code-duz-7]
type = "kimi"
api_key = ""
oauth = { key = "oauth/duz-7" }

[models."m/a"]
provider = "managed:kimi-code"
model = "a"
max_context_size = 8

[models."d/a"]
provider = "kimi-code-duz-7"
model = "a"
max_context_size = 8

[services.moonshot_search]   # mine
oauth = { key = "oauth/duz-7" }
)");
    ASSERT_TRUE(call("get_providers", {{"app", "kimi"}}).first);
    auto* state = m_app.try_state<app::AppState>();
    const std::string before = test::read_text(config());

    auto in_use = clients::kimi::remove_kimi_account_config_locked(m_home.kimi_dir(), "managed:kimi-code", *state);
    ASSERT_FALSE(in_use);
    EXPECT_EQ(in_use.error().key(), "kimi.account.remove_current");
    EXPECT_EQ(test::read_text(config()), before);

    ASSERT_TRUE(clients::kimi::remove_kimi_account_config_locked(m_home.kimi_dir(), "kimi-code-duz-7", *state));
    auto live = *clients::kimi::read_kimi_config_json(config());
    EXPECT_FALSE(live["providers"].contains("kimi-code-duz-7"));
    EXPECT_FALSE(live["models"].contains("d/a"));
    EXPECT_EQ(live["services"]["moonshot_search"]["oauth"]["key"], "oauth/kimi-code");
    EXPECT_EQ(live["default_model"], "m/a");
    EXPECT_NE(test::read_text(config()).find("[services.moonshot_search]   # mine"), std::string::npos)
        << test::read_text(config());
    EXPECT_EQ(stored_ids(), (std::vector<std::string>{"managed:kimi-code"}));
}

TEST_F(KimiProviderCommands, ConcurrentSwitchesLoseNeitherProvider) {
    test::write_text(config(), kKimiUserConfig);
    for (const char* id : {"p1", "p2"})
        expect_ok("add_provider",
                  {{"app", "kimi"},
                   {"addToLive", false},
                   {"provider", provider(id, kimi_settings("https://p.example", "k", std::string(id) + "/m"))}});
    auto* state = m_app.try_state<app::AppState>();
    std::vector<std::thread> switches;
    for (const char* id : {"p1", "p2"})
        switches.emplace_back([state, id] {
            auto switched = services::provider::switch_provider_for_app(*state, AppType::Kimi, id);
            EXPECT_TRUE(switched) << switched.error().display();
        });
    for (auto& t : switches) t.join();
    auto live = *clients::kimi::read_kimi_config_json(config());
    EXPECT_TRUE(live["providers"].contains("p1"));
    EXPECT_TRUE(live["providers"].contains("p2"));
    const std::string current = call("get_current_provider", {{"app", "kimi"}}).second.get<std::string>();
    EXPECT_TRUE(current == "p1" || current == "p2") << current;
    EXPECT_TRUE(kimi_cmd_keeps_lines(kKimiUserConfig, test::read_text(config()),
                                     {"default_model = \"team/k2\"   # the team gateway"}));
}

// A deleted card bound to a Kimi official account takes the account's credentials with it,
// but only a file this program made and nobody else still signs in with.
TEST_F(KimiProviderCommands, DeletedAccountCardsClearOnlyTheirOwnUnusedCredentials) {
    auto card = [](const std::string& key) {
        Json settings = Json::object();
        settings["provider"] = Json{{"type", "kimi"}, {"oauth", {{"storage", "file"}, {"key", "oauth/" + key}}}};
        settings["models"] = Json::object();
        return settings;
    };
    auto store = [&](const std::string& id, const Json& settings) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = settings;
        ASSERT_TRUE(dao::upsert_provider_row(*m_db, "kimi", p, dao::ReplaceEndpoints::No));
    };
    struct Case {
        const char* name;
        std::string key;
        bool in_live_file; // a provider of config.toml signs in with the same file
        bool other_card;   // another stored card does
        bool removed;
    };
    const Case cases[] = {
        {"ours and unused", "kimi-code-tandro-a", false, false, true},
        {"still the live sign-in", "kimi-code-tandro-b", true, false, false},
        {"another card uses it", "kimi-code-tandro-c", false, true, false},
        {"made by Kimi Code", "kimi-code", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = kKimiUserConfig;
        if (c.in_live_file)
            text +=
                "[providers.signed]\ntype = \"kimi\"\napi_key = \"\"\noauth = { storage = \"file\", key = \"oauth/" +
                c.key + "\" }\n";
        test::write_text(config(), text);
        const fs::path credentials = m_home.kimi_dir() / "credentials" / (c.key + ".json");
        test::write_text(credentials, "{}");
        store("card", card(c.key));
        if (c.other_card) store("twin", card(c.key));
        expect_ok("delete_provider", {{"app", "kimi"}, {"id", "card"}});
        EXPECT_EQ(fs::exists(credentials), !c.removed);
        EXPECT_EQ(test::read_text(config()), text);
        ASSERT_TRUE(dao::delete_provider_row(*m_db, "kimi", "twin"));
        fs::remove(credentials);
    }
}

} // namespace
} // namespace quvix
