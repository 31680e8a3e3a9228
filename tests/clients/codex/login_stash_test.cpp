// The Codex login stash record: its file form, a fresh stash, and the migration of a stash
// written in the earlier layout.

#include "clients/codex/login_stash.h"

#include <gtest/gtest.h>

#include "support/base64url.h"

namespace quvix::clients::codex {
namespace {

// A ChatGPT login of account `sub` (workspace `account`), told apart by `tag`.
Json stash_login(const std::string& sub, const std::string& account = "", const std::string& tag = "") {
    Json tokens = {{"id_token", test::base64url(R"({"alg":"RS256"})") + "." +
                                    test::base64url(Json({{"sub", sub}}).dump()) + ".sig"},
                   {"access_token", "at-" + sub + tag}};
    if (!account.empty()) tokens["account_id"] = account;
    return {{"auth_mode", "chatgpt"}, {"tokens", tokens}};
}

TEST(CodexLoginStash, IdentityKeyNamesTheAccount) {
    const std::pair<Json, std::string> cases[] = {
        {stash_login("u1", " ws-1 "), "sub:u1|account:ws-1"},
        {stash_login("u1"), "sub:u1"},
        {stash_login("u1", "  "), "sub:u1"},
        {Json{{"tokens", {{"account_id", "ws-2"}, {"access_token", "a"}}}}, "account:ws-2"},
        {Json{{"OPENAI_API_KEY", "sk-1"}}, "api-key"},
        {Json{{"OPENAI_API_KEY", ""}}, "unknown"},
        {Json::array(), "unknown"},
    };
    for (const auto& [auth, key] : cases) EXPECT_EQ(codex_auth_identity_key(auth), key) << auth.dump();
}

TEST(CodexLoginStash, FileFormReadsDefaultsAndWritesInKeyOrder) {
    for (const char* empty : {"{}", "[]"}) {
        auto read = core::codec::read_text_as<LoginStash>(empty);
        ASSERT_TRUE(read) << empty << ": " << read.error().text();
        EXPECT_EQ(*read, LoginStash{}) << empty;
    }
    auto twice =
        core::codec::read_text_as<LoginStash>(R"({"logins": {"k": 1, "b": "x", "k": [2]}, "note": {}, "last": "k"})");
    ASSERT_TRUE(twice) << twice.error().text();
    EXPECT_EQ(twice->logins.at("k"), Json::array({2}));
    EXPECT_EQ(twice->version, 0u);
    EXPECT_FALSE(core::codec::read_text_as<LoginStash>(R"({"logins": null})"));
    EXPECT_FALSE(core::codec::read_text_as<LoginStash>(R"({"version": -1})"));

    LoginStash stash;
    stash.version = 1;
    stash.logins = {{"z", Json(1)}, {"a", Json(2)}};
    EXPECT_EQ(serialize_codex_login_stash(stash).dump(), R"({"logins":{"a":2,"z":1},"version":1})");
    stash.last = "z";
    stash.loaded_current = true;
    EXPECT_EQ(serialize_codex_login_stash(stash).dump(), R"({"logins":{"a":2,"z":1},"last":"z","version":1})");
}

TEST(CodexLoginStash, FreshStashKeepsTheFirstSignInPerAccount) {
    const Json first = stash_login("u1", "", "first");
    const Json second = stash_login("u1", "", "second");
    const Json other = stash_login("u2");
    auto stash = build_codex_login_stash({Json{{"OPENAI_API_KEY", "sk"}}, first, second, other});
    EXPECT_EQ(stash.version, 1u);
    EXPECT_FALSE(stash.loaded_current);
    EXPECT_EQ(stash.last, std::nullopt);
    EXPECT_EQ(stash.logins, (std::map<std::string, Json>{{"sub:u1", first}, {"sub:u2", other}}));
}

TEST(CodexLoginStash, CurrentStashComesBackUnchanged) {
    LoginStash stash;
    stash.version = 1;
    stash.logins = {{"legacy-key", stash_login("u1")}};
    auto normalized = normalize_codex_login_stash(stash, {stash_login("u9")}, stash_login("u8"));
    stash.loaded_current = true;
    EXPECT_EQ(normalized, stash);
}

TEST(CodexLoginStash, EarlierLayoutIsReKeyedAndAdoptsOnlyKnownAccounts) {
    const Json u1_old = stash_login("u1", "", "old-a");
    const Json u1_newer = stash_login("u1", "", "old-b");
    const Json u2 = stash_login("u2");
    const Json live = stash_login("u3", "ws");
    LoginStash stash;
    stash.logins = {{"a-key", u1_old}, {"b-key", u1_newer}, {"c-key", u2}};
    stash.last = "c-key";

    const Json u2_workspace = stash_login("u2", "ws-9");
    const Json u3_other_workspace = stash_login("u3", "ws-2");
    const Json stranger = stash_login("u7");
    const Json u2_duplicate = stash_login("u2", "", "dup");
    auto normalized = normalize_codex_login_stash(
        stash, {u2_workspace, stranger, live, u3_other_workspace, u2_duplicate, Json{{"OPENAI_API_KEY", "k"}}}, live);
    EXPECT_EQ(normalized.version, 1u);
    EXPECT_FALSE(normalized.loaded_current);
    EXPECT_EQ(normalized.last, "sub:u2");
    // Where old keys clash, the one sorting last wins; an existing entry beats a candidate;
    // the live login itself and unknown accounts are never copied in.
    EXPECT_EQ(normalized.logins, (std::map<std::string, Json>{{"sub:u1", u1_newer},
                                                              {"sub:u2", u2},
                                                              {"sub:u2|account:ws-9", u2_workspace},
                                                              {"sub:u3|account:ws-2", u3_other_workspace}}));

    stash.last = "gone";
    EXPECT_EQ(normalize_codex_login_stash(stash, {}, std::nullopt).last, std::nullopt);
    // Without a live login, its account is not known either.
    EXPECT_FALSE(
        normalize_codex_login_stash(stash, {u3_other_workspace}, std::nullopt).logins.contains("sub:u3|account:ws-2"));
}

} // namespace
} // namespace quvix::clients::codex
