// OpenCode's OMO files at start-up: each flavour's file becomes the current provider of its
// category while the category is empty, and is left alone once the category has a provider.

#include "assembly/startup_imports.h"

#include <gtest/gtest.h>

#include "database/dao/providers.h"
#include "database/database.h"
#include "format/jsonc_document.h"
#include "settings/store.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

class StartupOmoImport : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        state.db = *opened;
    }
    fs::path dir() const { return home.path() / ".config" / "opencode"; }
    std::vector<Provider> of_category(const char* category) {
        std::vector<Provider> out;
        auto providers = database::dao::query_providers_of_app(*state.db, "opencode");
        EXPECT_TRUE(providers);
        if (providers)
            for (const auto& [id, p] : *providers)
                if (p.category == category) out.push_back(p);
        return out;
    }

    test::TempHome home;
    app::AppState state;
};

TEST_F(StartupOmoImport, EachFlavourIsImportedOnlyIntoAnEmptyCategory) {
    {
        test::TargetLogCapture log("quvix_lib");
        assembly::import_omo_configs_at_startup(state);
        EXPECT_TRUE(log.has("debug ○ No OMO config to import"));
        EXPECT_TRUE(log.has("debug ○ No OMO Slim config to import"));
        EXPECT_FALSE(fs::exists(dir()));
    }

    test::write_text(dir() / "oh-my-openagent.json", R"({"agents": {"oracle": {}}, "categories": {"c": 1}})");
    test::write_text(dir() / "oh-my-opencode-slim.json", "{ not json");
    {
        test::TargetLogCapture log("quvix_lib");
        assembly::import_omo_configs_at_startup(state);
        auto omo = of_category("omo");
        ASSERT_EQ(omo.size(), 1u);
        EXPECT_TRUE(log.has("info ✓ Imported OMO config from local as provider '" + omo[0].id + "'"));
        bool warned = false;
        for (const auto& line : log.lines())
            warned |=
                line.starts_with("warning ✗ Failed to import OMO Slim config from local: 配置错误: Failed to parse "
                                 "OMO config: ");
        EXPECT_TRUE(warned);
        EXPECT_TRUE(of_category("omo-slim").empty());
        auto current = database::dao::query_current_provider_in_category(*state.db, "opencode", "omo");
        ASSERT_TRUE(current && *current);
        EXPECT_EQ((*current)->id, omo[0].id);
    }

    // The category has its provider now: a hand edit of the file is not imported again, while
    // the still empty OMO Slim category imports its repaired file.
    const std::string edited = R"({"agents": {"by": "hand"}})";
    test::write_text(dir() / "oh-my-openagent.json", edited);
    test::write_text(dir() / "oh-my-opencode-slim.json", R"({"agents": {"explore": {}}})");
    assembly::import_omo_configs_at_startup(state);
    EXPECT_EQ(of_category("omo").size(), 1u);
    EXPECT_EQ(test::read_text(dir() / "oh-my-openagent.json"), edited);
    auto slim = of_category("omo-slim");
    ASSERT_EQ(slim.size(), 1u);
    EXPECT_EQ(slim[0].settingsConfig, Json::parse(R"({"agents": {"explore": {}}})"));
}

} // namespace
} // namespace quvix
