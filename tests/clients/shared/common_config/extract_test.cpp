/*
 * Checks which settings may be shared between providers once a client's credentials, endpoints and
 * model choices are taken out. The JSON extractors return formatted text, with "{}" when nothing
 * is left of an object, while the Codex one edits TOML text and returns an empty string instead. A
 * name test for secrets is checked by itself first, and names of that kind turn up again in the
 * Claude and Gemini settings. The last test checks that the dispatcher reaches the extractor that
 * belongs to the app.
 */
#include "clients/shared/common_config/extract.h"

#include <gtest/gtest.h>

namespace quvix::clients::shared::common_config {
namespace {

Json parse(const char* text) {
    auto value = parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : Json();
}

TEST(CommonConfigExtract, SecretLikeNames) {
    struct Case {
        const char* name;
        bool secret;
    };
    // Case does not matter, as ApiKey and SESSION_COOKIE show. The false rows guard against plain
    // substring matching: MONKEY ends in "key" and tokens_limit contains "token", yet both are
    // harmless settings that must not be dropped.
    const Case cases[] = {
        {"token", true},
        {"ApiKey", true},
        {"headers", true},
        {"OPENAI_API_KEY", true},
        {"github_pat", true},
        {"db_passphrase", true},
        {"x_custom_headers", true},
        {"SESSION_COOKIE", true},
        {"authorizationMode", true},
        {"my_bearer_token_v2", true},
        {"keyboard", false},
        {"MONKEY", false},
        {"HTTPS_PROXY", false},
        {"KEY", false},
        {"tokens_limit", false},
        {"permissions", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_secret_like_key(c.name), c.secret) << c.name;
}

TEST(CommonConfigExtract, ClaudeKeepsOnlySharedSettingsInOrder) {
    // In env just MY_FLAG and LANG_HINT survive: the ANTHROPIC, CLAUDE_CODE and AWS entries go, as
    // does the GitHub token. At the top level the model and the two keys go.
    Json settings = parse(R"({
        "env": {"ANTHROPIC_BASE_URL": "u", "MY_FLAG": "1", "GITHUB_TOKEN": "g",
                "CLAUDE_CODE_MAX_CONTEXT_TOKENS": "9", "AWS_REGION": "r", "LANG_HINT": "zh"},
        "model": "m", "permissions": {"allow": ["x"]}, "apiKey": "k",
        "awsSecretAccessKey": "s", "includeCoAuthoredBy": false})");
    // The comparison is between texts, so member order counts: the survivors must keep the order
    // they had in the input.
    EXPECT_EQ(*extract_claude_common_config(settings),
              to_json_pretty(parse(R"({"env": {"MY_FLAG": "1", "LANG_HINT": "zh"},
                                      "permissions": {"allow": ["x"]}, "includeCoAuthoredBy": false})")));

    // An env left empty goes; an env that is no object stays; nothing left is "{}".
    EXPECT_EQ(*extract_claude_common_config(parse(R"({"env": {"ANTHROPIC_MODEL": "x"}, "model": "m"})")), "{}");
    // A string has no variables to filter, so it passes through as it is.
    EXPECT_EQ(*extract_claude_common_config(parse(R"({"env": "text"})")), "{\n  \"env\": \"text\"\n}");
    EXPECT_EQ(*extract_claude_common_config(parse("[1]")), "{}");
}

TEST(CommonConfigExtract, CodexDropsProviderKeysAndKeepsTheRestAsWritten) {
    // The input mixes whole tables that go with tables that lose one key. The agents table holds
    // nothing but a model choice and vanishes with it, while memories loses extract_model and
    // stays for the sake of enabled. The value can matter too: web_search is dropped here as
    // "disabled" but kept as "live" in the cases further down.
    const char* config = "model_provider = \"custom\"\n"
                         "model = \"gpt-5\"\n"
                         "# shared by every provider\n"
                         "approval_policy = \"never\"\n"
                         "web_search = \"disabled\"\n"
                         "\n"
                         "[model_providers.custom]\n"
                         "name = \"x\"\n"
                         "base_url = \"https://x\"\n"
                         "\n"
                         "[agents]\n"
                         "default_subagent_model = \"m\"\n"
                         "\n"
                         "[memories]\n"
                         "extract_model = \"e\"\n"
                         "enabled = true\n"
                         "\n"
                         "[mcp_servers.fs]\n"
                         "command = \"npx\"\n"
                         "\n"
                         "\n"
                         "[tools]\n"
                         "view_image = true # kept\n";
    auto snippet = extract_codex_common_config(Json{{"auth", Json::object()}, {"config", config}});
    ASSERT_TRUE(snippet.has_value()) << snippet.error().display();
    // The comment above approval_policy stays with its key although the lines before it are gone.
    // Gaps left by removed tables shrink to one blank line, and the final newline is cut off.
    EXPECT_EQ(*snippet, "# shared by every provider\n"
                        "approval_policy = \"never\"\n"
                        "\n"
                        "[memories]\n"
                        "enabled = true\n"
                        "\n"
                        "[tools]\n"
                        "view_image = true # kept");

    struct Case {
        const char* config;
        const char* snippet;
    };
    // In the second case CRLF becomes LF, and the run of blank lines, one of them holding spaces,
    // becomes a single blank line. The inline forms of agents and mcp are treated like their table
    // forms: once the inner key is gone, the emptied parent goes too.
    const Case cases[] = {
        {"web_search = \"live\"\n", "web_search = \"live\""},
        {"a = 1\r\n\r\n\r\n  \r\nb = 2\r\n", "a = 1\n\nb = 2"},
        {"agents = { default_subagent_model = \"m\" }\nx = 1\n", "x = 1"},
        {"[mcp]\nservers = { a = 1 }\n", ""},
        {"model = \"only\"\n", ""},
    };
    for (const auto& c : cases) {
        auto r = extract_codex_common_config(Json{{"config", c.config}});
        ASSERT_TRUE(r.has_value()) << c.config;
        EXPECT_EQ(*r, c.snippet) << c.config;
    }

    // Nothing to parse: the empty text.
    for (const Json& settings : {Json(nullptr), Json::object(), Json{{"config", 3}}, Json{{"config", ""}}})
        EXPECT_EQ(*extract_codex_common_config(settings), "") << settings.dump();
    auto bad = extract_codex_common_config(Json{{"config", "[x"}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().display().starts_with("TOML parse error: ")) << bad.error().display();
}

TEST(CommonConfigExtract, GeminiKeepsSharedNonBlankStringVariablesTrimmed) {
    // Of the eight variables two remain: HTTPS_PROXY without its outer spaces, and DEBUG. EMPTY is
    // blank after trimming, NUM is no string, and MY_TOKEN has a secret's name.
    Json settings = parse(R"({"env": {"GEMINI_API_KEY": "k", "GOOGLE_GEMINI_BASE_URL": "u", "GEMINI_MODEL": "m",
                                      "HTTPS_PROXY": "  http://p  ", "EMPTY": "  ", "NUM": 3, "MY_TOKEN": "t",
                                      "DEBUG": "1"}, "config": {}})");
    // The result is the flat set of variables without the env wrapper.
    EXPECT_EQ(*extract_gemini_common_config(settings),
              to_json_pretty(parse(R"({"HTTPS_PROXY": "http://p", "DEBUG": "1"})")));
    EXPECT_EQ(*extract_gemini_common_config(parse(R"({"env": {"GEMINI_API_KEY": "k"}})")), "{}");
    EXPECT_EQ(*extract_gemini_common_config(parse(R"({"env": []})")), "{}");
}

TEST(CommonConfigExtract, OpenCodeAndOpenClawDropEndpointAndKey) {
    // A removed member's place goes to the object's last member, as stored settings have
    // always been edited.
    EXPECT_EQ(*extract_opencode_common_config(parse(R"({"npm": "x",
                  "options": {"apiKey": "k", "baseURL": "u", "timeout": 5, "region": "eu"},
                  "settings": {"baseURL": "u"}, "models": {}})")),
              to_json_pretty(parse(R"({"npm": "x", "options": {"region": "eu", "timeout": 5},
                                      "settings": {}, "models": {}})")));
    // The same move happens at the top level: models takes the place of apiKey, then api that of
    // baseUrl.
    EXPECT_EQ(*extract_openclaw_common_config(parse(R"({"apiKey": "k", "baseUrl": "u", "api": "openai",
                                                        "models": []})")),
              to_json_pretty(parse(R"({"models": [], "api": "openai"})")));
    EXPECT_EQ(*extract_openclaw_common_config(parse(R"({"apiKey": "k"})")), "{}");
    EXPECT_EQ(*extract_opencode_common_config(Json(nullptr)), "{}");
    // An array is returned unchanged here, whereas the Claude extractor turns it into "{}".
    EXPECT_EQ(*extract_opencode_common_config(parse("[1]")), "[\n  1\n]");
}

TEST(CommonConfigExtract, DispatchByClient) {
    // One input serves the three clients and still tells extractors apart: Gemini lifts DEBUG out
    // of env, while OpenClaw keeps env as a member and drops the key and the address beside it.
    Json settings = parse(R"({"env": {"DEBUG": "1"}, "apiKey": "k", "baseUrl": "u"})");
    EXPECT_EQ(*extract_common_config_snippet_for_app(AppType::Claude, settings),
              *extract_claude_common_config(settings));
    EXPECT_EQ(*extract_common_config_snippet_for_app(AppType::Gemini, settings),
              *extract_gemini_common_config(settings));
    EXPECT_EQ(*extract_common_config_snippet_for_app(AppType::Openclaw, settings),
              *extract_openclaw_common_config(settings));
    // These clients get an empty string, not "{}", even though the settings hold a variable that
    // other clients would share.
    for (AppType app : {AppType::Grokbuild, AppType::ClaudeDesktop, AppType::Omp, AppType::Hermes})
        EXPECT_EQ(*extract_common_config_snippet_for_app(app, settings), "") << app_type_as_str(app);
}

} // namespace
} // namespace quvix::clients::shared::common_config
