/*
 * Checks how the modelCatalog part of a provider's settings becomes the model catalogue for Codex.
 * settings_with builds the settings, and build_codex_model_catalog_json takes them together with
 * config.toml text and the API format. The config text supplies a context window or limit and the
 * service address, while the format decides which template is used and whether shipped or service
 * entries may replace it. The tests then read the entries by position, since their order follows
 * the configured models.
 */
#include "clients/codex/model_catalog.h"
#include "clients/codex/shipped_models.h"

#include <gtest/gtest.h>

namespace quvix::clients::codex {
namespace {

using F = CodexApiFormat;

// extra lands inside modelCatalog, right after the models value, so it has to begin with a comma.
// With "[]" and ",\"x\":1" the text is {"modelCatalog":{"models":[],"x":1}}.
Json settings_with(const char* models, const char* extra = "") {
    return *parse_json(std::string(R"({"modelCatalog":{"models":)") + models + extra + "}}");
}

// Keeps the catalogue's order, so a comparison checks both which models are there and where they
// stand.
std::vector<std::string> slugs(const Json& catalog) {
    std::vector<std::string> out;
    for (const Json& e : catalog["models"]) out.push_back(e["slug"].get<std::string>());
    return out;
}

TEST(CodexModelCatalog, SpecsAreParsedLenientlyAndDeduplicated) {
    // " a " is trimmed to "a", which makes the next element a repeat; the 7 and the blank model
    // are unusable. Seven specs are left, so the indexes below count from those, not from the ten
    // elements given.
    Json settings = settings_with(R"([{"model":" a "},{"model":"a","displayName":"dup"},7,{"model":"  "},
        {"model":"b","contextWindow":"+200000","display_name":"snake ignored?","displayName":" B "},
        {"model":"c","contextWindow":"0"},{"model":"d","contextWindow":-5},{"model":"e","context_window":200000},
        {"model":"f","contextWindow":1.5,"context_window":300},{"model":"g","reasoningLevels":[" ", 3]}])");
    auto specs = parse_provider_model_catalog(settings);
    std::vector<std::string> ids;
    for (const auto& s : specs) ids.push_back(s.model);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
    // The first element wins as a whole: the display name of the dropped repeat is not taken over.
    EXPECT_EQ(specs[0].display_name, std::nullopt);
    EXPECT_EQ(specs[1].display_name, "B");
    // A window given as text is accepted, even with a plus sign. Zero and negative values, checked
    // next, count as not set.
    EXPECT_EQ(specs[1].context_window, 200000u);
    EXPECT_EQ(specs[2].context_window, std::nullopt);
    EXPECT_EQ(specs[3].context_window, std::nullopt);
    // The snake_case key is read when the camelCase one is absent.
    EXPECT_EQ(specs[4].context_window, 200000u);
    EXPECT_EQ(specs[5].context_window, std::nullopt); // camelCase present but unusable: no fallback
    // With the blank and the number dropped nothing is left, and that counts as no setting at all,
    // not as an empty list.
    EXPECT_EQ(specs[6].reasoning_levels, std::nullopt);
    EXPECT_TRUE(parse_provider_model_catalog(*parse_json(R"({"modelCatalog":[]})")).empty());
    // Without configured models there is no catalogue at all, which differs from a catalogue with
    // an empty list.
    EXPECT_EQ(build_codex_model_catalog_json(Json::object(), "", F::OpenAiResponses), std::nullopt);
    // Priorities count the positions left after dropping repeats and unusable elements.
    auto catalog = build_codex_model_catalog_json(settings_with(R"([{"model":"p"},{"model":"p"},7,{"model":"q"}])"), "",
                                                  F::OpenAiResponses);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(slugs(*catalog), (std::vector<std::string>{"p", "q"}));
    // q is the fourth element given but the second one kept, so its priority is 1000 + 1.
    EXPECT_EQ((*catalog)["models"][1]["priority"], 1001);
}

TEST(CodexModelCatalog, TemplateEntriesForModelsCodexDoesNotShip) {
    auto catalog = build_codex_model_catalog_json(settings_with(R"([{"model":"acme-1"},{"model":"vendor/GLM-5.1"}])"),
                                                  "", F::OpenAiResponses);
    ASSERT_TRUE(catalog);
    ASSERT_EQ(slugs(*catalog), (std::vector<std::string>{"acme-1", "vendor/GLM-5.1"}));
    for (const Json& e : (*catalog)["models"]) {
        EXPECT_EQ(e["context_window"], 128000);
        // The 128000 above is only a default; without a declared or configured window no
        // compaction limit is written.
        EXPECT_FALSE(e.contains("auto_compact_token_limit"));
        EXPECT_EQ(e["shell_type"], "shell_command");
        EXPECT_EQ(e["visibility"], "list");
    }
    EXPECT_EQ((*catalog)["models"][0]["priority"], 1000);
    EXPECT_EQ((*catalog)["models"][1]["priority"], 1001);
    EXPECT_EQ((*catalog)["models"][0]["input_modalities"], Json::array({"text", "image"}));
    // The GLM model takes text only, and it is recognised behind its vendor segment too.
    EXPECT_EQ((*catalog)["models"][1]["input_modalities"], Json::array({"text"}));

    // A configured window overrides every model's own and sets nine tenths as the limit,
    // unless a limit is configured too.
    Json two = settings_with(R"([{"model":"x","contextWindow":1000},{"model":"y"}])");
    // x declares 1000 and y nothing, yet both get 400000 from the config text, and 400000 * 9 / 10
    // = 360000 as the limit.
    auto windowed = build_codex_model_catalog_json(two, "model_context_window = 400000\n", F::OpenAiResponses);
    for (const Json& e : (*windowed)["models"]) {
        EXPECT_EQ(e["max_context_window"], 400000);
        EXPECT_EQ(e["auto_compact_token_limit"], 360000);
    }
    auto limited = build_codex_model_catalog_json(
        two, "model_context_window = 400000\nmodel_auto_compact_token_limit = 5\n", F::OpenAiResponses);
    // The configured limit is taken as it stands, even one far below nine tenths of the window.
    EXPECT_EQ((*limited)["models"][1]["auto_compact_token_limit"], 5);
    // A declared window alone: that window and nine tenths of it.
    auto declared = build_codex_model_catalog_json(two, "", F::OpenAiResponses);
    // 1000 * 9 / 10 = 900.
    EXPECT_EQ((*declared)["models"][0]["auto_compact_token_limit"], 900);
}

TEST(CodexModelCatalog, ReasoningLevelsMatchCaseSensitivelyInCanonicalOrder) {
    // "High" does not match "high" and is dropped, so the first model keeps low and max, in that
    // order although max was given first.
    auto catalog =
        build_codex_model_catalog_json(settings_with(R"([{"model":"r","reasoningLevels":["max","High","low"]},
                          {"model":"s","reasoningLevels":["high","none"],"defaultReasoningLevel":"none"},
                          {"model":"t","reasoningLevels":["bogus"]}])"),
                                       "", F::OpenAiResponses);
    const Json& r = (*catalog)["models"][0];
    ASSERT_EQ(r["supported_reasoning_levels"].size(), 2u);
    EXPECT_EQ(r["supported_reasoning_levels"][0]["effort"], "low");
    EXPECT_EQ(r["supported_reasoning_levels"][1]["description"], "Maximum reasoning depth for the hardest problems");
    // No default is declared here, so one is taken from the levels that are left.
    EXPECT_EQ(r["default_reasoning_level"], "max");
    EXPECT_EQ((*catalog)["models"][1]["default_reasoning_level"], "none");
    // When no given level is known, the template's own list stays, so the entry does not end up
    // without levels.
    EXPECT_EQ((*catalog)["models"][2]["supported_reasoning_levels"],
              native_responses_template()["supported_reasoning_levels"]);
}

TEST(CodexModelCatalog, FormatsChooseTemplateAndShippedEntries) {
    // The first id begins with a shipped slug, the second has one vendor segment in front of it
    // and the third has two. The first two get the shipped entry, the third the template.
    Json settings = settings_with(R"([{"model":"gpt-5.5-mini","baseInstructions":"mine"},{"model":"openai/gpt-5.5"},
                                      {"model":"a/b/gpt-5.5"}])");
    // Responses: the shipped entry where its slug prefixes the id, also after one vendor segment.
    auto responses = build_codex_model_catalog_json(settings, "", F::OpenAiResponses);
    const Json& shipped = (*responses)["models"][0];
    EXPECT_EQ(shipped["shell_type"], "unified_exec");
    // The name shown comes from the configured id, not from the shipped model whose entry is
    // borrowed.
    EXPECT_EQ(shipped["display_name"], "gpt-5.5-mini");
    // The configured instructions are ignored where a shipped entry is used; the Anthropic case
    // below, built from the same settings, does take them.
    EXPECT_NE(shipped["base_instructions"], "mine");
    // Without officialSpeedTiers in the settings, a shipped entry is written with no service
    // tiers.
    EXPECT_EQ(shipped["service_tiers"], Json::array());
    EXPECT_EQ(shipped["use_responses_lite"], false);
    EXPECT_EQ((*responses)["models"][1]["shell_type"], "unified_exec");
    EXPECT_EQ((*responses)["models"][2]["shell_type"], "shell_command");

    // Anthropic never uses shipped entries.
    auto anthropic = build_codex_model_catalog_json(settings, "", F::Anthropic);
    EXPECT_EQ((*anthropic)["models"][0]["base_instructions"], "mine");
    EXPECT_FALSE((*anthropic)["models"][0].contains("model_messages"));
    // Other: the classic template, image detail off.
    auto other = build_codex_model_catalog_json(settings_with(R"([{"model":"m"}])"), "", F::Other);
    EXPECT_EQ((*other)["models"][0]["supports_image_detail_original"], false);
    EXPECT_TRUE((*other)["models"][0].contains("model_messages"));
}

TEST(CodexModelCatalog, AutoReviewAndSpeedTiers) {
    auto catalog =
        build_codex_model_catalog_json(settings_with(R"([{"model":"gpt-5.5"},{"model":"z"}])",
                                                     R"(,"autoReviewModel":" z ","officialSpeedTiers":true)"),
                                       "", F::OpenAiResponses);
    // The review model is trimmed and set on all entries, the one for z itself included.
    for (const Json& e : (*catalog)["models"]) EXPECT_EQ(e["auto_review_model_override"], "z");
    EXPECT_EQ((*catalog)["models"][0]["service_tiers"], classic_tool_template()["service_tiers"]);
    // Speed tiers go only to the model with a shipped entry; z comes from the template and gets
    // none although the option is on.
    EXPECT_EQ((*catalog)["models"][1]["service_tiers"], Json::array());
    auto unlisted = build_codex_model_catalog_json(settings_with(R"([{"model":"z"}])", R"(,"autoReviewModel":"q")"), "",
                                                   F::OpenAiResponses);
    // q is not among the configured models, so no override is written.
    EXPECT_FALSE((*unlisted)["models"][0].contains("auto_review_model_override"));
}

TEST(CodexModelCatalog, DeepSeekServiceTakesItsOwnEntries) {
    // The service is recognised by the address of the provider that model_provider names, whatever
    // the case of the host.
    const std::string config =
        "model_provider = \"ds\"\n[model_providers.ds]\nbase_url = \"https://API.DeepSeek.com/v1\"\n";
    auto catalog = build_codex_model_catalog_json(settings_with(R"([{"model":"DEEPSEEK-V4-PRO"},{"model":"other"}])"),
                                                  config, F::OpenAiResponses);
    const Json& pro = (*catalog)["models"][0];
    // The id matches without regard to case, and the slug is then written in the service's own
    // spelling. The priority also comes from that entry, not from the position.
    EXPECT_EQ(pro["slug"], "deepseek-v4-pro");
    EXPECT_EQ(pro["priority"], 2);
    const Json& other = (*catalog)["models"][1];
    EXPECT_EQ(other["slug"], "other");
    EXPECT_EQ(other["priority"], 1001);
    // A model the service does not list still gets a larger window here than the usual 128000,
    // while its priority counts on from its position.
    EXPECT_EQ(other["context_window"], 1048576);
    // Not for the Anthropic format.
    auto anthropic =
        build_codex_model_catalog_json(settings_with(R"([{"model":"deepseek-v4-pro"}])"), config, F::Anthropic);
    // Priority 1000 is the one given by position, which shows that the template was used and not
    // the service's entry.
    EXPECT_EQ((*anthropic)["models"][0]["priority"], 1000);
}

TEST(CodexModelCatalog, RenderedFileSortsMembers) {
    // Members are sorted at both depths, so the same catalogue gives the same text however its
    // objects were built.
    EXPECT_EQ(render_codex_model_catalog(*parse_json(R"({"models":[{"b":1,"a":{"d":1,"c":2}}]})")),
              to_json_pretty(*parse_json(R"({"models":[{"a":{"c":2,"d":1},"b":1}]})")));
}

} // namespace
} // namespace quvix::clients::codex
