#include "clients/agy/signin/login_merge.h"

#include <gtest/gtest.h>

namespace quvix::clients::agy::signin {
namespace {

Json record(std::string refresh, std::string expiry, std::string access = "at") {
    return Json{{"token", {{"access_token", access}, {"refresh_token", refresh}, {"expiry", expiry}}},
                {"auth_method", "consumer"}};
}

CurrentAgyLogin login(std::string sub, Json credential, std::optional<std::string> email = {}) {
    return AgyLoginIdentified{IdentityClaims{std::move(sub), std::move(email), {}, {}}, "raw", std::move(credential)};
}

StoreFile store_with(std::string sub, Json credential, bool requires_reauth = false) {
    StoreFile store;
    AgyAccountData a;
    a.sub = sub;
    a.email = "kept@x";
    a.credential = std::move(credential);
    a.authenticated_at = 10;
    a.requires_reauth = requires_reauth;
    store.accounts[sub] = a;
    return store;
}

TEST(AgyLoginMerge, SignedOutAndUnusableChangeNothing) {
    StoreFile store = store_with("s1", record("r1", "2030-01-01T00:00:00Z"));
    const StoreFile before = store;
    for (const CurrentAgyLogin& l : {CurrentAgyLogin{AgyLoginSignedOut{}}, CurrentAgyLogin{AgyLoginUnusable{"x"}}}) {
        auto r = merge_current_agy_login(store, l, true);
        EXPECT_FALSE(r.account_id);
        EXPECT_FALSE(r.changed);
    }
    EXPECT_EQ(store, before);
}

TEST(AgyLoginMerge, StoredCredentialIsReplacedOnlyByANewerOrDifferentSignIn) {
    struct Case {
        const char* what;
        Json client;
        bool replaced;
    } cases[] = {
        {"same refresh token, earlier expiry", record("r1", "2030-01-01T00:00:00+08:00"), false},
        {"same refresh token, later expiry", record("r1", "2030-01-02T00:00:00Z", "at2"), true},
        {"other refresh token, earlier expiry", record("r2", "2029-01-01T00:00:00Z"), true},
        {"unreadable client expiry", record("r1", "soon"), true},
    };
    for (const auto& c : cases) {
        StoreFile store = store_with("s1", record("r1", "2030-01-01T00:00:00Z"), true);
        auto r = merge_current_agy_login(store, login("s1", c.client), false);
        EXPECT_EQ(r.account_id, "s1") << c.what;
        EXPECT_EQ(r.changed, c.replaced) << c.what;
        EXPECT_EQ(store.accounts.at("s1").credential == c.client, c.replaced) << c.what;
        EXPECT_EQ(store.accounts.at("s1").requires_reauth, !c.replaced) << c.what;
        EXPECT_EQ(store.accounts.at("s1").email, "kept@x") << c.what;
    }
}

TEST(AgyLoginMerge, SecondMergeOfTheSameSignInIsUnchanged) {
    StoreFile store;
    auto first = merge_current_agy_login(store, login("s1", record("r1", "2030-01-01T00:00:00Z"), "a@x"), false);
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(first.account_id, "s1");
    ASSERT_EQ(store.accounts.count("s1"), 1u);
    EXPECT_EQ(store.accounts.at("s1").email, "a@x");
    // Member order does not make a record different.
    Json reordered =
        Json{{"auth_method", "consumer"},
             {"token", {{"expiry", "2030-01-01T00:00:00Z"}, {"refresh_token", "r1"}, {"access_token", "at"}}}};
    auto second = merge_current_agy_login(store, login("s1", reordered, "a@x"), false);
    EXPECT_FALSE(second.changed);
    EXPECT_EQ(second.account_id, "s1");
}

TEST(AgyLoginMerge, RemovedAccountStaysRemovedUnlessSwitching) {
    StoreFile store;
    store.dismissed = {"s1", "s1"};
    auto hinted = record("r1", "2030-01-01T00:00:00Z");
    hinted["id_token_email"] = "  hint@x ";

    auto first = merge_current_agy_login(store, login("s1", hinted), false);
    EXPECT_FALSE(first.account_id);
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(store.dismissed_emails.at("s1"), "hint@x");
    auto second = merge_current_agy_login(store, login("s1", hinted), false);
    EXPECT_FALSE(second.changed);
    EXPECT_TRUE(store.accounts.empty());

    // Without any e-mail there is nothing to record.
    StoreFile bare;
    bare.dismissed = {"s2"};
    EXPECT_FALSE(merge_current_agy_login(bare, login("s2", record("r", "x")), false).changed);

    auto switched = merge_current_agy_login(store, login("s1", hinted, "new@x"), true);
    EXPECT_EQ(switched.account_id, "s1");
    EXPECT_TRUE(switched.changed);
    EXPECT_TRUE(store.dismissed.empty());
    EXPECT_TRUE(store.dismissed_emails.empty());
    EXPECT_EQ(store.accounts.at("s1").email, "new@x");
}

} // namespace
} // namespace quvix::clients::agy::signin
