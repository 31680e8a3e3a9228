// Group sync and the managed-group switch through the command table, on a throwaway home with
// the fake console: one device key per account and client, created once; a switch that fails
// at any point leaves the console's key group, the provider rows and the client files as they
// were, or says what the console read back.

#include <gtest/gtest.h>

#include <future>
#include <set>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/codex/codex_config.h"
#include "clients/opencode/config_document.h"
#include "clients/opencode/paths.h"
#include "clients/opencode/provider_entries.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "services/provider/live_providers.h"
#include "services/quvix_console/groups.h"
#include "services/quvix_console/quvix_fixture.h"
#include "services/quvix_groups/device_state.h"
#include "services/quvix_groups/group_client_write.h"
#include "services/quvix_groups/operation_lock.h"
#include "services/quvix_groups/operation_lock_testing.h"
#include "services/tray/tray_actions.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/process_scan.h"

namespace quvix::services::quvix_groups {
namespace {

using ::quvix::testing::ConsoleFault;
namespace dao = database::dao;

class QuvixGroupFlow : public test::QuvixFixture {
  protected:
    QuvixGroupFlow()
        : m_group_hooks(QuvixGroupHooks{
              [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_group_ms.load())); },
              [this](std::chrono::steady_clock::duration d) {
                  m_waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d));
                  if (m_on_wait) m_on_wait();
                  m_group_ms += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
              }}) {}

    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home().data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        m_app.manage(std::make_shared<app::AppState>(app::AppState::create(m_db)));
        console().on("GET /api/user/self/groups", [](const auto&) {
            return ::quvix::testing::StubReply{
                200, Json{{"success", true},
                          {"data",
                           {{"Codex Plus", {{"ratio", 1}, {"models", {"gpt-5"}}}},
                            {"Codex Max", {{"ratio", "2"}, {"models", {"gpt-5", "gpt-5.4-mini"}}}},
                            {"default", {{"models", {"gpt-5"}}}}}}}
                         .dump()};
        });
        console().on("GET /api/pricing", [](const auto&) {
            return ::quvix::testing::StubReply{200, R"({"success":true,"data":[]})"};
        });
        sign_in();
    }
    void TearDown() override {
        std::filesystem::remove(home().data_dir() / "settings.json");
        (void)settings::reload_settings_from_disk();
    }

    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    // The app's group provider rows (the seeded official providers left out).
    std::vector<std::string> rows(std::string_view app) {
        std::vector<std::string> ids;
        auto list = dao::query_providers_of_app(*m_db, app);
        if (!list) ADD_FAILURE() << list.error().display();
        if (!list) return ids;
        for (const auto& [id, p] : *list)
            if (p.meta && p.meta->providerType == std::optional<std::string>("quvix_group")) ids.push_back(id);
        return ids;
    }
    std::string group_of_key(const std::string& name) {
        for (const auto& k : console().keys())
            if (k.name == name) return k.group;
        return "<none>";
    }
    std::int64_t group_id(const std::string& name) {
        auto groups = call("list_quvix_account_groups", Json::object());
        for (const auto& g : groups.second)
            if (g["name"] == name) return g["id"].get<std::int64_t>();
        return -1;
    }

    std::atomic<std::int64_t> m_group_ms{5'000'000};
    std::vector<std::chrono::milliseconds> m_waits;
    std::function<void()> m_on_wait; // runs inside a switch's cool-down wait
    testing::ScopedQuvixGroupHooks m_group_hooks;
    database::SharedDatabase m_db;
    shell::RecordingEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

TEST_F(QuvixGroupFlow, SyncMakesOneProviderPerUsableGroupWithOneDeviceKey) {
    auto synced = call("sync_quvix_account_groups", {{"appId", " CODEX "}});
    ASSERT_TRUE(synced.first) << synced.second.dump();
    EXPECT_EQ(synced.second["importedCount"], 2);
    EXPECT_EQ(synced.second["failedCount"], 0);
    EXPECT_EQ(synced.second["createdKeyCount"], 1);
    EXPECT_EQ(synced.second["catalog"].size(), 2u);
    // The page reads both records by these keys, in this order.
    const auto keys_of = [](const Json& o) {
        std::vector<std::string> keys;
        for (auto it = o.begin(); it != o.end(); ++it) keys.push_back(it.key());
        return keys;
    };
    EXPECT_EQ(keys_of(synced.second),
              (std::vector<std::string>{"catalog", "groups", "createdKeyCount", "importedCount", "failedCount"}));
    ASSERT_EQ(synced.second["groups"].size(), 2u);
    EXPECT_EQ(keys_of(synced.second["groups"][0]),
              (std::vector<std::string>{"group", "providerId", "providerName", "keyCreated", "imported", "error"}));
    EXPECT_TRUE(synced.second["groups"][0]["error"].is_null());
    for (const auto& entry : synced.second["groups"]) EXPECT_EQ(entry["keyCreated"], true) << entry.dump();
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);
    ASSERT_EQ(console().keys().size(), 1u);
    const std::string key_name = console().keys()[0].name;
    EXPECT_TRUE(key_name.starts_with("Quvix ") && key_name.ends_with(" codex")) << key_name;
    EXPECT_EQ(rows("codex").size(), 2u);
    for (const auto& id : rows("codex")) EXPECT_TRUE(id.starts_with("universal-codex-quvix-group-")) << id;

    // Within 30 s the same request is answered from memory; later it syncs again, and the
    // device key recorded in quvix-device.json is reused, never created twice.
    const auto gets = console().arrivals("GET /api/token/");
    EXPECT_EQ(call("sync_quvix_account_groups", {{"appId", "codex"}}).second, synced.second);
    EXPECT_EQ(console().arrivals("GET /api/token/"), gets);
    m_group_ms += 31'000;
    advance(std::chrono::seconds(31));
    auto again = call("sync_quvix_account_groups", {{"appId", "codex"}});
    ASSERT_TRUE(again.first) << again.second.dump();
    EXPECT_EQ(again.second["createdKeyCount"], 0);
    for (const auto& entry : again.second["groups"]) EXPECT_EQ(entry["keyCreated"], false) << entry.dump();
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);
    EXPECT_TRUE(std::filesystem::exists(home().data_dir() / "quvix-device.json"));
}

// A remembered result lives 30 s from when it was known: a sync that took 25 s is still
// answered from memory 10 s after it ended.
TEST_F(QuvixGroupFlow, ARememberedSyncLivesFromWhenItEnded) {
    console().on("GET /api/pricing", [this](const auto&) {
        m_group_ms += 25'000;
        return ::quvix::testing::StubReply{200, R"({"success":true,"data":[]})"};
    });
    auto first = call("sync_quvix_account_groups", {{"appId", "codex"}});
    ASSERT_TRUE(first.first) << first.second.dump();
    const auto pricing = console().arrivals("GET /api/pricing");
    m_group_ms += 10'000;
    EXPECT_EQ(call("sync_quvix_account_groups", {{"appId", "codex"}}).second, first.second);
    EXPECT_EQ(console().arrivals("GET /api/pricing"), pricing);
}

// On this platform Claude Desktop does not exist: a sync of "all" leaves it out and syncs the
// six others, instead of ending on the first client it cannot write; the route switch then
// moves everything the sync wrote (DeepSeek Harness's patch lists included).
TEST_F(QuvixGroupFlow, ASyncOfAllLeavesOutAClientThisPlatformLacks) {
    auto synced = call("sync_quvix_account_groups", {{"appId", " ALL "}});
    ASSERT_TRUE(synced.first) << synced.second.dump();
    EXPECT_EQ(synced.second["failedCount"], 0) << synced.second.dump();
    std::set<std::string> keyed;
    for (const auto& k : console().keys()) keyed.insert(k.name.substr(k.name.rfind(' ') + 1));
    EXPECT_FALSE(keyed.contains("claude-desktop")) << synced.second.dump();
    EXPECT_TRUE(keyed.contains("codex") && keyed.contains("dsh")) << synced.second.dump();
    EXPECT_TRUE(rows("claude-desktop").empty());
    EXPECT_FALSE(rows("codex").empty());

    // The route switch then rewrites every file the sync wrote.
    const auto now = call("get_quvix_endpoint", Json::object());
    ASSERT_TRUE(now.first) << now.second.dump();
    const std::string other = now.second == "apiCn" ? "apiCf" : "apiCn";
    auto switched = call("set_quvix_endpoint", {{"endpoint", other}});
    EXPECT_TRUE(switched.first) << switched.second.dump();
}

// The remembered outcome is per request: the model flag is part of it, and a sync that failed
// is answered with the same text for a minute, then tried again.
TEST_F(QuvixGroupFlow, TheRememberedOutcomeKeysOnTheModelFlagAndAFailureLastsAMinute) {
    // Every sync that runs lists the account's keys; one answered from memory does not.
    ASSERT_TRUE(call("sync_quvix_account_groups", {{"appId", "codex"}}).first);
    const auto listed = console().arrivals("GET /api/token/");
    auto refreshed = call("sync_quvix_account_groups", {{"appId", "codex"}, {"refreshModels", true}});
    ASSERT_TRUE(refreshed.first) << refreshed.second.dump();
    EXPECT_GT(console().arrivals("GET /api/token/"), listed) << "a request with the flag set is not served";

    m_group_ms += 31'000;
    advance(std::chrono::seconds(31));
    for (int attempt = 0; attempt < 3; ++attempt)
        console().fail_next("GET /api/token/", ConsoleFault::canned(500, R"({"success":false,"message":"down"})"));
    auto failed = call("sync_quvix_account_groups", {{"appId", "codex"}});
    ASSERT_FALSE(failed.first);
    const auto tried = console().arrivals("GET /api/token/");
    m_group_ms += 59'000;
    advance(std::chrono::seconds(59));
    EXPECT_EQ(call("sync_quvix_account_groups", {{"appId", "codex"}}), failed);
    EXPECT_EQ(console().arrivals("GET /api/token/"), tried);
    m_group_ms += 1'000;
    advance(std::chrono::seconds(1));
    auto retried = call("sync_quvix_account_groups", {{"appId", "codex"}});
    EXPECT_TRUE(retried.first) << retried.second.dump();
    EXPECT_GT(console().arrivals("GET /api/token/"), tried);
}

// A client whose device key cannot be made gets one failed item per usable group and the run
// goes on with the next client; a client no group fits adds nothing and gets no key.
TEST_F(QuvixGroupFlow, AClientWhoseKeyFailsIsToldPerGroupAndTheOthersStillSync) {
    console().fail_next("POST /api/token/", ConsoleFault::canned(500, R"({"success":false,"message":"no keys"})"));
    auto synced = call("sync_quvix_account_groups", {{"appId", " ALL "}});
    ASSERT_TRUE(synced.first) << synced.second.dump();
    std::vector<std::pair<std::string, Json>> items;
    for (const auto& item : synced.second["groups"]) items.emplace_back(item["providerId"], item["error"]);
    const Json ok;
    EXPECT_EQ(items, (std::vector<std::pair<std::string, Json>>{{"universal-codex-quvix-group-38", "no keys"},
                                                                {"universal-codex-quvix-group-2", "no keys"},
                                                                {"universal-opencode-quvix-group-38", ok},
                                                                {"universal-opencode-quvix-group-2", ok},
                                                                {"universal-dsh-quvix-group-38", ok},
                                                                {"universal-dsh-quvix-group-2", ok}}));
    EXPECT_EQ(synced.second["failedCount"], 2);
    EXPECT_EQ(synced.second["importedCount"], 4);
    EXPECT_EQ(synced.second["createdKeyCount"], 2);
    for (const auto& item : synced.second["groups"])
        EXPECT_EQ(item["imported"], item["error"].is_null()) << item.dump();
    std::set<std::string> keyed;
    for (const auto& k : console().keys()) keyed.insert(k.name.substr(k.name.rfind(' ') + 1));
    EXPECT_EQ(keyed, (std::set<std::string>{"opencode", "dsh"}));
    EXPECT_TRUE(rows("codex").empty());
}

// A record of a group the service renumbered (same name, new id) moves to the new id with the
// current mark, and the old row goes; a record another installation made is never deleted.
TEST_F(QuvixGroupFlow, ARenumberedGroupMovesToItsNewIdAndForeignRecordsStay) {
    ASSERT_TRUE(call("sync_quvix_account_groups", {{"appId", "codex"}}).first);
    const auto device = load_quvix_device_state();
    ASSERT_TRUE(device) << device.error().display();
    auto listed = dao::query_providers_of_app(*m_db, "codex");
    ASSERT_TRUE(listed);
    std::optional<Provider> plus;
    for (const auto& [id, p] : *listed)
        if (p.meta && p.meta->quvixGroupName == std::optional<std::string>("Codex Plus")) plus = p;
    ASSERT_TRUE(plus);
    const std::string new_id = plus->id;
    ASSERT_TRUE(dao::delete_provider_row(*m_db, "codex", new_id));
    Provider old = *plus;
    old.id = "universal-codex-quvix-group-999";
    old.meta->quvixGroupId = 999;
    ASSERT_TRUE(dao::upsert_provider_row(*m_db, "codex", old, dao::ReplaceEndpoints::No));
    ASSERT_TRUE(dao::mark_provider_current(*m_db, "codex", old.id));
    ASSERT_TRUE(settings::set_current_provider_id(AppType::Codex, old.id));
    Provider foreign = *plus;
    foreign.id = "universal-codex-quvix-group-998";
    foreign.meta->quvixGroupName = "Gone";
    foreign.meta->quvixManagedInstallationId = "another-installation";
    ASSERT_TRUE(dao::upsert_provider_row(*m_db, "codex", foreign, dao::ReplaceEndpoints::No));

    m_group_ms += 31'000;
    advance(std::chrono::seconds(31));
    auto again = call("sync_quvix_account_groups", {{"appId", "codex"}});
    ASSERT_TRUE(again.first) << again.second.dump();
    const auto ids = rows("codex");
    EXPECT_NE(std::find(ids.begin(), ids.end(), new_id), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), old.id), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), foreign.id), ids.end());
    EXPECT_EQ(settings::get_current_provider_id(AppType::Codex), std::optional<std::string>(new_id));
    auto db_current = dao::query_current_provider_id(*m_db, "codex");
    ASSERT_TRUE(db_current);
    EXPECT_EQ(*db_current, std::optional<std::string>(new_id));
}

// OpenCode keeps a selected model the group still has and moves off one it lost; an earlier
// group entry goes from the file only when it is this installation's and live-managed, and its
// row stays.
TEST_F(QuvixGroupFlow, WritingAGroupIntoOpenCodeKeepsItsModelAndTakesOnlyOwnLeftovers) {
    ASSERT_TRUE(call("sync_quvix_account_groups", {{"appId", "opencode"}}).first);
    const auto group_rows = rows("opencode");
    ASSERT_FALSE(group_rows.empty());
    auto row = dao::query_provider_by_id(*m_db, group_rows.front(), "opencode");
    ASSERT_TRUE(row && *row);
    const Provider group = **row;
    const app::AppState& state = *m_app.try_state<app::AppState>();
    const auto config = [] { return *clients::opencode::read_opencode_config_value(); };
    const auto select = [&](const std::string& model) {
        Json c = config();
        c["model"] = model;
        test::write_text(*clients::opencode::get_opencode_config_path(), c.dump());
    };
    ASSERT_TRUE(apply_quvix_group_provider_to_client(state, AppType::Opencode, group));
    const std::string selected = config()["model"].get<std::string>();
    const std::string target = selected.substr(0, selected.find('/'));
    const Json models = config()["provider"][target]["models"];
    ASSERT_FALSE(models.empty());
    const std::string first = models.begin().key();
    EXPECT_EQ(selected, target + "/" + first);

    const std::string last = std::prev(models.end()).key();
    select(target + "/" + last);
    ASSERT_TRUE(apply_quvix_group_provider_to_client(state, AppType::Opencode, group));
    EXPECT_EQ(config()["model"], target + "/" + last);
    select(target + "/no-longer-offered");
    ASSERT_TRUE(apply_quvix_group_provider_to_client(state, AppType::Opencode, group));
    EXPECT_EQ(config()["model"], target + "/" + first);

    const auto device = load_quvix_device_state();
    ASSERT_TRUE(device) << device.error().display();
    struct Leftover {
        std::string id;
        std::optional<bool> managed;
        std::string installation;
        bool removed;
    };
    const std::vector<Leftover> leftovers = {
        {"universal-opencode-quvix-group-901", true, device->installationId, true},
        {"universal-opencode-quvix-group-902", false, device->installationId, false},
        {"universal-opencode-quvix-group-903", std::nullopt, device->installationId, false},
        {"universal-opencode-quvix-group-904", true, "another-installation", false},
        {"user-opencode-quvix-group-905", true, device->installationId, false},
    };
    for (const auto& l : leftovers) {
        Provider p = group;
        p.id = l.id;
        p.meta->liveConfigManaged = l.managed;
        p.meta->quvixManagedInstallationId = l.installation;
        ASSERT_TRUE(dao::upsert_provider_row(*m_db, "opencode", p, dao::ReplaceEndpoints::No));
        ASSERT_TRUE(clients::opencode::write_opencode_provider_to_live(l.id, Json{{"name", l.id}}, false));
    }
    ASSERT_TRUE(apply_quvix_group_provider_to_client(state, AppType::Opencode, group));
    const Json providers = config()["provider"];
    for (const auto& l : leftovers) {
        EXPECT_EQ(providers.contains(l.id), !l.removed) << l.id;
        auto kept = dao::query_provider_by_id(*m_db, l.id, "opencode");
        EXPECT_TRUE(kept && *kept) << l.id;
    }
}

TEST_F(QuvixGroupFlow, HiddenClientsAreRefusedBeforeAnyRequest) {
    const auto before = console().requests().size();
    for (const char* app : {"openclaw", "kimi", "pi", "copilot"}) {
        auto r = call("sync_quvix_account_groups", {{"appId", app}});
        EXPECT_FALSE(r.first);
        EXPECT_EQ(r.second, "此客户端已隐藏，不再创建或同步对应 Key") << app;
        auto s = call("switch_quvix_managed_group", {{"appId", app}, {"groupId", 1}});
        EXPECT_EQ(s.second, "此客户端已隐藏，不再创建或同步对应 Key") << app;
    }
    EXPECT_EQ(console().requests().size(), before);
}

// A client named by an alias is admitted and then finds no group fitting that name, a
// provider-service client and a group client alike.
TEST_F(QuvixGroupFlow, SwitchAdmitsClientAliasesThatFitNoGroup) {
    const std::int64_t plus = group_id("Codex Plus");
    ASSERT_NE(plus, -1);
    for (const char* alias : {" Grok ", "claude_desktop"}) {
        m_group_ms += 5000;
        EXPECT_EQ(call("switch_quvix_managed_group", {{"appId", alias}, {"groupId", plus}}).second,
                  "分组 Codex Plus 不支持部署到当前应用")
            << alias;
    }
}

TEST_F(QuvixGroupFlow, AnUnreadableDeviceStateFailsAndIsNeverRewritten) {
    const auto path = home().data_dir() / "quvix-device.json";
    test::write_text(path, "{\"installationId\": 7}");
    auto r = call("sync_quvix_account_groups", {{"appId", "codex"}});
    EXPECT_FALSE(r.first);
    EXPECT_TRUE(r.second.get<std::string>().starts_with("读取 Quvix 设备状态失败: ")) << r.second.dump();
    EXPECT_EQ(test::read_text(path), "{\"installationId\": 7}");
    EXPECT_EQ(console().arrivals("POST /api/token/"), 0u);
}

TEST_F(QuvixGroupFlow, SwitchMovesTheDeviceKeyAndSpacesSwitchesThreeSecondsApart) {
    ASSERT_TRUE(call("sync_quvix_account_groups", {{"appId", "codex"}}).first);
    const std::string key_name = console().keys()[0].name;
    const std::string first_group = group_of_key(key_name);
    const std::string other = first_group == "Codex Max" ? "Codex Plus" : "Codex Max";

    auto switched = call("switch_quvix_managed_group", {{"appId", " Codex "}, {"groupId", group_id(other)}});
    ASSERT_TRUE(switched.first) << switched.second.dump();
    EXPECT_EQ(switched.second["appId"], "codex");
    // The answer's keys, in the order the page has always been given them.
    std::vector<std::string> keys;
    for (const auto& [k, v] : switched.second.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"appId", "group", "keyId", "providerId", "providerName",
                                              "requiresClientRestart", "activatedManagedKey"}));
    EXPECT_EQ(switched.second["group"]["name"], other);
    EXPECT_EQ(group_of_key(key_name), other);
    EXPECT_EQ(switched.second["providerId"], "universal-codex-quvix-group-" + std::to_string(group_id(other)));
    EXPECT_EQ(console().keys().size(), 1u);

    m_group_ms += 1200;
    auto back = call("switch_quvix_managed_group", {{"appId", "codex"}, {"groupId", group_id(first_group)}});
    ASSERT_TRUE(back.first) << back.second.dump();
    ASSERT_FALSE(m_waits.empty());
    EXPECT_EQ(m_waits.back(), std::chrono::milliseconds(1800));
    EXPECT_EQ(group_of_key(key_name), first_group);

    auto gone = call("switch_quvix_managed_group", {{"appId", "codex"}, {"groupId", 123456}});
    EXPECT_EQ(gone.second, "所选 Quvix 分组已不可用，请刷新后重试");
}

// A tray click on a group's card runs the page's switch; the page is then told the provider
// the switch made current, also when the card was kept under an id of its own.
TEST_F(QuvixGroupFlow, ATrayClickOnAGroupCardNamesTheProviderMadeCurrent) {
    ASSERT_TRUE(call("sync_quvix_account_groups", {{"appId", "codex"}}).first);
    const std::string first_group = group_of_key(console().keys()[0].name);
    const std::string other = first_group == "Codex Max" ? "Codex Plus" : "Codex Max";
    Provider card;
    card.id = "my-group-card";
    card.name = other;
    card.settingsConfig = Json::object();
    card.meta = ProviderMeta{};
    card.meta->providerType = "quvix_group";
    card.meta->quvixGroupId = group_id(other);
    ASSERT_TRUE(dao::upsert_provider_row(*m_db, "codex", card, dao::ReplaceEndpoints::No));

    tray::handle_tray_menu_event(m_app, "prov:codex:my-group-card");
    ASSERT_TRUE(test::eventually([&] { return !m_events.payloads_of("provider-switched").empty(); }));
    const std::string made = "universal-codex-quvix-group-" + std::to_string(group_id(other));
    EXPECT_EQ(m_events.payloads_of("provider-switched").front(), (Json{{"appType", "codex"}, {"providerId", made}}));
    EXPECT_EQ(provider::current_provider_id_for_app(*m_app.try_state<app::AppState>(), AppType::Codex), made);
    EXPECT_EQ(group_of_key(console().keys()[0].name), other);
}

// A switch started while another waits out its cool-down begins only after that one has ended,
// and waits three seconds of its own from the instant the first began its work.
TEST_F(QuvixGroupFlow, SwitchesStartedTogetherRunOneAfterTheOther) {
    ASSERT_TRUE(call("sync_quvix_account_groups", {{"appId", "codex"}}).first);
    const std::int64_t plus = group_id("Codex Plus"), max = group_id("Codex Max");
    ASSERT_TRUE(call("switch_quvix_managed_group", {{"appId", "codex"}, {"groupId", plus}}).first);
    const std::string key_name = console().keys()[0].name;

    std::promise<void> first_waiting, go_on;
    const std::shared_future<void> released = go_on.get_future().share();
    std::atomic<int> waits{0};
    m_on_wait = [&] {
        if (waits++ != 0) return;
        first_waiting.set_value();
        released.wait();
    };
    m_waits.clear();
    auto first = std::async(std::launch::async, [&] {
        return call("switch_quvix_managed_group", {{"appId", "codex"}, {"groupId", max}});
    });
    first_waiting.get_future().wait();
    const std::size_t seen = console().requests().size();
    auto second = std::async(std::launch::async, [&] {
        return call("switch_quvix_managed_group", {{"appId", "codex"}, {"groupId", plus}});
    });
    go_on.set_value();
    const auto a = first.get(), b = second.get();
    m_on_wait = nullptr;
    ASSERT_TRUE(a.first) << a.second.dump();
    ASSERT_TRUE(b.first) << b.second.dump();

    // Every key move of the first reached the console before any of the second.
    std::vector<std::string> moved_to;
    const auto requests = console().requests();
    for (std::size_t i = seen; i < requests.size(); ++i)
        if (requests[i].method == "PUT" && requests[i].path == "/api/token/")
            moved_to.push_back(Json::parse(requests[i].body).value("group", ""));
    ASSERT_FALSE(moved_to.empty());
    EXPECT_EQ(moved_to.front(), "Codex Max");
    EXPECT_EQ(moved_to.back(), "Codex Plus");
    EXPECT_TRUE(std::is_partitioned(moved_to.begin(), moved_to.end(), [](const auto& g) { return g == "Codex Max"; }));
    EXPECT_EQ(m_waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(3000),
                                                               std::chrono::milliseconds(3000)}));
    EXPECT_EQ(group_of_key(key_name), "Codex Plus");
}

// Codex already runs this device's key on a model the new group has: only the records move,
// its files stay byte for byte and no restart is asked for. The first switch, onto a provider
// the client did not run, rewrites them.
TEST_F(QuvixGroupFlow, ASwitchOnTheKeyTheClientRunsOnlyMovesTheRecords) {
    ASSERT_TRUE(call("sync_quvix_account_groups", {{"appId", "codex"}}).first);
    const std::string key_name = console().keys()[0].name;
    const std::string first_group = group_of_key(key_name);
    const std::string other = first_group == "Codex Max" ? "Codex Plus" : "Codex Max";

    auto activated = call("switch_quvix_managed_group", {{"appId", "codex"}, {"groupId", group_id(other)}});
    ASSERT_TRUE(activated.first) << activated.second.dump();
    EXPECT_EQ(activated.second["activatedManagedKey"], true);
    EXPECT_EQ(activated.second["requiresClientRestart"], true);
    const auto config = clients::codex::get_codex_config_toml_path();
    ASSERT_TRUE(std::filesystem::exists(config));
    const std::string written = test::read_text(config);

    m_group_ms += 5000;
    auto moved = call("switch_quvix_managed_group", {{"appId", "codex"}, {"groupId", group_id(first_group)}});
    ASSERT_TRUE(moved.first) << moved.second.dump();
    EXPECT_EQ(moved.second["activatedManagedKey"], false);
    EXPECT_EQ(moved.second["requiresClientRestart"], false);
    EXPECT_EQ(test::read_text(config), written);
    EXPECT_EQ(group_of_key(key_name), first_group);
    EXPECT_EQ(settings::get_current_provider_id(AppType::Codex), moved.second["providerId"].get<std::string>());
}

// A switch to "Codex Auto" sends the preference given, else the one its record keeps, else the
// key's own on the console, else the default, with cross-group retry on; any other group turns
// the retry off.
TEST_F(QuvixGroupFlow, CodexAutoTakesTheGivenThenTheKeptPreference) {
    console().on("GET /api/user/self/groups", [](const auto&) {
        return ::quvix::testing::StubReply{200, Json{{"success", true},
                                                     {"data",
                                                      {{"Codex Plus", {{"ratio", 1}, {"models", {"gpt-5"}}}},
                                                       {"Codex Auto", {{"ratio", 1}, {"models", {"gpt-5"}}}}}}}
                                                    .dump()};
    });
    auto last_put = [&] {
        Json body;
        for (const auto& r : console().requests())
            if (r.method == "PUT") body = Json::parse(r.body);
        return body;
    };
    const std::int64_t automatic = quvix_console::quvix_group_id_from_name("Codex Auto");
    const std::int64_t plus = quvix_console::quvix_group_id_from_name("Codex Plus");
    const struct {
        std::int64_t group;
        std::optional<std::string> preference;
        std::optional<Json> sent; // none: not looked at
        bool retry;
        std::optional<std::optional<CodexAutoPreference>> card = std::nullopt; // the record's, set beforehand
    } steps[] = {
        {automatic, std::nullopt, "economy_quality", true},
        {automatic, "lowest_price", "lowest_price", true},
        {plus, std::nullopt, std::nullopt, false},
        {automatic, std::nullopt, "lowest_price", true},
        {automatic, "availability", "availability", true},
        // The record's preference comes before the key's.
        {automatic, std::nullopt, "stable_quality", true, CodexAutoPreference::StableQuality},
        // A record without one takes the key's rather than the default.
        {automatic, std::nullopt, "stable_quality", true, std::optional<CodexAutoPreference>()},
    };
    const std::string auto_card = "universal-codex-quvix-group-" + std::to_string(automatic);
    for (const auto& step : steps) {
        m_group_ms += 5000;
        if (step.card) {
            auto row = dao::query_provider_by_id(*m_db, auto_card, "codex");
            ASSERT_TRUE(row && *row);
            Provider card = **row;
            ASSERT_TRUE(card.meta);
            card.meta->codexAutoPreference = *step.card;
            ASSERT_TRUE(dao::upsert_provider_row(*m_db, "codex", card, dao::ReplaceEndpoints::No));
        }
        Json args{{"appId", "codex"}, {"groupId", step.group}};
        if (step.preference) args["codexAutoPreference"] = *step.preference;
        auto r = call("switch_quvix_managed_group", args);
        ASSERT_TRUE(r.first) << r.second.dump();
        const Json body = last_put();
        if (step.sent) {
            EXPECT_EQ(body.value("codex_auto_preference", Json()), *step.sent) << body.dump();
        }
        EXPECT_EQ(body["cross_group_retry"], step.retry) << body.dump();
        EXPECT_EQ(body["auto_groups"], Json::array()) << body.dump();
    }
}

// Each failure point of a switch: what the user is told, and that the console's key group,
// the provider rows and the client's file end as they were, or the message says where the
// console left the key.
// A write the database refuses puts the client back as it was: a file the write created is
// deleted, one that existed gets its bytes back, the row under the client's id is left as it
// was (or absent), no row becomes current, and each restore that failed follows the write's error.
TEST_F(QuvixGroupFlow, AFailedApplyPutsTheClientBackAsItWas) {
    const auto* state = m_app.try_state<app::AppState>();
    ASSERT_TRUE(state);
    Provider group;
    group.id = "universal-opencode-quvix-group-7";
    group.name = "Codex Plus";
    group.settingsConfig = Json{{"npm", "@ai-sdk/openai-compatible"},
                                {"options", {{"baseURL", "https://quvix.example/v1"}, {"apiKey", "sk-group"}}},
                                {"models", {{"gpt-5", {{"name", "gpt-5"}}}}}};
    group.meta = ProviderMeta{};
    const auto config = clients::opencode::get_opencode_config_path();
    ASSERT_TRUE(config) << config.error().display();
    ASSERT_FALSE(std::filesystem::exists(*config));
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(database::exec(lock->conn(), "CREATE TRIGGER refuse_group BEFORE INSERT ON providers WHEN NEW.id = "
                                                 "'quvix-opencode' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    auto applied = apply_quvix_group_provider_to_client(*state, AppType::Opencode, group);
    ASSERT_FALSE(applied);
    const std::string refused = applied.error().display();
    EXPECT_NE(refused.find("refused"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("恢复本地配置失败"), std::string::npos) << refused;
    EXPECT_FALSE(std::filesystem::exists(*config));
    EXPECT_EQ(*dao::query_provider_by_id(*m_db, "quvix-opencode", "opencode"), std::nullopt);
    EXPECT_EQ(*dao::query_current_provider_id(*m_db, "opencode"), std::nullopt);

    // A stored record and a file of the user's: the file comes back byte for byte; the stored
    // record cannot be saved back either, and that failure is named after the write's.
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(database::exec(lock->conn(), "DROP TRIGGER refuse_group"));
    }
    Provider stored = group;
    stored.id = "quvix-opencode";
    stored.settingsConfig["options"]["apiKey"] = "sk-before";
    ASSERT_TRUE(dao::upsert_provider_row(*m_db, "opencode", stored, dao::ReplaceEndpoints::No));
    {
        auto lock = m_db->lock();
        ASSERT_TRUE(database::exec(lock->conn(), "CREATE TRIGGER refuse_group BEFORE UPDATE ON providers WHEN NEW.id = "
                                                 "'quvix-opencode' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    const std::string mine = "// mine\n{\"theme\": \"dark\"}\n";
    test::write_text(*config, mine);
    applied = apply_quvix_group_provider_to_client(*state, AppType::Opencode, group);
    ASSERT_FALSE(applied);
    // The current mark cannot be cleared: the write fails there, and so does that restore.
    EXPECT_TRUE(applied.error().display().ends_with("; 恢复本地配置失败: " + refused)) << applied.error().display();
    EXPECT_EQ(test::read_text(*config), mine);
    const auto back = dao::query_provider_by_id(*m_db, "quvix-opencode", "opencode");
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->settingsConfig, stored.settingsConfig);
}

TEST_F(QuvixGroupFlow, FailedSwitchesPutBothSidesBack) {
    auto synced = call("sync_quvix_account_groups", {{"appId", "opencode"}});
    ASSERT_TRUE(synced.first) << synced.second.dump();
    std::string key_name, key_id;
    for (const auto& k : console().keys())
        if (k.name.ends_with(" opencode")) key_name = k.name, key_id = k.id;
    ASSERT_FALSE(key_name.empty());
    const std::string start = group_of_key(key_name);
    const std::string other = start == "Codex Max" ? "Codex Plus" : "Codex Max";
    const auto rows_before = rows("opencode");
    const std::string no_group = Json{{"success", true}, {"data", {{"id", key_id}, {"name", key_name}}}}.dump();
    const auto config = clients::opencode::get_opencode_config_path();
    ASSERT_TRUE(config);

    const std::string refused = Json{{"success", false}, {"message", "拒绝"}}.dump();
    const std::string broken = "{ \"provider\": { oops";
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::vector<std::string> message_parts;
        std::string key_group_after;
    };
    const Case cases[] = {
        {"key record without its group",
         [&] { console().fail_next("GET /api/token/" + key_id, ConsoleFault::canned(200, no_group)); },
         {"Quvix 未返回原分组，无法安全切换"},
         start},
        {"console write refused",
         [&] { console().fail_next("PUT /api/token/", ConsoleFault::canned(200, refused)); },
         {"拒绝"},
         start},
        {"read-back shows the old group",
         [&] { console().fail_next("PUT /api/token/", ConsoleFault::canned(200, R"({"success":true})")); },
         {"Quvix Key 分组切换未通过验证"},
         start},
        {"client file does not parse", [&] { test::write_text(*config, broken); }, {}, start},
        {"client file does not parse and the undo is refused",
         [&] {
             test::write_text(*config, broken);
             // The move is carried out (its reply lost, the read-back confirms it); the undo is refused.
             console().fail_next("PUT /api/token/", ConsoleFault::drop_after_apply());
             console().fail_next("PUT /api/token/", ConsoleFault::canned(200, refused));
         },
         {"恢复 Quvix 原分组失败: ", "拒绝"},
         other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file_before = test::read_text(*config);
        c.arrange();
        const std::string file_arranged = test::read_text(*config);
        m_group_ms += 5000;
        auto r = call("switch_quvix_managed_group", {{"appId", "opencode"}, {"groupId", group_id(other)}});
        ASSERT_FALSE(r.first) << r.second.dump();
        // Each part once, in the order the failures happened.
        std::size_t from = 0;
        for (const auto& part : c.message_parts) {
            const std::size_t at = r.second.get<std::string>().find(part, from);
            EXPECT_NE(at, std::string::npos) << part << " in " << r.second.dump();
            if (at != std::string::npos) from = at + part.size();
        }
        // The text names what failed and nothing more: no further console read is told.
        if (!c.message_parts.empty()) {
            EXPECT_TRUE(r.second.get<std::string>().ends_with(c.message_parts.back())) << r.second.dump();
        }
        EXPECT_EQ(group_of_key(key_name), c.key_group_after);
        EXPECT_EQ(rows("opencode"), rows_before);
        EXPECT_EQ(test::read_text(*config), file_arranged);
        test::write_text(*config, file_before);
    }
}

} // namespace
} // namespace quvix::services::quvix_groups
