#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "clients/codex/codex_config.h"
#include "clients/codex/model_catalog.h"
#include "clients/codex/shipped_models.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::codex {
namespace {

namespace fs = std::filesystem;

class CodexCatalogReadback : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        // The classic entry stands in for an installed Codex.
        m_previous = replace_codex_candidates_source([] { return std::vector<fs::path>{}; });
        reset_shipped_codex_models_cache();
    }
    void TearDown() override {
        reset_shipped_codex_models_cache();
        replace_codex_candidates_source(m_previous);
    }
    void put(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void config(const std::string& text) { put(get_codex_config_toml_path(), text); }

    test::TempHome m_home;
    CodexCandidatesSource m_previous;
};

TEST_F(CodexCatalogReadback, WhatThisProgramWroteComesBackInTheProviderForm) {
    const Json settings = {
        {"modelCatalog",
         {{"models", Json::array({Json{{"model", "gpt-5.5"}}, Json{{"model", "my-model"}, {"displayName", "Mine"}},
                                  Json{{"model", "plain"}}})}}}};
    const std::string toml = "model_catalog_json = \"quvix-model-catalog.json\"\nmodel_context_window = 200000\n";
    auto catalog = build_codex_model_catalog_json(settings, toml, CodexApiFormat::OpenAiResponses);
    ASSERT_TRUE(catalog);
    put(get_codex_model_catalog_path(), render_codex_model_catalog(*catalog));
    config(toml);

    auto read = read_codex_live_model_catalog();
    ASSERT_TRUE(read.has_value()) << read.error().display();
    ASSERT_TRUE(*read);
    const Json& models = (**read)["models"];
    ASSERT_EQ(models.size(), 3u);
    EXPECT_EQ(models[0], (Json{{"model", "gpt-5.5"}}));
    EXPECT_EQ(models[1]["displayName"], "Mine");
    EXPECT_FALSE(models[2].contains("displayName"));
    EXPECT_FALSE(models[2].contains("contextWindow"));

    // Another configured window than the one written: the written one is the model's own.
    config("model_catalog_json = \"quvix-model-catalog.json\"\nmodel_context_window = 100000\n");
    EXPECT_EQ((**read_codex_live_model_catalog())["models"][0],
              (Json{{"model", "gpt-5.5"}, {"contextWindow", 200000}}));
}

TEST_F(CodexCatalogReadback, OnlyTheProgramsOwnFileInsideTheCodexDirectoryIsRead) {
    const std::string content = R"({"models":[{"slug":"m","display_name":"M"}]})";
    const fs::path dir = get_codex_config_dir();
    put(dir / "quvix-model-catalog.json", content);
    put(dir / "other.json", content);
    put(m_home.path() / "outside/quvix-model-catalog.json", content);
    fs::create_directories(dir / "linked");
    std::error_code ec;
    fs::create_symlink(m_home.path() / "outside/quvix-model-catalog.json", dir / "linked/quvix-model-catalog.json", ec);
    ASSERT_FALSE(ec) << ec.message();

    struct Case {
        std::string named;
        bool read;
    };
    const Case cases[] = {
        {"quvix-model-catalog.json", true},
        {(dir / "quvix-model-catalog.json").string(), true},
        {"other.json", false},
        {(m_home.path() / "outside/quvix-model-catalog.json").string(), false},
        {"../outside/quvix-model-catalog.json", false},
        {"linked/quvix-model-catalog.json", false},
        {"missing/quvix-model-catalog.json", false},
    };
    for (const Case& c : cases) {
        config("model_catalog_json = " + Json(c.named).dump() + "\n");
        auto read = read_codex_live_model_catalog();
        ASSERT_TRUE(read.has_value()) << c.named;
        EXPECT_EQ(read->has_value(), c.read) << c.named;
    }
    for (const char* text : {"", "model_catalog_json = 3\n", "model_catalog_json = \"  \"\n", "[broken\n"}) {
        config(text);
        EXPECT_EQ(*read_codex_live_model_catalog(), std::nullopt) << text;
    }
}

TEST_F(CodexCatalogReadback, PerEntryRulesAndTheSharedReviewModel) {
    config("model_catalog_json = \"quvix-model-catalog.json\"\n");
    auto read_models = [&](const Json& models) {
        put(get_codex_model_catalog_path(), Json{{"models", models}}.dump());
        auto read = read_codex_live_model_catalog();
        EXPECT_TRUE(read.has_value());
        return read.has_value() ? read->value_or(Json()) : Json();
    };
    Json read = read_models(Json::array({
        Json{{"slug", " a "},
             {"display_name", " a "},
             {"context_window", 128000},
             {"input_modalities", {"text", "image"}},
             {"auto_review_model_override", "b"}},
        Json{{"slug", "b"},
             {"context_window", 64000},
             {"supports_parallel_tool_calls", false},
             {"input_modalities", {"text"}}},
        Json{{"display_name", "no slug"}},
    }));
    EXPECT_EQ(read, (Json{{"models", Json::array({Json{{"model", "a"}}, Json{{"model", "b"},
                                                                             {"contextWindow", 64000},
                                                                             {"supportsParallelToolCalls", false},
                                                                             {"inputModalities", {"text"}}}})},
                          {"autoReviewModel", "b"}}));

    read = read_models(Json::array({Json{{"slug", "a"}, {"auto_review_model_override", "a"}},
                                    Json{{"slug", "b"}, {"auto_review_model_override", "b"}}}));
    EXPECT_FALSE(read.contains("autoReviewModel"));
    read = read_models(Json::array({Json{{"slug", "a"}, {"auto_review_model_override", "z"}}}));
    EXPECT_FALSE(read.contains("autoReviewModel"));
    EXPECT_TRUE(read_models(Json::array({Json{{"slug", " "}}})).is_null());
}

} // namespace
} // namespace quvix::clients::codex
