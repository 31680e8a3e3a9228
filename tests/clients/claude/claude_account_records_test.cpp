// The reading and writing forms of the Claude account records kept in files or read from
// Claude Code: the account store, the mirror state of an account's shared layer and the
// account summary `claude auth status --json` prints. Each table is text in, record (or
// the reader's exact error text) out.

#include <gtest/gtest.h>

#include "clients/claude/accounts/account_store.h"
#include "clients/claude/accounts/cli_login.h"
#include "clients/claude/accounts/shared_layer.h"

namespace quvix::clients::claude::accounts {
namespace {

TEST(ClaudeAccountRecords, TheStoreReadsItsFormsAndNamesWhatIsWrong) {
    const struct {
        const char* text;
        std::optional<StoreFile> store;
        const char* error;
    } cases[] = {
        {"{}", StoreFile{}, ""},
        {R"([7,{"k":{"localId":"l","addedAt":1}}])", StoreFile{7, {{"k", AccountData{"l", {}, {}, {}, {}, 1}}}}, ""},
        {"[3]", StoreFile{3, {}}, ""},
        {R"({"accounts":{"k":["l",null,"Org",null,null,2]}})",
         StoreFile{0, {{"k", AccountData{"l", {}, "Org", {}, {}, 2}}}}, ""},
        {R"({"accounts":[]})", std::nullopt, "invalid type: sequence, expected a map"},
        {R"({"version":-1})", std::nullopt, "invalid value: integer `-1`, expected u32"},
        {R"({"accounts":{"k":{"addedAt":1}}})", std::nullopt, "missing field `localId`"},
        {R"({"accounts":{"k":{}}})", std::nullopt, "missing field `localId`"},
        {R"({"accounts":{"k":{"localId":"x","addedAt":1.5}}})", std::nullopt,
         "invalid type: floating point `1.5`, expected i64"},
        {R"({"accounts":{"k":{"localId":"x","addedAt":1,"profile":{"a":1},"Email":"e"}}})",
         StoreFile{0, {{"k", AccountData{"x", {}, {}, {}, {}, 1}}}}, ""},
        {R"({"accounts":{"k":{"email":null,"localId":"x","addedAt":1}}})",
         StoreFile{0, {{"k", AccountData{"x", {}, {}, {}, {}, 1}}}}, ""},
        // The count names the first required place without a value, after the optional ones.
        {R"({"accounts":{"k":["l"]}})", std::nullopt, "invalid length 5, expected struct AccountData with 6 elements"},
        {R"({"version":1,"version":2})", std::nullopt, "duplicate field `version`"},
        {R"({"accounts":{"k":{"localId":"l","localId":"m","addedAt":1}}})", std::nullopt, "duplicate field `localId`"},
        // An account key given twice: which sign-in is meant cannot be told.
        {R"({"accounts":{"k":{"localId":"l","addedAt":1},"k":{"localId":"m","addedAt":2}}})", std::nullopt,
         "duplicate field `k`"},
        {R"({"accounts":{"k":{"localId":"l","addedAt":1},"K":{"localId":"m","addedAt":2}}})",
         StoreFile{0, {{"K", AccountData{"m", {}, {}, {}, {}, 2}}, {"k", AccountData{"l", {}, {}, {}, {}, 1}}}}, ""},
    };
    for (const auto& c : cases) {
        auto read = parse_claude_accounts_text(c.text);
        if (c.store) {
            ASSERT_TRUE(read) << c.text << ": " << read.error();
            EXPECT_EQ(*read, *c.store) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            // The place the reader appends (" at line 1 column N") is the reader's own.
            EXPECT_EQ(read.error().substr(0, read.error().find(" at line ")), c.error) << c.text;
        }
    }
    // Both keys are always written, the accounts in key order.
    EXPECT_EQ(claude_accounts_text(StoreFile{}), "{\n  \"version\": 0,\n  \"accounts\": {}\n}");
    // Accounts: the table's order, the optional keys only while they hold a value.
    EXPECT_EQ(to_json_compact(
                  *parse_json(claude_accounts_text(StoreFile{1,
                                                             {{"a", AccountData{"a", {}, {}, {}, {}, 1700000000}},
                                                              {"b", AccountData{"b", "e@x", "O", "max", "t1", 2}}}}))),
              R"({"version":1,"accounts":{"a":{"localId":"a","addedAt":1700000000},)"
              R"("b":{"localId":"b","email":"e@x","orgName":"O","plan":"max","rateLimitTier":"t1","addedAt":2}}})");
    // Keys that differ only in case are two accounts, written in byte order (upper case first).
    auto cased =
        parse_claude_accounts_text(R"({"accounts":{"k":{"localId":"l","addedAt":1},"K":{"localId":"m","addedAt":2}}})");
    ASSERT_TRUE(cased);
    EXPECT_EQ(cased->accounts.size(), 2u);
    const std::string written = claude_accounts_text(*cased);
    EXPECT_LT(written.find("\"K\""), written.find("\"k\""));
}

TEST(ClaudeAccountRecords, TheMirrorStateReadsAsTheRecordOrAsNothingAtAll) {
    const Json settings = Json::object({{"theme", "dark"}});
    const struct {
        const char* text;
        MirrorState state;
    } cases[] = {
        {R"({"settings":{"theme":"dark"},"mcp":["b","a","b"]})", {settings, {"a", "b"}}},
        {R"({"settings":null,"mcp":["x"]})", {std::nullopt, {"x"}}},
        {R"({"mcp":["x"]})", {std::nullopt, {"x"}}},
        {R"([{"theme":"dark"}])", {settings, {}}},
        {R"([null,["y"]])", {std::nullopt, {"y"}}},
        {"[]", {}},
        {"{}", {}},
        // One wrong value loses the whole record, the recorded settings included.
        {R"({"settings":{"theme":"dark"},"mcp":"x"})", {}},
        {R"({"settings":{"theme":"dark"},"mcp":null})", {}},
        {R"({"settings":{"theme":"dark"}} x)", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_mirror_state_text(c.text), c.state) << c.text;

    const MirrorState written{settings, {"a", "b"}};
    EXPECT_EQ(parse_mirror_state_text(mirror_state_text(written)), written);
    EXPECT_EQ(mirror_state_text(MirrorState{}), "{\n  \"settings\": null,\n  \"mcp\": []\n}");
}

TEST(ClaudeAccountRecords, TheAuthStatusIsTheObjectInTheToolsOutput) {
    const struct {
        const char* output;
        std::optional<std::string> email, org, plan;
        bool read;
    } cases[] = {
        {"Checking...\n{\"email\":\"e\",\"orgName\":\"o\",\"extra\":1}\n", "e", "o", std::nullopt, true},
        {R"({"email":null,"subscriptionType":"max"})", std::nullopt, std::nullopt, "max", true},
        // Taken as the tool wrote them: only absent or null is none.
        {R"({"email":"  ","orgName":" o "})", "  ", " o ", std::nullopt, true},
        {R"(noise {"email":"e"} more {"orgName":"o"} end)", std::nullopt, std::nullopt, std::nullopt, false},
        {R"({"email":7})", std::nullopt, std::nullopt, std::nullopt, false},
        {R"({"email":"a","email":"b"})", std::nullopt, std::nullopt, std::nullopt, false},
        {"Not logged in", std::nullopt, std::nullopt, std::nullopt, false},
        {"} {", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto status = parse_claude_auth_status(c.output);
        ASSERT_EQ(status.has_value(), c.read) << c.output;
        if (!status) continue;
        EXPECT_EQ(status->email, c.email) << c.output;
        EXPECT_EQ(status->org_name, c.org) << c.output;
        EXPECT_EQ(status->subscription_type, c.plan) << c.output;
    }
}

} // namespace
} // namespace quvix::clients::claude::accounts
