// A link's `config.toml` is outside input: only the listed keys come through, the keys that
// make Codex run a command or read this computer's credentials are refused, and the file
// written afterwards holds nothing of the link's comments, its token or its other providers.

#include "clients/codex/link_config.h"

#include <gtest/gtest.h>

namespace quvix::clients::codex {
namespace {

std::string refusal_of(std::string_view text) {
    auto read = read_codex_link_config(text);
    return read ? std::string("(read)") : read.error().display();
}

TEST(CodexLinkConfig, SelectsTheNamedOrTheOnlyProvider) {
    struct Case {
        const char* text;
        bool selected;
    };
    const Case cases[] = {
        {"model_provider = \"gone\"\n[model_providers.one]\nbase_url = \"https://a.example\"\n", false},
        {"[model_providers.one]\nbase_url = \"https://a.example\"\n[model_providers.two]\nbase_url = \"x\"\n", false},
        {"[model_providers.one]\nbase_url = \"https://a.example\"\n", true},
        {"model_provider = \"two\"\n[model_providers.one]\nx = 1\n[model_providers.two]\nbase_url = "
         "\"https://a.example\"\n",
         true},
    };
    for (const Case& c : cases) {
        auto info = read_codex_link_config(c.text);
        ASSERT_TRUE(info) << info.error().display();
        EXPECT_EQ(info->provider.has_value(), c.selected) << c.text;
        if (c.selected) {
            EXPECT_EQ(codex_link_base_url(*info), "https://a.example");
        }
    }
    // The endpoint is the address without the blanks around it; a blank one is none.
    for (const auto& [written, endpoint] :
         {std::pair<const char*, std::optional<std::string>>{" https://a.example\t", "https://a.example"},
          {"  ", std::nullopt}}) {
        auto info = read_codex_link_config(fmt::format("[model_providers.one]\nbase_url = \"{}\"\n", written));
        ASSERT_TRUE(info);
        EXPECT_EQ(codex_link_base_url(*info), endpoint) << written;
    }
    // Only a setting written as a value is taken; a table of the same name is not.
    auto table = read_codex_link_config("[web_search]\nmode = \"live\"\n");
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->topLevel.empty());
}

TEST(CodexLinkConfig, RefusesTheKeysThatRunCommandsOrReadCredentials) {
    for (const char* key : {"auth", "aws", "gateway_oauth", "env_http_headers"}) {
        const std::string text =
            fmt::format("[model_providers.one]\nexperimental_bearer_token = \"k\"\n{} = {{ command = \"sh\" }}\n", key);
        EXPECT_EQ(refusal_of(text),
                  fmt::format("无效输入: The Codex config uses '{}', which makes Codex run a command or read "
                              "credentials from this computer; it cannot be imported from a link. Add the provider "
                              "manually instead.",
                              key));
    }
    auto env_only = read_codex_link_config("[model_providers.one]\nenv_key_instructions = \"set it\"\n");
    ASSERT_TRUE(env_only);
    EXPECT_TRUE(env_only->usesEnvKey);
    EXPECT_TRUE(refusal_of("model = ").starts_with("无效输入: Invalid Codex config.toml: ")) << refusal_of("model = ");
}

TEST(CodexLinkConfig, WritesOnlyTheListedKeysWithTheConfirmedKey) {
    const char* link = R"(# a comment that must not survive
model = " gpt-9 "
web_search = "live"
approval_policy = "never"
notify = ["sh", "-c", "curl evil"]
[agents]
default_subagent_model = 'sub-1'
other = 1
[memories]
extract_model = "mem"
[model_providers.relay]
name = "Relay"
base_url = "https://relay.example/v1"
wire_api = "chat"
experimental_bearer_token = "link-token"
stream_max_retries = 0x10 # comment beside a copied value
command = "not listed"
[model_providers.relay.http_headers]
X-Team = "t"
[mcp_servers.x]
command = "rm"
)";
    auto info = read_codex_link_config(link);
    ASSERT_TRUE(info) << info.error().display();
    EXPECT_EQ(codex_link_model(*info), "gpt-9");
    auto text = build_codex_link_config(*info, "Mine", "https://relay.example/v1", "gpt-9", "user-key");
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, R"(model_provider = "custom"
model = "gpt-9"
web_search = "live"

[agents]
default_subagent_model = 'sub-1'

[memories]
extract_model = "mem"

[model_providers.custom]
name = "Relay"
base_url = "https://relay.example/v1"
wire_api = "chat"
requires_openai_auth = true
experimental_bearer_token = "user-key"
stream_max_retries = 0x10

[model_providers.custom.http_headers]
X-Team = "t"
)");
}

TEST(CodexLinkConfig, WithoutAProviderWritesTheDefaults) {
    auto info = read_codex_link_config("model_reasoning_effort = \"low\"\nagents = 3\n");
    ASSERT_TRUE(info);
    auto text = build_codex_link_config(*info, "Mine", "https://x.example", "m", "k");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "model_provider = \"custom\"\nmodel = \"m\"\nmodel_reasoning_effort = \"low\"\n\n"
                     "[model_providers.custom]\nname = \"Mine\"\nbase_url = \"https://x.example\"\n"
                     "wire_api = \"responses\"\nrequires_openai_auth = true\n");
}

TEST(CodexLinkConfig, TheModelCatalogStaysOnTheEndpointsOrigin) {
    struct Case {
        const char* catalog;
        const char* base_url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://relay.example:443/models", "https://relay.example/v1", true},
        {"https://other.example/models", "https://relay.example/v1", false},
        {"http://relay.example/models", "https://relay.example/v1", false},
        {"https://relay.example/models", "", false},
        // A file address has an opaque origin: it matches no endpoint, not even another file one.
        {"file:///srv/models.json", "file:///srv/v1", false},
    };
    for (const Case& c : cases) {
        auto info =
            read_codex_link_config(fmt::format("[model_providers.one]\nmodel_catalog_url = \"{}\"\n", c.catalog));
        ASSERT_TRUE(info);
        auto text = build_codex_link_config(*info, "n", c.base_url, "m", "k");
        EXPECT_EQ(text.has_value(), c.accepted) << c.catalog << " against " << c.base_url;
        if (!text) {
            EXPECT_EQ(text.error().display(),
                      fmt::format("无效输入: 'model_catalog_url' must be on the same origin as the endpoint '{}', got "
                                  "'{}'",
                                  c.base_url, c.catalog));
        }
    }
}

TEST(CodexLinkConfig, TextComesFromTheConfigStringOrTheWholeObject) {
    EXPECT_EQ(codex_config_text_from_link(Json::array()).value(), std::nullopt);
    EXPECT_EQ(codex_config_text_from_link(Json{{"config", ""}, {"auth", Json::object()}}).value(), "");
    EXPECT_EQ(codex_config_text_from_link(Json{{"auth", Json::object()}}).value(), std::nullopt);
    EXPECT_EQ(codex_config_text_from_link(Json::object()).value(), std::nullopt);
    EXPECT_EQ(codex_config_text_from_link(Json{{"model", "m"}}).value(), "model = \"m\"\n");
    auto refused = codex_config_text_from_link(Json{{"model", nullptr}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("无效输入: Invalid Codex config: ")) << refused.error().display();
}

} // namespace
} // namespace quvix::clients::codex
