// The start-up imports against a home that already holds the clients' own files: each client's
// configuration becomes its "default" provider, the additive clients' providers join the
// catalogue, and not one byte of a client file changes.

#include "assembly/startup_imports.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <toml++/toml.h>

#include <filesystem>
#include <map>
#include <set>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/hermes/hermes_import.h"
#include "clients/openclaw/openclaw_import.h"
#include "core/log/logging.h"
#include "database/dao/official_seeds.h"
#include "database/dao/providers.h"
#include "format/parse_budget.h"
#include "format/parse_budget_testing.h"
#include "services/provider/import.h"
#include "services/provider/switch.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace dao = database::dao;
namespace svc = services::provider;

using StartupImportsLog = quvix::test::TargetLogCapture;

// Files as users keep them: comments, odd spacing, members the program does not own.
const char* kStartupClaudeSettings = R"json({
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "env": {
    "ANTHROPIC_BASE_URL": "https://relay.example.com",
    "ANTHROPIC_AUTH_TOKEN": "sk-relay-0001",
    "ANTHROPIC_MODEL": "claude-sonnet-4-5"
  },
  "permissions": { "allow": ["Bash(npm run test:*)"], "deny": [] },
  "includeCoAuthoredBy": false
}
)json";
// The API key is null and the tokens are present. This pairing makes the imported card "official",
// while a file with a real key gives "custom".
const char* kStartupCodexAuth = R"({
  "OPENAI_API_KEY": null,
  "tokens": {
    "id_token": "eyJhbGciOi.id.sig",
    "access_token": "eyJhbGciOi.access.sig",
    "refresh_token": "rt_0001",
    "account_id": "acct-1"
  },
  "last_refresh": "2026-12-01T08:00:00Z"
})";
// The trailing comment, the single-quoted string and the quoted table name would be lost or
// changed if the text were parsed and written out again, so an exact comparison shows that the
// import stores the text itself.
const char* kStartupCodexConfig = "# my Codex\nmodel = \"gpt-5-codex\"   # fast enough\n"
                                  "approval_policy = 'on-request'\n\n[projects.\"/home/me/src\"]\n"
                                  "trust_level = \"trusted\"\n";
const char* kStartupGeminiEnv = "# Gemini\nGEMINI_API_KEY=AIza-0001\nGEMINI_MODEL=gemini-2.5-pro\n";
// The MCP server table at the end is there to be left out: the stored provider must keep the model
// table and drop this one.
const char* kStartupGrokConfig = "# Grok Build\n[models]\ndefault = \"fast\"\n\n[model.fast]\n"
                                 "model = \"grok-code-fast-1\"\nbase_url = \"https://api.x.ai/v1\"\n"
                                 "name = \"Fast\"\napi_key = \"xai-0001\"\napi_backend = \"openai\"\n"
                                 "context_window = 256000\n\n[mcp_servers.fs]\ncommand = \"npx\"\n";
const char* kStartupAgySettings = R"({"model": "gemini-2.5-pro", "theme": "dark"})";
const char* kStartupCopilotSettings = "{\n  \"model\": \"gpt-5\",\n  \"theme\": \"dark\"\n}\n";
// The comment and the comma after the last provider are not plain JSON, so the import has to read
// this file with a more lenient parser.
const char* kStartupOpenCode = R"({
  // kept by hand
  "$schema": "https://opencode.ai/config.json",
  "provider": {
    "relay": {"npm": "@ai-sdk/openai-compatible", "name": "Relay",
              "options": {"baseURL": "https://relay.example.com/v1", "apiKey": "sk-oc"},
              "models": {"gpt-5": {"name": "GPT-5"}}},
  },
})";
// The provider entry has no name of its own; only its model has one, and the import takes the
// stored name from there.
const char* kStartupOpenClaw = R"({
  "agents": {"defaults": {"model": {"primary": "acme/big"}}},
  "models": {"mode": "merge", "providers": {
    "acme": {"baseUrl": "https://acme.example/v1", "apiKey": "sk-claw", "api": "openai-completions",
             "models": [{"id": "big", "name": "Acme Big"}]}
  }}
})";
const char* kStartupHermes = "# Hermes, by hand\ncustom_providers:\n- name: mine\n"
                             "  base_url: https://mine.example/v1\n  models:\n    mine-large: {}\n"
                             "model:\n  default: mine-large\n  provider: mine\n";

// Gives each test a temporary home with an open database and an application whose commands share
// the state passed to the services. Tests put client files in place with `write`, run the imports,
// and then look at rows through `stored` or at command answers through `call`.
class StartupImports : public ::testing::Test {
  protected:
    void SetUp() override {
        // Points the Hermes client at a folder inside the temporary home, so
        // "hermes-home/config.yaml" is the file its import reads. It has to be set before an
        // import looks the folder up.
        home.env().set("HERMES_HOME", (home.path() / "hermes-home").string());
        // Settings are reached through free functions and not through the fixture, so they are
        // loaded afresh from this home; otherwise values from an earlier test could still be in
        // force.
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        db = *opened;
        state = std::make_shared<app::AppState>(app::AppState{db});
        // The commands find their state through the application. Handing over the same object lets
        // a command see the rows that direct service calls have just written.
        app.manage(state);
    }
    // A failed command marks the test as failed but does not stop it, and the error value is
    // returned in place of the result.
    Json call(const std::string& name, Json args) {
        auto [ok, value] = test::call_command(table, app, name, std::move(args));
        EXPECT_TRUE(ok) << name << ": " << value;
        return value;
    }
    // A query error and a missing row both come back as nullopt, but only the error fails the
    // test. A test can therefore use an empty result to show that a row is absent.
    std::optional<Provider> stored(const char* app_key, const char* id) {
        auto p = dao::query_provider_by_id(*db, id, app_key);
        EXPECT_TRUE(p) << app_key;
        return p ? *p : std::nullopt;
    }
    // The text is remembered under its relative path for the byte comparison at the end of a test.
    // Writing the same path again replaces the remembered text, so the comparison is with the
    // latest write.
    void write(const fs::path& relative, const std::string& text) {
        test::write_text(home.path() / relative, text);
        files[relative] = text;
    }

    test::TempHome home;
    database::SharedDatabase db;
    std::shared_ptr<app::AppState> state;
    app::NullEventSink events;
    // The application is declared after the home, the database, the state and the event sink it is
    // built from, so it is destroyed before them.
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
    std::map<fs::path, std::string> files;
};

// The placeholder is looked for in every string value at any depth, never in member names,
// and only in its own letter case.
TEST(ImportPlaceholder, FoundInValuesOnly) {
    const std::pair<const char*, bool> cases[] = {
        {R"("RJDSB_TDPZOWF")", true},
        {R"({"env": {"K": ["x", {"deep": "sk-RJDSB_TDPZOWF-1"}]}})", true},
        {R"({"RJDSB_TDPZOWF": "value"})", false},
        {R"({"env": {"K": "rjdsb_tdpzowf"}})", false},
        {R"([1, null, true])", false},
    };
    // Each text is parsed first, so the search runs over the JSON tree. In the second case the
    // match lies inside a longer string, within an object in an array, so a part of a value is
    // enough.
    for (const auto& [text, found] : cases)
        EXPECT_EQ(svc::value_contains_rjdsb_tdpzowf(Json::parse(text)), found) << text;
}

// Runs the start-up steps over ten client files, then checks the log, the files, the stored rows
// and the commands. A second start follows, to show that the imports can be repeated without
// effect.
TEST_F(StartupImports, FirstStartTakesEveryClientsConfigurationWithoutTouchingItsFiles) {
    write(".claude/settings.json", kStartupClaudeSettings);
    write(".codex/auth.json", kStartupCodexAuth);
    write(".codex/config.toml", kStartupCodexConfig);
    write(".gemini/.env", kStartupGeminiEnv);
    write(".grok/config.toml", kStartupGrokConfig);
    write(".gemini/antigravity-cli/settings.json", kStartupAgySettings);
    write(".copilot/settings.json", kStartupCopilotSettings);
    write(".config/opencode/opencode.jsonc", kStartupOpenCode);
    write(".openclaw/openclaw.json", kStartupOpenClaw);
    write("hermes-home/config.yaml", kStartupHermes);

    {
        StartupImportsLog log("quvix_lib");
        // The imports come before the official seeds. Once a client has even a seeded row,
        // start-up no longer takes it as a candidate, so seeding first would leave the user's live
        // configuration out.
        assembly::import_default_providers_at_startup(*state);
        assembly::seed_official_providers_at_startup(*state);
        assembly::sync_additive_providers_at_startup(*state);
        for (const char* key : {"claude", "codex", "gemini", "grokbuild", "agy", "copilot"})
            EXPECT_TRUE(log.has(fmt::format("info ✓ Imported live config for {} as default provider", key))) << key;
        // Claude Desktop is tried like the others, but its refusal is logged at debug level as
        // nothing to import, so a normal first start shows no warning for it.
        EXPECT_TRUE(
            log.has("debug ○ No live config to import for claude-desktop: Claude Desktop 3P 配置不能通过通用导入读取，"
                    "请使用“从 Claude 导入兼容供应商”。 (Claude Desktop 3P config cannot be imported through "
                    "the generic import flow. Use 'Import compatible providers from Claude' instead.)"));
        for (const char* client : {"OpenCode", "OpenClaw", "Hermes"})
            EXPECT_TRUE(log.has(fmt::format("info ✓ Synced 1 {} provider(s) from live config", client))) << client;
    }

    // Not one byte of a client file changed.
    for (const auto& [relative, text] : files) EXPECT_EQ(test::read_text(home.path() / relative), text) << relative;

    auto claude = stored("claude", "default");
    ASSERT_TRUE(claude);
    EXPECT_EQ(claude->name, "default");
    EXPECT_EQ(claude->category, "custom");
    EXPECT_EQ(claude->settingsConfig["env"]["ANTHROPIC_AUTH_TOKEN"], "sk-relay-0001");
    // The file sets only ANTHROPIC_MODEL. The import copies that value to the Opus key in the
    // stored settings, while the file on disk stays as it was.
    EXPECT_EQ(claude->settingsConfig["env"]["ANTHROPIC_DEFAULT_OPUS_MODEL"], "claude-sonnet-4-5"); // back-filled
    EXPECT_EQ(claude->settingsConfig["permissions"]["allow"][0], "Bash(npm run test:*)");

    auto codex = stored("codex", "default");
    ASSERT_TRUE(codex);
    EXPECT_EQ(codex->category, "official"); // ChatGPT sign-in, no API key
    EXPECT_EQ(codex->settingsConfig["config"], kStartupCodexConfig);

    auto gemini = stored("gemini", "default");
    ASSERT_TRUE(gemini);
    // Comparing the dump fixes the member order as well as the values. The comment line of the
    // .env file is gone, and "config" is an empty object because no .gemini/settings.json was
    // written.
    EXPECT_EQ(gemini->settingsConfig.dump(),
              R"({"env":{"GEMINI_API_KEY":"AIza-0001","GEMINI_MODEL":"gemini-2.5-pro"},"config":{}})");

    auto grok = stored("grokbuild", "default");
    ASSERT_TRUE(grok);
    const std::string grok_text = grok->settingsConfig["config"].get<std::string>();
    EXPECT_EQ(grok_text.find("mcp_servers"), std::string::npos) << grok_text;
    EXPECT_NE(grok_text.find("grok-code-fast-1"), std::string::npos) << grok_text;
    // This row comes from the seeding step and stands beside the imported "default" without
    // replacing it.
    EXPECT_TRUE(stored("grokbuild", "grokbuild-official"));

    auto agy = stored("agy", "default");
    ASSERT_TRUE(agy);
    EXPECT_EQ(agy->category, "official");

    auto copilot = stored("copilot", "default");
    ASSERT_TRUE(copilot);
    // Unlike the other clients' cards, this one has the id "default" but a display name, icon and
    // website of its own.
    EXPECT_EQ(copilot->name, "GitHub Copilot");
    EXPECT_EQ(copilot->category, "official");
    EXPECT_EQ(copilot->icon, "githubcopilot");
    ASSERT_TRUE(copilot->websiteUrl);
    EXPECT_TRUE(copilot->websiteUrl->starts_with("https://github.com/")) << *copilot->websiteUrl;

    // The database, the settings file and the commands agree on what is current.
    for (const char* key : {"claude", "codex", "gemini", "grokbuild", "agy"}) {
        // The leading star unwraps the query's result; what is compared is the optional inside it,
        // so "no current provider" is a value that differs from a failed query.
        EXPECT_EQ(*dao::query_current_provider_id(*db, key), std::optional<std::string>("default")) << key;
        EXPECT_EQ(settings::get_current_provider_id(*parse_app_type(key)), std::optional<std::string>("default"))
            << key;
        EXPECT_EQ(call("get_current_provider", {{"app", key}}), Json("default")) << key;
        EXPECT_TRUE(call("get_providers", {{"app", key}}).contains("default")) << key;
    }
    // The CLI's own settings name its current provider; the import marks nothing.
    EXPECT_EQ(*dao::query_current_provider_id(*db, "copilot"), std::nullopt);
    EXPECT_FALSE(stored("claude-desktop", "default"));

    EXPECT_EQ(stored("opencode", "relay")->name, "Relay");
    // "Acme Big" is the name of the model "big", used because the provider entry has none. The
    // OpenCode entry above carries its own name, "Relay".
    EXPECT_EQ(stored("openclaw", "acme")->name, "Acme Big");
    EXPECT_TRUE(stored("hermes", "mine"));

    // The next start finds every client with providers and changes nothing.
    StartupImportsLog again("quvix_lib");
    assembly::import_default_providers_at_startup(*state);
    assembly::sync_additive_providers_at_startup(*state);
    EXPECT_TRUE(again.has("debug ○ claude already has providers; live import skipped"));
    // The imports ran again and found nothing new: each says so once, at debug level, in its
    // order.
    std::vector<std::string> additive;
    for (const auto& line : again.lines())
        if (line.find(" provider changes from ") != std::string::npos) additive.push_back(line);
    // Pi and Oh My Pi have no files in this home, yet they report "no changes" like the others, so
    // an absent configuration counts as nothing new and not as an error. Comparing the whole
    // vector also fixes the order of the clients.
    EXPECT_EQ(additive, (std::vector<std::string>{
                            "debug ○ No OpenCode provider changes from live config",
                            "debug ○ No OpenClaw provider changes from live config",
                            "debug ○ No Hermes provider changes from live config",
                            "debug ○ No Pi provider changes from native config",
                            "debug ○ No Oh My Pi provider changes from native config",
                        }));
    // Imports and updates are logged at info level, so the absence of that word from each captured
    // line shows that the second start did no work. The search covers the whole line, message text
    // included.
    for (const auto& line : again.lines()) EXPECT_EQ(line.find("info"), std::string::npos) << line;
    for (const auto& [relative, text] : files) EXPECT_EQ(test::read_text(home.path() / relative), text) << relative;
}

// Separates the two gates: `should_import_live_config` decides whether start-up tries at all,
// while `import_live_config_as_default_provider` applies its own conditions when called directly.
// The steps build on each other, because rows and files from earlier ones remain.
TEST_F(StartupImports, DefaultImportRefusalsAndEdgeCases) {
    // Only official seeds: the import still runs, but start-up leaves the client alone.
    write(".claude/settings.json", R"({"env": {"ANTHROPIC_API_KEY": "sk-1"}})");
    ASSERT_TRUE(dao::ensure_official_provider_seed(*db, "claude-official", AppType::Claude));
    EXPECT_FALSE(*svc::should_import_live_config(*state, AppType::Claude));
    // This call stores "default", which is no official seed. That row is what makes the same call
    // below return false.
    EXPECT_TRUE(*svc::import_live_config_as_default_provider(*state, AppType::Claude));
    // A provider of the user's own: nothing more is imported.
    EXPECT_FALSE(*svc::import_live_config_as_default_provider(*state, AppType::Claude));

    // The additive clients are never candidates; the Copilot CLI is.
    EXPECT_FALSE(*svc::should_import_live_config(*state, AppType::Opencode));
    // An additive client gets a plain false and not an error, even when the import is called
    // directly and past the first gate.
    EXPECT_FALSE(*svc::import_live_config_as_default_provider(*state, AppType::Hermes));
    EXPECT_TRUE(*svc::should_import_live_config(*state, AppType::Copilot));

    // A case ends in one of three ways: an error with the given key, success with nothing
    // imported, or success with a stored row. `imported` stays false when an error is expected,
    // because the row check applies to those cases too.
    struct Case {
        const char* what;
        AppType app;
        fs::path file;
        std::string text;
        std::optional<std::string> error_key; // none: no error
        bool imported = false;
    };
    // The Gemini case writes settings.json but no .env, and the missing .env alone is enough for
    // the error. The path in the Claude Desktop case only fills the field, since that client is
    // refused whatever the home holds.
    const Case cases[] = {
        {"no Gemini .env", AppType::Gemini, ".gemini/settings.json", "{}", "gemini.live.missing"},
        {"Claude Desktop", AppType::ClaudeDesktop, ".claude/x", "", "claude_desktop.import_unsupported"},
        {"Copilot on its own default", AppType::Copilot, ".copilot/settings.json", R"({"theme": "dark"})", std::nullopt,
         false},
        {"Antigravity without a model", AppType::Agy, ".gemini/antigravity-cli/settings.json", R"({"theme": "x"})",
         std::nullopt, false},
        {"Codex with an API key", AppType::Codex, ".codex/auth.json", R"({"OPENAI_API_KEY": "sk-c"})", std::nullopt,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.file, c.text);
        auto r = svc::import_live_config_as_default_provider(*state, c.app);
        if (c.error_key) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().key(), *c.error_key);
        } else {
            ASSERT_TRUE(r) << r.error().display();
            EXPECT_EQ(*r, c.imported);
        }
        // The row must exist exactly when the import reported true, so a refusal cannot leave half
        // a card behind. The temporary string lives until the end of the full expression, which
        // keeps its `c_str()` valid during the call.
        EXPECT_EQ(stored(std::string(app_type_as_str(c.app)).c_str(), "default").has_value(), c.imported);
    }
    EXPECT_EQ(stored("codex", "default")->category, "custom");

    // Claude Desktop with a provider of the user's own is simply not a candidate, not refused.
    Provider desktop;
    desktop.id = "mine";
    desktop.name = "mine";
    desktop.settingsConfig = Json::object();
    // The same call gave an error in the table above, when this client had no provider. With one
    // stored it must return false, so the check for existing providers has to come before the
    // refusal.
    ASSERT_TRUE(dao::upsert_provider_row(*db, "claude-desktop", desktop, dao::ReplaceEndpoints::No));
    auto desktop_again = svc::import_live_config_as_default_provider(*state, AppType::ClaudeDesktop);
    ASSERT_TRUE(desktop_again) << desktop_again.error().display();
    EXPECT_FALSE(*desktop_again);

    // The placeholder of the retired local forwarding is refused in any value, never in a key.
    write(".gemini/.env", "GEMINI_API_KEY=RJDSB_TDPZOWF\n");
    // Gemini still has no row, because its case above ended in an error. The import therefore gets
    // as far as reading the file and checking its values.
    auto refused = svc::import_live_config_as_default_provider(*state, AppType::Gemini);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "Legacy local forwarding credentials cannot be imported; configure the website URL and API key.");
    EXPECT_FALSE(stored("gemini", "default"));
    // The same word is now the variable's name and its value is 1, so the import goes through. It
    // can return true only because the refused attempt stored no row.
    write(".gemini/.env", "RJDSB_TDPZOWF=1\n");
    EXPECT_TRUE(*svc::import_live_config_as_default_provider(*state, AppType::Gemini));
}

// What Codex holds after the start-up import, a switch to another card and a switch back to
// the imported one. Each home is its own, with its own catalogue.
struct CodexRoundTrip {
    std::optional<std::string> away_auth; // auth.json while the other card is current
    // Both files are optional so that a missing auth.json (nullopt) can be told from one that
    // exists and is empty.
    std::optional<std::string> auth;
    std::string config;
};

// Builds a whole home, imports the given login as "default", switches to a second card and back,
// and reports the files after each switch. Failures are recorded with EXPECT because ASSERT cannot
// be used in a function that returns a value; without a database the result is empty.
CodexRoundTrip codex_round_trip(const std::string& auth, const std::string& config) {
    test::TempHome home;
    // The previous round trip's home is gone, so the settings, the current provider among them,
    // are loaded again for this one.
    EXPECT_TRUE(settings::reload_settings_from_disk());
    auto opened = database::open_main_database(home.data_dir());
    EXPECT_TRUE(opened) << opened.error().display();
    if (!opened) return {};
    auto state = std::make_shared<app::AppState>(app::AppState{*opened});
    const fs::path codex = home.path() / ".codex";
    test::write_text(codex / "auth.json", auth);
    test::write_text(codex / "config.toml", config);
    // This must run before the second card is stored: a provider of the user's own would make the
    // import skip Codex, and there would be no "default" to switch back to.
    assembly::import_default_providers_at_startup(*state);

    Provider acme;
    acme.id = "acme";
    acme.name = "Acme";
    acme.settingsConfig = {{"auth", {{"OPENAI_API_KEY", "sk-acme"}}},
                           {"config", "model_provider = \"acme\"\n[model_providers.acme]\nname = \"Acme\"\n"
                                      "base_url = \"https://acme.example/v1\"\n"}};
    // This only adds the row. "default" stays current until the switch below, so the first switch
    // really leaves the imported card.
    EXPECT_TRUE(dao::upsert_provider_row(**opened, "codex", acme, dao::ReplaceEndpoints::No));
    CodexRoundTrip out;
    auto away = svc::switch_provider_for_app(*state, AppType::Codex, "acme");
    EXPECT_TRUE(away) << away.error().display();
    // Read between the two switches, because the second one puts auth.json back and would hide
    // what the first one did.
    if (fs::exists(codex / "auth.json")) out.away_auth = test::read_text(codex / "auth.json");
    auto back = svc::switch_provider_for_app(*state, AppType::Codex, "default");
    EXPECT_TRUE(back) << back.error().display();
    if (fs::exists(codex / "auth.json")) out.auth = test::read_text(codex / "auth.json");
    out.config = test::read_text(codex / "config.toml");
    return out;
}

TEST(StartupCodexImport, SwitchingBackToTheImportedCardGivesCodexItsLoginAgain) {
    struct Case {
        const char* what;
        std::string auth;
    };
    // The three logins cover a bare key, a key with an extra member and a token sign-in. The extra
    // member shows that the whole file is restored and not just the key.
    const Case cases[] = {
        {"an API key of the user's own", R"({"OPENAI_API_KEY": "sk-user-0001"})"},
        {"an API key with its mode", R"({"auth_mode": "apikey", "OPENAI_API_KEY": "sk-user-0001"})"},
        {"a ChatGPT sign-in", kStartupCodexAuth},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CodexRoundTrip trip = codex_round_trip(c.auth, kStartupCodexConfig);
        // The other card's key travels in config.toml; the user's login is not left behind.
        EXPECT_FALSE(trip.away_auth) << *trip.away_auth;
        EXPECT_TRUE(trip.auth);
        if (trip.auth) {
            // Objects of `nlohmann::json` compare without regard to member order or spacing, so
            // auth.json may be laid out differently as long as its contents are the same.
            EXPECT_EQ(nlohmann::json::parse(*trip.auth), nlohmann::json::parse(c.auth));
        }
        // Codex is back on its own endpoint with the settings it had (the model key is set
        // again, without its comment). The other card's table may stay, keyless and unused.
        toml::table config = toml::parse(trip.config);
        // Looking up a path that does not exist gives an empty view, which counts as false. The
        // check passes both when the table is gone and when it remains without a token.
        EXPECT_FALSE(config.at_path("model_providers.custom.experimental_bearer_token")) << trip.config;
        // The imported text has no such table, so it is removed before the comparison; the rest
        // must then match key for key, with comments and layout ignored.
        config.erase("model_providers");
        EXPECT_EQ(config, toml::parse(kStartupCodexConfig)) << trip.config;
    }
}

TEST_F(StartupImports, OpenClawEntriesAreCheckedOneByOne) {
    // Five entries, two of them valid. The first two ids are blank, one with ordinary spaces and
    // one with U+3000, which the raw string leaves for the JSON parser to decode; "empty" has no
    // models. That leaves "plain" and "named", hence the count of 2.
    write(".openclaw/openclaw.json", R"({"models": {"providers": {
        "  ": {"baseUrl": "https://x", "models": [{"id": "m"}]},
        "\u3000": {"baseUrl": "https://y", "models": [{"id": "m"}]},
        "empty": {"baseUrl": "https://e", "models": []},
        "plain": {"baseUrl": "https://p", "apiKey": "k", "models": [{"id": "m"}]},
        "named": {"baseUrl": "https://n", "models": [{"id": "m", "name": "Nice"}, {"id": "o", "name": "Other"}]}
    }}})");
    StartupImportsLog log("quvix_lib::services::provider::live");
    EXPECT_EQ(*clients::openclaw::import_openclaw_live_providers(*state), 2u);
    EXPECT_EQ(stored("openclaw", "named")->name, "Nice"); // its first model's name
    EXPECT_TRUE(log.has("warning Skipping OpenClaw provider with empty id"));
    EXPECT_TRUE(log.has("warning Skipping OpenClaw provider 'empty': no models defined"));
    EXPECT_TRUE(log.has("info Imported OpenClaw provider 'plain' from live config"));
    auto plain = stored("openclaw", "plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->name, "plain"); // its model has no name
    EXPECT_TRUE(plain->meta && plain->meta->liveConfigManaged == std::optional<bool>(true));

    // The stored copy with its members in another order is the same provider: nothing to update.
    Json reordered = Json::object();
    for (auto it = plain->settingsConfig.rbegin(); it != plain->settingsConfig.rend(); ++it)
        reordered[it.key()] = it.value();
    // Guards the step itself: if the reversed copy printed the same text, the import below would
    // be comparing identical settings and would prove nothing about order.
    ASSERT_NE(reordered.dump(), plain->settingsConfig.dump());
    plain->settingsConfig = reordered;
    // The icon is not part of the client's file. It is set here so that the update further down
    // can show that it survives.
    plain->icon = "mine";
    ASSERT_TRUE(dao::upsert_provider_row(*db, "openclaw", *plain, dao::ReplaceEndpoints::No));
    EXPECT_EQ(*clients::openclaw::import_openclaw_live_providers(*state), 0u);

    // A hand edit updates the settings and keeps what the user set here.
    write(".openclaw/openclaw.json",
          R"({"models": {"providers": {"plain": {"baseUrl": "https://p2", "apiKey": "k", "models": [{"id": "m"}]}}}})");
    EXPECT_EQ(*clients::openclaw::import_openclaw_live_providers(*state), 1u);
    auto updated = stored("openclaw", "plain");
    EXPECT_EQ(updated->settingsConfig["baseUrl"], "https://p2");
    EXPECT_EQ(updated->icon, "mine");
    EXPECT_TRUE(log.has("info Updated OpenClaw provider 'plain' from live config"));
}

TEST_F(StartupImports, HermesEntriesWithABlankNameAreSkipped) {
    // This is not a raw string, so the compiler puts the U+3000 character itself into the YAML.
    // The name is that character and a space, which must count as blank although it is not empty.
    write("hermes-home/config.yaml", "custom_providers:\n- name: \"\u3000 \"\n  base_url: https://x\n"
                                     "- name: mine\n  base_url: https://mine.example/v1\n");
    StartupImportsLog log("quvix_lib::services::provider::live");
    EXPECT_EQ(*clients::hermes::import_hermes_live_providers(*state), 1u);
    EXPECT_TRUE(log.has("warning Skipping Hermes provider with empty name"));
    EXPECT_TRUE(stored("hermes", "mine"));
    EXPECT_EQ(dao::query_provider_ids_of_app(*db, "hermes")->size(), 1u);

    // A row the database refuses is logged and skipped; the entries before and after it are kept.
    {
        // The braces release the lock before the import below, which needs the same database.
        auto lock = db->lock();
        ASSERT_TRUE(lock);
        // The trigger fires only for an insert with the id 'held'. RAISE(ABORT) makes that one
        // statement fail with an error, which stands in for a row the database will not take.
        ASSERT_TRUE(lock->conn().exec("CREATE TRIGGER refuse_hermes BEFORE INSERT ON providers WHEN NEW.id = 'held' "
                                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    write("hermes-home/config.yaml", "custom_providers:\n- name: held\n  base_url: https://held.example/v1\n"
                                     "- name: mine\n  base_url: https://mine2.example/v1\n"
                                     "- name: next\n  base_url: https://next.example/v1\n");
    // "held" is refused, "mine" is updated to its new address and "next" is inserted, so the count
    // is 2. Having the failing entry first shows that the loop goes on after an error.
    EXPECT_EQ(*clients::hermes::import_hermes_live_providers(*state), 2u);
    bool refused_logged = false;
    for (const auto& line : log.lines())
        refused_logged = refused_logged || line.starts_with("warning Failed to import Hermes provider 'held': ");
    EXPECT_TRUE(refused_logged) << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.has("info Updated Hermes provider 'mine' from live config"));
    EXPECT_FALSE(stored("hermes", "held"));
    EXPECT_TRUE(stored("hermes", "next"));
}

TEST_F(StartupImports, FirstRunNoticeIsPendingOnlyWithProvidersAndUnconfirmed) {
    EXPECT_FALSE(assembly::first_run_notice_pending(*state)); // nothing stored yet
    Provider p;
    p.id = "p";
    p.name = "p";
    p.settingsConfig = Json::object();
    // A single row is enough, whichever client it belongs to; here it is a Hermes one.
    ASSERT_TRUE(dao::upsert_provider_row(*db, "hermes", p, dao::ReplaceEndpoints::No));
    EXPECT_TRUE(assembly::first_run_notice_pending(*state));
    // The whole settings object is stored, so it starts from the current snapshot and changes one
    // member; a fresh object would reset the others.
    auto confirmed = settings::read_settings_snapshot();
    confirmed.first_run_notice_confirmed = true;
    ASSERT_TRUE(settings::update_settings(confirmed));
    EXPECT_FALSE(assembly::first_run_notice_pending(*state));
}

// Client files whose parse would build far more than their size (a crashed client's or a
// sync tool's leftovers) are refused unread: the start-up imports take nothing from them, a
// server saved for those clients is refused naming why, and not one byte of them changes.
TEST_F(StartupImports, ClientFilesPastTheParseLimitsAreRefusedAndStayAsTheyAre) {
    // The limits come to 2,097,152 bytes for the parsed form and 524,288 bytes for the third
    // value. The texts below are about 300,000 to 390,000 bytes, so what rules them out is the
    // size of what they would parse into and not their length.
    format::ParseLimits small;
    small.max_parsed_bytes = 2u << 20;
    small.size_multiple = 16;
    small.always_allowed_bytes = 512u << 10;
    format::set_parse_limits_for_tests(small);
    auto many = [](std::string head, std::string_view unit, int count, std::string_view tail) {
        for (int i = 0; i < count; ++i) head += unit;
        return head + std::string(tail);
    };
    // The list gets 100,000 empty objects from the repeated unit and one more from the tail, which
    // has no comma and so keeps the JSON valid. The "fs" server ahead of it is what an import
    // would pick up if it read the file.
    write(".config/opencode/opencode.json",
          many(R"({"mcp":{"fs":{"type":"local","command":["npx"]}},"x":[)", "{},", 100'000, "{}]}"));
    std::string tables = "[mcp_servers.fs]\ncommand = \"npx\"\n";
    // The numbers keep the table names distinct, since TOML does not allow a table to be defined
    // twice; a repeated name would make the file fail for another reason.
    for (int i = 0; i < 20'000; ++i) tables += "[t" + std::to_string(i) + "]\nk = [1, 2]\n";
    write(".codex/config.toml", tables);
    write("hermes-home/config.yaml", many("mcp_servers:\n  fs: {command: npx}\nx:\n", "  - {k: [1, 2]}\n", 20'000, ""));

    assembly::import_default_providers_at_startup(*state);
    assembly::sync_additive_providers_at_startup(*state);
    assembly::import_mcp_servers_at_startup(*state);
    // Any failure in the query gives -1, so an error cannot pass for the expected count of 0.
    auto count = [&](const char* sql) {
        auto lock = db->lock();
        auto st = lock->conn().prepare(sql);
        if (!st) return std::int64_t{-1};
        auto row = st->step();
        return row && *row ? st->integer(0).value_or(-1) : std::int64_t{-1};
    };
    EXPECT_EQ(count("SELECT count(*) FROM providers WHERE app_type IN ('opencode', 'hermes')"), 0);
    // Each of the three files declares a server "fs", so a count of 0 shows that none of them was
    // read, not even in part.
    EXPECT_EQ(count("SELECT count(*) FROM mcp_servers"), 0);

    auto [saved, answer] =
        test::call_command(table, app, "upsert_mcp_server",
                           Json{{"server",
                                 {{"id", "docs"},
                                  {"name", "docs"},
                                  {"server", {{"type", "stdio"}, {"command", "docs"}}},
                                  {"apps", {{"codex", true}, {"opencode", true}, {"hermes", true}}}}}});
    // The row is saved, but no client's file took it: the answer says so, client by client.
    ASSERT_TRUE(saved) << answer;
    ASSERT_TRUE(answer.is_object()) << answer;
    EXPECT_EQ(answer.value("written", Json::array()), Json::array()) << answer;
    // A set makes the comparison independent of the order in which the answer lists the clients.
    // An entry without "app" would add an empty string and fail the check.
    std::set<std::string> refused;
    for (const auto& entry : answer.value("notWritten", Json::array())) refused.insert(entry.value("app", ""));
    EXPECT_EQ(refused, (std::set<std::string>{"codex", "hermes", "opencode"})) << answer;
    const std::string said = answer.dump();
    EXPECT_NE(said.find("the text is too large to read"), std::string::npos) << said;
    EXPECT_TRUE(said.find("config.toml") != std::string::npos || said.find("opencode.json") != std::string::npos ||
                said.find("config.yaml") != std::string::npos)
        << said;

    // Restores the default limits, which would otherwise stay lowered for tests that run later in
    // this process.
    format::set_parse_limits_for_tests(format::ParseLimits{});
    // This comes after the save as well as the imports, so it also shows that the refused write
    // did not replace a file with one holding only the new server.
    for (const auto& [relative, text] : files) EXPECT_EQ(test::read_text(home.path() / relative), text) << relative;
}

} // namespace
} // namespace quvix
