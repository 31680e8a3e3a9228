/*
 * Derives broken configs from one valid sample by removing or swapping a single line, and checks
 * that validation stops at the matching error key. The same sample then serves the looser text
 * helpers, which need no complete model entry, and the reader of the live file. That reader works
 * on the path below a temporary home, so the last test creates the home before it asks for any
 * path. Message texts are compared too, in Chinese and in English.
 */
#include "clients/grokbuild/config_file.h"

#include <gtest/gtest.h>

#include "clients/grokbuild/paths.h"
#include "support/temp_home.h"

namespace quvix::clients::grokbuild {
namespace {

// The default is padded on purpose: " g " must still find [model.g], so validation has to trim it.
// Each setting sits on its own line ending in a newline, which lets the helpers below cut or swap
// whole lines and leave valid TOML.
const std::string kValid = "[models]\ndefault = \" g \"\n\n[model.g]\nmodel = \"grok-4\"\nbase_url = \"https://x/\"\n"
                           "name = \"Grok\"\napi_key = \"k\"\napi_backend = \"openai\"\ncontext_window = 1000\n";

// `line` must occur in the sample. If it does not, find gives npos and erase throws
// std::out_of_range, so a mistyped case stops the test instead of running on the unchanged text.
std::string without(const std::string& line) {
    std::string text = kValid;
    text.erase(text.find(line), line.size());
    return text;
}

std::string replaced(const std::string& line, const std::string& with) {
    std::string text = kValid;
    text.replace(text.find(line), line.size(), with);
    return text;
}

TEST(GrokBuildConfigValidation, ChecksInOrder) {
    ASSERT_TRUE(validate_grok_build_config(kValid));
    // A named environment variable is enough as a credential here, and the test does not set
    // GROK_KEY: validation looks at the config, not at the variable's value.
    EXPECT_TRUE(validate_grok_build_config(replaced("api_key = \"k\"\n", "env_key = \"GROK_KEY\"\n")));
    struct Case {
        std::string text;
        const char* key;
        const char* zh; // expected Chinese text, when it is worth spelling out
    };
    // The expected key shows which check answered first. "x = 1" lacks everything but reports the
    // missing [models]; a default with no model table at all gives model.missing, while a default
    // naming none of the existing tables gives default_model.missing. That name is trimmed before
    // it is shown, so " other " appears as [model."other"].
    const Case cases[] = {
        {"[models\n", "provider.grokbuild.config.invalid_toml", nullptr},
        {"x = 1\n", "provider.grokbuild.models.missing", "Grok Build 配置缺少 [models]"},
        {replaced("default = \" g \"", "default = \"  \""), "provider.grokbuild.field.missing",
         "Grok Build 配置缺少有效的 default 字段"},
        {"[models]\ndefault = \"g\"\n", "provider.grokbuild.model.missing", nullptr},
        {replaced("default = \" g \"", "default = \" other \""), "provider.grokbuild.default_model.missing",
         "Grok Build 配置缺少 [model.\"other\"]"},
        {without("model = \"grok-4\"\n"), "provider.grokbuild.field.missing", "Grok Build 配置缺少有效的 model 字段"},
        {replaced("name = \"Grok\"", "name = 3"), "provider.grokbuild.field.missing",
         "Grok Build 配置缺少有效的 name 字段"},
        {replaced("api_key = \"k\"", "api_key = \" \""), "provider.grokbuild.credentials.missing", nullptr},
        {without("api_backend = \"openai\"\n"), "provider.grokbuild.field.missing",
         "Grok Build 配置缺少有效的 api_backend 字段"},
        {replaced("context_window = 1000", "context_window = 0"), "provider.grokbuild.context_window.invalid", nullptr},
        {replaced("context_window = 1000", "context_window = \"1000\""), "provider.grokbuild.context_window.invalid",
         nullptr},
        {without("context_window = 1000\n"), "provider.grokbuild.context_window.invalid", nullptr},
    };
    for (const auto& c : cases) {
        auto r = validate_grok_build_config(c.text);
        // Fatal, because the lines below read the error, which exists just when validation failed.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().key(), c.key) << c.text;
        if (c.zh) {
            EXPECT_EQ(r.error().text(), c.zh);
        }
    }
    auto english = validate_grok_build_config(replaced("default = \" g \"", "default = \"o\""));
    EXPECT_EQ(english.error().english(), "Grok Build configuration is missing [model.\"o\"]");
    // The text after the prefix is the parser's own detail, so the prefix alone is compared.
    auto syntax = validate_grok_build_config("a = \n");
    EXPECT_TRUE(syntax.error().text().starts_with("Grok Build config.toml 格式错误: ")) << syntax.error().text();
}

TEST(GrokBuildConfigText, SyntaxModelsAndEndpoint) {
    // Blank text is valid TOML, so the syntax check accepts it although validation would ask for
    // [models].
    EXPECT_TRUE(check_grok_build_toml_syntax(" \n\t"));
    EXPECT_EQ(check_grok_build_toml_syntax("[a").error().key(), "provider.grokbuild.config.invalid_toml");

    // True needs a text that parses and has neither `model` nor `models`. A plain value such as
    // `models = 1` already counts as having them, and a text that cannot be parsed gives false,
    // since nothing is known about its content.
    EXPECT_TRUE(grok_build_config_has_no_models("[mcp_servers.x]\ncommand = \"y\"\n"));
    EXPECT_TRUE(grok_build_config_has_no_models(""));
    EXPECT_FALSE(grok_build_config_has_no_models("[model.a]\nx = 1\n"));
    EXPECT_FALSE(grok_build_config_has_no_models("models = 1\n"));
    EXPECT_FALSE(grok_build_config_has_no_models("[broken"));

    EXPECT_EQ(get_grok_build_default_base_url(replaced("https://x/", "https://x///")), "https://x");
    EXPECT_EQ(get_grok_build_default_base_url("x = 1"), std::nullopt);
}

TEST(GrokBuildConfigText, StripsMcpServerTables) {
    struct Case {
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        // Only `servers` leaves `mcp`; its other key and the rest of the text stay as written.
        {"# top\n[mcp]\ntimeout = 5\n\n[mcp.servers.docs]\ncommand = \"d\"\n\n[models]\ndefault = \"a\"\n",
         "# top\n[mcp]\ntimeout = 5\n\n[models]\ndefault = \"a\"\n"},
        {"[mcp_servers.x]\ncommand = \"y\"\n[mcp.servers.z]\ncommand = \"w\"\n[other]\nk = 1\n", "[other]\nk = 1\n"},
        // A mention in a comment: parsed, nothing removed, text unchanged.
        {"# no mcp here\nk = 1\n", "# no mcp here\nk = 1\n"},
        {"k = 1\n", "k = 1\n"},
    };
    for (const auto& c : cases) {
        // The second key shows that stripping touches `config` and leaves its neighbours alone.
        Json settings{{"config", c.before}, {"other", 1}};
        ASSERT_TRUE(strip_grok_build_mcp_servers(settings)) << c.before;
        EXPECT_EQ(settings["config"], c.after) << c.before;
        EXPECT_EQ(settings["other"], 1);
    }
    // A `config` that is not text has nothing to strip: success, value unchanged.
    Json not_text{{"config", 5}};
    EXPECT_TRUE(strip_grok_build_mcp_servers(not_text));
    EXPECT_EQ(not_text["config"], 5);
    Json broken{{"config", "[mcp"}};
    auto r = strip_grok_build_mcp_servers(broken);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), AppError::Kind::Message);
    EXPECT_TRUE(r.error().text().starts_with("Invalid Grok Build config.toml: ")) << r.error().text();
    // On failure the settings keep their old text, so a caller never meets a half-stripped config.
    EXPECT_EQ(broken["config"], "[mcp");
}

TEST(GrokBuildLiveConfig, ReadsTheLiveFile) {
    test::TempHome home;
    auto missing = read_grok_build_live_config();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().key(), "grokbuild.config.missing");
    EXPECT_EQ(missing.error().english(), "Grok Build configuration file not found");

    const auto path = get_grok_build_config_toml_path();
    // Must stay fatal and ahead of the first write: were the path outside the temporary home, the
    // lines below would overwrite a real config.
    ASSERT_TRUE(path.string().starts_with(home.path().string())) << path;
    std::filesystem::create_directories(path.parent_path());
    // The unnamed stream closes at the end of its statement, so the content is on disk before the
    // next line reads it. An empty file is a valid live config, unlike a missing one.
    std::ofstream(path) << "";
    EXPECT_EQ(*read_grok_build_live_config(), (Json{{"config", ""}}));
    std::ofstream(path) << kValid;
    EXPECT_EQ(*read_grok_build_live_config(), (Json{{"config", kValid}}));
    std::ofstream(path) << "[models";
    EXPECT_EQ(read_grok_build_live_config().error().key(), "provider.grokbuild.config.invalid_toml");
}

} // namespace
} // namespace quvix::clients::grokbuild
