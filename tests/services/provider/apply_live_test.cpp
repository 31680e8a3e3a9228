// Writing one stored provider into its client's live files, taking providers out of them and
// writing the current or managed providers again, on a throwaway home holding the user's own
// client files.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <toml++/toml.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/hermes/module.h"
#include "clients/openclaw/module.h"
#include "clients/opencode/module.h"
#include "clients/provider_live.h"
#include "core/log/live_log.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "live/live_operation.h"
#include "services/provider/resync.h"
#include "services/provider/switch.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/provider_rows.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace svc = services::provider;

// OpenCode's file as the user keeps it: a schema, a default model and one provider of theirs.
const std::string kApplyOpenCodeFile = R"({
  "$schema": "https://opencode.ai/config.json",
  "model": "keep/m",
  "provider": {
    "keep": {
      "npm": "@ai-sdk/openai-compatible",
      "name": "Keep",
      "models": {
        "m": {
          "name": "M"
        }
      }
    }
  }
}
)";

// The tests read back `mine` and the `agents` block after writing or removing another provider,
// which shows that the user's parts of the file survive. `mine` is never stored in the database,
// so the file is the one place it can be lost from.
const std::string kApplyOpenClawFile = R"({
  "agents": {
    "defaults": {
      "workspace": "~/work"
    }
  },
  "models": {
    "mode": "merge",
    "providers": {
      "mine": {
        "baseUrl": "https://mine.example/v1",
        "api": "openai-completions",
        "models": []
      }
    }
  }
}
)";

// Collects what one log target writes while it lives, at every level.
class ApplyLogCapture {
  public:
    // Members are initialised in declaration order, not in the order written here: the logger
    // first, then the sink, then the level, which is read from the logger. Declaring `m_level`
    // above `m_logger` would read through an empty pointer. The sink keeps the last 64 messages
    // and drops older ones, so counts are exact only below that number.
    explicit ApplyLogCapture(std::string_view target)
        : m_logger(core::log::live_logger(std::string(target))),
          m_sink(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)), m_level(m_logger->level()) {
        // `%l` puts the full level name in front of each message. This lets a test search for
        // "[warning] Failed to parse" and check level and text together.
        m_sink->set_pattern("[%l] %v");
        m_logger->sinks().push_back(m_sink);
        // The logger drops messages below its own level before they reach a sink, so debug lines
        // such as the Hermes one would not be captured without this.
        m_logger->set_level(spdlog::level::trace);
    }
    // Takes off the last sink, which is this capture's own only if nothing was added after it.
    // Captures on one target must therefore end in the reverse of the order they began. The tests
    // keep to this by giving each capture its own scope.
    ~ApplyLogCapture() {
        m_logger->sinks().pop_back();
        m_logger->set_level(m_level);
    }
    std::vector<std::string> lines() const { return m_sink->last_formatted(); }
    // Counts lines, not occurrences: a line holding the needle twice adds one. The match is a
    // plain substring, so a needle may stop before text that varies, such as the parser's message
    // after "for 'raw': ".
    std::size_t count(std::string_view needle) const {
        std::size_t n = 0;
        for (const auto& line : lines())
            if (line.find(needle) != std::string::npos) ++n;
        return n;
    }
    // spdlog's formatted lines already end in a line break, so joining them needs no separator. It
    // serves as the failure message of the count checks, and to search everything logged for a
    // token.
    std::string all() const {
        std::string out;
        for (const auto& line : lines()) out += line;
        return out;
    }

  private:
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink;
    spdlog::level::level_enum m_level;
};

// Gives each test a new home, database and application. Member order matters: `home` is built
// first and destroyed last, so the directory outlives the state, and `events` comes before the
// `app` that is constructed with it.
class ApplyProviderLive : public ::testing::Test {
  protected:
    // Order counts here: HERMES_HOME is pointed into the throwaway home before anything looks for
    // Hermes files, and the settings are reloaded before the database is opened. An ASSERT failing
    // in SetUp also keeps the test body from running.
    void SetUp() override {
        home.env().set("HERMES_HOME", (home.path() / "hermes-home").string());
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        // The same state is kept in the fixture and handed to the application, so a row stored
        // through `state` is seen by a command called through `app`.
        state = std::make_shared<app::AppState>(app::AppState{*opened});
        app.manage(state);
    }

    // The id doubles as the name, so an expected log or error text holds whichever of the two is
    // printed. With `meta` left out the provider carries none at all, which differs from carrying
    // a meta whose `liveConfigManaged` is false.
    static Provider provider(const std::string& id, Json settings, std::optional<ProviderMeta> meta = {}) {
        Provider p;
        p.id = id;
        p.name = id;
        p.settingsConfig = std::move(settings);
        p.meta = std::move(meta);
        return p;
    }
    // Only puts the row in the database; no client file is touched and the provider is not made
    // current. The ASSERT returns from this helper alone, so after a failure the calling test
    // still runs on.
    void store(const std::string& app_key, const Provider& p) {
        ASSERT_TRUE(database::dao::upsert_provider_row(*state->db, app_key, p, database::dao::ReplaceEndpoints::No));
    }
    // Every regular file under the home, the database directory aside.
    std::vector<std::string> client_files() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(home.path())) {
            if (!e.is_regular_file()) continue;
            auto rel = fs::relative(e.path(), home.path()).string();
            // The test is on the start of the relative path: ".quvix/x" is left out,
            // ".openclaw/openclaw.json" is kept. Directories were skipped above, so an empty list
            // does not prove that no directory was created.
            if (!rel.starts_with(".quvix")) out.push_back(rel);
        }
        return out;
    }

    fs::path opencode_file() const { return home.path() / ".config" / "opencode" / "opencode.json"; }
    fs::path openclaw_file() const { return home.path() / ".openclaw" / "openclaw.json"; }
    Json opencode_json() const { return Json::parse(test::read_text(opencode_file())); }

    test::TempHome home;
    std::shared_ptr<app::AppState> state;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

// ---- one provider into one client ---------------------------------------------------------------

TEST_F(ApplyProviderLive, CardAppsWriteNothingAndProviderServiceAppsAreRefused) {
    // Applying to these two apps reports success although there is nothing to write. A caller
    // therefore cannot take success as proof that a client file now holds the provider.
    for (AppType app : {AppType::Agy, AppType::Copilot}) {
        auto applied = svc::apply_provider_to_live(*state, app, provider("card", Json{{"env", {{"K", "v"}}}}));
        EXPECT_TRUE(applied) << applied.error().display();
    }
    EXPECT_TRUE(client_files().empty());

    const std::pair<AppType, const char*> refused[] = {
        {AppType::Pi, "Pi providers use the Pi provider service"},
        {AppType::Omp, "Oh My Pi providers use the Oh My Pi provider service"},
    };
    for (const auto& [app, text] : refused) {
        auto applied = svc::apply_provider_to_live(*state, app, provider("p", Json::object()));
        ASSERT_FALSE(applied);
        // Kind and text are both checked, as the text names the service to use instead. The
        // refusal comes back as an error value, unlike the silent success of the card apps above.
        EXPECT_EQ(applied.error().kind(), AppError::Kind::InvalidInput);
        EXPECT_EQ(applied.error().text(), text);
    }
    EXPECT_TRUE(client_files().empty());
}

// The additive writers that say what they wrote: Hermes at debug level, its entry in the file.
TEST_F(ApplyProviderLive, HermesEntryIsWrittenAndLoggedAtDebugLevel) {
    const fs::path config = home.path() / "hermes-home" / "config.yaml";
    // The value sits in an inline map. The search for "default: keep" below matches this form as
    // well as the block form, so the writer may restyle the YAML as long as the key and value
    // stay.
    test::write_text(config, "model: {default: keep}\n");
    ApplyLogCapture log(clients::kProviderLiveLogTarget);
    auto applied = svc::apply_provider_to_live(*state, AppType::Hermes,
                                               provider("h1", Json{{"base_url", "https://h.example/v1"}}));
    ASSERT_TRUE(applied) << applied.error().display();
    // The capture must already be open when the provider is applied, and it is the lowered level
    // that lets this debug line through.
    EXPECT_EQ(log.count("[debug] Hermes provider 'h1' written to live config"), 1u) << log.all();
    const std::string text = test::read_text(config);
    EXPECT_NE(text.find("https://h.example/v1"), std::string::npos) << text;
    EXPECT_NE(text.find("default: keep"), std::string::npos) << text;
}

// Only a complete legacy entry may bring a new id into OpenCode's file; an id already there
// keeps the definition found there. Native entries and raw entries with `npm` or `options` are
// written as they are.
TEST_F(ApplyProviderLive, OpenCodeEntriesAreCheckedBeforeTheyAreWritten) {
    // `error` holds either an error key or a full message, told apart in the loop. `logged` is the
    // one line expected after a successful write, and an empty string there means that no
    // "OpenCode provider" line may appear.
    struct Case {
        const char* label;
        std::string id;
        Json settings;
        std::optional<OpenCodeConfigFormat> format;
        // Empty: written under `provider` (or `providers` for native) as given.
        std::string error;
        const char* logged;
    };
    // An npm name of blanks and a tab counts as missing, though the key is present and there is a
    // model. `no_models` is the reverse: a real package with an empty model map. Either lack alone
    // is enough to refuse a new id.
    const Json blank_npm = {{"npm", "  \t"}, {"models", {{"m", {{"name", "M2"}}}}}};
    const Json no_models = {{"npm", "@ai-sdk/anthropic"}, {"models", Json::object()}};
    // A number as `baseURL` keeps the entry from reading as a typed one, while the presence of
    // `npm` and `options` still marks it as an OpenCode entry, so it takes the raw path.
    const Json raw_options = {
        {"npm", "@ai-sdk/openai-compatible"}, {"options", {{"baseURL", 5}}}, {"models", {{"m", {{"name", "M"}}}}}};
    const Json native = {{"package", "@ai-sdk/openai-compatible"}, {"name", "Native"}};
    // The same two incomplete entries run under `fresh` and under `keep`, so only the presence of
    // the id in the file decides between refusal and success. The last case shows the limit:
    // `{"models": 5}` is refused even for `keep`, since it neither reads as typed nor has `npm` or
    // `options`.
    const Case cases[] = {
        {"blank npm, new id", "fresh", blank_npm, std::nullopt, "provider.opencode.custom_definition_required", ""},
        {"empty models, new id", "fresh", no_models, std::nullopt, "provider.opencode.custom_definition_required", ""},
        {"blank npm, existing id", "keep", blank_npm, std::nullopt, "",
         "OpenCode provider 'keep' written to live config"},
        {"empty models, existing id", "keep", no_models, std::nullopt, "",
         "OpenCode provider 'keep' written to live config"},
        {"native entry", "nat", native, OpenCodeConfigFormat::V2, "", ""},
        {"unreadable entry with options", "raw", raw_options, std::nullopt, "",
         "OpenCode provider 'raw' written as raw JSON to live config"},
        {"unreadable entry without npm or options", "keep", Json{{"models", 5}}, std::nullopt,
         "OpenCode provider 'keep' has invalid config structure for live config (must contain 'npm' or 'options')", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case starts from the user's file again. Otherwise the first write to `keep` would
        // change what the later cases find under that id.
        test::write_text(opencode_file(), kApplyOpenCodeFile);
        std::optional<ProviderMeta> meta;
        if (c.format) {
            meta.emplace();
            // Only the native case gets a meta. Its format sends the entry to `providers`, while
            // an entry without one goes to `provider`.
            meta->opencodeConfigFormat = c.format;
        }
        ApplyLogCapture log(clients::kProviderLiveLogTarget);
        auto applied = svc::apply_provider_to_live(*state, AppType::Opencode, provider(c.id, c.settings, meta));
        if (!c.error.empty()) {
            ASSERT_FALSE(applied);
            // "provider.opencode.custom_definition_required" is compared with the error's key. The
            // message starting "OpenCode provider 'keep'" lacks the prefix and is compared with
            // the text.
            if (c.error.starts_with("provider.")) {
                EXPECT_EQ(applied.error().key(), c.error);
            } else {
                EXPECT_EQ(applied.error().text(), c.error);
            }
            // Compared as text, not as JSON, so a refusal may not even reformat the user's file.
            EXPECT_EQ(test::read_text(opencode_file()), kApplyOpenCodeFile);
            continue;
        }
        ASSERT_TRUE(applied) << applied.error().display();
        Json now = opencode_json();
        // The whole entry must equal the given settings. For "blank npm, existing id" that means
        // `keep` now holds the blank npm and the model name "M2"; the package and the name "Keep"
        // from the file are gone from the entry.
        EXPECT_EQ(now[c.format ? "providers" : "provider"][c.id], c.settings);
        // The user's part of the file stays.
        EXPECT_EQ(now["model"], "keep/m");
        EXPECT_EQ(now["$schema"], "https://opencode.ai/config.json");
        // When `keep` itself was written its name is no longer there, as the settings carry none.
        // The check makes sense only for the other ids.
        if (c.id != "keep") {
            EXPECT_EQ(now["provider"]["keep"]["name"], "Keep");
        }
        if (*c.logged) {
            EXPECT_EQ(log.count(c.logged), 1u) << log.all();
            // Only an entry that does not read as a typed one is warned about before it is written.
            const bool raw = std::string_view(c.logged).find("raw JSON") != std::string_view::npos;
            EXPECT_EQ(log.count("[warning] Failed to parse OpenCode provider config for '" + c.id + "': "),
                      raw ? 1u : 0u)
                << log.all();
        } else {
            // The native entry is written without any line that begins like the other cases'
            // messages, neither the success line nor the parse warning.
            EXPECT_EQ(log.count("OpenCode provider"), 0u) << log.all();
        }
    }
    // The refusal's text names what a new id needs, in both languages.
    test::write_text(opencode_file(), kApplyOpenCodeFile);
    // The table checked only the key of this error, so the case is run once more for its wording.
    auto refused = svc::apply_provider_to_live(*state, AppType::Opencode, provider("fresh", blank_npm));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "新的 OpenCode 供应商标识需要填写 npm 包和至少一个模型；只有配置中已有的同名供应商可以沿用默认定义");
    EXPECT_EQ(refused.error().english(), "A new OpenCode provider ID requires an npm package and at least one model; "
                                         "only an existing ID in the live config may inherit defaults");
}

TEST_F(ApplyProviderLive, OpenClawSettingsAreWrittenTypedOrRawOrRefused) {
    // Every field has the shape the typed reader expects, so this entry takes the path without a
    // warning. The file is set up once, and the applies below add to it: `relay`, then `raw`, then
    // `leaky`.
    const Json typed = {{"baseUrl", "https://relay.example/v1"},
                        {"apiKey", "sk-relay"},
                        {"api", "openai-completions"},
                        {"models", {{{"id", "gpt-x"}, {"name", "GPT X"}}}}};
    test::write_text(openclaw_file(), kApplyOpenClawFile);
    {
        // The inner scope ends the capture before the next one begins, so each count covers a
        // single apply.
        ApplyLogCapture log(clients::kProviderLiveLogTarget);
        ASSERT_TRUE(svc::apply_provider_to_live(*state, AppType::Openclaw, provider("relay", typed)));
        EXPECT_EQ(log.count("OpenClaw provider 'relay' written to live config"), 1u) << log.all();
    }
    Json now = Json::parse(test::read_text(openclaw_file()));
    // Equality on the whole object shows that reading the settings as typed and writing them out
    // again neither loses nor adds a field.
    EXPECT_EQ(now["models"]["providers"]["relay"], typed);
    EXPECT_EQ(now["models"]["providers"]["mine"]["baseUrl"], "https://mine.example/v1");
    EXPECT_EQ(now["agents"]["defaults"]["workspace"], "~/work");

    // `models` of the wrong shape does not read, but marks an OpenClaw entry: written raw.
    const Json raw = {{"models", "gpt-x"}, {"note", "hand-made"}};
    {
        ApplyLogCapture log(clients::kProviderLiveLogTarget);
        ASSERT_TRUE(svc::apply_provider_to_live(*state, AppType::Openclaw, provider("raw", raw)));
        EXPECT_EQ(log.count("[warning] Failed to parse OpenClaw provider config for 'raw': "), 1u) << log.all();
        EXPECT_EQ(log.count("OpenClaw provider 'raw' written as raw JSON to live config"), 1u) << log.all();
    }
    EXPECT_EQ(Json::parse(test::read_text(openclaw_file()))["models"]["providers"]["raw"], raw);

    // A token written where a map belongs is named in the reader's error; the log scrubs it.
    {
        ApplyLogCapture log(clients::kProviderLiveLogTarget);
        const Json leaky = {{"baseUrl", "https://relay.example/v1"}, {"headers", "Bearer sk-live-0123456789"}};
        ASSERT_TRUE(svc::apply_provider_to_live(*state, AppType::Openclaw, provider("leaky", leaky)));
        // Proves that the warning was logged at all. Without it the next check would also pass on
        // an empty log.
        EXPECT_EQ(log.count("Failed to parse OpenClaw provider config for 'leaky': "), 1u) << log.all();
        EXPECT_EQ(log.all().find("sk-live-0123456789"), std::string::npos) << log.all();
    }

    // By now the file holds `mine`, `relay`, `raw` and `leaky`, and the two refusals must leave
    // that text as it is.
    const std::string before = test::read_text(openclaw_file());
    // One value is not an object at all. The other is an object with none of the three marking
    // keys, and its `apiKey` is a number. Compare `raw` above, where a malformed `models` was
    // enough to be written.
    for (const Json& bad : {Json("oops"), Json{{"apiKey", 5}}}) {
        auto applied = svc::apply_provider_to_live(*state, AppType::Openclaw, provider("bad", bad));
        ASSERT_FALSE(applied) << bad;
        EXPECT_EQ(applied.error().text(), "OpenClaw provider 'bad' has invalid config structure for live config "
                                          "(must contain 'baseUrl', 'api', or 'models')");
    }
    EXPECT_EQ(test::read_text(openclaw_file()), before);
}

// "apply" writes the provider's keys but never makes it current: no pointer in the settings,
// no flag in the database, nothing left unsettled.
TEST_F(ApplyProviderLive, SingleCurrentAppsApplyWithoutChangingTheCurrentProvider) {
    const fs::path codex_config = home.path() / ".codex" / "config.toml";
    // The comment and the policy stand for the user's own content. They are checked in different
    // ways below, because parsing TOML throws comments away.
    test::write_text(codex_config, "# mine\napproval_policy = \"never\"\n");
    const Provider codex = provider(
        "relay", Json{{"auth", {{"OPENAI_API_KEY", "sk-relay"}}},
                      {"config", "model = \"gpt-x\"\nmodel_provider = \"relay\"\n[model_providers.relay]\nname = "
                                 "\"relay\"\nbase_url = \"https://relay.example/v1\"\nwire_api = \"responses\"\n"}});
    // The row is stored before the apply so that the checks at the end mean something: a provider
    // that could have been made current exists in the database and still is not.
    store("codex", codex);
    auto applied = svc::apply_provider_to_live(*state, AppType::Codex, codex);
    ASSERT_TRUE(applied) << applied.error().display();
    auto parsed = ::toml::parse(test::read_text(codex_config));
    // The settings name the table `relay`, but the live file holds it as `custom`. Looking for the
    // stored id in Codex's file would find nothing. A missing key falls back to an empty string
    // and fails the comparison.
    EXPECT_EQ(parsed["model_providers"]["custom"]["base_url"].value_or(std::string()), "https://relay.example/v1");
    EXPECT_EQ(parsed["approval_policy"].value_or(std::string()), "never");
    EXPECT_NE(test::read_text(codex_config).find("# mine\n"), std::string::npos);

    const fs::path claude_settings = home.path() / ".claude" / "settings.json";
    test::write_text(claude_settings, "{\n  \"includeCoAuthoredBy\": false\n}\n");
    const Provider claude =
        provider("anthro", Json{{"env", {{"ANTHROPIC_BASE_URL", "https://a.example"}, {"ANTHROPIC_AUTH_TOKEN", "t"}}}});
    store("claude", claude);
    applied = svc::apply_provider_to_live(*state, AppType::Claude, claude);
    ASSERT_TRUE(applied) << applied.error().display();
    Json written = Json::parse(test::read_text(claude_settings));
    EXPECT_EQ(written["env"]["ANTHROPIC_BASE_URL"], "https://a.example");
    EXPECT_EQ(written["includeCoAuthoredBy"], false);

    for (const char* app_key : {"codex", "claude"}) {
        auto app = *parse_app_type(app_key);
        // The leading `*` unwraps a result that must have succeeded; what it holds is then an
        // empty optional. This lookup, the database flag and the unsettled-operation check are
        // separate, since a provider could be marked in one place and not in another.
        EXPECT_EQ(*clients::shared::get_current_provider_for_app(*state, app), std::nullopt) << app_key;
        EXPECT_EQ(*database::dao::query_current_provider_id(*state->db, app_key), std::nullopt) << app_key;
        EXPECT_FALSE(live::has_unsettled_live_operation(home.data_dir(), app_key)) << app_key;
    }
}

// ---- removal and presence ------------------------------------------------------------------------

TEST_F(ApplyProviderLive, RemovalFromAClientWithoutItsDirectoryWritesNothing) {
    // One capture spans all three removals, so the loop at the end can demand exactly one skip
    // message per client.
    ApplyLogCapture log(clients::kProviderLiveLogTarget);
    EXPECT_TRUE(clients::opencode::remove_opencode_live_provider("p1"));
    EXPECT_TRUE(clients::openclaw::remove_openclaw_live_provider("p1"));
    EXPECT_TRUE(clients::hermes::remove_hermes_live_provider("p1"));
    // Directories are checked by name because `client_files` lists only regular files and would
    // miss an empty directory created on the way.
    EXPECT_FALSE(fs::exists(home.path() / ".openclaw"));
    EXPECT_FALSE(fs::exists(home.path() / ".config" / "opencode"));
    EXPECT_FALSE(fs::exists(home.path() / "hermes-home"));
    EXPECT_TRUE(client_files().empty());
    for (const char* client : {"OpenCode", "OpenClaw", "Hermes"})
        EXPECT_EQ(log.count(fmt::format("[debug] {} config directory doesn't exist, skipping removal of 'p1'", client)),
                  1u)
            << log.all();
}

// The page's removal of a provider from a client that was never set up on this computer.
TEST_F(ApplyProviderLive, RemoveCommandSucceedsForAClientWithoutItsDirectory) {
    ProviderMeta managed;
    // Starting from true makes the later false a real change by the command, not a value that was
    // there from the start.
    managed.liveConfigManaged = true;
    for (const char* app_key : {"opencode", "openclaw", "hermes"}) {
        SCOPED_TRACE(app_key);
        store(app_key, provider("p1", Json{{"baseUrl", "https://p.example"}}, managed));
        auto [ok, out] =
            test::call_command(table, app, "remove_provider_from_live_config", Json{{"app", app_key}, {"id", "p1"}});
        EXPECT_TRUE(ok) << out;
        // The flag is cleared even though there was no file to take the provider out of. The
        // database must not go on saying that the client holds it.
        EXPECT_EQ(test::stored_live_config_managed(*state->db, "p1", app_key), false);
    }
    EXPECT_TRUE(client_files().empty());
}

TEST_F(ApplyProviderLive, RemovalTakesOnlyThatProviderAndPresenceReadsTheFile) {
    test::write_text(opencode_file(), kApplyOpenCodeFile);
    test::write_text(openclaw_file(), kApplyOpenClawFile);
    ASSERT_TRUE(svc::apply_provider_to_live(*state, AppType::Openclaw,
                                            provider("relay", Json{{"baseUrl", "https://r.example"}})));
    EXPECT_EQ(clients::provider_live_of(AppType::Openclaw).live_file_holds("relay", true), true);
    // `keep` was never stored in the database, so a true answer can only come from the client's
    // file. `relay` is in OpenClaw's file alone, and the next line shows that one client's entry
    // does not count for another.
    EXPECT_EQ(clients::provider_live_of(AppType::Opencode).live_file_holds("keep", true), true);
    EXPECT_EQ(clients::provider_live_of(AppType::Opencode).live_file_holds("relay", true), false);

    {
        ApplyLogCapture log(clients::kProviderLiveLogTarget);
        // Called on the client directly, so this covers the file only; the command test above
        // covers the database flag.
        ASSERT_TRUE(clients::openclaw::remove_openclaw_live_provider("relay"));
        EXPECT_EQ(log.count("[info] OpenClaw provider 'relay' removed from live config"), 1u) << log.all();
    }
    EXPECT_EQ(clients::provider_live_of(AppType::Openclaw).live_file_holds("relay", true), false);
    Json now = Json::parse(test::read_text(openclaw_file()));
    EXPECT_EQ(now["models"]["providers"]["mine"]["baseUrl"], "https://mine.example/v1");
    EXPECT_EQ(now["agents"]["defaults"]["workspace"], "~/work");

    ASSERT_TRUE(clients::opencode::remove_opencode_live_provider("keep"));
    EXPECT_EQ(clients::provider_live_of(AppType::Opencode).live_file_holds("keep", true), false);
    // The default model still names the provider just removed. Removal takes out the entry and
    // leaves the user's model choice as it was.
    EXPECT_EQ(opencode_json()["model"], "keep/m");

    // A client file that does not parse is an error, never "absent".
    test::write_text(openclaw_file(), "{ models: [");
    // EXPECT_FALSE on the result asks whether it is an error. The `== false` comparisons elsewhere
    // in this test demand a successful answer of "not there", so the two forms are not
    // interchangeable.
    EXPECT_FALSE(clients::provider_live_of(AppType::Openclaw).live_file_holds("mine", true));
    // Single-current and card apps are never asked: even broken files give false.
    test::write_text(home.path() / ".claude" / "settings.json", "{ broken");
    for (AppType app : {AppType::Claude, AppType::Codex, AppType::Gemini, AppType::Agy})
        EXPECT_EQ(clients::provider_live_of(app).live_file_holds("anything", true), false) << app_type_as_str(app);
}

// ---- writing providers again ----------------------------------------------------------------------

TEST_F(ApplyProviderLive, ManagedProvidersAreWrittenAgainAndOneFailureDoesNotStopTheRest) {
    test::write_text(opencode_file(), kApplyOpenCodeFile);
    // `npm` and a model are both needed because none of these ids is in the file yet. An
    // incomplete entry would be refused as a new id, which is exactly how `b` is made to fail.
    const Json complete = {{"npm", "@ai-sdk/openai-compatible"}, {"models", {{"m", {{"name", "M"}}}}}};
    ProviderMeta imported;
    imported.liveConfigManaged = true;
    ProviderMeta kept_out;
    kept_out.liveConfigManaged = false;
    // Catalogue order is the sort index: a, then the failing b, then c; d is kept out.
    Provider a = provider("a", complete, imported);
    a.sortIndex = 1;
    Provider b = provider("b", Json{{"npm", " "}, {"models", Json::object()}});
    b.sortIndex = 2;
    Provider c = provider("c", complete);
    // `c` carries no meta, yet it is expected in the file. A missing flag counts as managed, and
    // only an explicit false, as on `d`, keeps a provider out.
    c.sortIndex = 3;
    Provider d = provider("d", complete, kept_out);
    d.sortIndex = 4;
    for (const auto* p : {&a, &b, &c, &d}) store("opencode", *p);

    ApplyLogCapture log(clients::kProviderLiveLogTarget);
    // The call succeeds although `b` was refused. Single failures show up in the log alone, so a
    // caller cannot learn from the result that a provider was left out.
    ASSERT_TRUE(svc::reapply_managed_providers_live(*state, AppType::Opencode));
    Json providers = opencode_json()["provider"];
    EXPECT_TRUE(providers.contains("a"));
    EXPECT_TRUE(providers.contains("c"));
    EXPECT_FALSE(providers.contains("b"));
    EXPECT_FALSE(providers.contains("d"));
    EXPECT_TRUE(providers.contains("keep"));
    EXPECT_EQ(log.count("[warning] Failed to sync OpenCode provider 'b' to live: "), 1u) << log.all();
    // One warning in all: `b` gives it, and `d` is passed over without one. The count of 2 on the
    // next line is `a` and `c`, the providers actually written, not the four stored.
    EXPECT_EQ(log.count("[warning]"), 1u) << log.all();
    EXPECT_EQ(log.count("[info] Synced 2 OpenCode providers to live config"), 1u) << log.all();
}

TEST_F(ApplyProviderLive, CurrentProviderIsWrittenAgainOnlyWhenThereIsOne) {
    const fs::path claude_settings = home.path() / ".claude" / "settings.json";
    const std::string user_file = "{\n  \"includeCoAuthoredBy\": false\n}\n";
    test::write_text(claude_settings, user_file);
    const Provider claude =
        provider("anthro", Json{{"env", {{"ANTHROPIC_BASE_URL", "https://a.example"}, {"ANTHROPIC_AUTH_TOKEN", "t"}}}});
    store("claude", claude);

    // No current provider, then a current id no longer stored: nothing is written.
    EXPECT_EQ(svc::reapply_current_provider_of_app(*state, AppType::Claude), false);
    ASSERT_TRUE(settings::set_current_provider_id(AppType::Claude, std::string("gone")));
    // The result is a success holding false, not an error: a pointer to a provider that no longer
    // exists is treated like having no current provider.
    EXPECT_EQ(svc::reapply_current_provider_of_app(*state, AppType::Claude), false);
    EXPECT_EQ(test::read_text(claude_settings), user_file);

    // Pointer and database flag are set together, so both records of the current provider agree
    // before the write.
    ASSERT_TRUE(settings::set_current_provider_id(AppType::Claude, std::string("anthro")));
    ASSERT_TRUE(database::dao::mark_provider_current(*state->db, "claude", "anthro"));
    auto wrote = svc::reapply_current_provider_of_app(*state, AppType::Claude);
    ASSERT_TRUE(wrote) << wrote.error().display();
    // The first check was on the call itself; this one is on its answer, where true stands for a
    // provider having been written again.
    EXPECT_TRUE(*wrote);
    Json written = Json::parse(test::read_text(claude_settings));
    EXPECT_EQ(written["env"]["ANTHROPIC_BASE_URL"], "https://a.example");
    EXPECT_EQ(written["includeCoAuthoredBy"], false);
    EXPECT_FALSE(live::has_unsettled_live_operation(home.data_dir(), "claude"));

    // An Antigravity card keeps no provider in files: writing it again succeeds, touching none.
    store("agy", provider("card", Json{{"env", {{"GEMINI_API_KEY", "k"}}}}));
    ASSERT_TRUE(settings::set_current_provider_id(AppType::Agy, std::string("card")));
    auto agy = svc::reapply_current_provider_of_app(*state, AppType::Agy);
    ASSERT_TRUE(agy) << agy.error().display();
    // True although no file was touched, so the answer tells that a current provider was handled,
    // not that anything on disk changed.
    EXPECT_TRUE(*agy);
    EXPECT_FALSE(fs::exists(home.path() / ".gemini"));
}

// The command that brings every client in line after the database changed: an Antigravity
// card that is current is no failure.
TEST_F(ApplyProviderLive, ResyncOfEveryClientAcceptsACurrentAntigravityCard) {
    store("agy", provider("card", Json{{"env", {{"GEMINI_API_KEY", "k"}}}}));
    ASSERT_TRUE(settings::set_current_provider_id(AppType::Agy, std::string("card")));
    // The command takes its state from the application, so it sees the row and pointer set above.
    // Without the card's silent success in the apply step, a current card would turn the whole
    // resync into a failure.
    auto [ok, out] = test::call_command(table, app, "sync_current_providers_live", Json::object());
    EXPECT_TRUE(ok) << out;
}

} // namespace
} // namespace quvix
