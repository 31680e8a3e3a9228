/*
 * Pins how a Codex login held as JSON is classified, how a ChatGPT login is built, and how a key,
 * a store mode and an identity are drawn from login or config text. Most tests walk a table of
 * literals, parse each one and put it to one or more functions, so that a change which alters one
 * answer shows up beside the answers that should stay. Inputs are JSON values and strings built in
 * the tests, which share no state of their own and can run in any order.
 */
#include "clients/codex/codex_auth.h"

#include <gtest/gtest.h>

#include "support/base64url.h"

namespace quvix::clients::codex {
namespace {

// Dereferences the result without testing it, so the text must be valid JSON. It need not be an
// object: the tables also pass a bare string and an array.
Json parse(const char* text) { return *parse_json(text); }

// The questions are asked together because their answers part: `last_refresh` beside a null key
// counts as some credential but not as account credentials, and a Bedrock key beside an OpenAI key
// leaves the key readable yet rules out key-only.
TEST(CodexAuth, CredentialQuestionsOnOneTableOfLogins) {
    struct Case {
        const char* auth;
        std::optional<std::string> api_key;
        bool any_credential;
        // A refresh token or a Bedrock key is enough here; an empty `tokens` object is not.
        bool account_credentials;
        bool api_key_only;
    };
    // Key text is trimmed before it is judged: "  sk-1  " gives "sk-1", and U+00A0 between two
    // spaces gives no key, so the trim covers more than ASCII blanks. A number as the key, or an
    // array as `tokens`, counts as absent and not as an error.
    const Case cases[] = {
        {R"({"OPENAI_API_KEY":"  sk-1  "})", "sk-1", true, false, true},
        {R"({"OPENAI_API_KEY":" \u00a0 "})", std::nullopt, false, false, false},
        {R"({"auth_mode":"chatgpt","tokens":{}})", std::nullopt, false, false, false},
        {R"({"auth_mode":"chatgpt","tokens":{"refresh_token":"r"}})", std::nullopt, true, true, false},
        {R"({"bedrock_api_key":"b","OPENAI_API_KEY":"sk"})", "sk", true, true, false},
        {R"({"OPENAI_API_KEY":null,"last_refresh":"x"})", std::nullopt, true, false, false},
        {R"({"OPENAI_API_KEY":42,"tokens":[]})", std::nullopt, false, false, false},
        {R"("sk-not-an-object")", std::nullopt, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.auth);
        Json auth = parse(c.auth);
        EXPECT_EQ(get_codex_auth_openai_api_key(auth), c.api_key);
        EXPECT_EQ(codex_auth_json_has_any_credential(auth), c.any_credential);
        EXPECT_EQ(codex_auth_has_account_credentials(auth), c.account_credentials);
        EXPECT_EQ(codex_auth_is_api_key_only(auth), c.api_key_only);
    }
}

// The key in the login wins over the bearer token in the config: "sk" is returned although the
// config offers "tok", which is used only when the login has no usable key.
TEST(CodexAuth, ApiKeyFallsBackToTheBearerTokenOfTheConfig) {
    Json auth = parse(R"({"OPENAI_API_KEY":""})");
    // The token sits in the table that `model_provider` names, and the blanks around it show that
    // it is trimmed as well.
    const std::string config = "model_provider = \"custom\"\n[model_providers.custom]\n"
                               "experimental_bearer_token = \" tok \"\n";
    EXPECT_EQ(extract_codex_api_key(&auth, config), "tok");
    Json keyed = parse(R"({"OPENAI_API_KEY":"sk"})");
    EXPECT_EQ(extract_codex_api_key(&keyed, config), "sk");
    // A null login pointer and absent config text are both accepted and give no key.
    EXPECT_EQ(extract_codex_api_key(nullptr, std::nullopt), std::nullopt);
}

TEST(CodexAuth, ChatGptLoginShapeAndSortedForm) {
    // Without an id token the `id_token` member is left out, whereas `OPENAI_API_KEY` is written
    // as an explicit null. Comparing the whole text pins that difference and the member order.
    Json login = build_codex_chatgpt_auth_json("acct", "at", std::nullopt, "rt", "2026-01-01T00:00:00.000000000Z");
    EXPECT_EQ(to_json_compact(login),
              R"({"auth_mode":"chatgpt","OPENAI_API_KEY":null,"tokens":{"access_token":"at",)"
              R"("refresh_token":"rt","account_id":"acct"},"last_refresh":"2026-01-01T00:00:00.000000000Z"})");
    // Sorting goes by byte value, so the capitals of `OPENAI_API_KEY` come before `auth_mode`, and
    // it reaches nested objects: `account_id` moves ahead of `refresh_token`.
    EXPECT_EQ(to_json_compact(sorted_json_keys(login)),
              R"({"OPENAI_API_KEY":null,"auth_mode":"chatgpt","last_refresh":"2026-01-01T00:00:00.000000000Z",)"
              R"("tokens":{"access_token":"at","account_id":"acct","refresh_token":"rt"}})");
    // An alphabetical object would begin with `access_token`, so this check also relies on the
    // JSON type keeping insertion order.
    Json with_id = build_codex_chatgpt_auth_json("a", "b", "id", "c", "d");
    EXPECT_EQ(with_id["tokens"].begin().key(), "id_token");
}

// A setting that is not a string falls back to File, while Other covers a string that is no known
// mode and text that names the key but does not parse: `1` gives File and `[` gives Other. Case
// matters, so "Keyring" is not "keyring".
TEST(CodexAuth, CredentialsStoreMode) {
    using M = CodexCredentialsStoreMode;
    const std::pair<const char*, M> cases[] = {
        {"", M::File},
        {"not toml [", M::File}, // the key is not mentioned: not parsed
        {"cli_auth_credentials_store = \"keyring\"\n", M::Keyring},
        {"cli_auth_credentials_store = \"Keyring\"\n", M::Other},
        {"cli_auth_credentials_store = \"auto\"\n", M::Auto},
        {"cli_auth_credentials_store = \"ephemeral\"\n", M::Ephemeral},
        {"cli_auth_credentials_store = 1\n", M::File},
        {"cli_auth_credentials_store = [\n", M::Other},
    };
    for (const auto& [text, mode] : cases) EXPECT_EQ(codex_config_credentials_store_mode(text), mode) << text;
}

TEST(CodexAuth, ActiveLoginAndManagedChatGptFile) {
    struct Case {
        const char* auth;
        // Mode names match by case, so "ChatGPT" is inactive even with a refresh token. A null or
        // missing mode can still be active, a numeric one is not.
        bool active;
        // The trimmed account id: " ws " gives "ws" and " " gives nothing. It is stricter than
        // `active`: a missing mode, a `scope` inside `tokens` or a personal access token beside
        // them is enough to lose it.
        std::optional<std::string> managed;
    };
    const Case cases[] = {
        {R"({"auth_mode":"chatgpt","tokens":{}})", false, std::nullopt},
        {R"({"auth_mode":"chatgpt","tokens":{"refresh_token":"r"}})", true, std::nullopt},
        {R"({"auth_mode":"chatgpt","OPENAI_API_KEY":null,"tokens":{"account_id":" ws ","access_token":"a"},
            "last_refresh":"x"})",
         true, "ws"},
        {R"({"auth_mode":"chatgpt","OPENAI_API_KEY":"RJDSB_TDPZOWF","tokens":{"account_id":"ws","access_token":"a"}})",
         true, "ws"},
        {R"({"auth_mode":"chatgpt","OPENAI_API_KEY":"sk-1","tokens":{"account_id":"ws","access_token":"a"}})", true,
         std::nullopt},
        {R"({"auth_mode":"chatgpt","personal_access_token":"p","tokens":{"account_id":"ws","access_token":"a"}})", true,
         std::nullopt},
        {R"({"auth_mode":"chatgpt","tokens":{"account_id":"ws","access_token":"a","scope":"x"}})", true, std::nullopt},
        {R"({"auth_mode":"chatgpt","tokens":{"account_id":" ","access_token":"a"}})", true, std::nullopt},
        {R"({"auth_mode":"chatgptAuthTokens","tokens":{"account_id":"ws","access_token":"a"}})", true, std::nullopt},
        {R"({"tokens":{"account_id":"ws","access_token":"a"}})", true, std::nullopt},
        {R"({"bedrock_api_key":"b","OPENAI_API_KEY":"sk"})", false, std::nullopt},
        {R"({"auth_mode":null,"OPENAI_API_KEY":" sk "})", true, std::nullopt},
        {R"({"auth_mode":"apikey","OPENAI_API_KEY":" "})", false, std::nullopt},
        {R"({"auth_mode":"agentIdentity","agent_identity":{"k":1}})", true, std::nullopt},
        {R"({"auth_mode":"personalAccessToken","personal_access_token":""})", false, std::nullopt},
        {R"({"auth_mode":"ChatGPT","tokens":{"refresh_token":"r"}})", false, std::nullopt},
        {R"({"auth_mode":1,"tokens":{"refresh_token":"r"}})", false, std::nullopt},
        {R"([])", false, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codex_auth_has_active_login(parse(c.auth)), c.active) << c.auth;
        EXPECT_EQ(codex_managed_chatgpt_account_id(parse(c.auth)), c.managed) << c.auth;
    }
}

} // namespace
} // namespace quvix::clients::codex

namespace quvix::clients::codex {
namespace {

// The identity is the trimmed `sub` claim behind a "sub:" prefix, so "  user-1 " becomes
// "sub:user-1".
TEST(CodexAuthIdentity, SubjectOfAWellFormedIdTokenOnly) {
    const std::string header = test::base64url(R"({"alg":"RS256"})");
    const std::string payload = test::base64url(R"({"sub":"  user-1 "})");
    struct Case {
        std::string token;
        std::optional<std::string> identity;
    };
    // The signature part may be empty, but its dot must be there. The other rows each spoil one
    // thing: a fourth part, `=` padding on the payload, a header without `alg`, a blank subject.
    const Case cases[] = {
        {header + "." + payload + ".", "sub:user-1"},
        {header + "." + payload + ".sig.extra", std::nullopt},
        {header + "." + payload + "==.", std::nullopt},
        {test::base64url(R"({"typ":"JWT"})") + "." + payload + ".", std::nullopt},
        {header + "." + test::base64url(R"({"sub":" "})") + ".", std::nullopt},
    };
    for (const Case& c : cases) {
        // Only `id_token` is filled in, so the identity cannot have come from another member such
        // as `account_id`.
        Json auth = {{"tokens", {{"id_token", c.token}}}};
        EXPECT_EQ(get_codex_auth_identity(auth), c.identity) << c.token;
    }
    EXPECT_EQ(get_codex_auth_identity(Json::object()), std::nullopt);
}

} // namespace
} // namespace quvix::clients::codex
