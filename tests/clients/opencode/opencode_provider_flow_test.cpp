// OpenCode providers through the dispatcher, on a throwaway home holding a hand-written
// opencode.jsonc: adding, switching in, updating, removing and deleting a provider changes
// only that provider's entry, and bad input leaves the file as it was.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "format/jsonc_document.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

// The user's own file: comments, odd spacing, a provider and MCP servers of their own.
const char* kOcFlowConfig = R"({
  "$schema": "https://opencode.ai/config.json",
  // Team default; change in review only.
  "model": "local/qwen",
  "theme":    "tokyonight",
  "provider": {
    /* my local server */
    "local": {
      "npm": "@ai-sdk/openai-compatible",
      "options": { "baseURL": "http://127.0.0.1:11434/v1" },
      "models": { "qwen": {} }
    }
  },
  "mcp": {
    "docs": { "type": "local", "command": ["npx", "-y", "docs-mcp"] }, // pinned
  },
}
)";

Json oc_flow_parse(const std::string& text) {
    auto value = format::jsonc::read_json5_value(text);
    EXPECT_TRUE(value) << text;
    return value ? *value : Json();
}

class OpenCodeProviderFlow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        db = *opened;
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
        test::write_text(file(), kOcFlowConfig);
    }
    fs::path file() const { return home.path() / ".config/opencode/opencode.jsonc"; }
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(table, app, name, std::move(args));
    }
    void expect_ok(const std::string& name, Json args) {
        auto [ok, value] = call(name, args);
        EXPECT_TRUE(ok) << name << " " << args.dump() << " -> " << value.dump();
    }
    // The file parses, and apart from the provider `id` it is the user's file.
    void expect_only_entry(const std::string& id, const Json& entry) {
        Json root = oc_flow_parse(test::read_text(file()));
        Json expected = oc_flow_parse(kOcFlowConfig);
        if (!entry.is_null()) expected["provider"][id] = entry;
        EXPECT_EQ(root, expected);
    }
    std::optional<Provider> stored(const std::string& id) {
        auto p = database::dao::query_provider_by_id(*db, id, "opencode");
        EXPECT_TRUE(p.has_value());
        return p ? *p : std::nullopt;
    }

    test::TempHome home;
    database::SharedDatabase db;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

Json oc_flow_provider(const std::string& id, const Json& settings) {
    return {{"id", id}, {"name", id + " name"}, {"settingsConfig", settings}};
}

TEST_F(OpenCodeProviderFlow, EachStepChangesOnlyTheProvidersEntry) {
    const Json entry = {{"npm", "@ai-sdk/openai-compatible"},
                        {"name", "Relay"},
                        {"options", {{"baseURL", "https://relay.example/v1"}, {"apiKey", "sk-relay"}}},
                        {"models", {{"gpt-x", {{"name", "GPT X"}}}}}};
    expect_ok("add_provider", {{"app", "opencode"}, {"provider", oc_flow_provider("relay", entry)}});
    expect_only_entry("relay", entry);
    const std::string with_relay = test::read_text(file());
    // The user's text before the provider block is kept byte for byte.
    const std::string head(kOcFlowConfig, std::string_view(kOcFlowConfig).find("    \"local\""));
    EXPECT_EQ(with_relay.substr(0, head.size()), head);
    EXPECT_NE(with_relay.find("// pinned"), std::string::npos);

    auto [listed_ok, listed] = call("get_providers", {{"app", "opencode"}});
    ASSERT_TRUE(listed_ok) << listed;
    EXPECT_TRUE(listed.contains("relay")) << listed;
    auto [live_ok, live] = call("read_live_provider_settings", {{"app", "opencode"}});
    ASSERT_TRUE(live_ok) << live;
    EXPECT_EQ(live["provider"]["relay"], entry);

    Json changed = entry;
    changed["options"]["baseURL"] = "https://relay.example/v2";
    expect_ok("update_provider", {{"app", "opencode"}, {"provider", oc_flow_provider("relay", changed)}});
    expect_only_entry("relay", changed);

    expect_ok("remove_provider_from_live_config", {{"app", "opencode"}, {"id", "relay"}});
    expect_only_entry("relay", Json());
    auto removed = stored("relay");
    ASSERT_TRUE(removed && removed->meta);
    EXPECT_EQ(removed->meta->liveConfigManaged, false);

    // Switching an additive provider in writes its entry again.
    expect_ok("switch_provider", {{"app", "opencode"}, {"id", "relay"}});
    expect_only_entry("relay", changed);

    expect_ok("delete_provider", {{"app", "opencode"}, {"id", "relay"}});
    expect_only_entry("relay", Json());
    EXPECT_FALSE(stored("relay").has_value());

    // An entry whose card is gone from the catalogue still leaves the file when asked.
    expect_ok("add_provider", {{"app", "opencode"}, {"provider", oc_flow_provider("relay", entry)}});
    ASSERT_TRUE(database::dao::delete_provider_row(*db, "opencode", "relay"));
    expect_only_entry("relay", entry);
    expect_ok("remove_provider_from_live_config", {{"app", "opencode"}, {"id", "relay"}});
    expect_only_entry("relay", Json());
    EXPECT_FALSE(stored("relay").has_value());
}

// Which new cards reach OpenCode's file at once: not one added with addToLive false, not an
// Oh My OpenCode card (written when switched to), but a card whose category only begins like one.
TEST_F(OpenCodeProviderFlow, AddWritesTheEntryOnlyForCardsMeantForTheFile) {
    const Json entry = {{"npm", "@ai-sdk/openai-compatible"},
                        {"options", {{"baseURL", "https://relay.example/v1"}}},
                        {"models", {{"m", {{"name", "M"}}}}}};
    expect_ok("add_provider",
              {{"app", "opencode"}, {"provider", oc_flow_provider("later", entry)}, {"addToLive", false}});
    Json slim = oc_flow_provider("slim", {{"agents", {{"explore", {{"model", "y/small"}}}}}});
    slim["category"] = "omo-slim";
    expect_ok("add_provider", {{"app", "opencode"}, {"provider", slim}});
    expect_only_entry("later", Json());
    auto later = stored("later");
    ASSERT_TRUE(later && later->meta);
    EXPECT_EQ(later->meta->liveConfigManaged, false);

    Json near = oc_flow_provider("near", entry);
    near["category"] = "omo-slimmer";
    expect_ok("add_provider", {{"app", "opencode"}, {"provider", near}});
    expect_only_entry("near", entry);
    auto written = stored("near");
    ASSERT_TRUE(written && written->meta);
    EXPECT_EQ(written->meta->liveConfigManaged, true);
}

// A file that cannot be read stops the deletion of a provider the file is meant to hold; one
// already taken out of the file (liveConfigManaged false) goes from the catalogue all the same.
TEST_F(OpenCodeProviderFlow, DeletingWhileTheFileCannotBeReadDependsOnTheStoredMembership) {
    const Json entry = {{"npm", "x"}, {"name", "Relay"}, {"models", {{"m", {{"name", "M"}}}}}};
    for (const bool managed : {true, false}) {
        SCOPED_TRACE(managed);
        Provider provider;
        provider.id = "relay";
        provider.name = "Relay";
        provider.settingsConfig = entry;
        provider.meta = ProviderMeta{};
        provider.meta->liveConfigManaged = managed;
        ASSERT_TRUE(database::dao::upsert_provider_row(*db, "opencode", provider, database::dao::ReplaceEndpoints::No));
        const std::string broken = "{ \"provider\": ";
        test::write_text(file(), broken);
        auto [ok, out] = call("delete_provider", {{"app", "opencode"}, {"id", "relay"}});
        EXPECT_EQ(ok, !managed) << out;
        EXPECT_EQ(stored("relay").has_value(), managed);
        EXPECT_EQ(test::read_text(file()), broken);
        test::write_text(file(), kOcFlowConfig);
        (void)database::dao::delete_provider_row(*db, "opencode", "relay");
    }
}

TEST_F(OpenCodeProviderFlow, BadInputLeavesTheFileAndTheCatalogueAlone) {
    // An id full of metacharacters is one escaped key, never structure.
    const std::string odd = "a\"b\n/c\\d}";
    const Json entry = {{"npm", "x"}, {"name", "Odd"}, {"models", {{"m", {{"name", "M"}}}}}};
    expect_ok("add_provider", {{"app", "opencode"}, {"provider", oc_flow_provider(odd, entry)}});
    expect_only_entry(odd, entry);
    expect_ok("delete_provider", {{"app", "opencode"}, {"id", odd}});
    expect_only_entry(odd, Json());
    const std::string before = test::read_text(file());

    // A native entry OpenCode would reject.
    auto [native_ok, native_error] =
        call("add_provider", {{"app", "opencode"},
                              {"provider", oc_flow_provider("n", {{"name", "N"}, {"settings", {{"timeout", true}}}})}});
    EXPECT_FALSE(native_ok);
    EXPECT_NE(native_error.dump().find("settings"), std::string::npos) << native_error;
    // A whole configuration that lacks the provider.
    auto [frag_ok, frag_error] = call(
        "add_provider", {{"app", "opencode"}, {"provider", oc_flow_provider("m", {{"provider", Json::object()}})}});
    EXPECT_FALSE(frag_ok);
    EXPECT_NE(frag_error.dump().find("m"), std::string::npos) << frag_error;
    EXPECT_EQ(test::read_text(file()), before);
    EXPECT_FALSE(stored("n").has_value());
    EXPECT_FALSE(stored("m").has_value());

    // A file that does not parse: the add fails with its error and nothing is written.
    const std::string broken = "{ \"provider\": { \"local\": ";
    test::write_text(file(), broken);
    auto [ok, error] = call("add_provider", {{"app", "opencode"}, {"provider", oc_flow_provider("p", entry)}});
    EXPECT_FALSE(ok);
    EXPECT_NE(error.dump().find("Invalid OpenCode config"), std::string::npos) << error;
    EXPECT_EQ(test::read_text(file()), broken);
    EXPECT_FALSE(stored("p").has_value());
}

TEST_F(OpenCodeProviderFlow, DefaultModelCommandsEditOnlyTheModel) {
    expect_ok("set_opencode_default_model", {{"model", " relay/gpt-x "}});
    const std::string after = test::read_text(file());
    std::string expected = kOcFlowConfig;
    expected.replace(expected.find("local/qwen"), std::string("local/qwen").size(), "relay/gpt-x");
    EXPECT_EQ(after, expected);
    auto [ok, model] = call("get_opencode_default_model", Json::object());
    ASSERT_TRUE(ok);
    EXPECT_EQ(model, "relay/gpt-x");
    auto [ids_ok, ids] = call("get_opencode_live_provider_ids", Json::object());
    ASSERT_TRUE(ids_ok);
    EXPECT_EQ(ids, Json::array({"local"}));
}

} // namespace
} // namespace quvix
