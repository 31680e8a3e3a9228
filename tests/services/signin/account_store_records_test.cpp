// The Copilot and xAI account store files as their readers take them: object and array forms,
// defaults, wrong types and refused stores, and what a save writes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/signin/copilot/copilot_records.h"
#include "services/signin/xai/xai_oauth.h"

namespace {

using namespace quvix;
using namespace quvix::services::signin;

// One text read as a store: it reads, or fails with an error containing `error`.
struct StoreCase {
    std::string text;
    std::string error; // empty: the text reads
};

template <class Parse> void expect_reading(const std::vector<StoreCase>& cases, Parse parse) {
    for (const auto& c : cases) {
        auto read = parse(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(read.has_value()) << c.text << " → " << (read ? "" : read.error());
        } else {
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_NE(read.error().find(c.error), std::string::npos) << c.text << " → " << read.error();
        }
    }
}

const std::string kUser = R"({"login":"octo","id":7})";
std::string github_account(const std::string& extra = "") {
    return R"({"github_token":"gho_x","user":)" + kUser + R"(,"authenticated_at":5)" + extra + "}";
}

TEST(AccountStoreRecords, CopilotStore) {
    auto parse = [](const std::string& text) { return copilot::parse_copilot_store(text, "github.com"); };
    expect_reading(
        {
            {"{}", ""},
            {R"({"github_token":"gho_legacy"})", ""},
            {R"({"version":2})", ""},
            {R"({"version":2,"accounts":null})", "invalid type: null"},
            {R"({"version":2,"accounts":{"7":)" + github_account() + "}}", ""},
            {R"({"version":2,"accounts":{"7":)" + github_account(R"(,"github_domain":null)") + "}}",
             "invalid type: null"},
            {R"({"version":2,"accounts":{"7":{"github_token":"g","user":)" + kUser + R"(,"authenticated_at":1.5}}})",
             "invalid type: floating point `1.5`"},
            {R"({"version":2,"accounts":{"7":{"github_token":"g","authenticated_at":1}}})", "missing field `user`"},
            {R"({"version":2,"accounts":{"7":["g",)" + kUser + "]}}", "invalid length 2"},
            {R"({"version":2,"accounts":{"7":["g",)" + kUser + R"(,5]}})", ""},
            {R"({"version":"2"})", "invalid type: string"},
            {R"({"version":1,"github_token":5})", "invalid type: integer `5`"},
            // The array form needs all five places, in the legacy form too.
            {R"([2,{},null,null,null])", ""},
            {R"([1,{},null,"gho_legacy",null])", ""},
            {R"([2,{}])", "invalid length 2, expected struct CopilotAuthStore with 5 elements"},
            {R"([1,{}])", "invalid length 2, expected struct CopilotAuthStore with 5 elements"},
        },
        parse);

    auto legacy = parse(R"([1,{},null,"gho_legacy",null])");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->github_token, "gho_legacy");
    EXPECT_TRUE(legacy->accounts.empty());
    auto store = parse(R"({"version":2,"accounts":{"7":)" + github_account() + "}}");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->accounts.at("7").github_domain, "github.com");
    EXPECT_FALSE(store->default_account_id);
    auto again = parse(copilot::copilot_store_text(store->accounts, "7"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->accounts, store->accounts);
    EXPECT_EQ(again->default_account_id, "7");
}

TEST(AccountStoreRecords, XaiStore) {
    expect_reading(
        {
            {"[]", ""},
            {"{}", ""},
            {R"([1])", ""},
            {R"([1,{},"a"])", ""},
            {R"([1,{},"a",4])", "trailing characters"},
            {R"({"accounts":null})", "invalid type: null"},
            {R"({"default_account_id":null})", ""},
            {R"({"accounts":{"a":{"account_id":"a","refresh_token":"r"}}})", "missing field `authenticated_at`"},
            {R"({"accounts":{"a":{"refresh_token":"r"}}})", "missing field `account_id`"},
            {R"({"accounts":{"a":{"account_id":"a","refresh_token":"r","authenticated_at":1,"requires_reauth":null}}})",
             "invalid type: null, expected a boolean"},
            {R"({"accounts":{"a":["a"]}})", "invalid length 2, expected struct XaiAccountData with 5 elements"},
            {R"({"accounts":{"a":["a",null,"r",1]}})", ""},
        },
        xai::parse_xai_oauth_store);

    auto store =
        xai::parse_xai_oauth_store(R"({"accounts":{"a":{"account_id":"a","refresh_token":"r","authenticated_at":1}}})");
    ASSERT_TRUE(store);
    EXPECT_EQ(store->accounts.at("a"), (xai::XaiAccountData{"a", std::nullopt, "r", 1, false}));
    // Written back: the table's order, `login` left out while none, `requires_reauth` always.
    const Json written = parse_json(xai::xai_oauth_store_text(store->accounts, std::nullopt)).value();
    std::vector<std::string> keys;
    for (const auto& [key, value] : written.at("accounts").at("a").items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"account_id", "refresh_token", "authenticated_at", "requires_reauth"}));
    EXPECT_FALSE(written.contains("default_account_id"));
}

} // namespace
