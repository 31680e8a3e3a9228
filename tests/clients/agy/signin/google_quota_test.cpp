// The Cloud Code quota of a stored Antigravity account against the stub's Google: when the
// token is reused or refreshed, the rotated refresh token stored before use, invalid_grant,
// the 401 retry, one refresh at a time, quota replies of odd shapes, the reply readers, and
// the client's own sign-in identified through userinfo or a refresh.

#include <atomic>
#include <thread>

#include "clients/agy/signin/account_quota.h"
#include "clients/agy/signin/account_quota_testing.h"
#include "clients/agy/signin/agy_commands.h"
#include "clients/agy/signin/client_login.h"
#include "clients/agy/signin/google_fixture.h"
#include "clients/agy/stored_login.h"

namespace quvix::clients::agy::signin {
namespace {

Json seeded_credential(const std::string& access, const std::string& refresh, std::int64_t seconds_left) {
    return Json{{"token",
                 {{"access_token", access},
                  {"token_type", "Bearer"},
                  {"refresh_token", refresh},
                  {"expiry", agy_expiry_after(seconds_left)},
                  {"expires_in", 3599}}},
                {"auth_method", "consumer"}};
}

class AgyGoogleQuota : public test::AgyGoogleFixture {
  protected:
    AgyGoogleQuota() { set_agy_cli_version_for_testing("9.9.9"); }
    ~AgyGoogleQuota() override { set_agy_cli_version_for_testing(std::nullopt); }

    void seed(const std::string& id, Json credential) {
        ASSERT_TRUE(manager().update_store([&](StoreFile& store) {
            upsert_agy_account(store, std::move(credential), IdentityClaims{id, id + "@gmail.example.test", {}, {}});
        }));
    }
    Json stored_file() { return *parse_json(test::read_text(home().data_dir() / "agy_accounts.json")); }
    std::vector<std::string> bearers(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : stub().requests())
            if (r.path == path) out.push_back(r.headers.at("authorization"));
        return out;
    }
};

TEST_F(AgyGoogleQuota, AValidTokenIsUsedAsItIsAndTheWindowsComeSortedWithThePlan) {
    seed("g-1", seeded_credential("g-at-seed", "g-rt-seed", 3000));
    auto quota = refresh_agy_account_and_quota(manager(), "g-1");
    ASSERT_TRUE(quota) << quota.error().text;
    ASSERT_EQ(quota->windows.size(), 2u);
    EXPECT_EQ(quota->windows[0].name, "agy_gemini_five_hour");
    EXPECT_DOUBLE_EQ(quota->windows[0].utilization, 25.0);
    EXPECT_EQ(quota->windows[1].name, "agy_gemini_weekly");
    EXPECT_EQ(quota->plan_name, "Paid");
    EXPECT_EQ(stub().count("POST /google/token"), 0u);

    const auto requests = stub().requests();
    for (const auto& r : requests) {
        if (r.path == "/cloudcode/v1internal:loadCodeAssist") {
            EXPECT_EQ(*parse_json(r.body), (Json{{"metadata", {{"ideType", "ANTIGRAVITY"}}}}));
            EXPECT_EQ(r.headers.at("user-agent"), "tandro/1.0.55 (antigravity/cli/9.9.9)");
        }
        if (r.path == "/cloudcode/v1internal:retrieveUserQuotaSummary") {
            EXPECT_EQ(*parse_json(r.body), (Json{{"project", "proj-1"}})); // trimmed
        }
    }
    const auto record = agy_subscription_quota(quota);
    EXPECT_TRUE(record.success);
    EXPECT_EQ(record.tool, "agy");
    EXPECT_EQ(record.planName, "Paid");
    EXPECT_TRUE(record.queriedAt);
}

TEST_F(AgyGoogleQuota, ATokenCloseToItsExpiryIsRefreshedAndTheRotatedTokenIsStoredBeforeUse) {
    struct Case {
        std::int64_t seconds_left;
        bool refreshed;
    };
    for (const Case c : {Case{125, false}, Case{120, true}, Case{-10, true}}) {
        const std::string id = "g-" + std::to_string(c.seconds_left);
        seed(id, seeded_credential("g-at-old", "g-rt-old", c.seconds_left));
        const auto before = stub().count("POST /google/token");
        ASSERT_TRUE(refresh_agy_account_and_quota(manager(), id));
        EXPECT_EQ(stub().count("POST /google/token") - before, c.refreshed ? 1u : 0u) << c.seconds_left;
        const Json file = stored_file();
        const Json& token = file["accounts"][id]["credential"]["token"];
        if (c.refreshed) {
            // On disk: the rotated refresh token and the access token the quota was asked with.
            EXPECT_NE(token["refresh_token"], "g-rt-old");
            EXPECT_TRUE(token["refresh_token"].get<std::string>().starts_with("g-rt-"));
            EXPECT_EQ("Bearer " + token["access_token"].get<std::string>(),
                      bearers("/cloudcode/v1internal:retrieveUserQuotaSummary").back());
        } else {
            EXPECT_EQ(token["refresh_token"], "g-rt-old");
        }
    }
    // An expiry that is missing or not RFC 3339 counts as expired.
    auto odd = seeded_credential("g-at-old", "g-rt-old", 3000);
    odd["token"]["expiry"] = "tomorrow";
    seed("g-odd", odd);
    const auto before = stub().count("POST /google/token");
    ASSERT_TRUE(refresh_agy_account_and_quota(manager(), "g-odd"));
    EXPECT_EQ(stub().count("POST /google/token") - before, 1u);
}

TEST_F(AgyGoogleQuota, AnExpiredRefreshMarksTheAccountAndTheQuotaSaysTheSignInExpired) {
    seed("g-1", seeded_credential("g-at-old", "g-rt-old", -10));
    control("deny google");
    auto outcome = refresh_agy_account_and_quota(manager(), "g-1");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind, AgyRefreshFailure::Kind::RequiresReauth);
    EXPECT_EQ(stored_file()["accounts"]["g-1"]["requires_reauth"], true);
    const auto record = agy_subscription_quota(outcome);
    EXPECT_FALSE(record.success);
    EXPECT_EQ(record.credentialStatus, CredentialStatus::Expired);
    EXPECT_EQ(record.error, "Antigravity sign-in expired");

    // Flagged: the next query asks Google nothing.
    const auto before = stub().requests().size();
    EXPECT_EQ(refresh_agy_account_and_quota(manager(), "g-1").error().kind, AgyRefreshFailure::Kind::RequiresReauth);
    EXPECT_EQ(stub().requests().size(), before);
    // Unknown account, and an account without a refresh token once its token is stale.
    EXPECT_EQ(agy_subscription_quota(refresh_agy_account_and_quota(manager(), "nobody")).credentialStatus,
              CredentialStatus::NotFound);
    seed("g-2", seeded_credential("g-at-old", "", -10));
    EXPECT_EQ(refresh_agy_account_and_quota(manager(), "g-2").error().kind, AgyRefreshFailure::Kind::RequiresReauth);
    EXPECT_EQ(stub().count("POST /google/token"), 1u);
    // Without a refresh token but with a token still good, the quota is read as usual.
    seed("g-3", seeded_credential("g-at-good", "", 3000));
    EXPECT_TRUE(refresh_agy_account_and_quota(manager(), "g-3"));
    EXPECT_EQ(stub().count("POST /google/token"), 1u);
}

// The exchange runs without the store lock: when the account's refresh token changes
// meanwhile, the reply is not written into it (invalid_grant flags nothing), yet the store is
// saved and a new access token still serves this query.
TEST_F(AgyGoogleQuota, ARefreshTokenChangedDuringTheExchangeIsKept) {
    for (const bool refused : {true, false}) {
        const std::string id = refused ? "g-refused" : "g-granted";
        seed(id, seeded_credential("g-at-old", "g-rt-old", -10));
        stub().on("POST /google/token", [&, refused](const testing::StubRequest&) {
            EXPECT_TRUE(manager().update_store(
                [&](StoreFile& s) { s.accounts.at(id).credential["token"]["refresh_token"] = "g-rt-elsewhere"; }));
            return refused ? testing::StubReply{400, R"({"error":"invalid_grant"})"}
                           : testing::StubReply{200, R"({"access_token":"g-at-new","refresh_token":"g-rt-new"})"};
        });
        auto outcome = refresh_agy_account_and_quota(manager(), id);
        const Json file = stored_file();
        EXPECT_EQ(file["accounts"][id]["credential"]["token"]["refresh_token"], "g-rt-elsewhere");
        EXPECT_EQ(file["accounts"][id]["requires_reauth"], false);
        if (refused) {
            ASSERT_FALSE(outcome);
            EXPECT_EQ(outcome.error().kind, AgyRefreshFailure::Kind::RequiresReauth);
        } else {
            ASSERT_TRUE(outcome) << outcome.error().text;
            EXPECT_EQ(bearers("/cloudcode/v1internal:retrieveUserQuotaSummary").back(), "Bearer g-at-new");
        }
    }
}

TEST_F(AgyGoogleQuota, A401IsRetriedOnceAfterAFreshRefresh) {
    seed("g-1", seeded_credential("g-at-seed", "g-rt-seed", 3000));
    control("next google assist unauthorized");
    auto quota = refresh_agy_account_and_quota(manager(), "g-1");
    ASSERT_TRUE(quota) << quota.error().text;
    EXPECT_EQ(stub().count("POST /google/token"), 1u);

    // Google refusing every token: one retry, then its text.
    stub().reply("POST /cloudcode/v1internal:loadCodeAssist", 401, "{}");
    auto refused = refresh_agy_account_and_quota(manager(), "g-1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "Google rejected the sign-in (401)");
    EXPECT_EQ(stub().count("POST /google/token"), 2u);
}

TEST_F(AgyGoogleQuota, TwoQueriesOfOneAccountRefreshOnce) {
    seed("g-1", seeded_credential("g-at-old", "g-rt-old", -10));
    std::vector<std::thread> queries;
    // One byte per thread: the bits of a vector<bool> share words, and four threads writing
    // them at once would race.
    std::vector<char> ok(4, 0);
    for (std::size_t i = 0; i < ok.size(); ++i)
        queries.emplace_back([&, i] { ok[i] = refresh_agy_account_and_quota(manager(), "g-1").has_value() ? 1 : 0; });
    for (auto& t : queries) t.join();
    for (char each : ok) EXPECT_TRUE(each);
    EXPECT_EQ(stub().count("POST /google/token"), 1u);
}

TEST_F(AgyGoogleQuota, QuotaRepliesOfOddShapesGiveTheirTexts) {
    seed("g-1", seeded_credential("g-at-seed", "g-rt-seed", 3000));
    struct Case {
        std::vector<std::string> commands;
        std::optional<std::string> error; // none: success
        std::optional<std::string> plan;
    };
    const std::vector<Case> cases = {
        {{"next google assist server_error"}, std::nullopt, std::nullopt},
        {{"next google assist ultra"}, std::nullopt, "Google AI Ultra 20x"},
        {{"next google assist ineligible"}, "Not available in your country", std::nullopt},
        {{"next google quota no_windows"}, "unexpected quota response", std::nullopt},
        {{"next google quota not_json"}, "unexpected quota response", std::nullopt},
        {{"next google quota huge"}, "unexpected quota response", std::nullopt},
        {{"next google quota odd_types"}, "unexpected quota response", std::nullopt},
        {{"next google quota forbidden"}, "Google returned 403: Permission denied", std::nullopt},
        // No project after a failed loadCodeAssist; a 403 asks loadCodeAssist again for a reason.
        {{"next google assist server_error", "next google quota forbidden"},
         "Google returned 403: Permission denied",
         std::nullopt},
    };
    for (const auto& c : cases) {
        for (const auto& command : c.commands) control(command);
        auto quota = refresh_agy_account_and_quota(manager(), "g-1");
        if (c.error) {
            ASSERT_FALSE(quota) << c.commands.back();
            EXPECT_EQ(quota.error().text, *c.error) << c.commands.back();
            EXPECT_EQ(agy_subscription_quota(quota).credentialStatus, CredentialStatus::Valid);
        } else {
            ASSERT_TRUE(quota) << c.commands.back() << ": " << quota.error().text;
            EXPECT_EQ(quota->plan_name, c.plan) << c.commands.back();
        }
    }
    // Without a project the summary body is the empty object.
    control("next google assist server_error");
    ASSERT_TRUE(refresh_agy_account_and_quota(manager(), "g-1"));
    EXPECT_EQ(stub().requests().back().body, "{}");
}

// A summary refused with 403 after a failed loadCodeAssist: the second loadCodeAssist may tell
// why the account cannot have the free tier, and that reason, not the 403, is what is shown.
TEST_F(AgyGoogleQuota, AForbiddenSummaryAsksLoadCodeAssistAgainForTheReason) {
    seed("g-1", seeded_credential("g-at-seed", "g-rt-seed", 3000));
    std::atomic<int> assists{0};
    stub().on("POST /cloudcode/v1internal:loadCodeAssist", [&](const testing::StubRequest&) {
        if (assists++ == 0) return testing::StubReply{500, R"({"error":{"message":"backend"}})"};
        return testing::StubReply{200, R"({"allowedTiers":[{"id":"standard-tier"}],"currentTier":{"id":"legacy"},)"
                                       R"("ineligibleTiers":[{"tierId":"free-tier","reasonMessage":" Not here "}]})"};
    });
    control("next google quota forbidden");
    auto quota = refresh_agy_account_and_quota(manager(), "g-1");
    ASSERT_FALSE(quota);
    EXPECT_EQ(quota.error().text, "Not here");
    EXPECT_EQ(assists.load(), 2);
}

// The Cloud Code replies as records: each row a text and what it reads as (written back
// compactly) or the reading error.
TEST(AgyCloudCodeReaders, RepliesReadWholeAsRecords) {
    struct Row {
        std::string text;
        std::string result;
    };
    auto rows = [](auto record, const std::vector<Row>& table) {
        using R = decltype(record);
        for (const auto& [text, result] : table) {
            auto read = core::codec::read_text_as<R>(text);
            EXPECT_EQ(read ? to_json_compact(core::codec::Codec<R>::write(*read)) : read.error().text(), result)
                << text;
        }
    };
    const std::string none = R"({"cloudaicompanionProject":null,"currentTier":null,"paidTier":null,)"
                             R"("allowedTiers":null,"ineligibleTiers":null,"gcpManaged":null})";
    rows(LoadCodeAssistResponse{},
         {
             {"{}", none},
             {R"({"allowedTiers":null})", none},
             {R"({"cloudaicompanionProject":{"id":"p1","projectId":"p2"}})",
              R"({"cloudaicompanionProject":{"id":"p1","projectId":"p2"},"currentTier":null,"paidTier":null,)"
              R"("allowedTiers":null,"ineligibleTiers":null,"gcpManaged":null})"},
             {R"({"gcpManaged":"yes"})", R"(invalid type: string "yes", expected a boolean at line 1 column 19)"},
             {R"([null,null,null])",
              "invalid length 5, expected struct LoadCodeAssistResponse with 6 elements at line 1 "
              "column 16"},
             {R"({"ineligibleTiers":[{"tierId":"free-tier","reasonMessage":"R","x":1}],"allowedTiers":[{}]})",
              R"({"cloudaicompanionProject":null,"currentTier":null,"paidTier":null,"allowedTiers":[{"id":null}],)"
              R"("ineligibleTiers":[{"tierId":"free-tier","reasonMessage":"R"}],"gcpManaged":null})"},
             {R"({"allowedTiers":[[]]})",
              "invalid length 0, expected struct AllowedTier with 1 element at line 1 column 19"},
         });
    rows(SummaryResponse{},
         {
             {"{}", R"({"groups":[]})"},
             {R"({"groups":[{}]})", R"({"groups":[{"buckets":[]}]})"},
             {R"({"groups":[{"buckets":[{"bucketId":"b","remainingFraction":1}]}]})",
              R"({"groups":[{"buckets":[{"bucketId":"b","remainingFraction":1.0,"resetTime":null}]}]})"},
             {R"({"groups":[{"buckets":[{"remainingFraction":"0.5"}]}]})",
              R"(invalid type: string "0.5", expected f64 at line 1 column 49)"},
             {R"({"groups":null})", "invalid type: null, expected a sequence at line 1 column 14"},
             {R"({"groups":[{"buckets":[["b",0.5]]}]})",
              "invalid length 2, expected struct SummaryBucket with 3 elements at line 1 column 32"},
             {"5", "invalid type: integer `5`, expected struct SummaryResponse at line 1 column 1"},
         });
    rows(ErrorDetail{}, {
                            {R"(["boom"])", R"({"message":"boom"})"},
                            {"[]", "invalid length 0, expected struct ErrorDetail with 1 element at line 1 column 2"},
                        });
    // The reason and the project come from a reply that reads whole; the error text from a
    // body that does.
    EXPECT_FALSE(agy_project_id(R"({"cloudaicompanionProject":"p","gcpManaged":"yes"})"));
    EXPECT_EQ(agy_ineligible_reason(R"([null,{"id":"legacy"},null,null,[["free-tier","R"]],null])"), "R");
    EXPECT_EQ(agy_quota_error_message(R"([{"message":"m"}])"), "m");
    for (const char* body : {R"({"error":{}})", R"({"error":null})", "{}", "plain", R"({"error":"text"})"})
        EXPECT_EQ(agy_quota_error_message(body), "") << body;
    EXPECT_FALSE(parse_agy_quota_summary("{}"));
    EXPECT_FALSE(parse_agy_quota_summary(R"({"groups":[{"buckets":[{"remainingFraction":"0.5"}]}]})"));
}

TEST(AgyCloudCodeReaders, TierNamesProjectsReasonsVersionsAndGroupOrder) {
    EXPECT_EQ(agy_project_id(R"({"cloudaicompanionProject":"  p-1 "})"), "p-1");
    EXPECT_EQ(agy_project_id(R"({"cloudaicompanionProject":{"projectId":"p-2"}})"), "p-2");
    EXPECT_EQ(agy_project_id(R"({"cloudaicompanionProject":{"id":"p-3","projectId":"p-4"}})"), "p-3");
    EXPECT_FALSE(agy_project_id(R"({"cloudaicompanionProject":5})"));
    EXPECT_FALSE(agy_project_id("not json"));

    struct Tier {
        const char* body;
        std::optional<std::string> name;
    };
    for (const Tier& t : {
             Tier{R"({"currentTier":{"id":"standard-tier","name":"x"}})", "Paid"},
             Tier{R"({"currentTier":{"id":"free-tier"}})", "Free"},
             Tier{R"({"currentTier":{"name":"Named"}})", std::nullopt},
             Tier{R"({"currentTier":{"id":"other","name":" Team "}})", "Team"},
             Tier{R"({"paidTier":{"id":"g1-ultra-tier","name":"Google AI Ultra"}})", "Google AI Ultra 20x"},
             Tier{R"({"paidTier":{"id":"g1-ultra-tier","name":"Google AI Ultra 20x"}})", "Google AI Ultra 20x"},
             Tier{R"({"paidTier":{"id":"g1-ultra-lite-tier","name":"Ultra Lite"}})", "Ultra Lite 5x"},
             Tier{R"({"paidTier":{"id":"g1-pro-tier","name":"Pro"}})", "Pro"},
             Tier{R"({"paidTier":{"id":"g1-ultra-tier","name":"  "},"currentTier":{"id":"free-tier"}})", "Free"},
         })
        EXPECT_EQ(agy_tier_display_name(t.body), t.name) << t.body;

    const char* no_free =
        R"({"currentTier":{"id":"legacy"},"ineligibleTiers":[{"tierId":"free-tier","reasonMessage":" R "}]})";
    EXPECT_EQ(agy_ineligible_reason(no_free), "R");
    EXPECT_FALSE(agy_ineligible_reason(
        R"({"currentTier":{"id":"legacy"},"allowedTiers":[{"id":"free-tier"}],"ineligibleTiers":[{"tierId":"free-tier","reasonMessage":"R"}]})"));
    EXPECT_FALSE(agy_ineligible_reason(
        R"({"currentTier":{"id":"legacy"},"gcpManaged":true,"ineligibleTiers":[{"tierId":"free-tier","reasonMessage":"R"}]})"));
    EXPECT_EQ(agy_ineligible_reason(R"({"ineligibleTiers":[{"tierId":"paid","reasonMessage":"Other"}]})"), "Other");

    EXPECT_EQ(agy_quota_error_message(R"({"error":{"message":")" + std::string(250, 'm') + "\"}}"),
              std::string(200, 'm'));
    EXPECT_EQ(agy_quota_error_message("<html>"), "");
    // Counted in characters: a message of wide characters is not cut inside one.
    std::string wide;
    for (int i = 0; i < 250; ++i) wide += "错";
    std::string wide_200;
    for (int i = 0; i < 200; ++i) wide_200 += "错";
    EXPECT_EQ(agy_quota_error_message(R"({"error":{"message":")" + wide + "\"}}"), wide_200);

    EXPECT_EQ(parse_agy_cli_version("antigravity v1.12.3 (build abc)"), "1.12.3");
    EXPECT_FALSE(parse_agy_cli_version("version 2"));
    EXPECT_EQ(parse_agy_cli_version("vv2.0\n"), "2.0");
    // A no-break space or an ideographic space separates words like a blank.
    EXPECT_EQ(parse_agy_cli_version("antigravity\u00a0v1.12.3\u3000(build)"), "1.12.3");
}

// The client's own sign-in without an id_token and unknown to the store: userinfo while its
// access token is valid, else a refresh whose reply names the account; nothing is written to
// the client.
TEST_F(AgyGoogleQuota, TheClientsSignInIsIdentifiedThroughUserinfoOrARefresh) {
    control("identity google g-cli cli@gmail.example.test CLI");
    struct Case {
        std::int64_t seconds_left;
        std::size_t token_requests;
        std::size_t userinfo_requests;
    };
    for (const Case c : {Case{3000, 0, 1}, Case{-10, 1, 0}}) {
        auto record = seeded_credential("g-at-cli", "g-rt-cli", c.seconds_left);
        record["id_token_email"] = "hint@example.test";
        keychain().put(clients::agy::kAgyKeychainService, clients::agy::kAgyKeychainAccount,
                       *clients::agy::encode_agy_stored_login(record));
        const auto tokens = stub().count("POST /google/token");
        const auto userinfo = stub().count("GET /google/v1/userinfo");
        auto status = agy_account_status(manager());
        ASSERT_TRUE(status) << status.error().display();
        EXPECT_EQ(status->current, "g-cli") << c.seconds_left;
        EXPECT_EQ(stub().count("POST /google/token") - tokens, c.token_requests);
        EXPECT_EQ(stub().count("GET /google/v1/userinfo") - userinfo, c.userinfo_requests);
        EXPECT_EQ(keychain().writes(), 0u);
        ASSERT_TRUE(manager().dismiss_agy_account("g-cli"));
        ASSERT_TRUE(manager().update_store([](StoreFile& s) {
            s.dismissed.clear();
            s.dismissed_emails.clear();
        }));
    }
    // A refresh Google refuses leaves the sign-in unidentified: no current account.
    keychain().put(clients::agy::kAgyKeychainService, clients::agy::kAgyKeychainAccount,
                   *clients::agy::encode_agy_stored_login(seeded_credential("g-at-cli", "g-rt-cli", -10)));
    control("deny google");
    auto status = agy_account_status(manager());
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->current);

    // With no account named, the quota is the current account's once it is in the store.
    control("identity google g-now now@gmail.example.test");
    keychain().put(clients::agy::kAgyKeychainService, clients::agy::kAgyKeychainAccount,
                   *clients::agy::encode_agy_stored_login(seeded_credential("g-at-now", "g-rt-now", 3000)));
    // An id the page sends, even an empty one, names a stored account, never the client's own.
    auto named = query_agy_quota(&state(), std::string());
    ASSERT_TRUE(named) << named.error();
    EXPECT_FALSE(named->success);
    EXPECT_EQ(named->credentialStatus, CredentialStatus::NotFound);
    auto quota = query_agy_quota(&state(), std::nullopt);
    ASSERT_TRUE(quota) << quota.error();
    EXPECT_TRUE(quota->success);
    EXPECT_EQ(manager().list_agy_accounts_sorted().back().sub, "g-now");
}

} // namespace
} // namespace quvix::clients::agy::signin
