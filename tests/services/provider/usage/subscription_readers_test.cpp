// The pure readers behind the subscription quotas: plan and window names, credits, reset
// credits, the Grok billing reply found by field paths, gRPC trailers and percent escapes, the
// schema-less protobuf walk, and the time texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "clients/codex/cli_credentials.h"
#include "clients/codex/codex_quota.h"
#include "clients/gemini/gemini_quota.h"
#include "clients/gemini/oauth_credentials.h"
#include "clients/grokbuild/credentials.h"
#include "clients/grokbuild/grokbuild_quota.h"
#include "core/codec/error_values.h"
#include "core/codec/protobuf_fields.h"
#include "records/quota_answer.h"
#include "services/provider/usage/usage_sources.h"

namespace quvix::services::usage {
namespace {

std::string varint_bytes(std::uint64_t v) {
    std::string out;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out += static_cast<char>(b);
    } while (v);
    return out;
}
std::string key(int field, int wire) { return varint_bytes((static_cast<std::uint64_t>(field) << 3) | wire); }
std::string varint_field(int field, std::uint64_t v) { return key(field, 0) + varint_bytes(v); }
std::string float_field(int field, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    std::string out = key(field, 5);
    for (int i = 0; i < 4; ++i) out += static_cast<char>((bits >> (8 * i)) & 0xFF);
    return out;
}
std::string message_field(int field, const std::string& inner) {
    return key(field, 2) + varint_bytes(inner.size()) + inner;
}
std::string frame(bool trailer, const std::string& payload) {
    std::string out(1, static_cast<char>(trailer ? 0x80 : 0));
    for (int i = 3; i >= 0; --i) out += static_cast<char>((payload.size() >> (8 * i)) & 0xFF);
    return out + payload;
}

TEST(CodexReaders, PlanAndWindowNames) {
    const std::pair<const char*, std::optional<std::string>> plans[] = {
        {"PRO", "Pro 200"},
        {" plus ", "Plus"},
        {"Edu_Plus", "Edu Plus"},
        {"team", "Business"},
        {"business", "Enterprise"},
        {"enterprise_cbp_usage_based", "Enterprise"},
        {"enterprise", "Enterprise"},
        {"free_workspace", "Free Workspace"},
        {"k12", "K12"},
        {"unknown", std::nullopt},
        {"  ", std::nullopt},
        {"_-_", ""},
        {"promax", "Pro 500"},
        {"self_serve_business_prolite", "Business Premium"},
        // The first character of each word by the full Unicode mapping, the rest as it is.
        {"\u00E9dition_\u00DFeta", "\u00C9dition SSeta"},
    };
    for (const auto& [plan, name] : plans) EXPECT_EQ(clients::codex::codex_plan_display_name(plan), name) << plan;
    const std::pair<std::int64_t, const char*> windows[] = {
        {18000, "five_hour"}, {604800, "seven_day"}, {2592000, "30_day"}, {7200, "2_hour"},
        {172800, "2_day"},    {1800, "0_hour"},      {86400, "1_day"},    {-5, "0_hour"},
    };
    for (const auto& [seconds, name] : windows) EXPECT_EQ(clients::codex::codex_window_name(seconds), name) << seconds;
}

TEST(CodexReaders, CreditsBalance) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {R"({"has_credits":true,"unlimited":false,"balance":" 12.5 "})", 12.5},
        {R"({"has_credits":true,"balance":3})", 3.0},
        {R"({"has_credits":true,"unlimited":true,"balance":"12.5"})", std::nullopt},
        {R"({"has_credits":true,"balance":0})", std::nullopt},
        {R"({"has_credits":true,"balance":-4})", std::nullopt},
        {R"({"has_credits":true,"balance":"12.5x"})", std::nullopt},
        {R"({"has_credits":true,"balance":"1e400"})", std::nullopt},
        {R"({"has_credits":true,"balance":"nan"})", std::nullopt},
        {R"({"has_credits":"yes","balance":5})", std::nullopt},
        {R"({"balance":5})", std::nullopt},
        {R"([5])", std::nullopt},
    };
    for (const auto& [text, balance] : cases)
        EXPECT_EQ(clients::codex::codex_credits_balance(Json::parse(text)), balance) << text;
}

TEST(CodexReaders, ResetCreditsOrderAndShapes) {
    const auto now = std::chrono::sys_days{std::chrono::year{2026} / 6 / 1};
    const auto q = clients::codex::parse_codex_reset_credits(R"({"credits":[
        {"status":"available","expires_at":"2026-06-03T00:00:00.5Z"},
        {"status":"available"},
        {"status":"available","expires_at":"2026-06-02T08:00:00+08:00"},
        {"status":"available","expires_at":"2026-05-31T00:00:00Z"},
        {"status":"available","expires_at":"tomorrow"},
        {"status":"Available","expires_at":"2026-06-04T00:00:00Z"},
        {"status":"available","expires_at":"2026-06-01T00:00:00Z"},
        {}]})",
                                                             now);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->expiresAt,
              (std::vector<std::optional<std::string>>{"2026-06-02T00:00:00+00:00", "2026-06-03T00:00:00.500+00:00",
                                                       std::nullopt, std::nullopt}));
    EXPECT_EQ(clients::codex::parse_codex_reset_credits("{}", now), ResetCredits{});
    EXPECT_EQ(clients::codex::parse_codex_reset_credits("not json", now), std::nullopt);
    EXPECT_EQ(clients::codex::parse_codex_reset_credits(R"({"credits":"x"})", now), std::nullopt);
    EXPECT_EQ(clients::codex::parse_codex_reset_credits(R"({"credits":null})", now), std::nullopt);
    EXPECT_EQ(clients::codex::parse_codex_reset_credits(R"({"credits":[{"status":"available"},{"status":5}]})", now),
              std::nullopt);
}

TEST(CodexReaders, CredentialsAndStaleness) {
    const std::int64_t now = 1'800'000'000;
    EXPECT_FALSE(clients::codex::is_older_than_eight_days("2027-01-15T08:00:00Z", now));
    // Exactly eight days is not old, one second more is.
    EXPECT_FALSE(clients::codex::is_older_than_eight_days("2027-01-07T08:00:00Z", now));
    EXPECT_TRUE(clients::codex::is_older_than_eight_days("2027-01-07T07:59:59Z", now));
    EXPECT_FALSE(clients::codex::is_older_than_eight_days("2020-01-01", now));

    const auto stale = clients::codex::parse_codex_cli_credentials(
        R"({"auth_mode":"chatgpt","tokens":{"access_token":"t","account_id":"a"},"last_refresh":"2020-01-01T00:00:00Z"})",
        now);
    EXPECT_EQ(stale.status, CredentialStatus::Expired);
    EXPECT_EQ(stale.token, "t");
    EXPECT_EQ(stale.account_id, "a");
    const auto wrong_type = clients::codex::parse_codex_cli_credentials(R"({"auth_mode":"chatgpt","tokens":[]})", now);
    EXPECT_EQ(wrong_type.status, CredentialStatus::ParseError);
    EXPECT_TRUE(wrong_type.message->starts_with("Failed to parse Codex auth JSON: ")) << *wrong_type.message;
    EXPECT_EQ(core::codec::without_quoted_values(R"(invalid type: string "a\"b", expected x; string "c)"),
              R"(invalid type: string "***", expected x; string "***)");
    // A token in the wrong place is not repeated by the error shown for the file.
    const auto misplaced =
        clients::codex::parse_codex_cli_credentials(R"({"auth_mode":"chatgpt","tokens":"sk-misplaced-token"})", now);
    EXPECT_EQ(misplaced.message, "Failed to parse Codex auth JSON: invalid type: string \"***\", expected struct "
                                 "CodexTokens at line 1 column 52");
    EXPECT_EQ(
        clients::codex::parse_codex_cli_credentials(R"({"auth_mode":null,"tokens":{"access_token":"t"}})", now).status,
        CredentialStatus::NotFound);

    struct Outcome {
        const char* text;
        CredentialStatus status;
        std::optional<std::string> message;
    };
    for (const auto& c : std::vector<Outcome>{
             {R"({"OPENAI_API_KEY":"sk-x"})", CredentialStatus::NotFound, "Codex not using OAuth mode"},
             {R"({"auth_mode":"ChatGPT","tokens":{"access_token":"t"}})", CredentialStatus::NotFound,
              "Codex not using OAuth mode"},
             {R"({"auth_mode":"chatgpt","tokens":null})", CredentialStatus::ParseError, "No tokens in Codex auth"},
             {R"({"auth_mode":"chatgpt","tokens":{"access_token":""}})", CredentialStatus::ParseError,
              "access_token is empty or missing"},
             {R"({"auth_mode":"chatgpt","tokens":{"account_id":"a"}})", CredentialStatus::ParseError,
              "access_token is empty or missing"},
             {R"({"auth_mode":"chatgpt","tokens":{"id_token":"i","refresh_token":"r","access_token":"t"},)"
              R"("last_refresh":"not a time"})",
              CredentialStatus::Valid, std::nullopt},
         }) {
        const auto got = clients::codex::parse_codex_cli_credentials(c.text, now);
        EXPECT_EQ(got.status, c.status) << c.text;
        EXPECT_EQ(got.message, c.message) << c.text;
    }
}

TEST(GeminiReaders, CredentialsFamiliesProjectAndTier) {
    using clients::gemini::parse_gemini_credentials;
    EXPECT_EQ(parse_gemini_credentials(R"({"access_token":"a","expiry_date":100})", 100).status,
              CredentialStatus::Valid);
    EXPECT_EQ(parse_gemini_credentials(R"({"access_token":"a","expiry_date":99})", 100).status,
              CredentialStatus::Expired);
    EXPECT_EQ(parse_gemini_credentials(R"({"access_token":"a"})", 100).status, CredentialStatus::Valid);
    const auto extra =
        parse_gemini_credentials(R"({"access_token":"a","scope":"s","token_type":"Bearer","expiry_date":null})", 100);
    EXPECT_EQ(extra.status, CredentialStatus::Valid);
    EXPECT_FALSE(extra.refresh_token);
    for (const char* no_token : {R"({"access_token":""})", R"({"refresh_token":"r"})", "{}"})
        EXPECT_EQ(parse_gemini_credentials(no_token, 0).message, "access_token is empty or missing") << no_token;
    EXPECT_EQ(parse_gemini_credentials(R"({"access_token":"a","expiry_date":99})", 100).message,
              "Gemini access token has expired");
    for (const char* broken :
         {R"({"access_token":"a","expiry_date":1e3})", R"({"access_token":"a","expiry_date":9223372036854775808})",
          R"({"access_token":"a","access_token":"b"})", R"({"access_token":5})", "[]"}) {
        const auto c = parse_gemini_credentials(broken, 0);
        EXPECT_EQ(c.status, CredentialStatus::ParseError) << broken;
        EXPECT_TRUE(c.message->starts_with("Failed to parse Gemini credentials: ")) << *c.message;
    }

    EXPECT_EQ(clients::gemini::gemini_model_family_key("gemini-2.5-flash-lite"), "gemini_flash_lite");
    EXPECT_EQ(clients::gemini::gemini_model_family_key("gemini-2.5-flash"), "gemini_flash");
    EXPECT_EQ(clients::gemini::gemini_model_family_key("gemini-2.5-pro"), "gemini_pro");
    EXPECT_EQ(clients::gemini::gemini_model_family_key("Gemini-Pro-X"), "Gemini-Pro-X");

    // The model groups sort by family, exactly spelled; the others keep their order.
    std::vector<QuotaTier> groups;
    for (const char* name : {"other", "gemini_flash_lite", "GEMINI_PRO", "gemini_pro", "gemini_flash"})
        groups.push_back(QuotaTier{name});
    std::stable_sort(groups.begin(), groups.end(), clients::gemini::gemini_tier_rank_less);
    std::vector<std::string> sorted;
    for (const auto& group : groups) sorted.push_back(group.name);
    EXPECT_EQ(sorted,
              (std::vector<std::string>{"gemini_pro", "gemini_flash", "gemini_flash_lite", "other", "GEMINI_PRO"}));

    EXPECT_EQ(clients::gemini::gemini_project_id(Json("p")), "p");
    EXPECT_EQ(clients::gemini::gemini_project_id(Json{{"id", "i"}, {"projectId", "p"}}), "i");
    EXPECT_EQ(clients::gemini::gemini_project_id(Json{{"id", 7}, {"projectId", "p"}}), std::nullopt);
    EXPECT_EQ(clients::gemini::gemini_project_id(Json{{"projectId", "p"}}), "p");
    EXPECT_EQ(clients::gemini::gemini_project_id(Json(5)), std::nullopt);

    const std::pair<const char*, std::optional<std::string>> tiers[] = {
        {R"({"paidTier":{"id":"g1-ultra-tier","name":" Google AI Ultra "},"currentTier":{"id":"free-tier"}})",
         "Google AI Ultra 20x"},
        {R"({"paidTier":{"id":"g1-ultra-lite-tier","name":"Ultra 5x"}})", "Ultra 5x"},
        {R"({"paidTier":{"name":" "},"currentTier":{"id":"standard-tier","name":"x"}})", "Paid"},
        {R"({"currentTier":{"id":"free-tier"}})", "Free"},
        {R"({"currentTier":{"id":"g1-ultra-lite-tier","name":"AI Ultra"}})", "AI Ultra 5x"},
        {R"({"currentTier":{"name":"No id"}})", std::nullopt},
        {"not json", std::nullopt},
    };
    for (const auto& [reply, name] : tiers) EXPECT_EQ(clients::gemini::agy_tier_display_name(reply), name) << reply;
}

TEST(GrokReaders, BillingReplyByFieldPaths) {
    const std::int64_t now = 1'800'000'000;
    const std::int64_t week = now + 7 * 86'400;
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::int64_t> reset;
        std::optional<double> percent; // none: the decoder fails
        const char* error;
    };
    const std::string usage = message_field(1, message_field(2, float_field(1, 37.5f)) +
                                                   message_field(5, varint_field(1, static_cast<std::uint64_t>(week))));
    const Case cases[] = {
        {"data and trailer frames", frame(false, usage) + frame(true, "grpc-status:0"), week, 37.5, ""},
        {"raw message", usage, week, 37.5, ""},
        // The shortest path wins; a value past 100 never counts.
        {"over 100 at the top level", float_field(1, 150.0f) + message_field(2, float_field(1, 20.0f)), std::nullopt,
         20.0, ""},
        {"nearest the top",
         message_field(1, float_field(1, 150.0f)) + float_field(1, 12.0f) + message_field(3, float_field(1, 5.0f)),
         std::nullopt, 12.0, ""},
        {"a shorter path later in the payload",
         message_field(1, message_field(2, float_field(1, 30.0f))) + message_field(4, float_field(1, 40.0f)),
         std::nullopt, 40.0, ""},
        // Each data frame numbers its 32-bit fields from 0: at equal depth the lower number
        // wins, whichever frame holds it; on a full tie the earlier frame.
        {"two data frames",
         frame(false, float_field(2, 1.0f) + float_field(3, 2.0f) + float_field(1, 40.0f)) +
             frame(false, float_field(1, 60.0f)),
         std::nullopt, 60.0, ""},
        {"two data frames, a full tie", frame(false, float_field(1, 40.0f)) + frame(false, float_field(1, 60.0f)),
         std::nullopt, 40.0, ""},
        {"just over 100 is no share, zero is", float_field(1, 100.5f) + message_field(2, float_field(1, 0.0f)),
         std::nullopt, 0.0, ""},
        {"zero usage sign",
         varint_field(3, static_cast<std::uint64_t>(week)) + message_field(1, message_field(6, varint_field(3, 1))),
         week, 0.0, ""},
        {"zero usage sign but an unrelated float",
         varint_field(3, static_cast<std::uint64_t>(week)) + message_field(1, message_field(6, varint_field(3, 1))) +
             float_field(2, 3.0f),
         std::nullopt, std::nullopt, "Could not locate usage percent in Grok billing response"},
        {"past renewal ignored", float_field(1, 1.0f) + varint_field(2, static_cast<std::uint64_t>(now - 10)),
         std::nullopt, 1.0, ""},
        {"empty", "", std::nullopt, std::nullopt, "Grok billing response contained no protobuf payload"},
        {"cut-short frame", frame(false, usage).substr(0, 9), std::nullopt, std::nullopt,
         "Grok billing response contained no protobuf payload"},
        {"trailer only", frame(true, "grpc-status: 0"), std::nullopt, std::nullopt,
         "Could not locate usage percent in Grok billing response"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = clients::grokbuild::parse_grok_billing_reply(c.body, now);
        if (!c.percent) {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), c.error);
            continue;
        }
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->percent_used, *c.percent);
        EXPECT_EQ(parsed->reset_at, c.reset);
    }

    const std::pair<double, const char*> names[] = {{3.4, "credits"},  {3.5, "weekly_limit"}, {12.4, "weekly_limit"},
                                                    {12.6, "credits"}, {13, "credits"},       {45, "monthly"},
                                                    {46, "credits"},   {-30, "credits"}};
    for (const auto& [days, name] : names)
        EXPECT_EQ(clients::grokbuild::grok_tier_name(now + static_cast<std::int64_t>(days * 86'400), now), name)
            << days;
    EXPECT_EQ(clients::grokbuild::grok_tier_name(std::nullopt, now), "credits");
}

TEST(GrokReaders, TrailersPercentEscapesAndStatuses) {
    EXPECT_EQ(clients::grokbuild::percent_decode_lossy("a%20b%2"), "a b%2");
    EXPECT_EQ(clients::grokbuild::percent_decode_lossy("%zz%41%e4%b8%ad"), "%zzA中");
    EXPECT_EQ(clients::grokbuild::percent_decode_lossy("%ff"), "\xEF\xBF\xBD");

    const auto trailers = clients::grokbuild::parse_grpc_web_trailers(
        frame(false, "xx") + frame(true, "Grpc-Status: 3\r\nnoline\nx: 1") +
        frame(true, "grpc-status:7\ngrpc-message: bad%20token") + frame(true, "\xff: broken"));
    EXPECT_EQ(trailers,
              (std::map<std::string, std::string>{{"grpc-status", "7"}, {"grpc-message", "bad token"}, {"x", "1"}}));
    // A cut-short last frame ends the walk, the trailers before it still count.
    EXPECT_EQ(clients::grokbuild::parse_grpc_web_trailers(frame(true, "grpc-status: 7") +
                                                          frame(false, "abcdef").substr(0, 8)),
              (std::map<std::string, std::string>{{"grpc-status", "7"}}));

    const std::string hint = "Please re-login via quvix.";
    struct Case {
        std::int64_t code;
        const char* message;
        const char* outcome; // "transient", "rejected", "team" or "billing"
    };
    const Case cases[] = {
        {4, "", "transient"},
        {14, "x", "transient"},
        {1, "Deadline exceeded", "transient"},
        {1, "cancelled", "billing"},
        {7, "bad-credentials", "rejected"},
        {7, "OAuth2 token could not be validated", "rejected"},
        {7, "access token expired", "rejected"},
        {7, "permission denied", "billing"},
        // Lower-casing is Unicode's: the Kelvin sign becomes "k".
        {7, "ACCESS TO\u212AEN INVALID", "rejected"},
        {9, "  No Personal Team. ", "team"},
        {9, "no personal team yet", "billing"},
        {16, "", "rejected"},
        {-2, "odd", "billing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        auto answer = clients::grokbuild::classify_grok_grpc_status(c.code, c.message, "xai_oauth", hint);
        const std::string outcome = c.outcome;
        if (outcome == "transient") {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), fmt::format("Transient gRPC failure (grpc-status {}): {}", c.code, c.message));
            continue;
        }
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->tool, "xai_oauth");
        if (outcome == "rejected") {
            EXPECT_EQ(answer->credentialStatus, CredentialStatus::Expired);
            EXPECT_EQ(answer->error, fmt::format("Grok credentials were rejected (grpc-status {}). {}", c.code, hint));
        } else if (outcome == "team") {
            EXPECT_EQ(answer->error, "Grok team usage is not available from the billing API yet");
        } else {
            EXPECT_EQ(answer->credentialStatus, CredentialStatus::Valid);
            EXPECT_EQ(answer->error, fmt::format("Grok billing RPC failed (grpc-status {}): {}", c.code, c.message));
        }
    }
}

// The tier is named by the whole days to the reset, rounded half away from zero.
TEST(GrokReaders, TierNameByDaysToTheReset) {
    constexpr std::int64_t now = 1'800'000'000;
    constexpr double day = 86'400;
    const std::pair<std::optional<double>, const char*> cases[] = {
        {7, "weekly_limit"}, {3.5, "weekly_limit"}, {3.49, "credits"}, {12.4, "weekly_limit"},
        {12.6, "credits"},   {19.5, "monthly"},     {30, "monthly"},   {45.49, "monthly"},
        {46, "credits"},     {-7, "credits"},       {0, "credits"},    {std::nullopt, "credits"},
    };
    for (const auto& [days, name] : cases) {
        SCOPED_TRACE(days ? std::to_string(*days) : "none");
        std::optional<std::int64_t> reset;
        if (days) reset = now + static_cast<std::int64_t>(*days * day);
        EXPECT_EQ(clients::grokbuild::grok_tier_name(reset, now), name);
    }
}

TEST(GrokReaders, CredentialsMemberChoiceAndExpiry) {
    using clients::grokbuild::parse_grok_credentials;
    const std::int64_t now = 1'800'000'000;
    const std::string now_text = *unix_seconds_to_rfc3339(now);
    struct Case {
        const char* name;
        std::string file;
        std::optional<std::string> token;
        CredentialStatus status;
        std::optional<std::string> message;
    };
    const std::string expired = "Grok OAuth token has expired";
    const std::string renews = "Access token has expired; Grok refreshes it the next time it runs";
    const Case cases[] = {
        {"issuer member before a sign-in member",
         R"({"https://auth.x.ai::cli":{"key":"p"},"https://accounts.x.ai/sign-in":{"key":"s"}})", "p",
         CredentialStatus::Valid, std::nullopt},
        {"the later of two sign-in members", R"({"a/sign-in":{"key":"s1"},"b/sign-in":{"key":"s2"},"c":{"key":"x"}})",
         "s2", CredentialStatus::Valid, std::nullopt},
        {"issuer member without a text key", R"({"https://auth.x.ai::cli":{"key":7},"x/sign-in":{"key":"s"},"y":1})",
         "s", CredentialStatus::Valid, std::nullopt},
        {"expiry at this very second", R"({"x/sign-in":{"key":"k","expires_at":")" + now_text + R"("}})", "k",
         CredentialStatus::Valid, std::nullopt},
        {"expiry not a text", R"({"x/sign-in":{"key":"k","expires_at":5}})", "k", CredentialStatus::Valid,
         std::nullopt},
        {"expiry a plain word", R"({"x/sign-in":{"key":"k","expires_at":"soon"}})", "k", CredentialStatus::Valid,
         std::nullopt},
        {"blank for T and Z", R"({"x/sign-in":{"key":"k","expires_at":"2020-01-01 00:00:00Z","refresh_token":""}})",
         "k", CredentialStatus::Expired, expired},
        {"no offset, read as UTC",
         R"({"x/sign-in":{"key":"k","expires_at":"2027-01-15T07:59:59.75","refresh_token":"r"}})", "k",
         CredentialStatus::RefreshPending, renews},
        {"one second ago", R"({"x/sign-in":{"key":"k","expires_at":")" + *unix_seconds_to_rfc3339(now - 1) + R"("}})",
         "k", CredentialStatus::Expired, expired},
        {"root not an object", "[1]", std::nullopt, CredentialStatus::ParseError,
         "Grok auth.json root is not an object"},
        {"nothing usable", R"({"https://auth.x.ai::cli":{"key":""},"other":{"key":"k"}})", std::nullopt,
         CredentialStatus::ParseError, "Grok auth.json contains no usable access token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_grok_credentials(c.file, now),
                  (clients::grokbuild::GrokCredentials{c.token, c.status, c.message}));
    }
    const auto broken = parse_grok_credentials("{", now);
    EXPECT_EQ(broken.status, CredentialStatus::ParseError);
    EXPECT_TRUE(broken.message->starts_with("Failed to parse Grok auth JSON: ")) << *broken.message;
}

// Damaged bytes never stop the walk: it picks up one byte further on, and nesting is bounded.
TEST(ProtobufFields, DamagedInputAndDepth) {
    core::codec::ProtobufFields out;
    const std::string bytes = std::string("\x00", 1) + key(3, 3) + varint_field(2, 300) + key(4, 2) + "\x7f" +
                              float_field(5, 2.5f) + key(6, 1) + "\x01\x02";
    const auto next = core::codec::scan_protobuf_fields(bytes, 0, {}, 4, out);
    ASSERT_EQ(out.varints.size(), 1u);
    EXPECT_EQ(out.varints[0].path, core::codec::ProtobufPath{2});
    EXPECT_EQ(out.varints[0].value, 300u);
    ASSERT_EQ(out.fixed32s.size(), 1u);
    EXPECT_EQ(out.fixed32s[0].as_float(), 2.5f);
    EXPECT_EQ(out.fixed32s[0].sequence, 4u);
    EXPECT_EQ(next, 5u);

    // Five levels of nesting: fields four levels down are read, the fifth is skipped whole.
    std::string nested = varint_field(9, 1);
    for (int i = 0; i < 5; ++i) nested = message_field(1, nested) + varint_field(2, static_cast<std::uint64_t>(i));
    core::codec::ProtobufFields deep;
    core::codec::scan_protobuf_fields(nested, 0, {}, 0, deep);
    std::size_t longest = 0;
    for (const auto& v : deep.varints) longest = std::max(longest, v.path.size());
    EXPECT_EQ(longest, 5u);
    EXPECT_EQ(deep.varints.size(), 5u) << "the innermost field lies past the bound";
}

TEST(UsageTimes, UnixSecondsAsRfc3339) {
    EXPECT_EQ(unix_seconds_to_rfc3339(0), "1970-01-01T00:00:00+00:00");
    EXPECT_EQ(unix_seconds_to_rfc3339(1'767'225'599), "2025-12-31T23:59:59+00:00");
    EXPECT_EQ(unix_seconds_to_rfc3339(-1), "1969-12-31T23:59:59+00:00");
    EXPECT_EQ(unix_seconds_to_rfc3339(951'782'400), "2000-02-29T00:00:00+00:00");
    EXPECT_EQ(unix_seconds_to_rfc3339(253'402'300'799), "9999-12-31T23:59:59+00:00");
    EXPECT_EQ(unix_seconds_to_rfc3339(253'402'300'800), std::nullopt);
    EXPECT_EQ(unix_seconds_to_rfc3339(INT64_MAX), std::nullopt);
    EXPECT_EQ(unix_seconds_to_rfc3339(INT64_MIN), std::nullopt);
}

} // namespace
} // namespace quvix::services::usage
