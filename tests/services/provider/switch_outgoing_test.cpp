// A switch between two providers of a single-provider client: what the outgoing provider
// wrote leaves the client's file, and switching back gives exactly the file it had written.

#include "services/provider/switch.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// Takes each client through the switches one, two, one in a temporary home of its own, and
// compares the text of the client's file after every step. A case holds the user's starting file,
// the settings of both providers and a marker text that only the first one writes. The file as it
// stands after the first switch, not the user's starting text, is the reference for the last
// comparison.
struct OutgoingCase {
    AppType app;
    fs::path file;             // relative to the home
    std::string user_text;     // the client's file before the first switch
    Json first;                // settings of the provider that owns the extra setting
    Json second;               // settings of the provider switched to
    std::string outgoing_only; // text only the first provider writes
};

// `extra` goes before the table header because in TOML a key after `[model_providers.one]` would
// belong to that table. It has to end with a newline, or the header would join its line; an empty
// one adds nothing.
Json outgoing_codex(const std::string& name, const std::string& extra) {
    return Json{{"auth", {{"OPENAI_API_KEY", "sk-" + name}}},
                {"config", "model = \"" + name + "-large\"\nmodel_provider = \"" + name + "\"\n" + extra +
                               "[model_providers." + name + "]\nname = \"" + name + "\"\nbase_url = \"https://" + name +
                               ".example/v1\"\n"}};
}

// The name is part of the table header, so "one" yields `[model.one]`, which serves as the marker
// without any extra setting.
Json outgoing_grok(const std::string& name) {
    return Json{{"config", "[models]\ndefault = \"" + name + "\"\n[model." + name + "]\nmodel = \"" + name +
                               "-code\"\nbase_url = \"https://" + name + ".example/v1\"\nname = \"" + name +
                               "\"\napi_key = \"k-" + name + "\"\napi_backend = \"openai\"\ncontext_window = 1000\n"}};
}

TEST(SwitchAwayFromAProvider, ItsOwnSettingsLeaveAndComeBackExactly) {
    // Both Claude providers set the URL and the token, so overwriting shared keys would be enough
    // for those two. The output limit exists in the first only and has to be removed, as does
    // `model_context_window` for Codex.
    const OutgoingCase cases[] = {
        {AppType::Claude, ".claude/settings.json", "{\n  \"includeCoAuthoredBy\": false\n}\n",
         Json{{"env",
               {{"ANTHROPIC_BASE_URL", "https://one.example"},
                {"ANTHROPIC_AUTH_TOKEN", "sk-one"},
                {"CLAUDE_CODE_MAX_OUTPUT_TOKENS", "64000"}}}},
         Json{{"env", {{"ANTHROPIC_BASE_URL", "https://two.example"}, {"ANTHROPIC_AUTH_TOKEN", "sk-two"}}}},
         "CLAUDE_CODE_MAX_OUTPUT_TOKENS"},
        {AppType::Codex, ".codex/config.toml", "# mine\napproval_policy = \"never\"\n",
         outgoing_codex("one", "model_context_window = 200000\n"), outgoing_codex("two", ""), "model_context_window"},
        {AppType::Grokbuild, ".grok/config.toml", "# mine\ntheme = \"dark\"\n", outgoing_grok("one"),
         outgoing_grok("two"), "[model.one]"},
    };
    for (const auto& c : cases) {
        const std::string key(app_type_as_str(c.app));
        SCOPED_TRACE(key);
        test::TempHome home;
        // Comes after the new home is made, so that a client does not start from the settings
        // loaded for the one before it.
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        auto state = std::make_shared<app::AppState>(app::AppState{*opened});
        for (const auto& [id, settings] : {std::pair{"one", c.first}, std::pair{"two", c.second}}) {
            Provider p;
            p.id = id;
            p.name = id;
            p.settingsConfig = settings;
            ASSERT_TRUE(database::dao::upsert_provider_row(**opened, key, p, database::dao::ReplaceEndpoints::No));
        }
        const fs::path file = home.path() / c.file;
        test::write_text(file, c.user_text);

        auto first = services::provider::switch_provider_for_app(*state, c.app, "one");
        ASSERT_TRUE(first) << first.error().display();
        const std::string with_first = test::read_text(file);
        // Without this the absence check after the second switch would prove nothing: a marker
        // that was never written is missing too.
        ASSERT_NE(with_first.find(c.outgoing_only), std::string::npos) << with_first;

        auto second = services::provider::switch_provider_for_app(*state, c.app, "two");
        ASSERT_TRUE(second) << second.error().display();
        const std::string with_second = test::read_text(file);
        EXPECT_EQ(with_second.find(c.outgoing_only), std::string::npos) << with_second;

        auto back = services::provider::switch_provider_for_app(*state, c.app, "one");
        ASSERT_TRUE(back) << back.error().display();
        // Whole texts are compared, so the order of keys, the spacing and the user's `# mine` line
        // count as well as the values.
        EXPECT_EQ(test::read_text(file), with_first);
    }
}

} // namespace
} // namespace quvix
