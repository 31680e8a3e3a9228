/*
 * Checks how one shared provider record is turned into separate settings for Claude, Codex, Gemini
 * and Grok Build, and how that record is read from and written to JSON. The conversion tests start
 * from up_fixture, change a few fields and compare the generated env object or TOML text, often
 * character by character, so key order and line breaks matter. Further tests cover the context
 * window entry in a Claude env and the predicates on model names. The record tests go through the
 * codecs and fix defaults, omitted keys and exact error messages. Each test works on its own copy,
 * so nothing carries over between them.
 */
#include "records/provider_rules/universal_provider.h"

#include <gtest/gtest.h>

#include <toml++/toml.h>

namespace quvix {
namespace {

// Builds a record with no models, group or meta, so whatever a test sees for those comes from
// defaults. The one argument switches all four app flags together.
UniversalProvider up_fixture(bool all_apps = true) {
    UniversalProvider u;
    u.id = "u1";
    u.name = "Relay";
    u.providerType = "custom";
    u.apps = {all_apps, all_apps, all_apps, all_apps};
    u.baseUrl = "https://relay.example.com";
    u.apiKey = "sk-1";
    return u;
}

// Returns the TOML text of the Codex conversion. A failed conversion is recorded with EXPECT,
// because a fatal assertion cannot be used in a function that returns a value, and the empty
// string then avoids reading an empty optional.
std::string up_codex_config(const UniversalProvider& u) {
    auto p = universal_provider_to_codex(u);
    EXPECT_TRUE(p.has_value());
    return p ? p->settingsConfig["config"].get<std::string>() : std::string();
}

// An app flag that is off gives an empty optional, not a provider with empty settings, so callers
// must check the result before using it.
TEST(UniversalProviderConversion, EveryAppOffYieldsNothing) {
    auto u = up_fixture(false);
    EXPECT_FALSE(universal_provider_to_claude(u));
    EXPECT_FALSE(universal_provider_to_codex(u));
    EXPECT_FALSE(universal_provider_to_gemini(u));
    EXPECT_FALSE(universal_provider_to_grokbuild(u));
}

TEST(UniversalProviderConversion, DefaultsAndSharedFields) {
    auto u = up_fixture();
    u.websiteUrl = "https://site";
    u.icon = "openai";
    // A negative time shows that the value is passed on without a range check.
    u.createdAt = -5;
    u.sortIndex = 3;
    // The optional meta has to be given a value before a field in it can be set.
    u.meta = ProviderMeta{};
    u.meta->isPartner = true;

    auto claude = universal_provider_to_claude(u);
    ASSERT_TRUE(claude);
    // The id joins a fixed prefix, the app and the record's id, so one record gives a different id
    // for each app.
    EXPECT_EQ(claude->id, "universal-claude-u1");
    EXPECT_EQ(claude->category, "aggregator");
    EXPECT_EQ(claude->websiteUrl, "https://site");
    EXPECT_EQ(claude->icon, "openai");
    // The colour was never set and stays absent although the icon is copied; no default is filled
    // in.
    EXPECT_EQ(claude->iconColor, std::nullopt);
    EXPECT_EQ(claude->createdAt, -5);
    EXPECT_EQ(claude->sortIndex, 3u);
    EXPECT_EQ(claude->meta, u.meta);
    EXPECT_FALSE(claude->inFailoverQueue);
    // With no Claude models chosen, the main model and the three family entries all get the same
    // default. Comparing the dumped text also fixes the key order.
    EXPECT_EQ(
        claude->settingsConfig.dump(),
        R"({"env":{"ANTHROPIC_BASE_URL":"https://relay.example.com","ANTHROPIC_AUTH_TOKEN":"sk-1",)"
        R"("ANTHROPIC_MODEL":"claude-sonnet-4-20250514","ANTHROPIC_DEFAULT_HAIKU_MODEL":"claude-sonnet-4-20250514",)"
        R"("ANTHROPIC_DEFAULT_SONNET_MODEL":"claude-sonnet-4-20250514",)"
        R"("ANTHROPIC_DEFAULT_OPUS_MODEL":"claude-sonnet-4-20250514"}})");

    auto codex = universal_provider_to_codex(u);
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->id, "universal-codex-u1");
    EXPECT_EQ(codex->settingsConfig["auth"], Json({{"OPENAI_API_KEY", "sk-1"}}));
    // The Codex base URL gains /v1, and the provider table carries a fixed name, not the record's
    // "Relay". This text has no final line break, unlike the Grok Build one below.
    EXPECT_EQ(codex->settingsConfig["config"].get<std::string>(),
              "model_provider = \"custom\"\nmodel = \"gpt-6-astra\"\n\n[model_providers.custom]\nname = \"Quvix\"\n"
              "base_url = \"https://relay.example.com/v1\"\nwire_api = \"responses\"\nrequires_openai_auth = true\n"
              "stream_idle_timeout_ms = 60000");
    // The record has no group, so there is no model list from which to write a catalogue.
    EXPECT_FALSE(codex->settingsConfig.contains("modelCatalog"));

    auto gemini = universal_provider_to_gemini(u);
    ASSERT_TRUE(gemini);
    // Gemini gets the base URL as it was entered, without /v1.
    EXPECT_EQ(gemini->settingsConfig.dump(), R"({"env":{"GOOGLE_GEMINI_BASE_URL":"https://relay.example.com",)"
                                             R"("GEMINI_API_KEY":"sk-1","GEMINI_MODEL":"gemini-2.5-pro"}})");

    auto grok = universal_provider_to_grokbuild(u);
    ASSERT_TRUE(grok);
    EXPECT_EQ(grok->id, "universal-grokbuild-u1");
    // The model name is also a table key and must be quoted: in TOML a bare grok-4.7 would be
    // split at the dot into two nested keys. Here the record's own name is used.
    EXPECT_EQ(grok->settingsConfig["config"].get<std::string>(),
              "[models]\ndefault = \"grok-4.7\"\n\n[model.\"grok-4.7\"]\nmodel = \"grok-4.7\"\n"
              "base_url = \"https://relay.example.com/v1\"\nname = \"Relay\"\napi_key = \"sk-1\"\n"
              "api_backend = \"responses\"\ncontext_window = 500000\n");
}

// Trailing slashes go first, then /v1 is added only if no path is left. So a host with // gains
// /v1, /openai stays as it is, and /v1/ does not become /v1/v1. A host without a scheme and the
// empty text gain it too.
TEST(UniversalProviderConversion, ResponsesBaseUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://h.example.com//", "https://h.example.com/v1"},
        {"https://h.example.com/v1/", "https://h.example.com/v1"},
        {"https://h.example.com/openai", "https://h.example.com/openai"},
        {"https://h.example.com/openai/", "https://h.example.com/openai"},
        {"localhost:8080", "localhost:8080/v1"},
        {"", "/v1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(responses_base_url(in), out) << in;
}

TEST(UniversalProviderConversion, ModelChoices) {
    auto u = up_fixture();
    // An effort without a model: the default model is still written, and the effort follows it
    // above the provider table, since a key below a table header would belong to that table.
    u.models.codex = CodexModelConfig{std::nullopt, "high"};
    // A name of only spaces counts as not chosen and falls back to the default.
    u.models.grokbuild = GrokBuildModelConfig{"   "};
    u.models.gemini = GeminiModelConfig{" g-model "};
    // The values are main, haiku, sonnet and opus in that order. The two absent ones take the main
    // model, as the env below shows.
    u.models.claude = ClaudeModelConfig{" main ", std::nullopt, "son", std::nullopt};

    EXPECT_EQ(up_codex_config(u), "model_provider = \"custom\"\nmodel = \"gpt-6-astra\"\n"
                                  "model_reasoning_effort = \"high\"\n\n[model_providers.custom]\nname = \"Quvix\"\n"
                                  "base_url = \"https://relay.example.com/v1\"\nwire_api = \"responses\"\n"
                                  "requires_openai_auth = true\nstream_idle_timeout_ms = 60000");
    EXPECT_TRUE(universal_provider_to_grokbuild(u)->settingsConfig["config"].get<std::string>().starts_with(
        "[models]\ndefault = \"grok-4.7\"\n"));
    // A real Grok Build name is trimmed before use, unlike the Gemini and Claude names below.
    u.models.grokbuild = GrokBuildModelConfig{"  grok-x  "};
    EXPECT_TRUE(universal_provider_to_grokbuild(u)->settingsConfig["config"].get<std::string>().starts_with(
        "[models]\ndefault = \"grok-x\"\n"));
    // Gemini and Claude (outside the OpenAI platform) models are used as given.
    EXPECT_EQ(universal_provider_to_gemini(u)->settingsConfig["env"]["GEMINI_MODEL"], " g-model ");
    // The env is copied because the converted provider is a temporary that ends with this
    // statement; a reference into it would dangle.
    const auto env = universal_provider_to_claude(u)->settingsConfig["env"];
    EXPECT_EQ(env["ANTHROPIC_MODEL"], " main ");
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_HAIKU_MODEL"], " main ");
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_SONNET_MODEL"], "son");
    EXPECT_EQ(env["ANTHROPIC_DEFAULT_OPUS_MODEL"], " main ");
    // The override map is written only for the OpenAI platform, which this record does not name.
    EXPECT_FALSE(universal_provider_to_claude(u)->settingsConfig.contains("modelOverrides"));
}

// On this platform Claude model names are trimmed, and GPT names get the [1m] suffix unless they
// already end in it, in any letter case of the name. So " gpt-5.6-codex " becomes
// gpt-5.6-codex[1m], GPT-5.6[1m] is not given a second suffix, and " other " is only trimmed.
TEST(UniversalProviderConversion, OpenAiPlatformClaudeModels) {
    auto u = up_fixture();
    u.meta = ProviderMeta{};
    u.meta->quvixPlatform = "OpenAI";
    u.models.claude = ClaudeModelConfig{" gpt-5.6-codex ", "GPT-5.6[1m]", " other ", std::nullopt};
    auto settings = universal_provider_to_claude(u)->settingsConfig;
    EXPECT_EQ(settings["env"]["ANTHROPIC_MODEL"], "gpt-5.6-codex[1m]");
    EXPECT_EQ(settings["env"]["ANTHROPIC_DEFAULT_HAIKU_MODEL"], "GPT-5.6[1m]");
    EXPECT_EQ(settings["env"]["ANTHROPIC_DEFAULT_SONNET_MODEL"], "other");
    // The absent opus model falls back to the main model and so carries the suffix too.
    EXPECT_EQ(settings["env"]["ANTHROPIC_DEFAULT_OPUS_MODEL"], "gpt-5.6-codex[1m]");
    // The overrides repeat the adjusted names, not the raw ones. Both opus keys hold the main
    // model here because no opus model was chosen.
    EXPECT_EQ(settings["modelOverrides"].dump(),
              R"({"claude-opus-4-6":"gpt-5.6-codex[1m]","claude-haiku-4-5":"GPT-5.6[1m]",)"
              R"("claude-sonnet-4-6":"other","claude-opus-4-7":"gpt-5.6-codex[1m]"})");
}

TEST(UniversalProviderConversion, GroupContextWindowAndCatalog) {
    auto u = up_fixture();
    u.providerType = "quvix_group";
    // All four names count as DeepSeek V4 models despite the spaces, capitals, the 4.1 version and
    // the trailing -0813, so the window entry is written, as a string.
    u.models.claude =
        ClaudeModelConfig{" DeepSeek-V4-Pro ", "deepseek-v4-flash", "deepseek-v4.1-flash", "deepseek-v4-pro-0813"};
    EXPECT_EQ(universal_provider_to_claude(u)->settingsConfig["env"]["CLAUDE_CODE_MAX_CONTEXT_TOKENS"], "1000000");
    // One model outside that family is enough to leave the window out, because the single entry
    // would apply to all four.
    u.models.claude->opusModel = "claude-opus";
    EXPECT_FALSE(universal_provider_to_claude(u)->settingsConfig["env"].contains("CLAUDE_CODE_MAX_CONTEXT_TOKENS"));
    // Another type never decides the window.
    u.providerType = "custom";
    // The opus model qualifies again, so only the provider type can be the reason for the missing
    // entry.
    u.models.claude->opusModel = "deepseek-v4-pro";
    EXPECT_FALSE(universal_provider_to_claude(u)->settingsConfig["env"].contains("CLAUDE_CODE_MAX_CONTEXT_TOKENS"));

    // An empty model list gives no catalogue key at all, not an empty catalogue.
    u.group = Json{{"id", 1}, {"supportedModels", Json::array()}};
    EXPECT_FALSE(universal_provider_to_codex(u)->settingsConfig.contains("modelCatalog"));
    // This group has no id, yet the catalogue is built from its model list alone, using each name
    // as both model and displayName, in list order.
    u.group = Json{{"supportedModels", {"m-a", "m-b"}}};
    EXPECT_EQ(universal_provider_to_codex(u)->settingsConfig["modelCatalog"].dump(),
              R"({"models":[{"model":"m-a","displayName":"m-a"},{"model":"m-b","displayName":"m-b"}]})");
}

// A DeepSeek V4 env always ends with the string "1000000", whatever was there. For other models
// the entry is removed only when force is set and the value equals 1000000; other values remain as
// they were.
TEST(UniversalProviderConversion, NormalizeClaudeContextEnv) {
    const Json deepseek_env = {{"ANTHROPIC_MODEL", "deepseek-v4-pro"}};
    const Json other_env = {{"ANTHROPIC_MODEL", "claude"}};
    struct Case {
        Json env;
        // Since null stands for absent, the table cannot express an env that holds a literal null.
        Json existing; // null: absent
        // Without force an existing 1000000 stays even when the models do not call for it.
        bool force;
        Json expected; // null: absent
    };
    // The values 1000000, "1000000" and "+1000000" count as equal to the window. The
    // floating-point 1000000.0, a lone plus sign, the empty string, a number too long to fit and
    // an array do not, and must come through without an error.
    const Case cases[] = {
        {deepseek_env, nullptr, false, "1000000"},
        {other_env, nullptr, false, nullptr},
        {other_env, "200000", false, "200000"},
        {other_env, "200000", true, "200000"},
        {other_env, "1000000", true, nullptr},
        {other_env, 1000000, true, nullptr},
        {other_env, "+1000000", true, nullptr},
        {other_env, 1000000, false, 1000000},
        {deepseek_env, 1000000, true, "1000000"},
        {other_env, -1, true, -1},
        {other_env, 1000000.0, true, 1000000.0},
        {other_env, "", true, ""},
        {other_env, "+", true, "+"},
        {other_env, "99999999999999999999999", true, "99999999999999999999999"},
        {other_env, Json::array(), true, Json::array()},
    };
    for (const auto& c : cases) {
        Json settings = {{"env", c.env}};
        if (!c.existing.is_null()) settings["env"]["CLAUDE_CODE_MAX_CONTEXT_TOKENS"] = c.existing;
        normalize_claude_context_env(settings, c.force);
        const auto& env = settings["env"];
        // The key itself must be gone; an entry set to null would not pass.
        if (c.expected.is_null()) {
            EXPECT_FALSE(env.contains("CLAUDE_CODE_MAX_CONTEXT_TOKENS")) << c.existing.dump();
        } else
            EXPECT_EQ(env["CLAUDE_CODE_MAX_CONTEXT_TOKENS"], c.expected) << c.existing.dump() << " " << c.force;
    }
    // Settings without an env are left alone, and no env is created for them.
    Json no_env = {{"x", 1}};
    normalize_claude_context_env(no_env, true);
    EXPECT_EQ(no_env, Json({{"x", 1}}));
}

TEST(UniversalProviderConversion, ClaudeModelOverridePredicate) {
    EXPECT_FALSE(has_claude_model_overrides(Json::object()));
    // A model value that is not a string counts as no match rather than an error.
    EXPECT_FALSE(has_claude_model_overrides(Json{{"env", {{"ANTHROPIC_MODEL", 1}}}}));
    // The main model alone is enough; the haiku, sonnet and opus entries may be missing.
    EXPECT_TRUE(has_claude_model_overrides(Json{{"env", {{"ANTHROPIC_MODEL", "deepseek-v4-flash"}}}}));
    // The custom option entry turns the answer to false just by being present, even when its value
    // is null.
    EXPECT_FALSE(has_claude_model_overrides(
        Json{{"env", {{"ANTHROPIC_MODEL", "deepseek-v4-flash"}, {"ANTHROPIC_CUSTOM_MODEL_OPTION", nullptr}}}}));
    EXPECT_FALSE(has_claude_model_overrides(
        Json{{"env", {{"ANTHROPIC_MODEL", "deepseek-v4-flash"}, {"ANTHROPIC_DEFAULT_FABLE_MODEL", "x"}}}}));
    // The bare family name does not match; a variant such as -pro or -flash has to follow.
    EXPECT_FALSE(is_deepseek_v4_model("deepseek-v4"));
    EXPECT_TRUE(is_deepseek_v4_model("\tDEEPSEEK-V4.1-FLASH \n"));
    // Surrounding white space is any Unicode white space, a no-break or ideographic space too.
    EXPECT_TRUE(is_deepseek_v4_model("\u00a0deepseek-v4-pro\u3000"));
    // The same wide trimming applies before the suffix is added, so neither special space ends up
    // inside the name.
    EXPECT_EQ(claude_model_for_openai_platform("\u3000gpt-5.6-x\u00a0"), "gpt-5.6-x[1m]");
    auto u = up_fixture();
    u.apps.grokbuild = true;
    u.models.grokbuild = GrokBuildModelConfig{"\u3000g1\u00a0"};
    const std::string grok = universal_provider_to_grokbuild(u)->settingsConfig["config"].get<std::string>();
    EXPECT_TRUE(grok.starts_with("[models]\ndefault = \"g1\"\n")) << grok;
    // A lone ideographic space is blank after trimming and so falls back to the default model.
    u.models.grokbuild = GrokBuildModelConfig{"\u3000"};
    EXPECT_TRUE(universal_provider_to_grokbuild(u)->settingsConfig["config"].get<std::string>().starts_with(
        "[models]\ndefault = \"grok-4.7\"\n"));
}

// Values a user typed never change the structure of the generated client files.
TEST(UniversalProviderConversion, HostileValuesStayInsideTheirStrings) {
    // Each value below holds a quote and a line break, followed by text that would form a key or
    // table header if it were written unescaped.
    auto u = up_fixture();
    u.name = "a\"\nname = \"evil";
    u.apiKey = "k\\\"\n[x]";
    u.baseUrl = "https://h\"\n[model_providers.evil]\nbase_url = \"x";
    u.models.codex = CodexModelConfig{"m\"\nmodel_provider = \"evil", "high\"\n[y]"};
    u.models.grokbuild = GrokBuildModelConfig{"g\"]\n[z"};

    // The output is parsed as TOML and the values are compared with the raw input, which checks
    // the escaping without fixing its exact spelling.
    auto codex = ::toml::parse(up_codex_config(u));
    // A missing key or one of another type gives the empty string, so the comparison fails
    // cleanly.
    EXPECT_EQ(codex["model_provider"].value_or(std::string()), "custom");
    EXPECT_EQ(codex["model"].value_or(std::string()), *u.models.codex->model);
    EXPECT_EQ(codex["model_reasoning_effort"].value_or(std::string()), *u.models.codex->reasoningEffort);
    EXPECT_EQ(codex["model_providers"]["custom"]["base_url"].value_or(std::string()), responses_base_url(u.baseUrl));
    // If the base URL had broken out of its string, a second provider table would be counted here.
    EXPECT_EQ(codex["model_providers"].as_table()->size(), 1u);

    auto grok = ::toml::parse(universal_provider_to_grokbuild(u)->settingsConfig["config"].get<std::string>());
    const std::string model = "g\"]\n[z";
    EXPECT_EQ(grok["models"]["default"].value_or(std::string()), model);
    // Looking up the table by the raw model name shows that the quoted table header is escaped as
    // well as the values.
    EXPECT_EQ(grok["model"][model]["name"].value_or(std::string()), u.name);
    EXPECT_EQ(grok["model"][model]["api_key"].value_or(std::string()), u.apiKey);
    // Only models and model may exist at the top level; a header let through from the key or the
    // model name would add to the count.
    EXPECT_EQ(grok.size(), 2u);
}

TEST(UniversalProviderRecord, ReadingAndWriting) {
    const auto& c = core::codec::universal_provider_codec();
    // These six keys are the required ones, and apps names only one app to show that a missing
    // flag reads as false.
    Json minimal = {{"id", "u"},      {"name", "n"},  {"providerType", "t"}, {"apps", {{"codex", true}}},
                    {"baseUrl", "b"}, {"apiKey", "k"}};
    auto read = c.read(minimal);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->apps, (UniversalProviderApps{false, true, false, false}));
    EXPECT_EQ(read->models, UniversalProviderModels{});
    // Absent optional fields are omitted when written, but all four app flags and an empty models
    // object are still there.
    EXPECT_EQ(c.write(*read).dump(), R"({"id":"u","name":"n","providerType":"t","apps":{"claude":false,"codex":true,)"
                                     R"("gemini":false,"grokbuild":false},"baseUrl":"b","apiKey":"k","models":{}})");
    EXPECT_EQ(c.read(c.write(*read)), read);

    auto with = minimal;
    // Null reads as absent for these optional keys, while null for models is refused further down.
    with["group"] = nullptr;
    with["meta"] = nullptr;
    with["sortIndex"] = nullptr;
    with["createdAt"] = -3;
    with["models"] = {{"claude", {{"opusModel", "o"}}}, {"gemini", nullptr}};
    auto full = c.read(with);
    ASSERT_TRUE(full) << full.error().message;
    EXPECT_EQ(full->createdAt, -3);
    EXPECT_FALSE(full->group || full->meta || full->sortIndex || full->models.gemini);
    // The null gemini entry is not written back, and the claude object carries only the key that
    // was set.
    EXPECT_EQ(c.write(*full)["models"].dump(), R"({"claude":{"opusModel":"o"}})");
    // An empty mapping stays an empty object; a key in other letter case is not one of its keys.
    with["models"] = {{"claude", {{"OpusModel", "o"}}}};
    // The misspelt key is ignored without an error, so the claude entry is present but has no
    // models in it.
    auto empty_claude = c.read(with);
    ASSERT_TRUE(empty_claude) << empty_claude.error().message;
    EXPECT_EQ(empty_claude->models.claude, ClaudeModelConfig{});
    EXPECT_EQ(c.write(*empty_claude)["models"].dump(), R"({"claude":{}})");

    const Json group = {{"id", 7}, {"name", "g"}, {"platform", "anthropic"}, {"supportedModels", {"m"}}};
    auto grouped = minimal;
    grouped["group"] = group;
    // A key added to the group but not to the expected value, so the comparison below shows that
    // it is dropped.
    grouped["group"]["later"] = true;
    auto kept = c.read(grouped);
    ASSERT_TRUE(kept) << kept.error().message;
    // The group is held and written in its own record's form: a key it does not know is dropped.
    EXPECT_EQ(kept->group, group);
    EXPECT_EQ(c.write(*kept)["group"], group);

    // One key to set on a valid record, its value, and the whole error message it must cause.
    struct Bad {
        const char* key;
        Json value;
        const char* message;
    };
    // The messages name the type found and the one expected. A sort index must be a whole number
    // of at least 0, so -1 is an invalid value but 1.5 an invalid type, whereas createdAt may be
    // negative.
    const Bad bad[] = {
        {"models", nullptr, "invalid type: null, expected struct UniversalProviderModels"},
        {"models", {{"gemini", "x"}}, R"(invalid type: string "x", expected struct GeminiModelConfig)"},
        {"models", {{"grokbuild", "x"}}, R"(invalid type: string "x", expected struct GrokBuildModelConfig)"},
        {"name", nullptr, "invalid type: null, expected a string"},
        {"sortIndex", -1, "invalid value: integer `-1`, expected usize"},
        {"sortIndex", 1.5, "invalid type: floating point `1.5`, expected usize"},
        {"createdAt", 1.5, "invalid type: floating point `1.5`, expected i64"},
        {"apps", nullptr, "invalid type: null, expected struct UniversalProviderApps"},
        {"group", "g", R"(invalid type: string "g", expected struct QuvixGroup)"},
        {"group", {{"id", 7}}, "missing field `name`"},
        {"group",
         {{"id", "7"}, {"name", "g"}, {"platform", "p"}, {"supportedModels", Json::array()}},
         R"(invalid type: string "7", expected i64)"},
    };
    for (const auto& [key, value, message] : bad) {
        // Starting from a fresh valid record each time leaves the changed key as the only possible
        // cause of the error.
        auto broken = minimal;
        broken[key] = value;
        auto r = c.read(broken);
        ASSERT_FALSE(r) << key << " = " << value.dump();
        EXPECT_EQ(r.error().message, message) << key << " = " << value.dump();
    }
    // Unlike models, apps has no default: leaving out the object is an error, although an empty
    // one is accepted.
    auto no_apps = minimal;
    no_apps.erase("apps");
    ASSERT_FALSE(c.read(no_apps));
    EXPECT_EQ(c.read(no_apps).error().message, "missing field `apps`");
    // The array form needs every value after `group`.
    auto short_array = c.read(Json::array({"u", "n", "t", Json::object(), "b", "k", Json::object()}));
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error().message, "invalid length 8, expected struct UniversalProvider with 15 elements");
}

// The app flags and the Grok Build model: read from a command's value or from the stored text.
TEST(UniversalProviderRecord, AppFlagsAndTheGrokBuildModel) {
    const auto& apps = core::codec::universal_provider_apps_codec();
    const auto& grok = core::codec::grokbuild_model_config_codec();
    // Flags left out read as false in both the object and the array form, and a key for an unknown
    // app is ignored. Null and the text "true" are refused, since a flag must be a real boolean.
    const struct {
        Json value;
        const char* written; // nullptr: refused with `error`
        const char* error;
    } app_cases[] = {
        {Json::object(), R"({"claude":false,"codex":false,"gemini":false,"grokbuild":false})", ""},
        {{{"grokbuild", true}, {"opencode", true}},
         R"({"claude":false,"codex":false,"gemini":false,"grokbuild":true})",
         ""},
        {Json::array({true, false}), R"({"claude":true,"codex":false,"gemini":false,"grokbuild":false})", ""},
        {Json::array(), R"({"claude":false,"codex":false,"gemini":false,"grokbuild":false})", ""},
        {{{"claude", nullptr}}, nullptr, "invalid type: null, expected a boolean"},
        {{{"codex", "true"}}, nullptr, R"(invalid type: string "true", expected a boolean)"},
    };
    for (const auto& c : app_cases) {
        auto read = apps.read(c.value);
        if (!c.written) {
            ASSERT_FALSE(read) << c.value.dump();
            EXPECT_EQ(read.error().message, c.error) << c.value.dump();
            // A refused value has nothing to write back, so the checks below are skipped.
            continue;
        }
        ASSERT_TRUE(read) << c.value.dump() << ": " << read.error().message;
        EXPECT_EQ(apps.write(*read).dump(), c.written) << c.value.dump();
    }
    // A parsed Json object holds one value per key, so a repeated key can only be noticed while
    // the text is being read.
    auto twice = core::codec::read_record_from_text(R"({"claude":true,"claude":false})", apps);
    ASSERT_FALSE(twice);
    EXPECT_TRUE(twice.error().text().starts_with("duplicate field `claude`")) << twice.error().text();

    // Four ways to give no model: no key, a null, a null in the array form, and only a key this
    // record does not know. Each reads as absent and is written as an empty object.
    for (const Json& none :
         {Json::object(), Json{{"model", nullptr}}, Json::array({nullptr}), Json{{"reasoningEffort", "high"}}}) {
        auto read = grok.read(none);
        ASSERT_TRUE(read) << none.dump();
        EXPECT_EQ(read->model, std::nullopt);
        EXPECT_EQ(grok.write(*read).dump(), "{}");
    }
    auto named = grok.read(Json{{"model", "grok-x"}});
    ASSERT_TRUE(named);
    EXPECT_EQ(grok.write(*named).dump(), R"({"model":"grok-x"})");
    EXPECT_EQ(grok.read(Json{{"model", 5}}).error().message, "invalid type: integer `5`, expected a string");
    // The empty array is refused although the empty object is accepted: the array form must hold
    // its one value, even if that is null. The app flags above do accept an empty array.
    EXPECT_EQ(grok.read(Json::array()).error().message,
              "invalid length 0, expected struct GrokBuildModelConfig with 1 element");
}

} // namespace
} // namespace quvix
