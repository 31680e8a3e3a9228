// The Kimi Code sign-in against a Kimi stub that plays both regions (the mainland on
// "localhost", the international one on "127.0.0.1", same port): the device grant and where
// it lands in Kimi Code's files, the account store's rules and its broken-file set-aside, the
// account commands, and the reading rules of replies, references and credential files.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "assembly/command_registry.h"
#include "clients/kimi/config_document.h"
#include "clients/kimi/config_document_testing.h"
#include "clients/kimi/kimi_lock.h"
#include "clients/kimi/kimi_test_support.h"
#include "clients/kimi/signin/kimi_oauth.h"
#include "clients/kimi/signin/kimi_store_testing.h"
#include "clients/kimi/signin_files.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "platform/credential_store_testing.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/secret_protection.h"
#include "records/usage_result.h"
#include "services/provider/usage/coding_plan_quota.h"
#include "services/signin/signin_fixture.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/log_capture.h"

namespace {

using namespace quvix;
namespace fs = std::filesystem;
namespace ck = quvix::clients::kimi;
namespace sk = quvix::clients::kimi::signin;
using quvix::testing::StubReply;
using quvix::testing::StubRequest;

const char* const kUserConfig = R"(# mine
default_model = "team/k2"

[providers.team]
type = "openai"
base_url = "https://gw.example.invalid/v1"
api_key = "sk-team"

[models."team/k2"]
provider = "team"
model = "kimi-k2"
max_context_size = 262144

[loop_control]   # not ours
max_steps_per_run = 100
)";

Json models_reply() {
    return Json{{"data", Json::array({Json{{"id", "k2"}, {"display_name", "K2"}, {"limit", {{"context", 262144}}}},
                                      Json{{"id", "k2-think"},
                                           {"limit", {{"context", "131072"}}},
                                           {"reasoning", {{"type", "only"}}}}})}};
}

Json token_reply(const std::string& refresh = "rt-1") {
    return Json{{"access_token", "at-1"}, {"refresh_token", refresh}, {"expires_in", 3600}};
}

class KimiSignin : public quvix::test::SigninFixture {
  protected:
    KimiSignin()
        : m_settings(ck::KimiSignInSettings{"https://localhost:" + std::to_string(stub().port()),
                                            "https://localhost:" + std::to_string(stub().port()),
                                            "https://127.0.0.1:" + std::to_string(stub().port()),
                                            "https://127.0.0.1:" + std::to_string(stub().port()),
                                            "00000000-0000-4000-8000-0000000000aa"}) {
        m_state.account_store_path = store_path();
        m_state.options.http = [this] { return stub().client(std::chrono::seconds(5)); };
        m_state.options.monotonic_now = [this] {
            return std::chrono::steady_clock::time_point(std::chrono::seconds(m_mono.load()));
        };
        m_state.options.unix_now_secs = [] { return std::int64_t(1'800'000'000); };
        m_state.options.coding_plan_usage = quvix::services::provider::usage::query_kimi_coding_plan_usage;
        sk::reset_kimi_account_stores_for_tests();
        ck::reset_kimi_config_lock_for_tests();
        serve_device_authorization(Json{{"device_code", "dc-1"},
                                        {"user_code", "ABCD-1234"},
                                        {"verification_uri_complete", "https://kimi.example/device?code=ABCD-1234"},
                                        {"expires_in", 600},
                                        {"interval", 5}});
        stub().reply("GET /coding/v1/me", 200, Json{{"user_id", "u1"}, {"nickname", "Alice"}}.dump());
        stub().reply("GET /coding/v1/models", 200, models_reply().dump());
    }

    void serve_device_authorization(const Json& reply) {
        stub().reply("POST /api/oauth/device_authorization", 200, reply.dump());
    }
    // Token replies in turn; the last one repeats.
    void serve_tokens(std::vector<std::pair<int, Json>> replies) {
        auto queue = std::make_shared<std::vector<std::pair<int, Json>>>(std::move(replies));
        auto next = std::make_shared<std::atomic<std::size_t>>(0);
        stub().on("POST /api/oauth/token", [queue, next](const StubRequest&) {
            const auto i = std::min(next->fetch_add(1), queue->size() - 1);
            return StubReply{(*queue)[i].first, (*queue)[i].second.dump()};
        });
    }

    fs::path kimi_dir() const { return m_home.kimi_dir(); }
    fs::path config() const { return m_home.config(); }
    fs::path store_path() const { return data_dir() / "kimi_accounts.json"; }
    Json live() const { return *ck::read_kimi_config_json(config()); }
    void advance(std::int64_t seconds) { m_mono += seconds; }

    // Start, then poll past each interval until the flow answers something but waiting.
    sk::KimiResult<sk::KimiSignInProgress> sign_in(std::string_view region = "mainland-cn",
                                                   std::optional<std::string> account = std::nullopt) {
        auto start = sk::kimi_oauth_start(m_state, region, account);
        if (!start) return std::unexpected(start.error());
        for (int i = 0; i < 10; ++i) {
            advance(30);
            auto progress = sk::kimi_oauth_poll(m_state, start->flow_id);
            if (!progress || progress->authenticated || progress->ended) return progress;
        }
        return std::unexpected(std::string("still waiting"));
    }

    ck::config_test::KimiHome m_home;
    ck::ScopedKimiSignInSettings m_settings;
    sk::KimiOAuthState m_state;
    std::atomic<std::int64_t> m_mono{1000};
};

TEST_F(KimiSignin, DeviceGrantLandsInKimiCodesOwnFiles) {
    quvix::test::write_text(config(), kUserConfig);
    serve_tokens(
        {{400, Json{{"error", "authorization_pending"}}}, {400, Json{{"error", "slow_down"}}}, {200, token_reply()}});

    auto start = sk::kimi_oauth_start(m_state, "mainland-cn", std::nullopt);
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->flow_id.size(), 36u);
    EXPECT_EQ(sk::kimi_sign_in_start_json(*start),
              (Json{{"flowId", start->flow_id},
                    {"userCode", "ABCD-1234"},
                    {"verificationUri", "https://kimi.example/device?code=ABCD-1234"},
                    {"expiresIn", 600},
                    {"interval", 5}}));
    // Earlier than the interval: answered waiting, nothing sent.
    auto early = sk::kimi_oauth_poll(m_state, start->flow_id);
    ASSERT_TRUE(early);
    EXPECT_EQ(early->interval, 5u);
    EXPECT_EQ(stub().count("POST /api/oauth/token"), 0u);

    std::vector<std::uint64_t> intervals;
    for (int i = 0; i < 3; ++i) {
        advance(20);
        auto progress = sk::kimi_oauth_poll(m_state, start->flow_id);
        ASSERT_TRUE(progress) << progress.error();
        if (progress->authenticated) break;
        intervals.push_back(progress->interval);
    }
    EXPECT_EQ(intervals, (std::vector<std::uint64_t>{5, 10}));

    const Json cfg = live();
    const Json& provider = cfg["providers"]["managed:kimi-code"];
    EXPECT_EQ(provider["type"], "kimi");
    EXPECT_EQ(provider["oauth"]["key"], "oauth/kimi-code");
    EXPECT_EQ(cfg["models"]["kimi-code/k2"]["provider"], "managed:kimi-code");
    EXPECT_EQ(cfg["models"]["kimi-code/k2-think"]["capabilities"],
              Json::array({"tool_use", "thinking", "always_thinking"}));
    EXPECT_TRUE(cfg["services"].contains("moonshot_search"));
    // The user's own lines stay as they were.
    const std::string text = quvix::test::read_text(config());
    EXPECT_NE(text.find("[loop_control]   # not ours"), std::string::npos);
    EXPECT_NE(text.find("api_key = \"sk-team\""), std::string::npos);

    const fs::path credential = kimi_dir() / "credentials" / "kimi-code.json";
    EXPECT_EQ(mode_of(credential), 0600u);
    const Json stored = Json::parse(read_file(credential));
    EXPECT_EQ(stored["refresh_token"], "rt-1");
    EXPECT_EQ(stored["expires_at"], 1'800'003'600);
    EXPECT_EQ(stored["token_type"], "Bearer");
    EXPECT_EQ(stored["scope"], "");
    EXPECT_EQ(read_file(kimi_dir() / "device_id").size(), 36u);

    const Json accounts = Json::parse(read_file(store_path()));
    EXPECT_EQ(accounts["version"], 0);
    EXPECT_EQ(accounts["accounts"]["managed:kimi-code"]["user_id"], "u1");
    EXPECT_EQ(accounts["accounts"]["managed:kimi-code"]["token"].get<std::string>().size(), 16u);
    EXPECT_EQ(read_file(store_path()).find("rt-1"), std::string::npos);

    // Every request carries the device identity, and the token request the device grant.
    for (const auto& request : stub().requests()) {
        EXPECT_EQ(request.headers.at("x-msh-device-id"), read_file(kimi_dir() / "device_id"));
        EXPECT_EQ(request.headers.at("x-msh-platform"), "kimi_code_cli");
    }
    EXPECT_NE(stub().requests().back().headers.at("authorization").find("Bearer at-1"), std::string::npos);
}

// The owner of a token as the vendor wrote it: a numeric id as text, blanks trimmed, a blank id
// passed over for the other one; a reply that is no JSON or no 200 is told with its status.
TEST_F(KimiSignin, TheAccountLookupReadsTheOwnerOfAToken) {
    const std::string base = "https://localhost:" + std::to_string(stub().port()) + "/coding/v1";
    struct Case {
        int status;
        std::string body;
        std::string said; // the error, or the identity's fields joined by "|"
    };
    const std::vector<Case> cases = {
        {200, "Bad Gateway", "Unexpected Kimi response (HTTP 200)"},
        {502, "<html>bad gateway</html>", "Unexpected Kimi response (HTTP 502)"},
        {401, R"({"user_id":"u1"})", "Kimi account lookup failed (HTTP 401)"},
        {201, R"({"user_id":"u1"})", "Kimi account lookup failed (HTTP 201)"},
        {200, R"({"id":12345,"nickname":"  Ann  "})", "12345|Ann|-"},
        {200, R"({"user_id":"   ","id":"u2","avatar":"https://a/p.png"})", "u2|-|https://a/p.png"},
        {200, R"({"user_id":true})", "Kimi account lookup returned no user id"},
        {200, R"(["u1"])", "Kimi account lookup returned no user id"},
        // A reply too large to read is an unreadable reply, not a failed request.
        {200, std::string(2 * 1024 * 1024, ' ') + R"({"user_id":"u1"})", "Unexpected Kimi response (HTTP 200)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 64));
        stub().reply("GET /coding/v1/me", c.status, c.body);
        auto found = sk::lookup_kimi_account_identity(m_state, base, "at-1", "dev-1");
        const std::string said = found ? found->user_id + "|" + found->nickname.value_or("-") + "|" +
                                             found->avatar.value_or("-") + (found->token ? "|token" : "")
                                       : found.error();
        EXPECT_EQ(said, c.said);
    }
    // The base is taken as given: its trailing slash makes two before "me".
    stub().reply("GET /coding/v1//me", 200, R"({"user_id":"u9"})");
    auto doubled = sk::lookup_kimi_account_identity(m_state, base + "/", "at-1", "dev-1");
    ASSERT_TRUE(doubled) << doubled.error();
    EXPECT_EQ(doubled->user_id, "u9");
    EXPECT_EQ(stub().requests().back().path, "/coding/v1//me");
}

// The status list looks an owner up again only when the login changed, never with a token that
// has run out, and not at all without a device identity.
TEST_F(KimiSignin, IdentitiesAreLookedUpAgainOnlyForAChangedLogin) {
    quvix::test::write_text(config(), kUserConfig);
    serve_tokens({{200, token_reply("rt-1")}});
    ASSERT_TRUE(sign_in("mainland-cn"));
    const auto lookups = [&] { return stub().count("GET /coding/v1/me"); };
    const auto stored_token = [&] {
        return sk::load_kimi_account_store(store_path()).accounts.at("managed:kimi-code").token;
    };
    const fs::path credential = kimi_dir() / "credentials" / "kimi-code.json";
    const auto rewrite = [&](const std::string& refresh, std::int64_t expires_at) {
        Json c = Json::parse(read_file(credential));
        c["refresh_token"] = refresh;
        c["expires_at"] = expires_at;
        quvix::test::write_text(credential, c.dump());
        return ck::kimi_token_fingerprint(c);
    };
    const auto before = lookups();
    ASSERT_TRUE(sk::kimi_oauth_status(m_state));
    EXPECT_EQ(lookups(), before);

    const auto renewed = rewrite("rt-2", 1'800'003'600);
    ASSERT_TRUE(sk::kimi_oauth_status(m_state));
    EXPECT_EQ(lookups(), before + 1);
    EXPECT_EQ(stored_token(), renewed);
    ASSERT_TRUE(sk::kimi_oauth_status(m_state));
    EXPECT_EQ(lookups(), before + 1);

    rewrite("rt-3", 1'700'000'000); // run out
    ASSERT_TRUE(sk::kimi_oauth_status(m_state));
    EXPECT_EQ(lookups(), before + 1);
    EXPECT_EQ(stored_token(), renewed);

    // A login without a refresh token has no fingerprint: an identity recorded without one is current.
    ASSERT_TRUE(sk::upsert_kimi_account(store_path(), "managed:kimi-code", sk::KimiIdentity{"u1", "Alice", {}, {}}));
    Json without = Json::parse(read_file(credential));
    without.erase("refresh_token");
    without["expires_at"] = 1'800'003'600;
    quvix::test::write_text(credential, without.dump());
    ASSERT_TRUE(sk::kimi_oauth_status(m_state));
    EXPECT_EQ(lookups(), before + 1);
    ASSERT_TRUE(
        sk::upsert_kimi_account(store_path(), "managed:kimi-code", sk::KimiIdentity{"u1", "Alice", {}, renewed}));

    rewrite("rt-4", 1'800'003'600);
    fs::remove(kimi_dir() / "device_id");
    fs::create_directories(kimi_dir() / "device_id");
    (void)sk::kimi_oauth_status(m_state);
    EXPECT_EQ(lookups(), before + 1);
    EXPECT_EQ(stored_token(), renewed);
}

// Where a sign-in lands follows the account: the same account in the same region comes back
// to its provider, the other region gets one of its own, and a re-login that turns out to be
// another user never overwrites the account it was started for.
TEST_F(KimiSignin, SignInsLandWithTheirAccountAndRegion) {
    serve_tokens({{200, token_reply("rt-1")}});
    const auto providers = [&] {
        std::vector<std::string> ids;
        const Json cfg = live();
        for (const auto& [id, _] : cfg["providers"].items()) ids.push_back(id);
        return ids;
    };
    ASSERT_TRUE(sign_in("mainland-cn"));
    EXPECT_EQ(providers(), (std::vector<std::string>{"managed:kimi-code"}));
    ASSERT_TRUE(sign_in("global"));
    EXPECT_EQ(providers(), (std::vector<std::string>{"managed:kimi-code", "Kimi Subscription Alice"}));
    const std::string global_key = live()["providers"]["Kimi Subscription Alice"]["oauth"]["key"].get<std::string>();
    EXPECT_TRUE(global_key.starts_with("oauth/kimi-code-tandro-")) << global_key;
    // Once more for the same account in each region: no new provider.
    ASSERT_TRUE(sign_in("mainland-cn"));
    ASSERT_TRUE(sign_in("global"));
    EXPECT_EQ(providers().size(), 2u);
    EXPECT_EQ(live()["providers"]["Kimi Subscription Alice"]["oauth"]["key"], global_key);

    const std::string primary_credential = read_file(kimi_dir() / "credentials" / "kimi-code.json");
    stub().reply("GET /coding/v1/me", 200, Json{{"user_id", "u2"}, {"nickname", "Bob"}}.dump());
    serve_tokens({{200, token_reply("rt-bob")}});
    auto bob = sign_in("mainland-cn", std::string("managed:kimi-code"));
    ASSERT_TRUE(bob) << bob.error();
    EXPECT_TRUE(bob->authenticated);
    EXPECT_EQ(providers(),
              (std::vector<std::string>{"managed:kimi-code", "Kimi Subscription Alice", "Kimi Subscription Bob"}));
    EXPECT_EQ(read_file(kimi_dir() / "credentials" / "kimi-code.json"), primary_credential);
    EXPECT_NE(live()["providers"]["Kimi Subscription Bob"]["oauth"]["key"], global_key);

    // The provider of a new account is named in the page's language, which the system locale
    // gives when the settings name none.
    m_state.options.interface_language = [] { return std::string("zh-TW"); };
    stub().reply("GET /coding/v1/me", 200, Json{{"user_id", "u3"}, {"nickname", "Carol"}}.dump());
    serve_tokens({{200, token_reply("rt-carol")}});
    ASSERT_TRUE(sign_in("mainland-cn"));
    EXPECT_TRUE(live()["providers"].contains("Kimi 订阅 Carol")) << live()["providers"].dump();
}

TEST_F(KimiSignin, AccountsAreListedUsedAndRemoved) {
    quvix::test::write_text(config(), kUserConfig);
    serve_tokens({{200, token_reply("rt-1")}});
    ASSERT_TRUE(sign_in("mainland-cn"));
    // The same user in the other region is another account, with its own credential file.
    serve_tokens({{200, token_reply("rt-2")}});
    auto global = sign_in("global");
    ASSERT_TRUE(global) << global.error();

    const std::string hash = ck::kimi_account_hash(ck::KimiRegion::Global, "u1");
    const Json cfg = live();
    const std::string second = "Kimi Subscription Alice";
    ASSERT_TRUE(cfg["providers"].contains(second)) << cfg.dump(2);
    EXPECT_EQ(cfg["providers"][second]["oauth"]["key"], "oauth/kimi-code-tandro-" + hash);
    EXPECT_TRUE(cfg["models"].contains("kimi-code-tandro-" + hash + "/k2"));
    EXPECT_EQ(cfg["models"]["kimi-code-tandro-" + hash + "/k2"]["display_name"], "K2 (Alice)");
    EXPECT_EQ(mode_of(kimi_dir() / "credentials" / ("kimi-code-tandro-" + hash + ".json")), 0600u);

    // Signing the same account in again finds its provider rather than adding one.
    serve_tokens({{200, token_reply("rt-3")}});
    ASSERT_TRUE(sign_in("global"));
    EXPECT_FALSE(live()["providers"].contains(second + " 2"));

    auto status = sk::kimi_oauth_status(m_state);
    ASSERT_TRUE(status) << status.error();
    const Json j = sk::kimi_accounts_status_json(*status);
    ASSERT_EQ(j["accounts"].size(), 2u);
    EXPECT_EQ(j["accounts"][0]["id"], "managed:kimi-code");
    EXPECT_EQ(j["accounts"][0]["region"], "mainland-cn");
    EXPECT_EQ(j["accounts"][0]["nickname"], "Alice");
    EXPECT_EQ(j["accounts"][1]["region"], "global");
    EXPECT_EQ(j["accounts"][1]["authenticated"], true);
    EXPECT_EQ(j["currentAccountId"], nullptr); // the user's team provider is current
    EXPECT_EQ(j["primaryHidden"], false);

    ASSERT_TRUE(sk::kimi_oauth_use_account(m_state, second));
    EXPECT_EQ(sk::kimi_accounts_status_json(*sk::kimi_oauth_status(m_state))["currentAccountId"], second);

    ASSERT_TRUE(settings::reload_settings_from_disk());
    auto db = database::open_main_database(m_home.temp().data_dir());
    ASSERT_TRUE(db) << db.error().display();
    app::AppState app_state{*db};
    auto in_use = sk::kimi_oauth_remove(m_state, app_state, second);
    ASSERT_FALSE(in_use);
    EXPECT_EQ(in_use.error(),
              "这个账号正在使用，请先切换到其他账号再删除 (This account is in use; switch to another account "
              "before removing it)");
    ASSERT_TRUE(sk::kimi_oauth_use_account(m_state, "managed:kimi-code"));
    ASSERT_TRUE(sk::kimi_oauth_remove(m_state, app_state, second));
    EXPECT_FALSE(live()["providers"].contains(second));
    EXPECT_FALSE(fs::exists(kimi_dir() / "credentials" / ("kimi-code-tandro-" + hash + ".json")));

    // The primary account is only hidden: Kimi Code keeps its login and its configuration.
    const std::string kept = read_file(config());
    ASSERT_TRUE(sk::kimi_oauth_remove(m_state, app_state, "managed:kimi-code"));
    EXPECT_TRUE(fs::exists(kimi_dir() / "credentials" / "kimi-code.json"));
    EXPECT_EQ(read_file(config()), kept);
    const Json hidden = sk::kimi_accounts_status_json(*sk::kimi_oauth_status(m_state));
    EXPECT_EQ(hidden["accounts"].size(), 0u);
    EXPECT_EQ(hidden["primaryHidden"], true);
    EXPECT_EQ(Json::parse(read_file(store_path()))["dismissed"], Json::array({"u1"}));
    // A second removal dismisses nothing more and still leaves Kimi Code's files alone.
    ASSERT_TRUE(sk::kimi_oauth_remove(m_state, app_state, "managed:kimi-code"));
    EXPECT_EQ(Json::parse(read_file(store_path()))["dismissed"], Json::array({"u1"}));
    EXPECT_EQ(read_file(config()), kept);
    EXPECT_TRUE(fs::exists(kimi_dir() / "credentials" / "kimi-code.json"));
    (void)settings::reload_settings_from_disk();
}

// Accounts Kimi Code holds in files written by hand: a missing configuration, an entry that is
// not a signed-in Kimi provider, a login of Kimi Code's own and its credential file in every state.
TEST_F(KimiSignin, HandWrittenAccountsAreJudgedUsedQueriedAndRemoved) {
    const Json empty = sk::kimi_accounts_status_json(*sk::kimi_oauth_status(m_state));
    EXPECT_EQ(empty, Json::parse(R"({"accounts":[],"currentAccountId":null,"primaryHidden":false})"));

    const std::string origin = "https://localhost:" + std::to_string(stub().port());
    quvix::test::write_text(config(), std::string(kUserConfig) + R"(
[providers.blank]
type = "kimi"
base_url = ")" + origin + R"(/coding/v1"
oauth = { storage = "file", key = "  " }

[providers.other]
type = "kimi"
base_url = ")" + origin + R"(/coding/v1"
oauth = { storage = "file", key = "oauth/other-login" }

[models."other/k2"]
provider = "other"
model = "k2"
max_context_size = 262144
)");
    ASSERT_TRUE(sk::kimi_oauth_status(m_state)) << sk::kimi_oauth_status(m_state).error();
    ASSERT_TRUE(settings::reload_settings_from_disk());
    auto db = database::open_main_database(m_home.temp().data_dir());
    ASSERT_TRUE(db) << db.error().display();
    app::AppState app_state{*db};

    // A blank key is no signed-in account: not listed, and no command finds it.
    EXPECT_EQ(sk::kimi_oauth_use_account(m_state, "blank").error(), "Kimi official account not found");
    EXPECT_EQ(sk::kimi_oauth_remove(m_state, app_state, "blank").error(), "Kimi official account not found");
    EXPECT_EQ(sk::kimi_oauth_models(m_state, "blank").error(), "Kimi official account not found");

    const fs::path credential = kimi_dir() / "credentials" / "other-login.json";
    const auto listed = [&] {
        const Json j = sk::kimi_accounts_status_json(*sk::kimi_oauth_status(m_state));
        EXPECT_EQ(j["accounts"].size(), 1u) << j.dump();
        return j["accounts"][0];
    };
    // No file yet: signed out, and no error to show.
    EXPECT_EQ(listed()["id"], "other");
    EXPECT_EQ(listed()["authenticated"], false);
    EXPECT_EQ(listed()["error"], nullptr);
    fs::create_directories(credential.parent_path());
    write_file(credential, "{not json");
    EXPECT_EQ(listed()["error"], "Invalid Kimi Code credentials; sign in again");
    // A file without tokens is signed out, yet its integer expiry is still shown; a value that
    // is no object holds no keys at all.
    for (const auto& [text, expires] : std::vector<std::pair<std::string, Json>>{
             {R"({"expires_at": 1900000000, "refresh_token": ""})", 1'900'000'000},
             {R"({"expires_at": 1.9e9})", nullptr},
             {R"([1900000000])", nullptr}}) {
        write_file(credential, text);
        const Json item = listed();
        EXPECT_EQ(item["authenticated"], false) << text;
        EXPECT_EQ(item["expiresAt"], expires) << text;
        EXPECT_EQ(item["error"], nullptr) << text;
    }

    // A refresh token is a sign-in even when the access token has run out.
    write_file(credential, Json{{"refresh_token", "r"}, {"access_token", "old"}, {"expires_at", 1'799'999'990}}.dump());
    ASSERT_TRUE(sk::kimi_oauth_use_account(m_state, "other"));
    EXPECT_EQ(live()["default_model"], "other/k2");
    // The account in use is not removed, and nothing changes.
    const std::string before = read_file(config());
    EXPECT_FALSE(sk::kimi_oauth_remove(m_state, app_state, "other"));
    EXPECT_EQ(read_file(config()), before);

    // The models: never a refresh; an expiring token asks nothing, an undated one is sent as it is,
    // a refresh token alone goes out with an empty bearer and the status is what comes back.
    std::vector<std::string> bearers;
    stub().on("GET /coding/v1/models", [&bearers](const StubRequest& r) {
        bearers.push_back(r.headers.at("authorization"));
        if (r.headers.at("authorization") != "Bearer tok-x") return StubReply{401, R"({"error":"no"})"};
        return StubReply{200, models_reply().dump()};
    });
    write_file(credential, Json{{"access_token", "a"}, {"expires_at", 1'799'999'990}}.dump());
    EXPECT_EQ(sk::kimi_oauth_models(m_state, "other").error(), "Use this account once in Kimi Code, then try again");
    EXPECT_TRUE(bearers.empty());
    write_file(credential, Json{{"access_token", "tok-x"}}.dump());
    auto models = sk::kimi_oauth_models(m_state, "other");
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ((*models)["other-login/k2"]["provider"], "other");
    write_file(credential, Json{{"refresh_token", "r"}}.dump());
    EXPECT_EQ(sk::kimi_oauth_models(m_state, "other").error(), "Kimi model discovery failed (HTTP 401)");
    ASSERT_EQ(bearers.size(), 2u);
    EXPECT_EQ(bearers[0], "Bearer tok-x");
    EXPECT_TRUE(bearers[1] == "Bearer" || bearers[1] == "Bearer ") << bearers[1]; // the stub may trim the blank

    // Removing an account whose file is Kimi Code's own drops the entry and the store's record
    // and leaves the file.
    ASSERT_TRUE(sk::upsert_kimi_account(store_path(), "other", sk::KimiIdentity{"u9", "Nine", {}, {}}));
    Provider row;
    row.id = "other";
    row.name = "other";
    ASSERT_TRUE(database::dao::upsert_provider_row(**db, "kimi", row, database::dao::ReplaceEndpoints::No));
    std::string switched = before;
    const auto line = switched.find("default_model");
    switched.replace(line, switched.find('\n', line) - line, R"(default_model = "team/k2")");
    write_file(config(), switched);
    auto removed = sk::kimi_oauth_remove(m_state, app_state, "other");
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_FALSE(live()["providers"].contains("other"));
    EXPECT_FALSE(live()["models"].contains("other/k2"));
    EXPECT_TRUE(fs::exists(credential)) << "Kimi Code's own login was deleted";
    EXPECT_FALSE(sk::load_kimi_account_store(store_path()).accounts.contains("other"));
    EXPECT_EQ(*database::dao::query_provider_by_id(**db, "other", "kimi"), std::nullopt);
    (void)settings::reload_settings_from_disk();
}

TEST_F(KimiSignin, FlowsEndOnTheVendorsWordTheClockOrACancel) {
    struct Case {
        const char* name;
        std::optional<std::pair<int, Json>> token; // none: the clock runs past expiry
        std::string ended;
    };
    const std::vector<Case> cases = {
        {"expired", std::pair{400, Json{{"error", "expired_token"}}}, "expired"},
        {"denied", std::pair{400, Json{{"error", "access_denied"}}}, "denied"},
        {"clock", std::nullopt, "expired"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.token) serve_tokens({*c.token});
        auto start = sk::kimi_oauth_start(m_state, "mainland-cn", std::nullopt);
        ASSERT_TRUE(start);
        advance(c.token ? 10 : 601);
        auto progress = sk::kimi_oauth_poll(m_state, start->flow_id);
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->ended, c.ended);
        // The flow is gone.
        EXPECT_EQ(sk::kimi_oauth_poll(m_state, start->flow_id)->ended, "cancelled");
    }
    // A second start discards the first.
    auto first = sk::kimi_oauth_start(m_state, "mainland-cn", std::nullopt);
    auto second = sk::kimi_oauth_start(m_state, "mainland-cn", std::nullopt);
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(sk::kimi_oauth_cancel(m_state, first->flow_id));
    EXPECT_EQ(sk::kimi_oauth_poll(m_state, first->flow_id)->ended, "cancelled");
    EXPECT_TRUE(sk::kimi_oauth_cancel(m_state, second->flow_id));
    EXPECT_FALSE(fs::exists(config()));
}

// A reply without lifetime and interval starts with 600 and 5 seconds and its link as sent; each
// "slow_down" adds five seconds; an unknown refusal word fails the poll and keeps the flow.
TEST_F(KimiSignin, DefaultsSlowDownsAndAnUnknownRefusal) {
    serve_device_authorization(
        Json{{"device_code", "dc-2"}, {"user_code", "WXYZ"}, {"verification_uri", "HTTPS://kimi.example/Device"}});
    serve_tokens({{400, Json{{"error", "slow_down"}}},
                  {400, Json{{"error", "slow_down"}}},
                  {500, Json{{"error", "server_error"}}}});
    auto start = sk::kimi_oauth_start(m_state, "global", std::nullopt);
    ASSERT_TRUE(start) << start.error();
    EXPECT_EQ(start->expires_in, 600u);
    EXPECT_EQ(start->interval, 5u);
    EXPECT_EQ(start->verification_uri, "HTTPS://kimi.example/Device");
    std::vector<std::uint64_t> intervals;
    for (std::int64_t wait : {5, 10}) {
        advance(wait);
        auto progress = sk::kimi_oauth_poll(m_state, start->flow_id);
        ASSERT_TRUE(progress) << progress.error();
        intervals.push_back(progress->interval);
    }
    EXPECT_EQ(intervals, (std::vector<std::uint64_t>{10, 15}));
    advance(15);
    auto refused = sk::kimi_oauth_poll(m_state, start->flow_id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Kimi token request failed (HTTP 500)");
    EXPECT_TRUE(sk::kimi_oauth_cancel(m_state, start->flow_id)) << "a failed poll keeps the flow";
}

TEST_F(KimiSignin, ACancelWhileTheTokensArriveWritesNothing) {
    serve_tokens({{200, token_reply()}});
    auto start = sk::kimi_oauth_start(m_state, "mainland-cn", std::nullopt);
    ASSERT_TRUE(start);
    m_state.options.before_settle = [&] { EXPECT_TRUE(sk::kimi_oauth_cancel(m_state, start->flow_id)); };
    advance(10);
    auto progress = sk::kimi_oauth_poll(m_state, start->flow_id);
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->ended, "cancelled");
    EXPECT_FALSE(fs::exists(config()));
    EXPECT_FALSE(fs::exists(kimi_dir() / "credentials"));
    EXPECT_FALSE(fs::exists(store_path()));
}

// The account cannot be looked up: the sign-in still lands in Kimi Code's files, and the
// account store is left as it was.
TEST_F(KimiSignin, AFailedAccountLookupStillSignsInWithoutTouchingTheAccountStore) {
    serve_tokens({{200, token_reply()}});
    stub().reply("GET /coding/v1/me", 500, R"({"error":"busy"})");
    auto progress = sign_in();
    ASSERT_TRUE(progress) << progress.error();
    EXPECT_TRUE(progress->authenticated);
    EXPECT_TRUE(fs::exists(config()));
    EXPECT_FALSE(fs::is_empty(kimi_dir() / "credentials"));
    EXPECT_FALSE(fs::exists(store_path()));
}

// Tokens issued, but the models cannot be fetched until the device code runs out: the sign-in
// ends as expired with its tokens, and nothing was written.
TEST_F(KimiSignin, TokensHeldPastTheExpiryAreDroppedAtTheNextPoll) {
    serve_tokens({{200, token_reply()}});
    stub().reply("GET /coding/v1/models", 503, "<html>busy</html>");
    auto start = sk::kimi_oauth_start(m_state, "mainland-cn", std::nullopt);
    ASSERT_TRUE(start);
    advance(10);
    EXPECT_FALSE(sk::kimi_oauth_poll(m_state, start->flow_id));
    advance(600);
    auto expired = sk::kimi_oauth_poll(m_state, start->flow_id);
    ASSERT_TRUE(expired) << expired.error();
    EXPECT_EQ(expired->ended, "expired");
    EXPECT_EQ(sk::kimi_oauth_poll(m_state, start->flow_id)->ended, "cancelled");
    EXPECT_EQ(stub().count("POST /api/oauth/token"), 1u);
    EXPECT_FALSE(fs::exists(config()));
    EXPECT_FALSE(fs::exists(kimi_dir() / "credentials"));
}

TEST_F(KimiSignin, APollWhileAnotherWorksIsAnsweredAtOnceAndExpiryWinsOverIt) {
    serve_tokens({{400, Json{{"error", "authorization_pending"}}}});
    auto start = sk::kimi_oauth_start(m_state, "mainland-cn", std::nullopt);
    ASSERT_TRUE(start);
    std::optional<sk::KimiResult<sk::KimiSignInProgress>> inner;
    bool armed = true; // the hook runs once: the inner poll settles through it too
    m_state.options.before_settle = [&] {
        if (!std::exchange(armed, false)) return;
        inner = sk::kimi_oauth_poll(m_state, start->flow_id);
    };
    advance(10);
    auto outer = sk::kimi_oauth_poll(m_state, start->flow_id);
    ASSERT_TRUE(outer && inner && *inner);
    EXPECT_EQ((*inner)->interval, 5u); // busy: waiting, nothing sent
    EXPECT_FALSE((*inner)->ended);
    EXPECT_EQ(stub().count("POST /api/oauth/token"), 1u);
    EXPECT_FALSE(outer->ended);

    // Past its expiry a poll ends the flow even while another one works on it; that one then
    // answers cancelled and writes nothing.
    serve_tokens({{200, token_reply()}});
    armed = true;
    m_state.options.before_settle = [&] {
        if (!std::exchange(armed, false)) return;
        advance(600);
        inner = sk::kimi_oauth_poll(m_state, start->flow_id);
    };
    advance(10);
    outer = sk::kimi_oauth_poll(m_state, start->flow_id);
    ASSERT_TRUE(outer && *inner);
    EXPECT_EQ((*inner)->ended, "expired");
    EXPECT_EQ(outer->ended, "cancelled");
    EXPECT_FALSE(fs::exists(config()));
}

TEST_F(KimiSignin, BadStartsAnswerTheirErrorAndLeaveNoFlow) {
    struct Case {
        const char* name;
        std::string region;
        std::optional<Json> reply; // none: keep the good one
        int status = 200;
        std::string error;
    };
    const Json good{{"device_code", "d"}, {"user_code", "u"}, {"verification_uri", "https://kimi.example/d"}};
    auto with = [&](const char* key, Json value) {
        Json j = good;
        j[key] = std::move(value);
        return j;
    };
    Json no_user = good;
    no_user.erase("user_code");
    const std::vector<Case> cases = {
        {"region", "moon", std::nullopt, 200, "Unknown Kimi region: moon"},
        {"no user_code", "global", no_user, 200, "Kimi response missing user_code"},
        {"plain http", "global", with("verification_uri", "http://kimi.example/d"), 200,
         "Invalid Kimi verification URL"},
        {"relative", "global", with("verification_uri", "/device"), 200, "Invalid Kimi verification URL"},
        {"interval 0", "global", with("interval", "0"), 200, "Kimi response has invalid interval"},
        {"refused", "global", good, 503, "Kimi device authorization failed (HTTP 503)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pending = sk::kimi_oauth_start(m_state, "mainland-cn", std::nullopt);
        ASSERT_TRUE(pending);
        if (c.reply) stub().reply("POST /api/oauth/device_authorization", c.status, c.reply->dump());
        auto start = sk::kimi_oauth_start(m_state, c.region, std::nullopt);
        ASSERT_FALSE(start);
        EXPECT_EQ(start.error(), c.error);
        // An unknown region fails before the slot; every later failure empties it.
        EXPECT_EQ(sk::kimi_oauth_cancel(m_state, pending->flow_id), c.region == "moon");
        stub().reply("POST /api/oauth/device_authorization", 200, good.dump());
    }
    EXPECT_FALSE(fs::exists(config()));

    // A start for an entry that is no Kimi account leaves a pending flow alone.
    quvix::test::write_text(config(), kUserConfig);
    auto pending = sk::kimi_oauth_start(m_state, "mainland-cn", std::nullopt);
    auto start = sk::kimi_oauth_start(m_state, "global", std::string("team"));
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error(), "Kimi official account not found");
    EXPECT_TRUE(sk::kimi_oauth_cancel(m_state, pending->flow_id));
}

TEST_F(KimiSignin, BadFilesAndRepliesAtCompletion) {
    // No user id: the sign-in completes without the account store.
    stub().reply("GET /coding/v1/me", 200, Json{{"nickname", "x"}}.dump());
    serve_tokens({{200, token_reply()}});
    ASSERT_TRUE(sign_in());
    EXPECT_TRUE(fs::exists(kimi_dir() / "credentials" / "kimi-code.json"));
    EXPECT_FALSE(fs::exists(store_path()));

    // A `config.toml` that does not parse: the error, nothing written, the tokens kept.
    fs::remove_all(kimi_dir() / "credentials");
    quvix::test::write_text(config(), "default_model = [\n");
    auto start = sk::kimi_oauth_start(m_state, "mainland-cn", std::nullopt);
    ASSERT_TRUE(start);
    advance(10);
    auto broken = sk::kimi_oauth_poll(m_state, start->flow_id);
    ASSERT_FALSE(broken);
    EXPECT_EQ(quvix::test::read_text(config()), "default_model = [\n");
    EXPECT_FALSE(fs::exists(kimi_dir() / "credentials"));
    // Fixed by hand: the next poll completes without asking for tokens again.
    const auto token_requests = stub().count("POST /api/oauth/token");
    fs::remove(config());
    advance(10);
    ASSERT_TRUE(sk::kimi_oauth_poll(m_state, start->flow_id));
    EXPECT_EQ(stub().count("POST /api/oauth/token"), token_requests);

    // A credential path that is a folder, or a link out of `credentials`: refused, not written.
    const fs::path outside = data_dir() / "elsewhere.json";
    write_file(outside, "{}");
    for (int link = 0; link < 2; ++link) {
        SCOPED_TRACE(link ? "link" : "folder");
        fs::remove_all(kimi_dir());
        const fs::path target = kimi_dir() / "credentials" / "kimi-code.json";
        fs::create_directories(link ? target.parent_path() : target);
        if (link) fs::create_symlink(outside, target);
        auto refused = sign_in();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Kimi Code credentials path is not a file in its credentials folder");
        EXPECT_FALSE(fs::exists(config()));
        EXPECT_EQ(read_file(outside), "{}");
    }
}

TEST_F(KimiSignin, QuotaComesFromTheAccountsOwnPlanWithItsLevel) {
    serve_tokens({{200, token_reply()}});
    ASSERT_TRUE(sign_in());
    stub().reply("GET /coding/v1/me", 200, Json{{"user_id", "u1"}, {"user_level_name", "Allegretto"}}.dump());
    stub().reply("GET /coding/v1/usages", 200,
                 Json{{"usage", {{"limit", "100"}, {"remaining", "25"}}},
                      {"limits", Json::array({Json{{"detail", {{"limit", 10}, {"remaining", 10}}}}})}}
                     .dump());
    auto quota = sk::kimi_oauth_quota(m_state, "managed:kimi-code");
    ASSERT_TRUE(quota) << quota.error();
    const Json j = quvix::to_json(*quota);
    EXPECT_EQ(j["tool"], "kimi_oauth");
    EXPECT_EQ(j["success"], true);
    EXPECT_EQ(j["planName"], "Allegretto");
    ASSERT_EQ(j["tiers"].size(), 2u);
    EXPECT_EQ(j["tiers"][1]["utilization"], 75.0);
    EXPECT_EQ(stub().requests().back().headers.at("authorization"), "Bearer at-1");

    // The early answers: an unknown account, a missing file, a file without tokens, a spent token.
    const fs::path credential = kimi_dir() / "credentials" / "kimi-code.json";
    struct Case {
        const char* name;
        std::string account;
        std::optional<Json> file; // none: no file
        std::string status;
        Json message;
    };
    const std::vector<Case> cases = {
        {"unknown", "nobody", Json::object(), "not_found", nullptr},
        {"no file", "managed:kimi-code", std::nullopt, "not_found", nullptr},
        {"no tokens", "managed:kimi-code", Json{{"scope", ""}}, "expired", "Sign in again"},
        {"spent", "managed:kimi-code", Json{{"access_token", "a"}, {"expires_at", 1'799'999'000}}, "refresh_pending",
         "Use this account once in Kimi Code, then refresh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(credential);
        if (c.file) write_file(credential, c.file->dump());
        const auto sent = stub().requests().size();
        auto early = sk::kimi_oauth_quota(m_state, c.account);
        ASSERT_TRUE(early) << early.error();
        const Json e = quvix::to_json(*early);
        EXPECT_EQ(e["credentialStatus"], c.status);
        EXPECT_EQ(e["credentialMessage"], c.message);
        EXPECT_EQ(e["tool"], "kimi_oauth");
        EXPECT_EQ(e["success"], false);
        EXPECT_FALSE(e.contains("planName"));
        EXPECT_EQ(stub().requests().size(), sent);
    }

    // A token without an expiry is used as it is; a level lookup that fails leaves no plan name;
    // a credential file that is not JSON is the command's error.
    write_file(credential, Json{{"access_token", "plain"}, {"refresh_token", "rt-x"}}.dump());
    stub().reply("GET /coding/v1/me", 500, "{}");
    auto unlevelled = sk::kimi_oauth_quota(m_state, "managed:kimi-code");
    ASSERT_TRUE(unlevelled) << unlevelled.error();
    EXPECT_EQ(quvix::to_json(*unlevelled)["success"], true);
    EXPECT_FALSE(quvix::to_json(*unlevelled).contains("planName"));
    EXPECT_EQ(stub().requests().back().headers.at("authorization"), "Bearer plain");
    // A token inside the renewal margin that has not run out yet is still used; a refused usage
    // request is a failed record of this tool, without a plan name even when the level is known.
    write_file(credential, Json{{"access_token", "soon"}, {"expires_at", 1'800'000'100}}.dump());
    stub().reply("GET /coding/v1/me", 200, Json{{"user_id", "u1"}, {"user_level_name", "Allegretto"}}.dump());
    stub().reply("GET /coding/v1/usages", 401, "{}");
    auto refused = sk::kimi_oauth_quota(m_state, "managed:kimi-code");
    ASSERT_TRUE(refused) << refused.error();
    const Json r = quvix::to_json(*refused);
    EXPECT_EQ(r["tool"], "kimi_oauth");
    EXPECT_EQ(r["success"], false);
    EXPECT_FALSE(r.contains("planName"));
    EXPECT_EQ(stub().requests().back().headers.at("authorization"), "Bearer soon");
    write_file(credential, "{not json");
    EXPECT_EQ(sk::kimi_oauth_quota(m_state, "managed:kimi-code").error(),
              "Invalid Kimi Code credentials; sign in again");
}

TEST_F(KimiSignin, ModelsAreAskedWithTheAccountsOwnToken) {
    serve_tokens({{200, token_reply()}});
    ASSERT_TRUE(sign_in());
    auto models = sk::kimi_oauth_models(m_state, "managed:kimi-code");
    ASSERT_TRUE(models) << models.error();
    EXPECT_EQ(models->begin().key(), "kimi-code/k2");
    EXPECT_EQ((*models)["kimi-code/k2"]["provider"], "managed:kimi-code");
    EXPECT_EQ(sk::kimi_oauth_models(m_state, "team").error(), "Kimi official account not found");

    const fs::path credential = kimi_dir() / "credentials" / "kimi-code.json";
    write_file(credential, Json{{"access_token", "a"}, {"expires_at", 1'799'999'000}}.dump());
    EXPECT_EQ(sk::kimi_oauth_models(m_state, "managed:kimi-code").error(),
              "Use this account once in Kimi Code, then try again");
    fs::remove(credential);
    EXPECT_EQ(sk::kimi_oauth_models(m_state, "managed:kimi-code").error(),
              "Sign in to this Kimi account again in the Authorization Center");
    stub().reply("GET /coding/v1/models", 503, "<html>busy</html>");
    write_file(credential, token_reply().dump());
    EXPECT_EQ(sk::kimi_oauth_models(m_state, "managed:kimi-code").error(), "Unexpected Kimi response (HTTP 503)");
}

// Kimi Code refreshes its tokens whenever it likes: a file it rewrites while the program's
// status, quota or model requests are out keeps Kimi Code's copy, byte for byte.
TEST_F(KimiSignin, ACredentialFileKimiCodeRewritesMeanwhileKeepsItsNewCopy) {
    serve_tokens({{200, token_reply()}});
    ASSERT_TRUE(sign_in());
    const fs::path credential = kimi_dir() / "credentials" / "kimi-code.json";
    std::atomic<int> rewrites{0};
    const auto kimi_code_refreshes = [&] {
        const int n = ++rewrites;
        write_file(credential, "{\n  \"access_token\": \"at-kimi-code-" + std::to_string(n) +
                                   "\",\n  \"refresh_token\": \"rt-kimi-code\",\n  \"expires_at\": 1800009999\n}");
    };
    stub().on("GET /coding/v1/me", [&](const StubRequest&) {
        kimi_code_refreshes();
        return StubReply{200, Json{{"user_id", "u1"}, {"nickname", "Alice"}, {"user_level_name", "Allegro"}}.dump()};
    });
    stub().on("GET /coding/v1/usages", [&](const StubRequest&) {
        kimi_code_refreshes();
        return StubReply{200, Json{{"usage", {{"limit", "100"}, {"remaining", "25"}}}}.dump()};
    });
    stub().on("GET /coding/v1/models", [&](const StubRequest&) {
        kimi_code_refreshes();
        return StubReply{200, models_reply().dump()};
    });
    ASSERT_TRUE(sk::kimi_oauth_quota(m_state, "managed:kimi-code"));
    ASSERT_TRUE(sk::kimi_oauth_models(m_state, "managed:kimi-code"));
    ASSERT_TRUE(sk::kimi_oauth_status(m_state));
    ASSERT_GE(rewrites, 3);
    EXPECT_EQ(read_file(credential),
              "{\n  \"access_token\": \"at-kimi-code-" + std::to_string(rewrites.load()) +
                  "\",\n  \"refresh_token\": \"rt-kimi-code\",\n  \"expires_at\": 1800009999\n}");
}

// ---- the account store -----------------------------------------------------------------------

class KimiAccountStore : public KimiSignin {};

TEST_F(KimiAccountStore, MutationsFollowTheDismissRules) {
    write_file(store_path(), R"({"version":7,"accounts":{},"dismissed":["managed:kimi-code"]})");
    ASSERT_TRUE(sk::dismiss_kimi_account(store_path(), "managed:kimi-code"));
    EXPECT_EQ(sk::load_kimi_account_store(store_path()).dismissed.size(), 1u);
    EXPECT_EQ(sk::load_kimi_account_store(store_path()).version, 7u);

    // The marker becomes the user it stood for, and the primary stays hidden.
    ASSERT_TRUE(sk::record_kimi_account_identity(store_path(), "managed:kimi-code", {"u1", std::nullopt, {}, {}}));
    auto store = sk::load_kimi_account_store(store_path());
    EXPECT_EQ(store.dismissed, (std::vector<std::string>{"u1"}));
    EXPECT_TRUE(sk::is_kimi_account_hidden(store, "managed:kimi-code"));
    EXPECT_EQ(read_file(store_path()).find("nickname"), std::string::npos);

    // Kimi Code switched to another user meanwhile: the marker goes, the new user shows.
    ASSERT_TRUE(sk::dismiss_kimi_account(store_path(), "managed:kimi-code"));
    ASSERT_TRUE(sk::record_kimi_account_identity(store_path(), "managed:kimi-code", {"u2", std::nullopt, {}, {}}));
    store = sk::load_kimi_account_store(store_path());
    EXPECT_EQ(store.dismissed, (std::vector<std::string>{"u1"}));
    EXPECT_FALSE(sk::is_kimi_account_hidden(store, "managed:kimi-code"));

    // Signing the primary in again reveals it.
    ASSERT_TRUE(sk::dismiss_kimi_account(store_path(), "managed:kimi-code"));
    ASSERT_TRUE(sk::upsert_kimi_account(store_path(), "managed:kimi-code", {"u1", "A", {}, {}}));
    EXPECT_TRUE(sk::load_kimi_account_store(store_path()).dismissed.empty());
    EXPECT_EQ(mode_of(store_path()), 0600u);
}

// The account name suffix and the token fingerprint are leading hex digits of a SHA-256.
TEST(KimiAccountHashes, AreSha256PrefixesOfTheirTexts) {
    EXPECT_EQ(ck::kimi_account_hash(ck::KimiRegion::Global, "u1"), "59408f66");
    EXPECT_EQ(ck::kimi_account_hash(ck::KimiRegion::MainlandCn, "u1"), "d0e0cf07");
    EXPECT_EQ(ck::kimi_token_fingerprint(Json{{"refresh_token", "rt-x"}}), "92df9f789b6e5eba");
    for (const Json& none : {Json{{"refresh_token", ""}}, Json{{"refresh_token", 5}}, Json::object()})
        EXPECT_EQ(ck::kimi_token_fingerprint(none), std::nullopt) << none;
}

TEST_F(KimiAccountStore, ABrokenFileIsSetAsideNotOverwritten) {
    const std::vector<std::string> broken = {
        "{not json",
        R"({"accounts":{"a":{"user_id":"u1","user_id":"u2"}}})",
        R"({"version":-1})",
        R"({"accounts":{"a":{"nickname":"no id"}}})",
    };
    for (const auto& text : broken) {
        SCOPED_TRACE(text);
        for (const auto& name : files_starting("kimi_accounts.json")) fs::remove(data_dir() / name);
        sk::reset_kimi_account_stores_for_tests();
        write_file(store_path(), text);
        ASSERT_TRUE(sk::upsert_kimi_account(store_path(), "x", {"u9", std::nullopt, {}, {}}));
        const auto names = files_starting("kimi_accounts.json.broken-");
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(read_file(data_dir() / names[0]), text);
        EXPECT_EQ(sk::load_kimi_account_store(store_path()).accounts.at("x").user_id, "u9");
    }
}

// The token fingerprints are sealed on disk and plain in memory: a plain file of an older run
// reads as it is and is sealed at its next write; one this machine cannot open reads as
// absent with one warning, the rest loads and the file is not rewritten for it.
TEST_F(KimiAccountStore, TokensAreSealedOnDiskAndPlainInMemory) {
    quvix::platform::MemoryCredentialStore keys;
    quvix::platform::testing::ScopedCredentialStoreOverride guard(keys);
    write_file(store_path(), R"({"version":1,"accounts":{"b":{"user_id":"u2","token":"fp-plain-b"},)"
                             R"("a":{"user_id":"u1","nickname":"N","token":"fp-plain-a"}},"dismissed":[]})");
    EXPECT_EQ(sk::load_kimi_account_store(store_path()).accounts.at("a").token, "fp-plain-a");
    ASSERT_TRUE(sk::dismiss_kimi_account(store_path(), "z"));
    const std::string bytes = read_file(store_path());
    EXPECT_EQ(bytes.find("fp-plain"), std::string::npos);
    auto on_disk = sk::read_kimi_account_store_text(bytes);
    ASSERT_TRUE(on_disk);
    EXPECT_TRUE(quvix::platform::is_protected_secret(on_disk->accounts.at("a").token.value_or("")));
    EXPECT_EQ(bytes, sk::kimi_account_store_text(*on_disk));
    auto store = sk::load_kimi_account_store(store_path());
    EXPECT_EQ(store.accounts.at("a"), (sk::KimiIdentity{"u1", "N", std::nullopt, "fp-plain-a"}));
    EXPECT_EQ(store.accounts.at("b").token, "fp-plain-b");

    quvix::platform::MemoryCredentialStore elsewhere;
    std::string foreign;
    {
        quvix::platform::testing::ScopedCredentialStoreOverride other(elsewhere);
        foreign = quvix::platform::protect_secret("fp-x").value();
    }
    const std::string text = R"({"accounts":{"x":{"user_id":"ux","token":")" + foreign +
                             R"("},"p":{"user_id":"up","token":"fp-p"}},"dismissed":["d"]})";
    write_file(store_path(), text);
    {
        quvix::test::TargetLogCapture log("quvix_lib::services::kimi_oauth");
        store = sk::load_kimi_account_store(store_path());
        std::size_t warnings = 0;
        for (const auto& line : log.lines()) warnings += line.starts_with("warning ") ? 1 : 0;
        EXPECT_EQ(warnings, 1u);
    }
    EXPECT_EQ(store.accounts.at("x"), (sk::KimiIdentity{"ux", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(store.accounts.at("p").token, "fp-p");
    EXPECT_EQ(store.dismissed, (std::vector<std::string>{"d"}));
    EXPECT_EQ(read_file(store_path()), text);
    EXPECT_TRUE(files_starting("kimi_accounts.json.broken-").empty());
}

// ---- reading rules -----------------------------------------------------------------------------

TEST_F(KimiSignin, ReferencesResolveOnlyToPlainNamesInTheCredentialsFolder) {
    const fs::path home = "/h";
    struct Case {
        Json reference;
        std::string expected; // a path below /h/credentials, or the error
    };
    const std::vector<Case> cases = {
        {Json{{"key", "oauth/kimi-code"}}, "kimi-code.json"},
        {Json{{"key", "kimi-code"}, {"storage", "file"}}, "kimi-code.json"},
        {Json{{"key", "oauth/"}}, "Invalid Kimi OAuth credential name"},
        {Json{{"key", "oauth/a.b"}}, "Invalid Kimi OAuth credential name"},
        {Json{{"key", "oauth/../x"}}, "Invalid Kimi OAuth credential name"},
        {Json{{"key", "oauth/é"}}, "Invalid Kimi OAuth credential name"},
        {Json{{"key", 5}}, "Missing Kimi OAuth reference"},
        {Json{{"key", "kimi-code"}, {"storage", "keyring"}}, "This Kimi login uses a keyring; manage it in Kimi Code"},
        {Json{{"key", ".x"}, {"storage", "keyring"}}, "Invalid Kimi OAuth credential name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference.dump());
        auto path = ck::resolve_kimi_credentials_path(home, c.reference);
        EXPECT_EQ(path ? path->lexically_relative(home / "credentials").string() : path.error(), c.expected);
    }
}

TEST_F(KimiSignin, SecondsAndRegionsReadExactly) {
    const std::vector<std::pair<Json, std::string>> seconds = {
        {600, "600"},       {"600", "600"},        {"+600", "600"},        {0, "invalid"},
        {-5, "invalid"},    {"-5", "invalid"},     {"+", "invalid"},       {600.5, "invalid"},
        {"6e2", "invalid"}, {31536001, "invalid"}, {31536000, "31536000"},
    };
    for (const auto& [value, expected] : seconds) {
        SCOPED_TRACE(value.dump());
        auto read = ck::read_kimi_seconds_field(Json{{"s", value}}, "s", std::nullopt);
        EXPECT_EQ(read ? std::to_string(*read) : "invalid", expected);
    }
    EXPECT_EQ(*ck::read_kimi_seconds_field(Json::object(), "s", 5), 5u);
    EXPECT_EQ(*ck::read_kimi_seconds_field(Json{{"s", -3}}, "s", 5), 5u); // a negative counts as absent
    EXPECT_FALSE(ck::read_kimi_seconds_field(Json::object(), "s", 0));

    const auto s = ck::kimi_sign_in_settings();
    const std::vector<std::pair<Json, ck::KimiRegion>> regions = {
        {Json{{"oauth", {{"oauth_host", s.global_oauth_host}}}}, ck::KimiRegion::Global},
        {Json{{"oauth", {{"oauth_host", s.global_oauth_host + "/"}}}}, ck::KimiRegion::MainlandCn},
        {Json{{"base_url", s.global_api_origin}}, ck::KimiRegion::MainlandCn},
        {Json{{"base_url", s.global_api_origin + "/coding/v1"}}, ck::KimiRegion::Global},
        {Json::object(), ck::KimiRegion::MainlandCn},
    };
    for (const auto& [entry, region] : regions) EXPECT_EQ(ck::detect_kimi_provider_region(entry), region) << entry;
}

TEST_F(KimiSignin, NewSignInsTakeTheFreePrimarySlotOrANamedOne) {
    const auto mainland = ck::kimi_region_endpoints(ck::KimiRegion::MainlandCn);
    const auto global = ck::kimi_region_endpoints(ck::KimiRegion::Global);
    auto first = ck::allocate_kimi_provider_slot(kimi_dir(), "s1", mainland, "Alice", false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->provider_id, "managed:kimi-code");
    EXPECT_EQ(first->reference, (Json{{"storage", "file"}, {"key", "oauth/kimi-code"}}));
    auto env = ck::allocate_kimi_provider_slot(kimi_dir(), "s1", global, std::nullopt, false);
    ASSERT_TRUE(env);
    EXPECT_TRUE(env->reference["key"].get<std::string>().starts_with("oauth/kimi-code-env-"));
    EXPECT_EQ(env->reference["key"].get<std::string>().size(), std::string("oauth/kimi-code-env-").size() + 16);
    EXPECT_EQ(env->reference["oauth_host"], global.oauth_host);
    EXPECT_EQ(ck::allocate_kimi_provider_slot(kimi_dir(), "s9", global, std::nullopt, false)->reference,
              env->reference);

    // The primary slot holds a login: further sign-ins are named after the nickname.
    quvix::test::write_text(config(), R"([providers."managed:kimi-code"]
type = "kimi"
oauth = { key = "oauth/kimi-code" }

[providers."Kimi Subscription Alice 3"]
type = "kimi"
)");
    quvix::test::write_text(kimi_dir() / "credentials" / "kimi-code.json", "{}");
    const std::vector<std::tuple<std::optional<std::string>, bool, std::string>> cases = {
        {"Alice <3", false, "Kimi Subscription Alice 3 2"},
        {"Bob", true, "Kimi 订阅 Bob"},
        {"<<>>", false, "kimi-code-tandro-s2"},
        {std::nullopt, false, "kimi-code-tandro-s2"},
    };
    for (const auto& [nickname, chinese, id] : cases) {
        auto target = ck::allocate_kimi_provider_slot(kimi_dir(), "s2", mainland, nickname, chinese);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->provider_id, id);
        EXPECT_EQ(target->reference["key"], "oauth/kimi-code-tandro-s2");
    }
    EXPECT_EQ(ck::clean_kimi_nickname("  王 小明!!x_y-z "), "王 小明 x_y-z");
    // Letters and numbers of every script stay; a combining accent or a dash of another block
    // is a separator like any punctuation.
    EXPECT_EQ(ck::clean_kimi_nickname("Jose\u0301\u2014\u216B \u00bd"), "Jose \u216B \u00bd");
}

TEST_F(KimiSignin, DeviceIdentityAndNameAreCleaned) {
    quvix::test::write_text(kimi_dir() / "device_id", "abc\n");
    EXPECT_EQ(*ck::load_kimi_device_id(kimi_dir()), "abc");
    quvix::test::write_text(kimi_dir() / "device_id", "");
    const auto made = ck::load_kimi_device_id(kimi_dir());
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), 36u);
    EXPECT_EQ(read_file(kimi_dir() / "device_id"), *made);
    quvix::test::write_text(kimi_dir() / "device_id", "\xff\xfe-id");
    const auto unreadable = ck::load_kimi_device_id(kimi_dir());
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("Cannot read Kimi device identity: ")) << unreadable.error();

    EXPECT_EQ(ck::clean_kimi_device_name("Büro-PC"), "Bro-PC");
    EXPECT_EQ(ck::clean_kimi_device_name("ü日本"), "Unknown");
    EXPECT_EQ(ck::clean_kimi_device_name(std::string(200, 'a')).size(), 128u);
}

TEST_F(KimiSignin, CredentialFilesReadAsValueNoTokensOrAnError) {
    using K = ck::KimiCredentialRead::Kind;
    const fs::path file = kimi_dir() / "credentials" / "probe.json";
    fs::create_directories(file.parent_path());
    EXPECT_EQ(ck::read_kimi_credentials_file(file).kind, K::Missing);
    const std::vector<std::pair<std::string, K>> cases = {
        {R"({"refresh_token":""})", K::NoTokens},
        {R"({"access_token":"a"})", K::Value},
        {"[]", K::NoTokens},
        {"{", K::Error},
    };
    for (const auto& [text, kind] : cases) {
        quvix::test::write_text(file, text);
        const auto read = ck::read_kimi_credentials_file(file);
        EXPECT_EQ(read.kind, kind) << text;
        if (kind == K::Error) {
            EXPECT_EQ(read.error, "Invalid Kimi Code credentials; sign in again");
        }
    }
}

// Only a file this program's device sign-in made is removed: Kimi Code's own login stays, and
// one already gone counts as removed.
TEST_F(KimiSignin, OnlyProgramOwnedCredentialFilesAreDeleted) {
    const fs::path home = kimi_dir();
    const fs::path own = home / "credentials" / "kimi-code.json";
    const fs::path ours = home / "credentials" / "kimi-code-tandro-a1.json";
    quvix::test::write_text(own, R"({"refresh_token":"r"})");
    quvix::test::write_text(ours, R"({"refresh_token":"r"})");
    EXPECT_TRUE(ck::delete_owned_kimi_credentials(home, Json{{"key", "oauth/kimi-code"}}));
    EXPECT_TRUE(fs::exists(own)) << "Kimi Code's own login was deleted";
    EXPECT_TRUE(ck::delete_owned_kimi_credentials(home, Json{{"key", "oauth/kimi-code-tandro-a1"}}));
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_TRUE(ck::delete_owned_kimi_credentials(home, Json{{"key", "oauth/kimi-code-tandro-a1"}}));
    EXPECT_EQ(ck::delete_owned_kimi_credentials(home, Json{{"key", "../x"}}).error(),
              "Invalid Kimi OAuth credential name");
    EXPECT_EQ(ck::require_kimi_credentials(home, Json{{"key", "oauth/kimi-code-tandro-a1"}}).error(), "not signed in");
}

TEST_F(KimiSignin, CredentialTokensAreJudgedByTheirExpiry) {
    const std::int64_t now = 1'000'000;
    const std::vector<std::tuple<Json, bool, bool>> cases = {
        // credentials, valid, expiring soon
        {Json{{"access_token", "a"}, {"expires_at", now + 1000}, {"expires_in", 3600}}, true, true},
        {Json{{"access_token", "a"}, {"expires_at", now + 400}, {"expires_in", 600}}, true, false},
        {Json{{"access_token", "a"}}, false, false},
        {Json{{"access_token", "a"}, {"expires_at", 1.7e9}}, false, false},
        {Json{{"access_token", "a"}, {"expires_at", now - 1}}, false, true},
    };
    for (const auto& [credentials, valid, soon] : cases) {
        SCOPED_TRACE(credentials.dump());
        EXPECT_EQ(ck::kimi_access_token_valid(credentials, now), valid);
        EXPECT_EQ(ck::kimi_token_expiring_soon(credentials, now), soon);
    }
    auto built = ck::build_kimi_credentials(Json{{"access_token", ""}, {"refresh_token", "r"}, {"expires_in", 9}}, now);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "Kimi response missing access_token");
}

TEST_F(KimiSignin, ModelRepliesMapToKimiCodeTables) {
    struct Case {
        Json element;
        std::string expected; // the entry, or the error
    };
    const std::vector<Case> cases = {
        {Json{{"id", "m"}, {"limit", {{"context", "+262144"}}}},
         R"({"provider":"managed:kimi-code","model":"m","max_context_size":262144,"capabilities":["tool_use"]})"},
        {Json{{"id", "m"}, {"limit", {{"context", 0}}}}, "Kimi model 'm' has no valid context length"},
        {Json{{"id", "m"}, {"limit", {{"context", "1e5"}}}}, "Kimi model 'm' has no valid context length"},
        {Json{{"id", "m"}, {"limit", {{"context", 128000.0}}}}, "Kimi model 'm' has no valid context length"},
        {Json{{"limit", {{"context", 1}}}}, "Kimi response missing id"},
        {Json{{"id", "m"},
              {"limit", {{"context", 8}}},
              {"supports_tool_use", false},
              {"modalities", {{"input", {"audio", "image"}}}},
              {"reasoning", {{"type", "both"}, {"effort", {{"valid", {"low", "high"}}, {"default", "medium"}}}}},
              {"protocol", "anthropic"}},
         R"({"provider":"managed:kimi-code","model":"m","max_context_size":8,"capabilities":["image_in","audio_in","thinking"],"protocol":"anthropic","beta_api":true,"adaptive_thinking":true,"support_efforts":["low","high"]})"},
        {Json{{"id", "m"}, {"limit", {{"context", 8}}}, {"protocol", "responses"}},
         R"({"provider":"managed:kimi-code","model":"m","max_context_size":8,"capabilities":["tool_use"]})"},
        {Json{{"id", "m"}, {"limit", {{"context", -5}}}}, "Kimi model 'm' has no valid context length"},
        {Json{{"id", "m"}, {"limit", {{"context", 8}}}, {"reasoning", {{"type", "only"}}}, {"protocol", "anthropic"}},
         R"({"provider":"managed:kimi-code","model":"m","max_context_size":8,"capabilities":["tool_use","thinking","always_thinking"],"protocol":"anthropic","beta_api":true,"adaptive_thinking":true})"},
        {Json{{"id", "m"},
              {"limit", {{"context", "262144"}}},
              {"reasoning", {{"type", "maybe"}, {"effort", {{"valid", Json::array()}, {"default", "low"}}}}},
              {"protocol", "openai"}},
         R"({"provider":"managed:kimi-code","model":"m","max_context_size":262144,"capabilities":["tool_use"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element.dump());
        auto mapped = sk::map_kimi_models_reply(Json{{"data", Json::array({c.element})}});
        EXPECT_EQ(mapped ? sk::kimi_model_entry_json(mapped->front().second).dump() : mapped.error(), c.expected);
    }
    EXPECT_EQ(sk::map_kimi_models_reply(Json{{"data", Json::array()}}).error(), "No models available for Kimi Code");
    EXPECT_EQ(sk::map_kimi_models_reply(Json{{"data", Json::object()}}).error(), "No models available for Kimi Code");
    // The same id twice: the later entry stands where the first one was.
    const Json twice =
        Json{{"data",
              {Json{{"id", "a"}, {"limit", {{"context", 1}}}}, Json{{"id", "b"}, {"limit", {{"context", 1}}}},
               Json{{"id", "a"}, {"limit", {{"context", 2}}}}}}};
    auto doubled = sk::map_kimi_models_reply(twice);
    ASSERT_TRUE(doubled);
    ASSERT_EQ(doubled->size(), 2u);
    EXPECT_EQ((*doubled)[0].first, "kimi-code/a");
    EXPECT_EQ((*doubled)[0].second.max_context_size, 2);
    EXPECT_EQ((*doubled)[1].first, "kimi-code/b");
    // A blank label leaves the names as they were.
    auto unnamed = sk::rebase_kimi_models_for_provider(*doubled, "p", "kimi-code-tandro-x", std::string("  "));
    EXPECT_EQ(unnamed[0].first, "kimi-code-tandro-x/a");
    EXPECT_EQ(unnamed[0].second.display_name, std::nullopt);

    auto catalogue = *sk::map_kimi_models_reply(models_reply());
    auto primary = sk::rebase_kimi_models_for_provider(catalogue, "managed:kimi-code", "kimi-code", "A");
    EXPECT_EQ(primary.front().first, "kimi-code/k2");
    auto other = sk::rebase_kimi_models_for_provider(catalogue, "p", "kimi-code-tandro-x", "  Bo ");
    EXPECT_EQ(other[1].first, "kimi-code-tandro-x/k2-think");
    EXPECT_EQ(other[1].second.display_name, "k2-think (Bo)");
    EXPECT_EQ(other[1].second.provider, "p");
}

// The region is read as a name of its own: anything else is refused before a sign-in starts.
TEST(KimiSignInCommands, RegionIsReadByItsNames) {
    shell::RecordingEventSink events;
    app::Application application{events, 1, 1};
    const app::CommandTable table = assembly::build_command_table();
    const std::pair<Json, const char*> cases[] = {
        {"cn", "invalid args `region` for command `kimi_oauth_start`: unknown variant `cn`, expected `mainland-cn` or "
               "`global`"},
        {"Global", "invalid args `region` for command `kimi_oauth_start`: unknown variant `Global`, expected "
                   "`mainland-cn` or `global`"},
        {1, "invalid args `region` for command `kimi_oauth_start`: invalid type: integer `1`, expected string or map"},
    };
    for (const auto& [region, text] : cases) {
        const auto [ok, answer] =
            quvix::test::call_command(table, application, "kimi_oauth_start", Json{{"region", region}});
        EXPECT_FALSE(ok) << region;
        EXPECT_EQ(answer, Json(text)) << region;
    }
}

} // namespace
