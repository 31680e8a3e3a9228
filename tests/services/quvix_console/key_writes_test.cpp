// Creating and changing keys against the fake console: refusals before any write, a creation
// whose reply is lost found by the second listing, "unconfirmed" where no earlier listing can
// tell the new key from an older one, and updates read back from the console.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "services/quvix_console/key_writes.h"
#include "services/quvix_console/keys.h"
#include "services/quvix_console/quvix_fixture.h"

namespace quvix::services::quvix_console {
namespace {

using ::quvix::testing::ConsoleFault;
using ::quvix::testing::StubReply;

template <class T> std::string write_error(const Result<T>& r) { return r ? std::string("<ok>") : r.error().display(); }

// The requests as the commands read them before their bodies run.
QuvixAccountKeyCreateRequest create_request(const Json& request) {
    auto read = quvix_account_key_create_request_codec().read(request);
    EXPECT_TRUE(read) << read.error().message;
    return read ? *read : QuvixAccountKeyCreateRequest{};
}
QuvixAccountKeyUpdateRequest update_request(const Json& request) {
    auto read = quvix_account_key_update_request_codec().read(request);
    EXPECT_TRUE(read) << read.error().message;
    return read ? *read : QuvixAccountKeyUpdateRequest{};
}
Result<Json> create_quvix_console_key(const Json& request) {
    return services::quvix_console::create_quvix_console_key(create_request(request));
}
Result<Json> update_quvix_console_key(std::string_view id, const Json& request) {
    return services::quvix_console::update_quvix_console_key(id, update_request(request));
}

// The create body names "Codex Auto" exactly: only then does it retry across groups with the
// first preference. A key read back matches a write body by its group, and for "Codex Auto" by
// its preference and retry too, a member missing on one side only being a difference.
TEST(QuvixKeyBodies, CodexAutoIsNamedExactlyAndReadBackMembersMustMatch) {
    QuvixGroup automatic;
    automatic.name = "Codex Auto";
    QuvixGroup lower = automatic;
    lower.name = "codex auto";
    const Json body = build_quvix_key_create_body("k", automatic);
    EXPECT_EQ(body.dump(), R"({"name":"k","remain_quota":0,"expired_time":-1,"unlimited_quota":true,)"
                           R"("model_limits_enabled":false,"model_limits":"","allow_ips":"","group":"Codex Auto",)"
                           R"("auto_groups":[],"cross_group_retry":true,"codex_auto_preference":"economy_quality"})");
    const Json other = build_quvix_key_create_body("k", lower);
    EXPECT_EQ(other["cross_group_retry"], false);
    EXPECT_FALSE(other.contains("codex_auto_preference"));

    const struct {
        const char* name;
        Json current;
        Json body;
        bool matches;
    } cases[] = {
        {"auto without its preference", Json{{"group", "Codex Auto"}, {"cross_group_retry", true}}, body, false},
        {"auto as written",
         Json{{"group", "Codex Auto"}, {"cross_group_retry", true}, {"codex_auto_preference", "economy_quality"}}, body,
         true},
        {"another group", Json{{"group", "Codex Plus"}}, body, false},
        {"plain group, other members differ", Json{{"group", "codex auto"}, {"cross_group_retry", true}}, other, true},
        {"no group on either side", Json{{"name", "k"}}, Json{{"name", "k"}}, true},
        {"body not an object, current without a group", Json{{"name", "k"}}, Json("x"), true},
        {"body not an object, current with a group", Json{{"group", "g"}}, Json("x"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(quvix_key_matches_group_settings(c.current, c.body), c.matches) << c.name;
}

// Quotas round half away from zero and saturate; an existing key's body takes what the record
// has, defaults for what it lacks, and an id is read exactly as given.
TEST(QuvixKeyBodies, QuotasRoundAndAnExistingKeyKeepsWhatItHas) {
    const std::pair<double, std::int64_t> quotas[] = {{12.5, 13},
                                                      {-0.5, -1},
                                                      {0.4, 0},
                                                      {std::nan(""), 0},
                                                      {1e30, std::numeric_limits<std::int64_t>::max()},
                                                      {-1e30, std::numeric_limits<std::int64_t>::min()}};
    for (const auto& [value, expected] : quotas) EXPECT_EQ(convert_console_quota(value), expected) << value;

    auto bare = build_console_key_update_body(Json{{"id", 5}}, "5", "vip", std::nullopt);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->dump(), R"({"id":5,"name":"Quvix Key","remain_quota":0,"expired_time":-1,"unlimited_quota":true,)"
                            R"("model_limits_enabled":false,"model_limits":"","allow_ips":"","group":"vip",)"
                            R"("auto_groups":[],"cross_group_retry":false})");
    const Json automatic{{"id", 5},
                         {"name", "mine"},
                         {"remain_quota", "7"},
                         {"group", "Codex Auto"},
                         {"cross_group_retry", true},
                         {"codex_auto_preference", "stable_quality"}};
    auto kept = build_console_key_update_body(automatic, "5", "Codex Auto", std::nullopt);
    ASSERT_TRUE(kept);
    EXPECT_EQ((*kept)["name"], "mine");
    EXPECT_EQ((*kept)["remain_quota"], 7);
    EXPECT_EQ((*kept)["cross_group_retry"], true);
    EXPECT_EQ((*kept)["codex_auto_preference"], "stable_quality");
    EXPECT_FALSE(build_console_key_update_body(automatic, "5 ", "vip", std::nullopt));
}

TEST(QuvixKeyRequestRecords, ReadShapesAndTypesOnly) {
    auto create = create_request(Json::parse(R"({"name":"k","groupId":7})"));
    EXPECT_TRUE(create.ip_whitelist.empty());
    EXPECT_TRUE(create.ip_blacklist.empty());
    EXPECT_FALSE(create.custom_key || create.quota || create.expires_in_days || create.rate_limit_5h);
    // Ranges are the commands' business: a negative quota or day count is read unchanged.
    create = create_request(Json::parse(R"({"name":"","groupId":-1,"quota":-2,"expiresInDays":-3,"customKey":null})"));
    EXPECT_EQ(create.quota, -2.0);
    EXPECT_EQ(create.expires_in_days, -3);
    EXPECT_FALSE(create.custom_key);

    auto update = update_request(Json::object());
    EXPECT_FALSE(update.name || update.group_id || update.status || update.ip_whitelist || update.ip_blacklist ||
                 update.quota || update.expires_at || update.rate_limit_7d);
    EXPECT_FALSE(update.reset_quota || update.reset_rate_limit_usage);
    EXPECT_FALSE(update_request(Json::parse(R"({"ipWhitelist":null})")).ip_whitelist);
    EXPECT_EQ(update_request(Json::parse(R"({"ipWhitelist":[]})")).ip_whitelist, std::vector<std::string>{});
    EXPECT_TRUE(update_request(Json::parse(R"({"resetQuota":true})")).reset_quota);

    // The array forms: all ten values, an update that stops before one or both reset switches.
    create = create_request(Json::parse(R"(["k",7,null,["1.1.1.1"],[],1.5,30,null,null,null])"));
    EXPECT_EQ(create.ip_whitelist, std::vector<std::string>{"1.1.1.1"});
    EXPECT_EQ(create.expires_in_days, 30);
    update = update_request(Json::parse(R"(["n",null,null,null,null,null,null,null,null,null])"));
    EXPECT_EQ(update.name, "n");
    EXPECT_FALSE(update.reset_quota);
    update = update_request(Json::parse(R"([null,null,null,null,null,null,null,null,null,null,true])"));
    EXPECT_TRUE(update.reset_quota);
    EXPECT_FALSE(update.reset_rate_limit_usage);

    const std::vector<std::pair<const char*, const char*>> refused_creates = {
        {R"(["k",7,null,[],[],null,null,null,null])",
         "invalid length 9, expected struct QuvixAccountKeyCreateRequest with 10 elements"},
        {R"(["k",7])", "invalid length 2, expected struct QuvixAccountKeyCreateRequest with 10 elements"},
        {R"(["k",7,null,[],[],null,null,null,null,null,null])", "invalid length 11, expected fewer elements in array"},
        {R"({})", "missing field `name`"},
        {R"({"name":"k","group_id":7})", "missing field `groupId`"},
        {R"({"name":"k","groupId":7.0})", "invalid type: floating point `7.0`, expected i64"},
        {R"({"name":"k","groupId":"7"})", "invalid type: string \"7\", expected i64"},
        {R"({"name":"k","groupId":null})", "invalid type: null, expected i64"},
        {R"({"name":"k","groupId":7,"ipWhitelist":null})", "invalid type: null, expected a sequence"},
        {R"({"name":"k","groupId":7,"ipBlacklist":["a",1]})", "invalid type: integer `1`, expected a string"},
        {R"({"name":"k","groupId":7,"quota":"5"})", "invalid type: string \"5\", expected f64"},
        {R"({"name":"k","groupId":7,"expiresInDays":1.5})", "invalid type: floating point `1.5`, expected i64"},
    };
    for (const auto& [text, message] : refused_creates) {
        auto r = quvix_account_key_create_request_codec().read(Json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
    const std::vector<std::pair<const char*, const char*>> refused_updates = {
        {R"([null,null,null,null,null,null,null,null,null])",
         "invalid length 9, expected struct QuvixAccountKeyUpdateRequest with 12 elements"},
        {R"({"resetQuota":null})", "invalid type: null, expected a boolean"},
        {R"({"resetRateLimitUsage":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {R"({"quota":"5"})", "invalid type: string \"5\", expected f64"},
        {R"({"expiresAt":1700000000})", "invalid type: integer `1700000000`, expected a string"},
        {R"({"status":1})", "invalid type: integer `1`, expected a string"},
        {R"({"groupId":7.5})", "invalid type: floating point `7.5`, expected i64"},
    };
    for (const auto& [text, message] : refused_updates) {
        auto r = quvix_account_key_update_request_codec().read(Json::parse(text));
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
}

class QuvixKeyWrites : public test::QuvixFixture {
  protected:
    QuvixKeyWrites() {
        console().on("GET /api/user/self/groups", [](const auto&) {
            return StubReply{200, R"({"data":{"vip":{"models":["claude-opus-4"]},"Codex Auto":{"models":["gpt-5"]}}})"};
        });
        console().on("GET /api/pricing", [](const auto&) { return StubReply{200, "{}"}; });
        sign_in();
    }
    static std::int64_t vip() { return quvix_group_id_from_name("vip"); }
    std::size_t writes() { return console().arrivals("POST /api/token/") + console().arrivals("PUT /api/token/"); }
};

TEST_F(QuvixKeyWrites, BadRequestsAreRefusedBeforeAnyWrite) {
    std::vector<std::string> ips_101(101, "1.1.1.1");
    const std::vector<std::pair<Json, const char*>> creates = {
        {Json{{"name", std::string(121, 'a')}, {"groupId", vip()}}, "访问凭证名称不能超过 120 个字符"},
        {Json{{"name", "  "}, {"groupId", vip()}}, "访问凭证名称不能为空"},
        {Json{{"name", "k"}, {"groupId", 12345}}, "所选分组已不可用，请刷新后重试"},
        {Json{{"name", "k"}, {"groupId", vip()}, {"customKey", ""}}, "NewAPI 不支持自定义 Key，请留空后创建"},
        {Json{{"name", "k"}, {"groupId", vip()}, {"expiresInDays", 0}}, "有效期必须在 1 到 3650 天之间"},
        {Json{{"name", "k"}, {"groupId", vip()}, {"expiresInDays", 3651}}, "有效期必须在 1 到 3650 天之间"},
        {Json{{"name", "k"}, {"groupId", vip()}, {"ipWhitelist", ips_101}}, "IP 白名单最多填写 100 条"},
        {Json{{"name", "k"}, {"groupId", vip()}, {"ipWhitelist", {"ok", "bad\x01"}}}, "IP 白名单中包含无效地址"},
    };
    for (const auto& [request, text] : creates) EXPECT_EQ(write_error(create_quvix_console_key(request)), text);
    const std::string id = console().add_key("old", "vip");
    const std::vector<std::pair<Json, const char*>> updates = {
        {Json{{"status", "paused"}}, "访问凭证状态无效"},
        {Json{{"ipWhitelist", ips_101}}, "IP 白名单最多填写 100 条"},
        {Json{{"name", std::string(121, 'b')}}, "访问凭证名称不能超过 120 个字符"},
        {Json{{"groupId", 12345}}, "所选分组已不可用，请刷新后重试"},
    };
    for (const auto& [request, text] : updates) EXPECT_EQ(write_error(update_quvix_console_key(id, request)), text);
    EXPECT_EQ(write_error(update_quvix_console_key("x1", Json::object())), "访问凭证编号无效");
    EXPECT_EQ(writes(), 0u);
}

TEST_F(QuvixKeyWrites, CreationReadsTheNewKeyBack) {
    auto key = create_quvix_console_key(Json{{"name", " laptop "},
                                             {"groupId", vip()},
                                             {"quota", 12.5},
                                             {"ipWhitelist", {"10.0.0.1", "10.0.0.2"}},
                                             {"expiresInDays", 1}});
    ASSERT_TRUE(key) << key.error().display();
    EXPECT_EQ((*key)["name"], "laptop");
    EXPECT_EQ((*key)["group"]["name"], "vip");
    EXPECT_EQ((*key)["compatibleApps"], (Json{"claude", "dsh"}));
    const auto reqs = console().requests();
    const auto post = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.method == "POST"; });
    ASSERT_NE(post, reqs.end());
    const Json body = Json::parse(post->body);
    EXPECT_EQ(body["remain_quota"], 13);
    EXPECT_EQ(body["unlimited_quota"], false);
    EXPECT_EQ(body["allow_ips"], "10.0.0.1,10.0.0.2");
    EXPECT_FALSE(body.contains("codex_auto_preference"));
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);
}

// A reply that names the new key is believed: no second listing; the expiry counts from now.
TEST_F(QuvixKeyWrites, ACreationReplyNamingTheKeyNeedsNoSecondListing) {
    console().on("POST /api/token/", [](const auto&) {
        return StubReply{200, R"({"success":true,"data":{"id":777}})"};
    });
    console().on("GET /api/token/777", [](const auto&) {
        return StubReply{200, R"({"success":true,"data":{"id":777,"name":"k","group":"vip","status":1,)"
                              R"("key":"sk-abcdefghijklmnop"}})"};
    });
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const auto before = now();
    auto key = create_quvix_console_key(Json{{"name", "k"}, {"groupId", vip()}, {"expiresInDays", 3650}});
    const auto after = now();
    ASSERT_TRUE(key) << key.error().display();
    EXPECT_EQ(console_id_text((*key)["id"]), "777");
    EXPECT_EQ(console().arrivals("GET /api/token/"), 1u) << "the snapshot only";
    const auto reqs = console().requests();
    const auto post = std::find_if(reqs.begin(), reqs.end(), [](const auto& r) { return r.method == "POST"; });
    ASSERT_NE(post, reqs.end());
    const std::int64_t expiry = Json::parse(post->body)["expired_time"].get<std::int64_t>();
    EXPECT_GE(expiry, before + 3650 * 86400);
    EXPECT_LE(expiry, after + 3650 * 86400);
}

TEST_F(QuvixKeyWrites, ALostCreationReplyIsFoundByTheSecondListing) {
    console().add_key("laptop", "vip"); // an older key of the same name and group
    console().fail_next("POST /api/token/", ConsoleFault::drop_after_apply());
    auto key = create_quvix_console_key(Json{{"name", "laptop"}, {"groupId", vip()}});
    ASSERT_TRUE(key) << key.error().display();
    EXPECT_EQ((*key)["id"], console().keys().back().id);
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);
}

TEST_F(QuvixKeyWrites, WithoutTheEarlierListingASameNameKeyIsUnconfirmed) {
    console().add_key("laptop", "vip");
    for (int i = 0; i < 3; ++i) console().fail_next("GET /api/token/", ConsoleFault::canned(503, "{}"));
    console().fail_next("POST /api/token/", ConsoleFault::drop_after_apply());
    EXPECT_EQ(write_error(create_quvix_console_key(Json{{"name", "laptop"}, {"groupId", vip()}})),
              "Quvix 请求结果未确认，请先刷新 Key 列表，确认未创建后再重试");
    EXPECT_EQ(console().arrivals("POST /api/token/"), 1u);
}

TEST_F(QuvixKeyWrites, UpdatesAreReadBack) {
    const std::string id = console().add_key("old", "vip");
    auto key = update_quvix_console_key(" " + id + " ", Json{{"name", "new"},
                                                             {"groupId", quvix_group_id_from_name("Codex Auto")},
                                                             {"status", " Disabled "},
                                                             {"ipWhitelist", Json::array()},
                                                             {"expiresAt", "soon"}});
    ASSERT_TRUE(key) << key.error().display();
    EXPECT_EQ((*key)["name"], "new");
    EXPECT_EQ((*key)["status"], "inactive");
    EXPECT_EQ((*key)["group"]["name"], "Codex Auto");
    const auto reqs = console().requests();
    std::vector<Json> puts;
    for (const auto& r : reqs)
        if (r.method == "PUT") puts.push_back(Json::parse(r.body));
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0]["codex_auto_preference"], "economy_quality");
    EXPECT_EQ(puts[0]["expired_time"], -1);
    EXPECT_EQ(puts[1], (Json{{"id", std::stoll(id)}, {"status", 2}}));
}

TEST_F(QuvixKeyWrites, AGroupSwitchIsConfirmedByReadingTheKeyBack) {
    const std::string id = console().add_key("dev", "vip");
    Json record{{"id", std::stoll(id)}, {"name", "dev"}, {"group", "vip"}};
    auto body = build_console_key_update_body(record, id, "Codex Auto", std::nullopt);
    ASSERT_TRUE(body);
    // The write is refused, yet the console shows the new group: confirmed.
    console().fail_next("PUT /api/token/", ConsoleFault::drop_after_apply());
    console().on("GET /api/token/" + id, [&](const auto&) {
        return StubReply{200, Json{{"data",
                                    {{"id", std::stoll(id)},
                                     {"group", "Codex Auto"},
                                     {"codex_auto_preference", "economy_quality"},
                                     {"cross_group_retry", false}}}}
                                  .dump()};
    });
    EXPECT_TRUE(switch_console_key_group(session_of(), id, *body));
    // The read-back still shows the old group: the write's own message.
    console().on("GET /api/token/" + id, [&](const auto&) {
        return StubReply{200, Json{{"data", {{"id", std::stoll(id)}, {"group", "vip"}}}}.dump()};
    });
    console().fail_next("PUT /api/token/", ConsoleFault::canned(200, R"({"success":false,"message":"分组已满"})"));
    EXPECT_EQ(write_error(switch_console_key_group(session_of(), id, *body)), "分组已满");
    EXPECT_EQ(write_error(switch_console_key_group(session_of(), id, *body)), "Quvix Key 分组切换未通过验证");
    console().on("GET /api/token/" + id, [](const auto&) { return StubReply{403, R"({"message":"拒绝"})"}; });
    EXPECT_EQ(write_error(switch_console_key_group(session_of(), id, *body)), "Quvix Key 分组切换后无法确认结果: 拒绝");
}

} // namespace
} // namespace quvix::services::quvix_console
