/*
 * Runs the Claude Desktop gateway writer against real files in temporary folders and reads back
 * files, settings and database. The first fixture seeds both configuration files and the library
 * metadata, stores providers as database rows, and passes them to the writer through one write
 * site. Tests that write several times build on what the earlier write left on disk, so their
 * order matters. One test calls the planned first-party transform directly on text, without a
 * write. The last fixture goes through the command table instead and runs only where the platform
 * has no Claude Desktop.
 */
#include "clients/claude_desktop/gateway_config.h"

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/shared/live_commit_services.h"
#include "database/dao/providers.h"
#include "platform/desktop_clients.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix::clients::claude_desktop {
namespace {

namespace fs = std::filesystem;

// Claude Desktop's own files as a user's machine holds them: four-space indents, keys of its
// own, a library entry the user made.
constexpr const char* kGwConfig1p = "{\n    \"deploymentMode\": \"1p\",\n    \"preferences\": {\n"
                                    "        \"theme\": \"dark\"\n    }\n}\n";
// Holds two gateway keys a first-party write must remove and `telemetry`, which it must keep. It
// has no `deploymentMode`, so a write has to add that key rather than change it.
constexpr const char* kGwConfig3p =
    "{\n  \"enterpriseConfig\": {\n    \"inferenceProvider\": \"gateway\",\n"
    "    \"inferenceGatewayBaseUrl\": \"https://old\",\n    \"telemetry\": false\n  },\n"
    "  \"mcpServers\": {}\n}";
// CRLF line ends and the closing line break are part of the test: after a gateway write and the
// return to first party, the file must equal this text byte for byte.
constexpr const char* kGwMeta = "{\r\n  \"entries\": [\r\n    {\r\n      \"id\": \"user-entry\",\r\n"
                                "      \"name\": \"Mine\"\r\n    }\r\n  ],\r\n  \"appliedId\": \"user-entry\"\r\n}\r\n";

// Members are destroyed in reverse order, so `site`, `state` and `db` go before the temporary
// folders they refer to. Keep the folders declared first.
class ClaudeDesktopGateway : public ::testing::Test {
  protected:
    // Settings are reached through free functions and so outlive a single test. Reloading them
    // under the new home drops a current provider left by an earlier test; the refusal test relies
    // on finding none.
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        db = *opened;
        state = app::AppState{db};
        // The paths are built from a temporary folder and not looked up on the system, so these
        // tests need no platform check.
        site = ClaudeDesktopWriteSite{claude_desktop::claude_desktop_config_paths_in(local.path()),
                                      live::quvix_data_dir(), shared::live_commit_services(db)};
        // The entry file is left out on purpose of the seeding: a gateway write has to create it,
        // while first-party and refused writes must not.
        test::write_text(site.paths.config_1p, kGwConfig1p);
        test::write_text(site.paths.config_3p, kGwConfig3p);
        test::write_text(site.paths.meta_file, kGwMeta);
    }
    // The row must exist before the write, since a write also records the current provider in the
    // database. The check is an EXPECT because gtest's ASSERT macros return void and cannot be
    // used in a function that returns a value.
    Provider provider(const std::string& id, Json settings) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = std::move(settings);
        EXPECT_TRUE(database::dao::upsert_provider_row(*db, "claude-desktop", p, database::dao::ReplaceEndpoints::No));
        return p;
    }
    // No provider means first party, and then the apply context carries no id either. With a
    // provider, its id becomes the pointer the write records as current.
    Result<void> write(const std::optional<Provider>& p) {
        std::optional<std::string> pointer = p ? std::optional<std::string>(p->id) : std::nullopt;
        return write_claude_desktop_provider_config_at(site, "switch", p, live::new_live_apply_context(pointer));
    }
    static Json read(const fs::path& path) { return Json::parse(test::read_text(path)); }

    test::TempHome home;
    test::TempDir local{"quvix-localappdata"};
    database::SharedDatabase db;
    app::AppState state;
    ClaudeDesktopWriteSite site;
};

// A null `models` leaves the key out altogether, which is how a provider without routes is made.
Json gw_settings(Json models = nullptr) {
    Json s = {{"env", {{"ANTHROPIC_BASE_URL", "https://gw.example/v1 "}, {"ANTHROPIC_AUTH_TOKEN", " sk-secret"}}}};
    if (!models.is_null()) s["models"] = std::move(models);
    return s;
}

// Three writes follow each other on the same files: with models, without models, then official.
// Each one checks what is cleared or kept from the one before, so they cannot be reordered or
// split without new seeding.
TEST_F(ClaudeDesktopGateway, ThirdPartyWriteThenBackToFirstParty) {
    Provider gw = provider("gw", gw_settings({"claude-sonnet-4-5", "claude-opus-4-1"}));
    // The streamed message is evaluated only when the assertion fails, so a passing run writes
    // once here.
    ASSERT_TRUE(write(gw)) << write(gw).error().display();

    // Both configurations switch mode; every other byte keeps its form.
    EXPECT_EQ(test::read_text(site.paths.config_1p),
              "{\n    \"deploymentMode\": \"3p\",\n    \"preferences\": {\n        \"theme\": \"dark\"\n    }\n}\n");
    Json config3p = read(site.paths.config_3p);
    EXPECT_EQ(config3p["deploymentMode"], "3p");
    EXPECT_EQ(config3p["enterpriseConfig"]["telemetry"], false);

    Json entry = read(site.paths.entry_file);
    // Comparing the dump fixes the key order as well as the values: `inferenceProvider` comes
    // before `inferenceModels`, so the keys are not simply sorted.
    EXPECT_EQ(entry.dump(),
              R"({"coworkEgressAllowedHosts":["*"],"disableDeploymentModeChooser":true,)"
              R"("inferenceGatewayApiKey":"sk-secret","inferenceGatewayAuthScheme":"bearer",)"
              R"("inferenceGatewayBaseUrl":"https://gw.example/v1","inferenceProvider":"gateway",)"
              R"("inferenceModels":["claude-sonnet-4-5","claude-opus-4-1"],"modelDiscoveryEnabled":false})");
    // The entry holds the token: owner-only.
    EXPECT_EQ(fs::status(site.paths.entry_file).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
    // The new entry is appended after the user's, in the file's own indentation and CRLF ends, and
    // only then does `appliedId` name it. The user's entry must survive, because the return to
    // first party falls back to it.
    EXPECT_EQ(test::read_text(site.paths.meta_file),
              "{\r\n  \"entries\": [\r\n    {\r\n      \"id\": \"user-entry\",\r\n      \"name\": \"Mine\"\r\n    },"
              "\r\n    {\r\n      \"id\": \"00000000-0000-4000-8000-000000157210\",\r\n      \"name\": \"QuvixHub\"\r\n"
              "    }\r\n  ],\r\n  \"appliedId\": \"00000000-0000-4000-8000-000000157210\"\r\n}\r\n");
    // The current provider is kept both in the settings and in the database, and a write must
    // update the two together.
    EXPECT_EQ(settings::get_current_provider_id(AppType::ClaudeDesktop), "gw");
    EXPECT_EQ(database::dao::query_current_provider_id(*db, "claude-desktop").value(), "gw");

    // The expected address comes from the provider passed in and the actual one from the files.
    // They match here only because both went through the same trimming.
    auto status = read_claude_desktop_status_at(site.paths, gw);
    EXPECT_TRUE(status.configured);
    EXPECT_EQ(status.mode, ClaudeDesktopMode::Direct);
    EXPECT_EQ(status.expected_base_url, "https://gw.example/v1");
    EXPECT_EQ(status.actual_base_url, "https://gw.example/v1");

    // A later provider without routes drops the earlier model keys; user edits of the two
    // tunable keys and the user's own keys stay.
    Json edited = entry;
    // One edit changes a key the writer itself filled with `["*"]`, the other adds a key it does
    // not know. Both survive only if the next write merges into the existing entry instead of
    // replacing it.
    edited["coworkEgressAllowedHosts"] = {"api.example"};
    edited["userNote"] = "keep";
    test::write_text(site.paths.entry_file, edited.dump(2));
    Provider plain = provider("plain", gw_settings());
    ASSERT_TRUE(write(plain));
    entry = read(site.paths.entry_file);
    EXPECT_FALSE(entry.contains("inferenceModels"));
    EXPECT_FALSE(entry.contains("modelDiscoveryEnabled"));
    EXPECT_EQ(entry["coworkEgressAllowedHosts"], Json({"api.example"}));
    EXPECT_EQ(entry["userNote"], "keep");

    // The official provider: 1p in both files, the gateway keys gone, the entry withdrawn
    // and the user's entry applied again; the entry file stays with what is not managed.
    Provider official = provider("claude-desktop-official", Json::object());
    // The id selects the first-party path here. Settings without `env` would be refused for any
    // ordinary provider.
    ASSERT_TRUE(write(official));
    EXPECT_EQ(read(site.paths.config_1p)["deploymentMode"], "1p");
    config3p = read(site.paths.config_3p);
    EXPECT_EQ(config3p["deploymentMode"], "1p");
    // `telemetry` is left over, so the object stays. Had nothing remained, the whole key would go.
    EXPECT_EQ(config3p["enterpriseConfig"], Json({{"telemetry", false}}));
    EXPECT_EQ(test::read_text(site.paths.meta_file), kGwMeta);
    // The token and the other inference keys are gone, so no credential stays behind in the file,
    // while `disableDeploymentModeChooser` and both user edits remain.
    EXPECT_EQ(read(site.paths.entry_file).dump(),
              R"({"coworkEgressAllowedHosts":["api.example"],"disableDeploymentModeChooser":true,"userNote":"keep"})");
    EXPECT_EQ(settings::get_current_provider_id(AppType::ClaudeDesktop), "claude-desktop-official");
    EXPECT_FALSE(read_claude_desktop_status_at(site.paths, official).mode.has_value());
}

TEST_F(ClaudeDesktopGateway, FirstPartyWriteCases) {
    // No entry file: three files touched, none created; an empty enterpriseConfig goes.
    test::write_text(site.paths.config_3p, R"({"enterpriseConfig":{"inferenceProvider":"gateway"}})");
    // Traces the choice of a fallback: the system's own entry is removed, `"x"` has no id, and `7`
    // is not a string, so `second` becomes the applied id. The two unusable elements are still
    // kept in the list.
    test::write_text(site.paths.meta_file,
                     R"({"appliedId":"00000000-0000-4000-8000-000000157210","entries":[)"
                     R"({"id":"00000000-0000-4000-8000-000000157210"},"x",{"id":7},{"id":"second"}]})");
    ASSERT_TRUE(write(std::nullopt));
    // There are no keys to remove from a file that does not exist, so the write must not create an
    // empty one.
    EXPECT_FALSE(fs::exists(site.paths.entry_file));
    EXPECT_EQ(read(site.paths.config_3p).dump(), R"({"deploymentMode":"1p"})");
    EXPECT_EQ(read(site.paths.meta_file).dump(), R"({"appliedId":"second","entries":["x",{"id":7},{"id":"second"}]})");

    // No fallback entry, or no entries at all: the applied id of the system's entry goes.
    for (const char* meta : {R"({"appliedId":"00000000-0000-4000-8000-000000157210","entries":[]})",
                             R"({"appliedId":"00000000-0000-4000-8000-000000157210"})"}) {
        test::write_text(site.paths.meta_file, meta);
        ASSERT_TRUE(write(std::nullopt));
        // With nothing to fall back to, keeping `appliedId` would point at an entry that is no
        // longer listed.
        EXPECT_FALSE(read(site.paths.meta_file).contains("appliedId")) << meta;
    }
}

// The 1p rewrite of the 3p configuration on its own, byte for byte: what is left of
// `enterpriseConfig`, and the file's own style.
TEST(ClaudeDesktopFirstPartyPatch, RewritesThe3pConfiguration) {
    // The transform takes the file's text as an argument, so the folder `/cd` need not exist.
    auto targets = plan_claude_desktop_targets(claude_desktop::claude_desktop_config_paths_in("/cd"), std::nullopt);
    ASSERT_TRUE(targets.has_value());
    const live::LiveFileSpec& config3p = targets->at(1);
    // The target is picked by position. This check makes a changed target order fail here instead
    // of in the text comparisons below.
    ASSERT_EQ(config3p.path, claude_desktop::claude_desktop_config_paths_in("/cd").config_3p.string());
    // Compact input comes out with two-space indents and no final line break, while input already
    // laid out keeps its byte order mark, indents and line ends. In
    // `{"a":0,"enterpriseConfig":{},"b":1}` the empty object goes, `a` and `b` keep their order,
    // and `deploymentMode` is added last. A string or an array under `enterpriseConfig` is left
    // alone, even an empty array.
    struct Case {
        const char* in;
        const char* out;
    } const cases[] = {
        {R"({"enterpriseConfig":{"disableDeploymentModeChooser":true,"inferenceGatewayApiKey":"k",)"
         R"("inferenceGatewayAuthScheme":"bearer","inferenceGatewayBaseUrl":"u","inferenceProvider":"gateway"},"z":1})",
         "{\n  \"z\": 1,\n  \"deploymentMode\": \"1p\"\n}"},
        {R"({"enterpriseConfig":{"inferenceProvider":"gateway","other":2}})",
         "{\n  \"enterpriseConfig\": {\n    \"other\": 2\n  },\n  \"deploymentMode\": \"1p\"\n}"},
        {R"({"a":0,"enterpriseConfig":{},"b":1})", "{\n  \"a\": 0,\n  \"b\": 1,\n  \"deploymentMode\": \"1p\"\n}"},
        {R"({"enterpriseConfig":"x"})", "{\n  \"enterpriseConfig\": \"x\",\n  \"deploymentMode\": \"1p\"\n}"},
        {R"({"enterpriseConfig":[]})", "{\n  \"enterpriseConfig\": [],\n  \"deploymentMode\": \"1p\"\n}"},
        {"\xEF\xBB\xBF{\r\n    \"deploymentMode\": \"3p\",\r\n    \"enterpriseConfig\": {\r\n"
         "        \"inferenceProvider\": \"gateway\"\r\n    }\r\n}\r\n",
         "\xEF\xBB\xBF{\r\n    \"deploymentMode\": \"1p\"\r\n}\r\n"},
        {"", "{\n  \"deploymentMode\": \"1p\"\n}"},
    };
    for (const auto& c : cases) {
        auto out = config3p.transform(config3p.path, std::string(c.in));
        // The result has two layers: the outer one reports a refusal, the inner one whether there
        // is text to write. Both are checked before `**out` reads the text.
        ASSERT_TRUE(out.has_value()) << c.in << " " << format::live_error_to_app_error(out.error()).display();
        ASSERT_TRUE(out->has_value()) << c.in;
        EXPECT_EQ(**out, c.out) << c.in;
    }
    // A missing file is passed as no text at all, unlike the empty string in the table, and must
    // give the same result.
    auto missing = config3p.transform(config3p.path, std::nullopt);
    ASSERT_TRUE(missing.has_value() && missing->has_value());
    EXPECT_EQ(**missing, "{\n  \"deploymentMode\": \"1p\"\n}");
    // A root that is not an object is refused, as the reader refuses it.
    EXPECT_FALSE(config3p.transform(config3p.path, std::string("[1]")).has_value());
}

TEST_F(ClaudeDesktopGateway, NewLibraryIsCreatedWithEntriesThenAppliedId) {
    fs::remove(site.paths.meta_file);
    ASSERT_TRUE(write(provider("gw", gw_settings())));
    EXPECT_EQ(read(site.paths.meta_file).dump(),
              R"({"entries":[{"id":"00000000-0000-4000-8000-000000157210","name":"QuvixHub"}],)"
              R"("appliedId":"00000000-0000-4000-8000-000000157210"})");
}

// The first three cases pair a valid provider with unusable metadata, the last two valid metadata
// with a bad provider, so each has a single cause. A write covers several files and the current
// provider, and a refusal must leave all of them untouched.
TEST_F(ClaudeDesktopGateway, RefusedWritesLeaveEveryFileAsItWas) {
    struct Case {
        const char* what;
        const char* meta;
        Json settings;
    };
    const Case cases[] = {
        {"entries not an array", R"({"entries":{"id":"x"}})", gw_settings()},
        {"meta not an object", "[1]", gw_settings()},
        {"meta not JSON", "{\"entries\": [", gw_settings()},
        {"no token", kGwMeta, Json{{"env", {{"ANTHROPIC_BASE_URL", "https://gw"}}}}},
        {"not a Claude model", kGwMeta, gw_settings({"gpt-4o"})},
    };
    // The configuration files are not seeded again between cases. That works because a refused
    // write changes nothing, so each case starts from the same state.
    for (const auto& c : cases) {
        test::write_text(site.paths.meta_file, c.meta);
        auto written = write(provider("bad", c.settings));
        EXPECT_FALSE(written.has_value()) << c.what;
        EXPECT_EQ(test::read_text(site.paths.config_1p), kGwConfig1p) << c.what;
        EXPECT_EQ(test::read_text(site.paths.config_3p), kGwConfig3p) << c.what;
        // Compared as raw text, since some of these inputs cannot be parsed.
        EXPECT_EQ(test::read_text(site.paths.meta_file), c.meta) << c.what;
        EXPECT_FALSE(fs::exists(site.paths.entry_file)) << c.what;
        EXPECT_FALSE(settings::get_current_provider_id(AppType::ClaudeDesktop).has_value()) << c.what;
    }
}

// Where Claude Desktop does not exist, the provider service refuses it before any file.
class ClaudeDesktopUnsupportedService : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipping inside SetUp also keeps the test body from running, so the body may take the
        // unsupported platform for granted.
        if (platform::claude_desktop_supported()) GTEST_SKIP() << "Claude Desktop exists on this system";
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened.has_value());
        db = *opened;
        // Commands receive only the application, so the state has to be registered with it before
        // the first `call`.
        app.manage(std::make_shared<app::AppState>(app::AppState{db}));
    }
    // The flag tells success from failure, and the JSON is then either the command's result or its
    // error message.
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(table, app, name, args);
    }

    // `app` is constructed from `events`, and members are initialised in the order of their
    // declaration, so `events` must stay above it.
    test::TempHome home;
    database::SharedDatabase db;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST_F(ClaudeDesktopUnsupportedService, SwitchIsRefusedAndStatusSaysUnsupported) {
    Json p = {{"id", "gw"}, {"name", "Gateway"}, {"settingsConfig", gw_settings()}};
    auto added = call("add_provider", Json{{"app", "claude-desktop"}, {"provider", p}});
    EXPECT_FALSE(added.first);
    EXPECT_EQ(added.second, "当前平台不支持Claude Desktop (Claude Desktop is not supported on this platform)");
    auto switched = call("switch_provider", Json{{"app", "claude-desktop"}, {"id", "gw"}});
    EXPECT_FALSE(switched.first);

    // Asking for the status is not an error on such a system: the command succeeds and answers
    // `supported: false`, with null for every path, address and mode.
    auto status = call("get_claude_desktop_status", Json::object());
    ASSERT_TRUE(status.first) << status.second;
    EXPECT_EQ(status.second.dump(),
              R"({"supported":false,"installed":false,"configured":false,"appliedId":null,"profilePath":null,)"
              R"("configLibraryPath":null,"mode":null,"expectedBaseUrl":null,"actualBaseUrl":null})");
    EXPECT_FALSE(fs::exists(home.path() / "AppData"));
}

} // namespace
} // namespace quvix::clients::claude_desktop
