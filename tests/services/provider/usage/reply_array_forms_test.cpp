// The credential files and the Antigravity usage output may also come as arrays holding the
// values in key order: each record needs every value that has no default.
#include <gtest/gtest.h>

#include "clients/agy/agy_quota.h"
#include "clients/codex/cli_credentials.h"
#include "clients/codex/codex_quota.h"
#include "clients/gemini/oauth_credentials.h"

namespace quvix {
namespace {

using quvix::CredentialStatus;

TEST(ReplyArrayForms, CodexAuthFile) {
    struct Case {
        const char* text;
        CredentialStatus status;
        const char* message_part; // "" when no message is expected
    };
    const Case cases[] = {
        {R"(["chatgpt",["tok-0123456789","acct-1"],null])", CredentialStatus::Valid, ""},
        {R"({"auth_mode":"chatgpt","tokens":["tok-0123456789","acct-1"]})", CredentialStatus::Valid, ""},
        {R"({"auth_mode":"chatgpt","tokens":[]})", CredentialStatus::ParseError, "struct CodexTokens with 2 elements"},
        {R"({"auth_mode":"chatgpt","tokens":["tok-0123456789"]})", CredentialStatus::ParseError,
         "struct CodexTokens with 2 elements"},
        {R"(["chatgpt",["tok-0123456789","acct-1"]])", CredentialStatus::ParseError,
         "struct CodexAuthJson with 3 elements"},
    };
    for (const auto& c : cases) {
        auto got = clients::codex::parse_codex_cli_credentials(c.text, 1'750'000'000);
        EXPECT_EQ(got.status, c.status) << c.text;
        if (*c.message_part) {
            ASSERT_TRUE(got.message) << c.text;
            EXPECT_NE(got.message->find(c.message_part), std::string::npos) << *got.message;
        } else if (c.status == CredentialStatus::Valid) {
            EXPECT_EQ(got.token, "tok-0123456789") << c.text;
            EXPECT_EQ(got.account_id, "acct-1") << c.text;
        }
    }
}

TEST(ReplyArrayForms, GeminiCredentialsFile) {
    const std::int64_t now = 1'750'000'000'000;
    auto valid = clients::gemini::parse_gemini_credentials(R"(["ya29.token",null,1850000000000])", now);
    EXPECT_EQ(valid.access_token, "ya29.token");
    EXPECT_FALSE(valid.refresh_token);
    for (const char* text : {R"(["ya29.token",null])", R"(["ya29.token",null,1.5e12])", "[]"}) {
        auto got = clients::gemini::parse_gemini_credentials(text, now);
        EXPECT_EQ(got.status, CredentialStatus::ParseError) << text;
        ASSERT_TRUE(got.message) << text;
        EXPECT_TRUE(got.message->starts_with("Failed to parse Gemini credentials: ")) << *got.message;
    }
}

TEST(ReplyArrayForms, CodexResetCredits) {
    const auto now = std::chrono::system_clock::from_time_t(1'750'000'000);
    // [credits]; an entry [status, expires_at].
    auto read = clients::codex::parse_codex_reset_credits(
        R"([[["available","2099-01-01T00:00:00Z"],["used",null],{"status":"available"}]])", now);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->expiresAt.size(), 2u);
    EXPECT_TRUE(clients::codex::parse_codex_reset_credits("[]", now)) << "credits has a default";
    for (const char* text : {R"([[["available"]]])", "[null]", R"({"credits":null})"})
        EXPECT_FALSE(clients::codex::parse_codex_reset_credits(text, now)) << text;
}

TEST(ReplyArrayForms, AntigravityUsageOutput) {
    // [status, command]; command [data]; data [groups]; group [buckets]; bucket [id, fraction, reset].
    auto tiers = clients::agy::parse_agy_usage_output(R"(["SUCCESS",[[[[[["gemini-5h",0.25,"soon"]]]]]]])");
    ASSERT_TRUE(tiers);
    ASSERT_EQ(tiers->size(), 1u);
    EXPECT_EQ((*tiers)[0].name, "agy_gemini_five_hour");
    EXPECT_DOUBLE_EQ((*tiers)[0].utilization, 75.0);
    EXPECT_EQ((*tiers)[0].resetsAt, "soon");
    for (const char* text : {
             R"(["SUCCESS",[[[[[["gemini-5h"]]]]]]])", // a bucket needs all three values
             R"(["SUCCESS",[[[[null]]]]])",            // buckets may be left off, never null
             R"(["SUCCESS",[[[[]]]]])",                // a group without buckets: nothing to show
             R"(["SUCCESS"])",                         // no command
             R"({"status":"SUCCESS","command":null})", // no command either
             R"({"status":"success","command":{"data":{"groups":[{"buckets":[{"id":"gemini-5h",)"
             R"("remaining_fraction":0.25}]}]}}})", // only the exact word counts
         })
        EXPECT_FALSE(clients::agy::parse_agy_usage_output(text)) << text;
    auto groups = clients::agy::collect_agy_quota_tiers(Json::parse(R"([[[["3p-weekly",0.5,null]]]])"));
    ASSERT_TRUE(groups);
    EXPECT_EQ((*groups)[0].name, "agy_third_party_weekly");

    // Across groups, equal ranks keep their order and a repeated window gives two tiers; a
    // reset time is passed on in whatever form it came.
    auto ranked = clients::agy::collect_agy_quota_tiers(Json::parse(
        R"([{"buckets":[{"id":"3p-weekly","remaining_fraction":0.1},{"id":"x-5h","remaining_fraction":0}]},)"
        R"({"buckets":[{"id":"gemini-5h","remaining_fraction":0.5,"reset_time":"2027-01-02"},)"
        R"({"id":"3p-weekly","remaining_fraction":0.9}]}])"));
    ASSERT_TRUE(ranked);
    ASSERT_EQ(ranked->size(), 3u);
    EXPECT_EQ((*ranked)[0].name, "agy_gemini_five_hour");
    EXPECT_EQ((*ranked)[0].resetsAt, "2027-01-02");
    EXPECT_EQ((*ranked)[1].name, "agy_third_party_weekly");
    EXPECT_DOUBLE_EQ((*ranked)[1].utilization, 90.0);
    EXPECT_EQ((*ranked)[2].name, "agy_third_party_weekly");
    EXPECT_DOUBLE_EQ((*ranked)[2].utilization, 10.0);
    // A window without its remaining share gives nothing; alone, no tiers at all.
    EXPECT_FALSE(clients::agy::collect_agy_quota_tiers(Json::parse(R"([{"buckets":[{"id":"gemini-5h"}]}])")));
}

} // namespace
} // namespace quvix
