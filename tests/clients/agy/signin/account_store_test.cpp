#include "clients/agy/signin/account_store.h"

#include <chrono>

#include <gtest/gtest.h>

namespace quvix::clients::agy::signin {
namespace {

std::int64_t now_s() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

AgyAccountProfile profile(std::optional<std::string> sub, std::optional<std::string> email = {},
                          std::optional<std::string> name = {}, std::optional<std::string> picture = {}) {
    return AgyAccountProfile{std::move(sub), std::move(email), std::move(name), std::move(picture)};
}

TEST(AgyAccountUpsert, NewAccountIsAddedOnce) {
    StoreFile store;
    const auto before = now_s();
    auto summary = upsert_agy_account(store, Json{{"token", "t1"}}, profile("s1", "a@x", "Ann", "pic"));
    ASSERT_EQ(store.accounts.size(), 1u);
    const auto& e = store.accounts.at("s1");
    EXPECT_EQ(e.sub, "s1");
    EXPECT_EQ(e.credential, (Json{{"token", "t1"}}));
    EXPECT_FALSE(e.requires_reauth);
    EXPECT_GE(e.authenticated_at, before);
    EXPECT_LE(e.authenticated_at, now_s());
    EXPECT_EQ(summary, (AgyAccountSummary{"s1", "a@x", "Ann", "pic", e.authenticated_at, false}));
}

TEST(AgyAccountUpsert, ExistingAccountIsRefreshedAndUndismissed) {
    StoreFile store;
    AgyAccountData old;
    old.sub = "s1";
    old.email = "a@x";
    old.name = "Ann";
    old.picture = "p1";
    old.credential = Json{{"token", "old"}};
    old.authenticated_at = 5;
    old.requires_reauth = true;
    store.accounts["s1"] = old;
    store.dismissed = {"a", "s1", "b", "s1"};
    store.dismissed_emails = {{"s1", "a@x"}, {"b", "b@x"}};

    auto summary = upsert_agy_account(store, Json{{"token", "new"}}, profile("s1", "", std::nullopt, "p2"));
    ASSERT_EQ(store.accounts.size(), 1u);
    const auto& e = store.accounts.at("s1");
    EXPECT_EQ(e.credential, (Json{{"token", "new"}}));
    EXPECT_FALSE(e.requires_reauth);
    EXPECT_GT(e.authenticated_at, 5);
    EXPECT_EQ(e.email, std::optional<std::string>("a@x")); // empty never clears
    EXPECT_EQ(e.name, std::optional<std::string>("Ann"));  // absent never clears
    EXPECT_EQ(e.picture, std::optional<std::string>("p2"));
    EXPECT_EQ(store.dismissed, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(store.dismissed_emails, (std::map<std::string, std::string>{{"b", "b@x"}}));
    EXPECT_EQ(summary.sub, "s1");
    EXPECT_EQ(summary.picture, std::optional<std::string>("p2"));
}

TEST(AgyAccountUpsert, MissingSubUsesEmptyKey) {
    StoreFile store;
    upsert_agy_account(store, Json(nullptr), profile(std::nullopt));
    ASSERT_EQ(store.accounts.count(""), 1u);
    EXPECT_EQ(store.accounts.at("").sub, "");
}

TEST(AgyAccountUpsert, ReplaceIfNewNonEmpty) {
    std::optional<std::string> m;
    EXPECT_FALSE(replace_if_new_nonempty(m, std::nullopt));
    EXPECT_FALSE(replace_if_new_nonempty(m, ""));
    EXPECT_TRUE(replace_if_new_nonempty(m, "a"));
    EXPECT_FALSE(replace_if_new_nonempty(m, "a"));
    EXPECT_TRUE(replace_if_new_nonempty(m, " a"));
    EXPECT_EQ(m, std::optional<std::string>(" a"));
}

} // namespace
} // namespace quvix::clients::agy::signin
