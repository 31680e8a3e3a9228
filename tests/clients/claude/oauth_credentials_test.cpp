/*
 * Checks how Claude credentials JSON is judged: whether an expiry stamp has passed, which status,
 * message and token a whole document yields, and which subscription details can be read from it.
 * The functions take their input and, where time matters, the current second as arguments, so the
 * tables need no files, credential store or real clock. The expiry rules in the first test decide
 * between the valid, refresh-pending and expired outcomes in the second.
 */
#include <gtest/gtest.h>

#include "clients/claude/oauth_credentials.h"

namespace quvix::clients::claude {
namespace {

using quvix::CredentialStatus;

// The numeric stamps below sit on either side of this: 1'700'000'000 has passed and 1'800'000'000
// has not.
constexpr std::int64_t kNow = 1'750'000'000; // 2025-06-15

TEST(ClaudeCredentials, ExpiryStamps) {
    struct Case {
        const char* value;
        bool passed;
    };
    // A number's size decides its unit. 1700000000000 is read as milliseconds, giving second
    // 1'700'000'000, which has passed. Exactly 1000000000000 still counts as seconds and lies far
    // in the future; as milliseconds it would have passed. Date strings may lack an offset or
    // carry a fraction. A value that cannot be read as a stamp counts as not passed, so it does
    // not make a token expired.
    const Case cases[] = {
        {"1700000000", true},
        {"1700000000000", true},
        {"1000000000000", false}, // seconds
        {"1800000000", false},
        {"\"2025-06-01T10:00:00Z\"", true},
        {"\"2025-06-01T10:00:00\"", true},
        {"\"2025-06-01T10:00:00.5\"", true},
        {"\"2099-01-01T00:00:00+08:00\"", false},
        {"\"tomorrow\"", false},
        {"1.5", false},
        {"-5", false},
        {"true", false},
        {"[1]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(claude_expiry_passed(Json::parse(c.value), kNow), c.passed) << c.value;
}

TEST(ClaudeCredentials, Classification) {
    struct Case {
        const char* text;
        CredentialStatus status;
        const char* message; // "" for none
        bool token;
    };
    // A token is returned for the valid, refresh-pending and expired outcomes, and withheld on a
    // parse error. An expired access token is refresh-pending only with a non-empty refresh token
    // whose own expiry, if given, has not passed: 2025-01-01 is before kNow and gives Expired,
    // while 1800000000000 milliseconds is after it and gives RefreshPending.
    const Case cases[] = {
        {R"({"claudeAiOauth":{"accessToken":"t","expiresAt":1800000000}})", CredentialStatus::Valid, "", true},
        {R"({"claude.ai_oauth":{"accessToken":"t"}})", CredentialStatus::Valid, "", true},
        // The newer entry wins even when it is unusable.
        {R"({"claudeAiOauth":{"accessToken":""},"claude.ai_oauth":{"accessToken":"t"}})", CredentialStatus::ParseError,
         "accessToken is empty or missing", false},
        {R"({"other":1})", CredentialStatus::ParseError, "No OAuth entry found in credentials", false},
        {R"({"claudeAiOauth":{"accessToken":5}})", CredentialStatus::ParseError,
         "Failed to parse OAuth entry: invalid type: integer `5`, expected a string", false},
        {R"({"claudeAiOauth":{"accessToken":"t","refreshToken":[]}})", CredentialStatus::ParseError,
         "Failed to parse OAuth entry: invalid type: sequence, expected a string", false},
        {R"({"claudeAiOauth":"t"})", CredentialStatus::ParseError,
         "Failed to parse OAuth entry: invalid type: string \"t\", expected struct ClaudeOAuthEntry", false},
        {R"({"claudeAiOauth":{}})", CredentialStatus::ParseError, "accessToken is empty or missing", false},
        // The array form holds all four values.
        {R"({"claudeAiOauth":["t",1700000000,"r",null]})", CredentialStatus::RefreshPending,
         "Access token has expired; Claude Code refreshes it the next time it runs", true},
        {R"({"claudeAiOauth":["t",1700000000,"r"]})", CredentialStatus::ParseError,
         "Failed to parse OAuth entry: invalid length 3, expected struct ClaudeOAuthEntry with 4 elements", false},
        {R"({"claudeAiOauth":{"accessToken":"t","expiresAt":1700000000,"refreshToken":"r"}})",
         CredentialStatus::RefreshPending, "Access token has expired; Claude Code refreshes it the next time it runs",
         true},
        {R"({"claudeAiOauth":{"accessToken":"t","expiresAt":1700000000,"refreshToken":""}})", CredentialStatus::Expired,
         "OAuth token has expired", true},
        {R"({"claudeAiOauth":{"accessToken":"t","expiresAt":1700000000,"refreshToken":"r",
            "refreshTokenExpiresAt":"2025-01-01T00:00:00Z"}})",
         CredentialStatus::Expired, "OAuth token has expired", true},
        {R"({"claudeAiOauth":{"accessToken":"t","expiresAt":1700000000,"refreshToken":"r",
            "refreshTokenExpiresAt":1800000000000}})",
         CredentialStatus::RefreshPending, "Access token has expired; Claude Code refreshes it the next time it runs",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto out = parse_claude_credentials(c.text, kNow);
        EXPECT_EQ(out.status, c.status);
        EXPECT_EQ(out.message.value_or(""), c.message);
        EXPECT_EQ(out.token.has_value(), c.token);
    }
    // Only the prefix is compared, because the JSON parser's own wording follows it.
    EXPECT_TRUE(parse_claude_credentials("{", kNow).message->starts_with("Failed to parse credentials JSON: "));
}

TEST(ClaudeCredentials, SubscriptionInfo) {
    // Values are trimmed, so "  max " becomes "max", and an empty one becomes no value.
    EXPECT_EQ(read_claude_subscription_info(
                  Json::parse(R"({"claudeAiOauth":{"subscriptionType":"  max ","rateLimitTier":""}})")),
              (ClaudeSubscriptionInfo{"max", std::nullopt}));
    // A value of the wrong type is dropped without an error.
    EXPECT_EQ(read_claude_subscription_info(Json::parse(R"({"claudeAiOauth":{"subscriptionType":3}})")),
              ClaudeSubscriptionInfo{});
    // The older entry name is not consulted here, although parse_claude_credentials accepts it.
    EXPECT_EQ(read_claude_subscription_info(Json::parse(R"({"claude.ai_oauth":{"subscriptionType":"pro"}})")),
              ClaudeSubscriptionInfo{});
}

} // namespace
} // namespace quvix::clients::claude
