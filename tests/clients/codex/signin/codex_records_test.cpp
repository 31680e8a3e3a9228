// The forms the Codex sign-in reads: the account store with its accounts, the token reply and
// the device sign-in's start reply, each in its object and array forms, with wrong types.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clients/codex/signin/codex_oauth_protocol.h"
#include "clients/codex/signin/codex_oauth_store.h"
#include "support/base64url.h"
#include "support/scoped_time_zone.h"
#include "support/text_reading_cases.h"

namespace quvix::clients::codex::signin {
namespace {

using test::expect_reading;

const std::string kAccount = R"({"account_id":"a","refresh_token":"rt","authenticated_at":5})";

TEST(CodexRecords, AccountStore) {
    expect_reading(
        {
            {"{}", ""},
            {"[]", ""},
            {R"({"accounts":null})", "invalid type: null"},
            {R"({"accounts":[]})", "invalid type"},
            {R"({"default_account_id":null})", ""},
            {R"({"version":-1})", "invalid value"},
            {R"({"version":2,"version":2})", "duplicate field `version`"},
            // An account id given twice keeps its later account.
            {R"({"accounts":{"a":)" + kAccount + R"(,"a":)" + kAccount + "}}", ""},
            {R"({"accounts":{"a":{"account_id":"a","refresh_token":"rt"}}})", "missing field `authenticated_at`"},
            {R"({"accounts":{"a":{"account_id":"a","authenticated_at":1}}})", "missing field `refresh_token`"},
            {R"({"accounts":{"a":{"account_id":"a","refresh_token":null,"authenticated_at":1}}})",
             "invalid type: null"},
            {R"({"accounts":{"a":{"account_id":"a","refresh_token":"r","authenticated_at":1.5}}})",
             "invalid type: floating point `1.5`"},
            {R"({"accounts":{"a":{"account_id":"a","refresh_token":"r","authenticated_at":1,"token_updated_at_ms":null}}})",
             "invalid type: null"},
            {R"({"accounts":{"a":{"account_id":"a","refresh_token":"r","authenticated_at":-1,"extra":[1]}}})", ""},
            {R"({"accounts":{"a":["a",null,null,"r"]}})",
             "invalid length 4, expected struct CodexAccountData with 7 elements"},
            {R"({"accounts":{"a":["a","ws","e@x","r",7]}})", ""},
            {R"([2,{"a":["a",null,null,"r",7,"idt",9]},"a"])", ""},
        },
        parse_codex_oauth_store);

    auto store = parse_codex_oauth_store(R"({"accounts":{"a":["a","ws","e@x","r",7]}})");
    ASSERT_TRUE(store);
    const CodexAccountData& a = store->accounts.at("a");
    EXPECT_EQ(a, (CodexAccountData{"a", "ws", "e@x", "r", 7, std::nullopt, 0}));
    EXPECT_EQ(store->version, 0u);
    EXPECT_FALSE(store->default_account_id);
    // What is written reads back as the same store.
    auto again = parse_codex_oauth_store(render_codex_oauth_store(store->accounts, "a"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->accounts, store->accounts);
    EXPECT_EQ(again->version, 2u);
    EXPECT_EQ(again->default_account_id, "a");
    auto twice = parse_codex_oauth_store(R"({"accounts":{"a":["a","ws","e@x","r",7],"a":["a","ws","e@x","r2",8]}})");
    ASSERT_TRUE(twice) << twice.error();
    EXPECT_EQ(twice->accounts.at("a").refresh_token, "r2");
}

// The refresh time written beside a Codex sign-in is in UTC wherever the machine is.
TEST(CodexRecords, LastRefreshIsWrittenInUtc) {
#ifndef _WIN32
    test::ScopedLocalTimeZone zone("CST-8");
#endif
    EXPECT_EQ(format_codex_last_refresh(1'735'720'200'123), "2025-01-01T08:30:00.123000000Z");
}

TEST(CodexRecords, TokenReply) {
    expect_reading(
        {
            {R"({"access_token":"at","expires_in":3600,"scope":"openid"})", ""},
            {R"({"access_token":"at","expires_in":null})", ""},
            {R"({"refresh_token":"rt"})", "missing field `access_token`"},
            {R"({"access_token":7})", "invalid type: integer `7`"},
            {R"({"access_token":"at","expires_in":1.5})", "invalid type: floating point `1.5`"},
            {R"({"access_token":"at","expires_in":"60"})", "invalid type: string"},
            // `refresh_token` has no default in the array form; the two after it have.
            {R"(["at"])", "invalid length 1"},
            {R"(["at",null])", ""},
            {R"(["at","rt","idt",60])", ""},
        },
        parse_oauth_token_response);
    auto reply = parse_oauth_token_response(R"({"access_token":"at","expires_in":3600,"scope":"openid"})");
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (OAuthTokenResponse{"at", std::nullopt, std::nullopt, 3600}));
    EXPECT_EQ(*parse_oauth_token_response(R"(["at","rt"])"),
              (OAuthTokenResponse{"at", "rt", std::nullopt, std::nullopt}));
}

TEST(CodexRecords, DeviceStartReply) {
    expect_reading(
        {
            {R"({"device_auth_id":"d","user_code":"U"})", ""},
            {R"({"user_code":"U"})", "missing field `device_auth_id`"},
            {R"({"device_auth_id":"d"})", "missing field `user_code`"},
            {R"({"device_auth_id":5,"user_code":"U"})", "invalid type: integer `5`"},
            {R"({"device_auth_id":"d","user_code":"U","expires_in":-1})", "invalid value: integer `-1`"},
            {R"({"device_auth_id":"d","user_code":"U","expires_in":"900"})", "invalid type: string"},
            {R"(["d","U"])", ""},
            {R"(["d"])", "invalid length 1"},
        },
        parse_codex_device_code_response);
    // `interval` is held as sent; only null is none.
    auto interval = [](const std::string& value) {
        auto r = parse_codex_device_code_response(R"({"device_auth_id":"d","user_code":"U","interval":)" + value + "}");
        EXPECT_TRUE(r) << value;
        return r ? r->interval : std::nullopt;
    };
    EXPECT_EQ(interval("\"5\""), Json("5"));
    EXPECT_EQ(interval("5"), Json(5));
    EXPECT_EQ(interval("[1]"), Json::array({1}));
    EXPECT_EQ(interval("null"), std::nullopt);
    EXPECT_EQ(
        parse_codex_device_code_response(R"({"device_auth_id":"d","user_code":"U","expires_in":null})")->expires_in,
        std::nullopt);
}

TEST(CodexRecords, IdTokenClaims) {
    auto claims = [](const std::string& payload) {
        return decode_jwt_claims(test::base64url("{}") + "." + test::base64url(payload) + ".s");
    };
    EXPECT_TRUE(claims("{}"));
    EXPECT_TRUE(claims("[]"));
    // The nested claim takes its defaults too: an empty array form is a claim without a workspace.
    auto empty_nested = claims(R"({"https://api.openai.com/auth":[]})");
    ASSERT_TRUE(empty_nested);
    EXPECT_FALSE(empty_nested->auth_chatgpt_account_id);
    auto both = claims(R"(["top","e@x",["nested"]])");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->chatgpt_account_id, "top");
    EXPECT_EQ(both->auth_chatgpt_account_id, "nested");
    EXPECT_FALSE(claims(R"({"email":5})"));
    EXPECT_FALSE(claims(R"({"https://api.openai.com/auth":{"chatgpt_account_id":5}})"));
}

TEST(CodexRecords, DevicePollSuccess) {
    expect_reading(
        {
            {R"({"authorization_code":"a","code_verifier":"v","code_challenge":"c"})", ""},
            {R"({"authorization_code":"a"})", "missing field `code_verifier`"},
            {R"({})", "missing field `authorization_code`"},
            {R"({"authorization_code":1,"code_verifier":"v"})", "invalid type: integer `1`"},
            {R"(["a","v"])", ""},
        },
        parse_codex_device_poll_success);
}

} // namespace
} // namespace quvix::clients::codex::signin
