/*
 * Runs a provider switch against a real database, settings store and client file, all set up for a
 * temporary home, then reads the outcome back from each place. The fixture stores the provider
 * first; the test switches to it and compares the live file, the current id, the record of written
 * tables and the editor's view.
 */
#include "clients/grokbuild/grokbuild_apply.h"

#include <fstream>

#include <gtest/gtest.h>

#include "database/dao/providers.h"
#include "live/live_state.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

// By name, not the whole namespace: its names would meet the records' ones in every test
// compiled in the same unit after this one.
using clients::grokbuild::apply_grokbuild_provider;
using clients::grokbuild::grokbuild_editor_view;
using clients::grokbuild::load_current_grokbuild_provider;

// Has no [models] section, so the `default = "g"` found later in the live file must come from the
// switch.
const char* kTable = "[model.g]\nmodel = \"grok-4\"\nbase_url = \"https://x\"\nname = \"Grok\"\napi_key = \"k\"\n"
                     "api_backend = \"openai\"\ncontext_window = 1000\n";

class GrokBuildEditorWiring : public ::testing::Test {
  protected:
    // A failed assertion here keeps the test body from running, so the body can rely on an open
    // database and a stored provider.
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        state.db = *opened;
        grok.id = "g1";
        grok.name = "Grok";
        grok.settingsConfig = Json{{"config", kTable}};
        ASSERT_TRUE(
            database::dao::upsert_provider_row(*state.db, "grokbuild", grok, database::dao::ReplaceEndpoints::No));
    }

    // Declared first so that it is destroyed last, after the state that holds the database opened
    // in its folder.
    test::TempHome home;
    app::AppState state;
    database::dao::Provider grok;
};

TEST_F(GrokBuildEditorWiring, SwitchWritesTheClientFileAndMakesTheProviderCurrent) {
    // Two layers: the load succeeds, and the optional inside it is empty because nothing is
    // current yet.
    EXPECT_EQ(*load_current_grokbuild_provider(state), std::nullopt);
    ASSERT_TRUE(apply_grokbuild_provider(state, "switch", std::nullopt, grok, std::string("g1")));

    std::ifstream live(home.path() / ".grok" / "config.toml");
    const std::string text(std::istreambuf_iterator<char>(live), {});
    EXPECT_NE(text.find("[model.g]"), std::string::npos) << text;
    EXPECT_NE(text.find("default = \"g\""), std::string::npos) << text;
    EXPECT_EQ(settings::get_current_provider_id(AppType::Grokbuild), "g1");
    auto current = load_current_grokbuild_provider(state);
    // Checks the result and then the optional, since the next line goes through both.
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->id, "g1");
    EXPECT_EQ((*live::load_written_record(home.data_dir(), "grokbuild"))->tables, std::vector<std::string>{"g"});

    // The view of the current provider shows the live file as it stands.
    auto view = grokbuild_editor_view(state, grok.settingsConfig, std::nullopt);
    ASSERT_TRUE(view) << view.error().display();
    // Compares the complete text, so the view may not reformat or reorder the live file.
    EXPECT_EQ(view->settings["config"], text);
    EXPECT_TRUE(view->inactive.empty());
}

} // namespace
} // namespace quvix
