// The account commands' Claude answers: the status and list records (order, needs-sign-in,
// the sign-in's expiry), removal of one account and sign-out of all, whose folders go without
// touching what their shared-layer links point to.

#include <gtest/gtest.h>

#include <fstream>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "clients/claude/accounts/account_dirs.h"
#include "clients/claude/accounts/account_store.h"
#include "clients/claude/accounts/shared_layer.h"
#include "clients/claude/accounts/signin_files.h"
#include "clients/claude/paths.h"
#include "clients/claude/signin/account_commands.h"
#include "clients/claude/signin/account_quota.h"
#include "clients/claude/signin/account_state.h"
#include "clients/claude/signin/account_store.h"
#include "clients/claude/signin/login_switch.h"
#include "clients/claude/signin/snapshot_state.h"
#include "clients/claude/usage_probe.h"
#include "clients/claude/usage_probe_testing.h"
#include "clients/shared/tray_redraw.h"
#include "clients/shared/vendor_http.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "network/loopback_servers.h"
#include "services/signin/unified.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::clients::claude::signin {
namespace {

namespace fs = std::filesystem;
namespace cca = clients::claude::accounts;
// The accounts page reaches the vendor through the unified commands.
using services::signin::auth_get_status;
using services::signin::auth_list_accounts;
using services::signin::auth_logout;
using services::signin::auth_remove_account;
using services::signin::auth_set_default_account;

void put_command_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class ClaudeAccountCommands : public ::testing::Test {
  protected:
    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    std::shared_ptr<ClaudeAccountState> state;
    const std::string id_a = std::string(32, 'a');
    const std::string id_b = std::string(32, 'b');

    void SetUp() override {
        StoreFile store;
        store.accounts["u-a:o"] = AccountData{id_a, std::nullopt, "beta", "max", "tier-x", 10};
        store.accounts["u-b:o"] = AccountData{id_b, std::nullopt, "Alpha", std::nullopt, std::nullopt, 20};
        store.accounts["u-c:o"] = AccountData{"NOT-A-LOCAL-ID", "c@example.com", {}, {}, {}, 30};
        ASSERT_TRUE(::quvix::clients::claude::signin::save_claude_accounts_changed(home.data_dir(), store));
        put_command_file(cca::claude_account_config_dir(home.data_dir(), id_a) / ".credentials.json", "{}");
        fs::create_directories(cca::claude_account_config_dir(home.data_dir(), id_b));
        auto created = create_claude_account_state(home.data_dir());
        ASSERT_TRUE(created);
        state = *created;
        app.manage(state);
        auto db = database::open_main_database(home.data_dir());
        ASSERT_TRUE(db);
        app.manage(std::make_shared<app::AppState>(app::AppState{*db}));
    }
    UnifiedSignInArgs args(std::optional<std::string> account = std::nullopt) {
        UnifiedSignInArgs a;
        a.auth_provider = "claude_official";
        a.account_id = std::move(account);
        return a;
    }
};

TEST_F(ClaudeAccountCommands, TheListIsSortedByNameAndCarriesExpiryOnlyWhileSignedIn) {
    ASSERT_TRUE(update_claude_login_expiry(home.data_dir(), "u-a:o",
                                           *parse_json(R"({"claudeAiOauth":{"refreshTokenExpiresAt":1900000000}})")));
    ASSERT_TRUE(update_claude_login_expiry(home.data_dir(), "u-b:o",
                                           *parse_json(R"({"claudeAiOauth":{"refreshTokenExpiresAt":1900000001}})")));
    auto status = auth_get_status(app, args());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(to_json_compact(*status),
              R"({"provider":"claude_official","authenticated":true,"default_account_id":null,"migration_error":null,)"
              R"("accounts":[{"id":"u-b:o","provider":"claude_official","login":"Alpha","avatar_url":null,)"
              R"("authenticated_at":20,"is_default":false,"github_domain":"claude.ai","reauth_required":false,)"
              R"("requires_reauth":true},)"
              R"({"id":"u-a:o","provider":"claude_official","login":"beta","avatar_url":null,"authenticated_at":10,)"
              R"("is_default":false,"github_domain":"claude.ai","reauth_required":false,"requires_reauth":false,)"
              R"("login_expires_at":1900000000000,"plan":"max","rate_limit_tier":"tier-x"},)"
              R"({"id":"u-c:o","provider":"claude_official","login":"c@example.com","avatar_url":null,)"
              R"("authenticated_at":30,"is_default":false,"github_domain":"claude.ai","reauth_required":false,)"
              R"("requires_reauth":true}]})");
    EXPECT_EQ(*auth_list_accounts(app, args()), (*status)["accounts"]);

    // No account becomes "the default": the official card's binding picks the account, so the
    // choice is refused for a stored account too and the store keeps its bytes.
    const std::string stored_before = test::read_text(home.data_dir() / "claude_accounts.json");
    EXPECT_EQ(auth_set_default_account(app, args("u-a:o")).error(),
              "Claude accounts are used through the official provider card bound to them");
    EXPECT_EQ(test::read_text(home.data_dir() / "claude_accounts.json"), stored_before);

    // Claude Code's default sign-in is B: B needs no new sign-in.
    put_command_file(home.path() / ".claude.json", R"({"oauthAccount":{"accountUuid":"u-b","organizationUuid":"o"}})");
    EXPECT_FALSE((*auth_list_accounts(app, args()))[0]["requires_reauth"].get<bool>());

    // An account edited into the file meanwhile is listed at the next call.
    StoreFile store = cca::load_claude_accounts(home.data_dir());
    store.accounts["u-d:o"] = AccountData{std::string(32, 'd'), "aaa@example.com", {}, {}, {}, 40};
    ASSERT_TRUE(::quvix::clients::claude::signin::save_claude_accounts_changed(home.data_dir(), store));
    EXPECT_EQ((*auth_list_accounts(app, args()))[0]["id"], "u-d:o");

    // An account without an e-mail address or organisation name goes by its key, and sorts so.
    store.accounts["xyz-account:o"] = AccountData{std::string(32, 'e'), {}, {}, {}, {}, 50};
    ASSERT_TRUE(::quvix::clients::claude::signin::save_claude_accounts_changed(home.data_dir(), store));
    const Json listed = *auth_list_accounts(app, args());
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(listed[3]["login"], "c@example.com");
    EXPECT_EQ(listed[4]["login"], "Claude (xyz-ac)");
}

TEST_F(ClaudeAccountCommands, RemovalAndSignOutTakeTheFoldersButNotWhatTheirLinksReach) {
    const fs::path main_dir = home.path() / ".claude";
    const fs::path config_a = cca::claude_account_config_dir(home.data_dir(), id_a);
    ASSERT_TRUE(
        cca::mirror_claude_shared_layer({main_dir, home.path() / ".claude.json"}, config_a, config_a.parent_path()));
    put_command_file(main_dir / "projects" / "sentinel", "keep");
    put_command_file(main_dir / "skills" / "sentinel", "keep");
    // Both accounts link all eleven shared main folders, each holding a sentinel.
    const fs::path config_b = cca::claude_account_config_dir(home.data_dir(), id_b);
    ASSERT_TRUE(
        cca::mirror_claude_shared_layer({main_dir, home.path() / ".claude.json"}, config_b, config_b.parent_path()));
    const char* shared[] = {"skills",    "commands", "agents",       "output-styles", "plugins", "rules",
                            "workflows", "projects", "file-history", "todos",         "plans"};
    for (const char* folder : shared) {
        ASSERT_TRUE(fs::is_symlink(config_a / folder) && fs::is_symlink(config_b / folder)) << folder;
        put_command_file(main_dir / folder / "sentinel-all", folder);
    }
    const auto sentinels_kept = [&](const char* step) {
        for (const char* folder : shared)
            EXPECT_TRUE(fs::exists(main_dir / folder / "sentinel-all")) << step << ": " << folder;
    };

    // The key is looked up as given: a trailing space names no stored account.
    for (const char* missing : {"nobody", "u-a:o "}) {
        EXPECT_EQ(auth_remove_account(app, args(missing)).error(),
                  "这个账号不在这台电脑上 (This account isn't on this computer.)");
        EXPECT_TRUE(cca::load_claude_accounts(home.data_dir()).accounts.contains("u-a:o")) << missing;
    }
    ASSERT_TRUE(auth_remove_account(app, args("u-a:o")));
    EXPECT_FALSE(fs::exists(config_a.parent_path()));
    EXPECT_TRUE(fs::exists(main_dir / "projects" / "sentinel"));
    EXPECT_TRUE(fs::exists(main_dir / "skills" / "sentinel"));
    EXPECT_FALSE(cca::load_claude_accounts(home.data_dir()).accounts.contains("u-a:o"));
    sentinels_kept("removal");

    // A folder outside the account root named by a bad id is never touched.
    const fs::path bystander = home.data_dir() / "NOT-A-LOCAL-ID";
    put_command_file(bystander / "file", "x");
    // Nor the folder a bad id would name inside the account root: the account leaves the store only.
    const fs::path bad_dir = home.data_dir() / "claude-accounts" / "NOT-A-LOCAL-ID";
    put_command_file(bad_dir / "file", "x");
    ASSERT_TRUE(update_claude_login_expiry(home.data_dir(), "u-b:o",
                                           *parse_json(R"({"claudeAiOauth":{"refreshTokenExpiresAt":1}})")));
    ASSERT_TRUE(auth_logout(app, args()));
    EXPECT_TRUE(cca::load_claude_accounts(home.data_dir()).accounts.empty());
    EXPECT_TRUE(read_claude_account_snapshot(home.data_dir()).login_expiry.empty());
    EXPECT_FALSE(fs::exists(cca::claude_account_dir(home.data_dir(), id_b)));
    EXPECT_TRUE(fs::exists(bystander / "file"));
    EXPECT_TRUE(fs::exists(bad_dir / "file"));
    EXPECT_TRUE(fs::exists(main_dir / "projects" / "sentinel"));
    sentinels_kept("sign-out");
    EXPECT_FALSE((*auth_get_status(app, args()))["authenticated"].get<bool>());
    EXPECT_EQ(to_json_compact(*auth_get_status(app, args())),
              R"({"provider":"claude_official","authenticated":false,"default_account_id":null,)"
              R"("migration_error":null,"accounts":[]})");
}

// The official provider is applied again once the accounts are gone; when that fails the
// command says so, and the accounts stay signed out.
TEST_F(ClaudeAccountCommands, ASignOutWhoseOfficialProviderCannotBeAppliedReportsIt) {
    ASSERT_TRUE(settings::reload_settings_from_disk());
    Provider official;
    official.id = "claude-official";
    official.name = "Claude Official";
    official.category = "official";
    official.settingsConfig = Json{{"env", Json::object()}};
    auto& db = *app.state<app::AppState>().db;
    ASSERT_TRUE(database::dao::upsert_provider_row(db, "claude", official, database::dao::ReplaceEndpoints::No));
    ASSERT_TRUE(database::dao::mark_provider_current(db, "claude", official.id));
    ASSERT_TRUE(settings::set_current_provider_id(AppType::Claude, official.id));
    // A folder where Claude Code's settings file goes: the live file cannot be written.
    fs::create_directories(resolve_claude_settings_path() / "blocked");

    auto out = auth_logout(app, args());
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with("IO 错误: " + resolve_claude_settings_path().string())) << out.error();
    EXPECT_TRUE(cca::load_claude_accounts(home.data_dir()).accounts.empty());
    EXPECT_FALSE(fs::exists(cca::claude_account_dir(home.data_dir(), id_a)));

    fs::remove(home.data_dir() / "settings.json");
    (void)settings::reload_settings_from_disk();
}

} // namespace
} // namespace quvix::clients::claude::signin

namespace quvix::clients::claude::signin {
namespace {

TEST(ClaudeLoginSwitch, ThePlanAndTheSwitchStateOfTheDefaultSignIn) {
    test::TempHome home;
    ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
    const fs::path credentials = home.path() / ".claude" / ".credentials.json";
    const struct {
        const char* text;
        const char* plan;
    } plans[] = {
        {R"({"claudeAiOauth":{"subscriptionType":"  max ","rateLimitTier":"tier-20x"}})",
         R"({"subscriptionType":"max","rateLimitTier":"tier-20x"})"},
        {R"({"claudeAiOauth":{"subscriptionType":"pro"}})", R"({"subscriptionType":"pro","rateLimitTier":null})"},
        {R"({"claudeAiOauth":{"subscriptionType":"   ","rateLimitTier":"t"}})", "null"},
        {"[1]", "null"},
        {"{oops", "null"},
    };
    EXPECT_EQ(read_default_claude_plan_info(), nullptr);
    for (const auto& p : plans) {
        put_command_file(credentials, p.text);
        EXPECT_EQ(to_json_compact(read_default_claude_plan_info()), p.plan) << p.text;
    }

    EXPECT_EQ(to_json_compact(read_claude_login_switch_state()), R"({"active":true,"blocked":null,"live":null})");
    put_command_file(home.path() / ".claude.json", R"({"oauthAccount":{"accountUuid":"u","organizationUuid":"o"}})");
    EXPECT_EQ(read_claude_login_switch_state()["live"], "u:o");
    // A moved Claude folder blocks the switch; who is signed in is still read from the home.
    for (const auto& [dir, reason] : std::vector<std::pair<std::string, std::string>>{
             {"/srv/claude", "overrideDir"}, {R"(\\wsl$\Ubuntu\home\u\.claude)", "wsl"}}) {
        ASSERT_TRUE(settings::modify_settings([&](settings::AppSettings& s) -> Result<void> {
            s.claude_config_dir = dir;
            return {};
        }));
        EXPECT_EQ(to_json_compact(read_claude_login_switch_state()),
                  R"({"active":false,"blocked":")" + reason + R"(","live":"u:o"})")
            << dir;
    }
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
        s.claude_config_dir.reset();
        return {};
    }));
    EXPECT_EQ(claude_login_switch_block_reason(fs::path("/srv/claude")), "overrideDir");
    EXPECT_EQ(claude_login_switch_block_reason(std::nullopt), std::nullopt);
    for (const char* wsl : {R"(\\WSL.localhost\Ubuntu\home\u\.claude)", R"(\\wsl$\Ubuntu\home\u\.claude)"})
        EXPECT_EQ(claude_login_switch_block_reason(fs::path(wsl)), "wsl") << wsl;
}

} // namespace
} // namespace quvix::clients::claude::signin

namespace quvix::clients::claude::signin {
namespace {

TEST_F(ClaudeAccountCommands, TheQuotaReadsTheSignInWhereItLivesAndRecordsThePlan) {
    const app::AppState& app_state = *app.try_state<app::AppState>();
    // What the cache held for an account no longer here is replaced by the not-found answer,
    // under the trimmed key.
    SubscriptionQuota earlier;
    earlier.tool = "claude";
    earlier.success = true;
    earlier.credentialStatus = CredentialStatus::Valid;
    app_state.usage_cache->store_claude_account_quota("nobody:o", earlier);
    auto unknown = get_claude_account_quota(app_state, "  nobody:o ");
    ASSERT_TRUE(unknown);
    EXPECT_EQ((*unknown)["credentialStatus"], "not_found");
    EXPECT_FALSE(unknown->contains("plan"));
    EXPECT_EQ(app_state.usage_cache->read_claude_account_quota(
                  "nobody:o", [](const SubscriptionQuota& q) { return q.credentialStatus; }),
              CredentialStatus::NotFound);

    // A's own folder: a plan but no usable token, so no request leaves the machine.
    put_command_file(cca::claude_account_config_dir(home.data_dir(), id_a) / ".credentials.json",
                     R"({"claudeAiOauth":{"accessToken":"","refreshToken":"r","subscriptionType":" team ",)"
                     R"("rateLimitTier":"tier-t"}})");
    auto quota = get_claude_account_quota(app_state, "u-a:o");
    ASSERT_TRUE(quota) << quota.error();
    EXPECT_EQ((*quota)["credentialStatus"], "parse_error");
    EXPECT_EQ(to_json_compact((*quota)["plan"]), R"({"subscriptionType":"team","rateLimitTier":"tier-t"})");
    EXPECT_EQ(cca::load_claude_accounts(home.data_dir()).accounts.at("u-a:o").plan, "team");
    // The same plan again leaves the account store unwritten.
    const fs::path store_file = home.data_dir() / "claude_accounts.json";
    const auto long_ago = fs::last_write_time(store_file) - std::chrono::hours(24);
    fs::last_write_time(store_file, long_ago);
    ASSERT_TRUE(get_claude_account_quota(app_state, "u-a:o"));
    EXPECT_EQ(fs::last_write_time(store_file), long_ago);

    // Claude Code signed in as A by default: the default folder's sign-in is the one read.
    put_command_file(home.path() / ".claude.json", R"({"oauthAccount":{"accountUuid":"u-a","organizationUuid":"o"}})");
    put_command_file(home.path() / ".claude" / ".credentials.json",
                     R"({"claudeAiOauth":{"accessToken":"","refreshToken":"r","subscriptionType":"max"}})");
    auto from_default = get_claude_account_quota(app_state, "u-a:o");
    ASSERT_TRUE(from_default) << from_default.error();
    EXPECT_EQ((*from_default)["plan"]["subscriptionType"], "max");
    // The default sign-in names another organisation than the profile: it is not A's, so A's
    // own folder is read.
    put_command_file(home.path() / ".claude" / ".credentials.json",
                     R"({"claudeAiOauth":{"accessToken":"","refreshToken":"r","subscriptionType":"max"},)"
                     R"("organizationUuid":"o2"})");
    auto not_default = get_claude_account_quota(app_state, "u-a:o");
    ASSERT_TRUE(not_default) << not_default.error();
    EXPECT_EQ((*not_default)["plan"]["subscriptionType"], "team");

    // A sign-in without a subscription type names no plan.
    put_command_file(cca::claude_account_config_dir(home.data_dir(), id_b) / ".credentials.json",
                     R"({"claudeAiOauth":{"accessToken":"","refreshToken":"r","rateLimitTier":"tier-b"}})");
    auto planless = get_claude_account_quota(app_state, "u-b:o");
    ASSERT_TRUE(planless) << planless.error();
    EXPECT_FALSE(planless->contains("plan")) << *planless;

    // A sign-in file that is not JSON is refused with its own error, nothing recorded.
    put_command_file(cca::claude_account_config_dir(home.data_dir(), id_b) / ".credentials.json", "{oops");
    auto unreadable = get_claude_account_quota(app_state, "u-b:o");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), cca::claude_snapshot_error("claude.snapshot.unreadable").display());
}

// The command's answer goes into the usage cache, whose quota lines the tray shows: the tray is
// asked for its coalesced redraw after each answer; a refused call asks for nothing.
TEST_F(ClaudeAccountCommands, TheQuotaCommandAsksTheTrayToRedraw) {
    int redraws = 0;
    app.manage(std::make_shared<clients::shared::TrayRedraw>(
        clients::shared::TrayRedraw{.soon = [&redraws](app::Application&) { ++redraws; }}));
    app::CommandTable table;
    register_claude_account_commands(table);
    auto [ok, answer] = test::call_command(table, app, "get_claude_account_quota", {{"accountId", " nobody:o "}});
    ASSERT_TRUE(ok) << answer.dump();
    EXPECT_EQ(answer["credentialStatus"], "not_found");
    EXPECT_EQ(redraws, 1);
    put_command_file(cca::claude_account_config_dir(home.data_dir(), id_b) / ".credentials.json", "{oops");
    EXPECT_FALSE(test::call_command(table, app, "get_claude_account_quota", {{"accountId", "u-b:o"}}).first);
    EXPECT_EQ(redraws, 1);
}

// An account whose sign-in has lapsed is probed in its own folder; Claude Code renews the
// sign-in there as it runs, and the renewed expiry must be what the account list shows.
TEST_F(ClaudeAccountCommands, AProbeThatRanRecordsTheRenewedExpiryAndOneThatDidNotRecordsNothing) {
    const app::AppState& app_state = *app.try_state<app::AppState>();
    test::TempDir bin{"quvix-claude-probe-bin"};
    const fs::path script = bin.path() / "claude";
    put_command_file(script, "#!/bin/sh\n"
                             "printf '%s' '{\"claudeAiOauth\":{\"accessToken\":\"new\",\"refreshToken\":\"r2\","
                             "\"expiresAt\":4102444800000,\"refreshTokenExpiresAt\":4102444900000}}' "
                             "> \"$CLAUDE_CONFIG_DIR/.credentials.json\"\n");
    fs::permissions(script, fs::perms::owner_all);
    home.env().set("PATH", bin.path().string() + ":" + quvix::test::machine_commands_dir().string());
    // The vendor refuses the lapsed token, which is what sends the query to the probe.
    testing::StubServer vendor([](httplib::Server& s) {
        s.Get("/api/oauth/usage", [](const httplib::Request&, httplib::Response& res) {
            res.status = 401;
            res.set_content("{}", "application/json");
        });
    });
    clients::shared::UsageVendorOrigins origins;
    origins.anthropic_api = vendor.url("");
    clients::shared::ScopedUsageVendorOrigins loopback_vendor(origins);
    const std::string lapsed = R"({"claudeAiOauth":{"accessToken":"old","refreshToken":"r","expiresAt":1000,)"
                               R"("refreshTokenExpiresAt":2000}})";
    put_command_file(cca::claude_account_config_dir(home.data_dir(), id_a) / ".credentials.json", lapsed);
    put_command_file(cca::claude_account_config_dir(home.data_dir(), id_b) / ".credentials.json", lapsed);
    ASSERT_TRUE(update_claude_login_expiry(home.data_dir(), "u-a:o", *parse_json(lapsed)));
    ASSERT_TRUE(update_claude_login_expiry(home.data_dir(), "u-b:o", *parse_json(lapsed)));

    clients::claude::reset_claude_usage_probe_throttle_for_testing();
    // B was probed moments ago: this query does not run the tool, so nothing is read again.
    ASSERT_FALSE(clients::claude::claude_usage_probe_recent("u-b:o", true));
    ASSERT_TRUE(get_claude_account_quota(app_state, "u-a:o"));
    ASSERT_TRUE(get_claude_account_quota(app_state, "u-b:o"));
    clients::claude::reset_claude_usage_probe_throttle_for_testing();

    const auto expiry = read_claude_account_snapshot(home.data_dir()).login_expiry;
    ASSERT_EQ(expiry.size(), 2u);
    EXPECT_EQ(expiry.at("u-a:o"), 4102444900000) << "the probe ran and renewed A's sign-in";
    EXPECT_EQ(expiry.at("u-b:o"), 2000000) << "no probe ran for B (a time in seconds is kept in milliseconds)";
}

// An expired access token is still tried, and the usage request's own answer stands: a server
// error is told as it is, and Claude Code's cached usage is not asked for.
TEST_F(ClaudeAccountCommands, AnExpiredTokenIsTriedAndTheUsageRequestsAnswerStands) {
    const app::AppState& app_state = *app.try_state<app::AppState>();
    testing::StubServer vendor([](httplib::Server& s) {
        s.Get("/api/oauth/usage", [](const httplib::Request& req, httplib::Response& res) {
            res.status = req.get_header_value("Authorization") == "Bearer old" ? 500 : 401;
            res.set_content("overloaded", "text/plain");
        });
    });
    clients::shared::UsageVendorOrigins origins;
    origins.anthropic_api = vendor.url("");
    clients::shared::ScopedUsageVendorOrigins loopback_vendor(origins);
    put_command_file(cca::claude_account_config_dir(home.data_dir(), id_a) / ".credentials.json",
                     R"({"claudeAiOauth":{"accessToken":"old","refreshToken":"r","expiresAt":1000}})");
    clients::claude::reset_claude_usage_probe_throttle_for_testing();
    auto quota = get_claude_account_quota(app_state, "u-a:o");
    ASSERT_TRUE(quota) << quota.error();
    EXPECT_FALSE((*quota)["success"].get<bool>());
    EXPECT_EQ((*quota)["credentialStatus"], "valid");
    EXPECT_EQ((*quota)["error"], "API error (HTTP 500 Internal Server Error): overloaded");
    EXPECT_FALSE(clients::claude::claude_usage_probe_recent("u-a:o", false)) << "no probe ran";
}

// The listing's blocking job ending abnormally: the page still gets its answer, with no
// accounts, and the next listing is whole again.
TEST_F(ClaudeAccountCommands, AListingWhoseJobFailsAnswersNoAccounts) {
    struct Reset {
        ~Reset() { detail::claude_listing_failure.set(std::nullopt); }
    } reset;
    detail::claude_listing_failure.set("the disk went away");
    auto status = auth_get_status(app, args());
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(to_json_compact(*status), R"({"provider":"claude_official","authenticated":false,)"
                                        R"("default_account_id":null,"migration_error":null,"accounts":[]})");
    EXPECT_EQ(*auth_list_accounts(app, args()), Json::array());
    // The store itself was reloaded before the job ran.
    EXPECT_EQ(state->store.accounts.size(), 3u);
    detail::claude_listing_failure.set(std::nullopt);
    EXPECT_EQ(auth_list_accounts(app, args())->size(), 3u);
}

} // namespace
} // namespace quvix::clients::claude::signin
