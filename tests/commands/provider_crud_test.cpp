// Adding, switching, updating and deleting providers through the dispatcher, on a throwaway
// home holding hand-written client files. After every step: the client file parses, every
// byte the provider does not own is where the user left it, the live journal is settled, and
// the current provider seen through the settings and the database matches the file.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/codex/codex_config.h"
#include "clients/openclaw/paths.h"
#include "clients/opencode/paths.h"
#include "config/atomic_write.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "services/mcp/mcp_service.h"
#include "services/provider/add.h"
#include "services/provider/switch.h"
#include "services/tray/tray_menu.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace dao = database::dao;

// ---- hand-written client files ------------------------------------------------------------------

// Several providers, profiles, MCP servers and projects of the user's own, comments, odd
// spacing and both quoting styles. Nothing here is a key a provider owns.
const char* kCrudCodexConfig = R"(# Codex settings, kept by hand.
# Do not reorder: the team reviews diffs of this file.
approval_policy = "on-request"   # ask before running
sandbox_mode = 'workspace-write'

[model_providers.local-llm]   # local models
name = "Local LLM"
base_url = "http://127.0.0.1:11434/v1"

[model_providers."azure-eu"]
name = "Azure EU"
base_url = "https://eu.example.invalid/openai"
env_key = "AZURE_KEY"

[profiles.fast]
model = "gpt-mini"
model_provider = "local-llm"

[profiles.deep]
model = "o-large"
model_reasoning_effort = "high"

[mcp_servers.docs]
command = "npx"
args = ["-y", "@acme/docs-mcp"]   # pinned

[projects."/home/me/work/app"]
trust_level = "trusted"
)";

// Claude Code's settings.json is written back in its pretty form (two-space indent, one member
// per line), so the user's file is kept in that form here and must survive byte for byte,
// save the comma JSON needs after a member once another follows it.
const char* kCrudClaudeSettings = R"json({
  "permissions": {
    "allow": [
      "Bash(git status)",
      "Read(~/notes/**)"
    ],
    "deny": []
  },
  "env": {
    "MY_TOOL_HOME": "/opt/tool"
  },
  "statusLine": {
    "type": "command",
    "command": "~/.claude/status.sh"
  },
  "includeCoAuthoredBy": false
}
)json";

// Puts a carriage return before each newline, so "a\nb" becomes "a\r\nb". The input must use bare
// newlines: a text that already had "\r\n" would come out with "\r\r\n". The hand-written
// constants are plain newline text, so the Codex test can derive its CRLF variant from the same
// source.
std::string crud_with_crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Splits at '\n' alone and keeps a '\r' as part of its line, so a line whose ending was changed
// compares as a different line. A final newline adds no empty entry: "a\n\nb\n" gives "a", "" and
// "b", and an empty text gives no lines.
std::vector<std::string> crud_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text. start then becomes size + 1,
        // which ends the loop.
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Every line of `original` appears, unchanged and in order, in `now`: comments, blank lines,
// spacing, quoting, key order and line endings of the user's part survived.
::testing::AssertionResult crud_keeps_every_line(std::string_view original, std::string_view now) {
    // A greedy subsequence match: for each original line the scan moves forward through the new
    // text until it finds an equal one. Original A, B against A, X, B passes; against B, A it
    // fails on B, because the scan never goes back. Added lines are ignored by design, so the
    // tests use whole-file comparisons where nothing may be added.
    auto want = crud_lines(original);
    auto have = crud_lines(now);
    std::size_t at = 0;
    for (const auto& line : want) {
        while (at < have.size() && have[at] != line) ++at;
        if (at == have.size()) return ::testing::AssertionFailure() << "lost or changed line: " << line << "\n" << now;
        // Steps past the matched line so that it cannot serve twice. Two blank lines in the
        // original need two blank lines in the new text.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

// Drops one comma from the end of each line and ends every line with '\n'. It must be applied to
// both texts of a comparison. A member that was last in its object takes a comma once another
// member is written after it, and without this its line would count as changed. The result is for
// comparing lines and is no longer JSON.
std::string crud_without_trailing_commas(std::string_view text) {
    std::string out;
    for (const auto& line : crud_lines(text)) {
        out += line.ends_with(',') ? line.substr(0, line.size() - 1) : line;
        out += '\n';
    }
    return out;
}

::testing::AssertionResult crud_parses_as_toml(const std::string& text) {
    // toml::parse reports a syntax error by throwing. It is turned into an assertion result here,
    // so a bad file fails one expectation with the parser's description and the whole text, and
    // the rest of the test still runs.
    try {
        (void)toml::parse(text);
        return ::testing::AssertionSuccess();
    } catch (const toml::parse_error& e) {
        return ::testing::AssertionFailure() << e.description() << "\n" << text;
    }
}

// Builds a Codex provider from a login object and a TOML text. The name appears three times: as
// the value of model_provider, in the table header and as the table's name, so "beta" selects
// [model_providers.beta]. The two root keys must precede the table header, or TOML would read them
// as part of the table. Arguments are pasted in without escaping, so the name must be a bare TOML
// key and no value may hold a quote or a backslash.
Json crud_codex_settings(const std::string& name, const std::string& model, const std::string& url,
                         const std::string& key) {
    std::string config = "model = \"" + model + "\"\nmodel_provider = \"" + name + "\"\n[model_providers." + name +
                         "]\nname = \"" + name + "\"\nbase_url = \"" + url + "\"\nwire_api = \"responses\"\n";
    return {{"auth", {{"OPENAI_API_KEY", key}}}, {"config", config}};
}

// Sends three variables and none of the per-tier model names, which lets the Claude test see
// whether the add fills those in by itself.
Json crud_claude_settings(const std::string& url, const std::string& token, const std::string& model) {
    return {{"env", {{"ANTHROPIC_BASE_URL", url}, {"ANTHROPIC_AUTH_TOKEN", token}, {"ANTHROPIC_MODEL", model}}}};
}

// The smallest provider record these tests send: id, name and settings, with no meta, category or
// sort position. A meta or position found later in a stored row therefore came from the command,
// unless the test set it on the record itself.
Json crud_provider(const std::string& id, Json settings) {
    return {{"id", id}, {"name", id + " name"}, {"settingsConfig", std::move(settings)}};
}

// ---- the fixture ------------------------------------------------------------------------------------

class ProviderCrudFlow : public ::testing::Test {
  protected:
    // Runs after the members are built, so the throwaway home already exists. The settings
    // functions take no home or state argument, so they are reloaded first to make them reflect
    // this test's home. A failed ASSERT here makes GoogleTest skip the test body, which keeps the
    // bodies free to use m_db without checking it.
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened) << opened.error().display();
        m_db = *opened;
        // Commands find their state through the application, so it has to be registered before the
        // first call. The state gets the same database handle the fixture keeps, which is why a
        // test can read with the dao functions what a command has just stored.
        m_app.manage(std::make_shared<app::AppState>(app::AppState{m_db}));
    }
    // Undoes what outlives the fixture object. The settings file is removed before the reload, so
    // the settings held by the process do not carry this test's current provider into the next
    // one. The error code overload keeps a missing file from throwing.
    void TearDown() override {
        // Some hooks capture locals of a test body by reference. A failed ASSERT can leave that
        // body before it clears its hook, so it is cleared again here, before later work could
        // call into a dead frame.
        live::fault::set_step_hook(nullptr);
        std::error_code ec;
        fs::remove(m_home.data_dir() / "settings.json", ec);
        (void)settings::reload_settings_from_disk();
    }

    fs::path home() const { return m_home.path(); }
    fs::path codex_config() const { return home() / ".codex" / "config.toml"; }
    fs::path claude_settings() const { return home() / ".claude" / "settings.json"; }

    // Sends one command through the real command table. The first half of the pair says whether it
    // succeeded; the second is the answer on success and the error on failure, so a test must look
    // at the flag before it reads the value.
    std::pair<bool, Json> call(const std::string& name, Json args) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    // Records a failure without ending the test, since the checks that follow show what state the
    // failed command left behind.
    void expect_ok(const std::string& name, Json args) {
        auto [ok, value] = call(name, args);
        EXPECT_TRUE(ok) << name << " " << args.dump() << " -> " << value.dump();
    }

    // The switch command when its area has registered it, else its service.
    void switch_to(const std::string& app, const std::string& id) {
        // Looks the command up at run time, so the same test works with either path. The command
        // takes the app by name while the service needs the parsed type. An ASSERT failing in this
        // helper returns from the helper, not from the test that called it.
        if (m_table.find("switch_provider")) {
            expect_ok("switch_provider", {{"app", app}, {"id", id}});
            return;
        }
        auto parsed = parse_app_type(app);
        ASSERT_TRUE(parsed);
        auto* state = m_app.try_state<app::AppState>();
        auto switched = services::provider::switch_provider_for_app(*state, *parsed, id);
        ASSERT_TRUE(switched) << switched.error().display();
    }

    // Reads the rows straight from the database, not through a command, and returns the ids in the
    // order the query gives them. Callers that expect several ids sort before comparing. A failed
    // query is reported and yields an empty list.
    std::vector<std::string> stored_ids(const std::string& app) {
        std::vector<std::string> ids;
        auto list = dao::query_providers_of_app(*m_db, app);
        EXPECT_TRUE(list) << list.error().display();
        if (list)
            for (const auto& [id, provider] : *list) ids.push_back(id);
        return ids;
    }

    // Settings, database flag and (when registered) the commands agree on the current id,
    // and no live write of the app is left pending.
    void expect_current(const std::string& app, const std::optional<std::string>& id) {
        // Call this after each step that could move the current provider. It compares several
        // sources that a half-finished write could leave apart: the journal, the settings, the
        // database flag and the command answers. nullopt means that no provider is current.
        auto parsed = parse_app_type(app);
        ASSERT_TRUE(parsed);
        EXPECT_FALSE(live::has_unsettled_live_operation(live::quvix_data_dir(), app)) << app;
        EXPECT_EQ(settings::get_current_provider_id(*parsed), id) << app;
        auto flagged = dao::query_current_provider_id(*m_db, app);
        // The query gives a result around an optional. The ASSERT covers the query itself; the
        // comparison below covers the id, and an absent id is a valid outcome there.
        ASSERT_TRUE(flagged);
        EXPECT_EQ(*flagged, id) << app;
        if (m_table.find("get_current_provider")) {
            auto [ok, value] = call("get_current_provider", {{"app", app}});
            EXPECT_TRUE(ok) << value.dump();
            // The command has no separate form for "none": it answers with an empty string, so
            // nullopt is compared as "".
            EXPECT_EQ(value, Json(id.value_or(""))) << app;
        }
        if (m_table.find("get_providers")) {
            auto [ok, value] = call("get_providers", {{"app", app}});
            ASSERT_TRUE(ok) << value.dump();
            std::vector<std::string> listed;
            for (const auto& [key, provider] : value.items()) listed.push_back(key);
            auto stored = stored_ids(app);
            // Both lists are sorted because this check is about which providers are listed. Their
            // order is tested in SortOrderIsStoredPerApp.
            std::sort(listed.begin(), listed.end());
            std::sort(stored.begin(), stored.end());
            EXPECT_EQ(listed, stored);
        }
    }

    // The order of these members matters. The home comes first, so it exists before anything else
    // is built and, as members are destroyed in reverse, goes away last. The event sink must
    // precede the application, which is built from it.
    test::TempHome m_home;
    database::SharedDatabase m_db;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
};

// ---- Codex ----------------------------------------------------------------------------------------

class ProviderCrudCodex : public ProviderCrudFlow, public ::testing::WithParamInterface<bool> {};

// Runs the whole life of two Codex providers on a file that holds tables of the user's own. The
// parameter picks the line endings, so the CRLF run also shows that no line of the user's is
// rewritten with a bare newline: the '\r' is part of each compared line.
TEST_P(ProviderCrudCodex, AddSwitchUpdateDeleteKeepTheUsersConfig) {
    const bool crlf = GetParam();
    const std::string original = crlf ? crud_with_crlf(kCrudCodexConfig) : std::string(kCrudCodexConfig);
    // The file has to be there before the first add, because that add already writes to it.
    test::write_text(codex_config(), original);
    // The check repeated after each write to the file. It returns the text it read, so a step can
    // keep it and later steps can demand the same bytes, which is stricter than the line check: it
    // also notices lines that were added.
    auto check_file = [&](const std::string& step, const std::string& base_url) {
        SCOPED_TRACE(step);
        std::string now = test::read_text(codex_config());
        EXPECT_TRUE(crud_parses_as_toml(now));
        EXPECT_TRUE(crud_keeps_every_line(original, now));
        // The file holds other base_url values, those of the user's own providers. Asking the
        // Codex reader shows that the provider the file selects resolves to the expected address,
        // which a plain text search could not tell.
        EXPECT_EQ(clients::codex::get_codex_model_provider_base_url(now), base_url) << now;
        return now;
    };

    // The first provider is written live and becomes current.
    expect_ok("add_provider",
              {{"app", "codex"},
               {"provider", crud_provider("alpha", crud_codex_settings("alpha", "alpha-large",
                                                                       "https://alpha.example/v1", "sk-alpha"))}});
    // Kept as the reference for two later steps: the second add must not change a byte of it, and
    // the switch away and back must arrive at it again.
    const std::string with_alpha = check_file("first add", "https://alpha.example/v1");
    expect_current("codex", "alpha");

    // A second one is only stored.
    expect_ok("add_provider",
              {{"app", "codex"},
               {"provider", crud_provider("beta", crud_codex_settings("beta", "beta-small", "https://beta.example/v1",
                                                                      "sk-beta"))}});
    // A second provider must not reach the file, so the whole text is compared rather than just
    // the user's lines.
    EXPECT_EQ(test::read_text(codex_config()), with_alpha);
    expect_current("codex", "alpha");

    switch_to("codex", "beta");
    check_file("switch to beta", "https://beta.example/v1");
    expect_current("codex", "beta");

    // Back again: the provider's keys come back exactly as they were.
    switch_to("codex", "alpha");
    // Equal bytes also prove that nothing of beta stayed behind and that a round trip adds no
    // blank lines, which would otherwise pile up with every switch.
    EXPECT_EQ(test::read_text(codex_config()), with_alpha);
    expect_current("codex", "alpha");

    // Updating the current provider rewrites its keys only.
    expect_ok("update_provider",
              {{"app", "codex"},
               {"provider", crud_provider("alpha", crud_codex_settings("alpha", "alpha-xl", "https://alpha2.example/v1",
                                                                       "sk-alpha"))}});
    std::string updated = check_file("update current", "https://alpha2.example/v1");
    // check_file covers the address but not the model, so the new model name is looked for
    // separately.
    EXPECT_NE(updated.find("alpha-xl"), std::string::npos) << updated;
    expect_current("codex", "alpha");

    // The current one cannot be deleted; the other goes without touching the file.
    auto [refused, why] = call("delete_provider", {{"app", "codex"}, {"id", "alpha"}});
    EXPECT_FALSE(refused);
    // On a refusal the second value is the error text itself, a plain JSON string, compared here
    // in full.
    EXPECT_EQ(why, Json("无法删除当前正在使用的供应商"));
    expect_ok("delete_provider", {{"app", "codex"}, {"id", "beta"}});
    // updated was read before either delete, so this one comparison covers the refused delete of
    // alpha as well as the accepted delete of beta.
    EXPECT_EQ(test::read_text(codex_config()), updated);
    EXPECT_EQ(stored_ids("codex"), std::vector<std::string>{"alpha"});
    expect_current("codex", "alpha");
}

// The last argument names the two runs, so a failure reads as Lf or Crlf instead of a number.
// GoogleTest needs these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(LineEndings, ProviderCrudCodex, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Crlf" : "Lf"; });

// ---- Claude ---------------------------------------------------------------------------------------

TEST_F(ProviderCrudFlow, ClaudeAddSwitchUpdateDeleteKeepTheUsersSettings) {
    // The Claude counterpart of the Codex flow. Here the provider's variables share one object,
    // env, with a variable of the user's, so ownership has to be decided per key rather than per
    // table.
    test::write_text(claude_settings(), kCrudClaudeSettings);
    // The parsed form of the user's file gives the expected values. The constant is valid JSON, so
    // the result is used without a check.
    const Json user = *parse_json(kCrudClaudeSettings);
    auto check_file = [&](const std::string& step, const Json& provider_env) {
        SCOPED_TRACE(step);
        std::string now = test::read_text(claude_settings());
        auto parsed = parse_json(now);
        // This lambda returns the text, and GoogleTest's ASSERT macros can only be used where the
        // return type is void. Hence an EXPECT followed by an early return, which keeps the lines
        // below from using a failed parse.
        EXPECT_TRUE(parsed) << now;
        if (!parsed) return now;
        // The user's own keys, values and layout.
        for (const char* key : {"permissions", "statusLine", "includeCoAuthoredBy"})
            EXPECT_EQ((*parsed)[key], user[key]) << key;
        // The user's variable sits among the provider's in env and must survive each of their
        // changes.
        EXPECT_EQ((*parsed)["env"]["MY_TOOL_HOME"], "/opt/tool");
        // MY_TOOL_HOME starts as the last member of env without a comma and may gain one when
        // provider variables follow it. Both sides go through the same stripping, so that comma is
        // tolerated while any other change to the line is caught.
        EXPECT_TRUE(crud_keeps_every_line(crud_without_trailing_commas(kCrudClaudeSettings),
                                          crud_without_trailing_commas(now)));
        // Exactly the provider's variables besides the user's.
        Json env = (*parsed)["env"];
        // With the user's variable taken out, what remains must equal the expected set exactly. A
        // variable left over from the previous provider fails here just as a missing one does.
        env.erase("MY_TOOL_HOME");
        EXPECT_EQ(env, provider_env) << now;
        return now;
    };
    Json alpha = crud_claude_settings("https://alpha.example", "sk-alpha", "alpha-opus");
    Json beta = crud_claude_settings("https://beta.example", "sk-beta", "beta-sonnet");

    expect_ok("add_provider", {{"app", "claude"}, {"provider", crud_provider("alpha", alpha)}});
    // Adding fills the per-tier model defaults from ANTHROPIC_MODEL.
    Json alpha_env = alpha["env"];
    for (const char* tier :
         {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL"})
        alpha_env[tier] = "alpha-opus";
    // The expected set has six entries: the three variables that were sent plus three tier
    // defaults, all "alpha-opus". The text is kept as the reference for the second add and for the
    // switch back.
    const std::string with_alpha = check_file("first add", alpha_env);
    expect_current("claude", "alpha");

    expect_ok("add_provider", {{"app", "claude"}, {"provider", crud_provider("beta", beta)}});
    EXPECT_EQ(test::read_text(claude_settings()), with_alpha);
    expect_current("claude", "alpha");

    switch_to("claude", "beta");
    Json beta_env = beta["env"];
    for (const char* tier :
         {"ANTHROPIC_DEFAULT_HAIKU_MODEL", "ANTHROPIC_DEFAULT_SONNET_MODEL", "ANTHROPIC_DEFAULT_OPUS_MODEL"})
        beta_env[tier] = "beta-sonnet";
    // The tiers must follow to "beta-sonnet". A tier still reading "alpha-opus" would show that
    // the switch left a variable of the previous provider in place.
    check_file("switch to beta", beta_env);
    expect_current("claude", "beta");

    // The MCP servers are brought in line after a switch and an update; a failure there is no
    // failure of either, and no warning of the switch.
    int mcp_syncs = 0;
    // Replaces the hook that runs after a switch or an update with one that counts its calls and
    // always fails. The hook is set outside the fixture and captures mcp_syncs by reference, so it
    // has to be replaced again before this test ends.
    services::provider::set_switch_hooks({[&](const app::AppState&, AppType app) -> Result<void> {
        EXPECT_EQ(app, AppType::Claude);
        ++mcp_syncs;
        return AppError::message("mcp table unavailable");
    }});
    // Called directly rather than through switch_to because the whole answer matters: success with
    // an empty list of warnings, although the hook has just returned an error.
    EXPECT_EQ(call("switch_provider", {{"app", "claude"}, {"id", "alpha"}}),
              std::make_pair(true, Json{{"warnings", Json::array()}}));
    EXPECT_EQ(test::read_text(claude_settings()), with_alpha);
    expect_current("claude", "alpha");

    // The update stores what the page sent and rewrites the live keys.
    Json edited = alpha;
    edited["env"]["ANTHROPIC_BASE_URL"] = "https://alpha2.example";
    // With the model removed, the edited settings hold two variables, the new address and the
    // token. They are the expected live set further down.
    edited["env"].erase("ANTHROPIC_MODEL");
    expect_ok("update_provider", {{"app", "claude"}, {"provider", crud_provider("alpha", edited)}});
    // Puts a working synchronisation back in place of the counting hook. It captures nothing, so
    // it can stay set after this test has returned.
    services::provider::set_switch_hooks({[](const app::AppState& state, AppType app) -> Result<void> {
        auto* db = TRY(app::require_database(state));
        return services::mcp::sync_all_mcp_to_app(*db, app);
    }});
    // One call from the switch back to alpha and one from the update. The two adds and the switch
    // to beta happened before the counting hook was set.
    EXPECT_EQ(mcp_syncs, 2);
    // The file must now hold just the two variables that were sent. The update does not fill the
    // tier defaults from a model as the add does, and the three tiers written earlier have to be
    // gone.
    check_file("update current", edited["env"]);
    expect_current("claude", "alpha");

    auto [refused, why] = call("delete_provider", {{"app", "claude"}, {"id", "alpha"}});
    EXPECT_FALSE(refused);
    EXPECT_EQ(why, Json("无法删除当前正在使用的供应商"));
    const std::string before_delete = test::read_text(claude_settings());
    expect_ok("delete_provider", {{"app", "claude"}, {"id", "beta"}});
    // beta is not current, so deleting it removes a row and leaves the client's file byte for byte
    // alone.
    EXPECT_EQ(test::read_text(claude_settings()), before_delete);
    EXPECT_EQ(stored_ids("claude"), std::vector<std::string>{"alpha"});
    expect_current("claude", "alpha");
}

// ---- bad input -----------------------------------------------------------------------------------

TEST_F(ProviderCrudFlow, BadInputChangesNoFileAndNoRow) {
    // Every case below starts from this state and has to leave it as it is: two client files and
    // one current provider, alpha, in each of two apps. Because nothing may change, the cases can
    // run one after another without a new setup.
    test::write_text(codex_config(), kCrudCodexConfig);
    test::write_text(claude_settings(), kCrudClaudeSettings);
    expect_ok("add_provider",
              {{"app", "codex"},
               {"provider", crud_provider("alpha", crud_codex_settings("alpha", "a", "https://a.example", "sk-a"))}});
    expect_ok("add_provider",
              {{"app", "claude"}, {"provider", crud_provider("alpha", crud_claude_settings("https://a", "k", "m"))}});
    const std::string codex_before = test::read_text(codex_config());
    const std::string claude_before = test::read_text(claude_settings());

    // The base for most of the variants. Each copy is spoiled in one place, so a refusal can be
    // put down to that place. The records that update an existing row are built on alpha instead.
    Json good_codex = crud_provider("gamma", crud_codex_settings("gamma", "g", "https://g.example", "sk-g"));
    Json number_config = good_codex;
    // The record itself allows any JSON here; the Codex settings need a string, so the number has
    // to be turned down by the check of the settings.
    number_config["settingsConfig"]["config"] = 7;
    Json broken_toml = good_codex;
    // An array that is never closed: a string as required, but not TOML.
    broken_toml["settingsConfig"]["config"] = "model = [";
    Json no_auth = good_codex;
    no_auth["settingsConfig"].erase("auth");
    Json bad_icon = good_codex;
    bad_icon["icon"] = "data:image/png;base64,AAAA";
    Json long_interval = good_codex;
    // One minute over the limit of 1440, the nearest value that must be refused.
    long_interval["meta"] = {
        {"usage_script", {{"enabled", true}, {"language", "js"}, {"code", ""}, {"autoQueryInterval", 1441}}}};

    Json script_website = good_codex;
    script_website["websiteUrl"] = "javascript:alert(1)";
    Json huge_website = good_codex;
    // The scheme is in order, so the length is the sole ground for refusal: 18 characters of
    // address followed by 1 << 20, or 1,048,576, more.
    huge_website["websiteUrl"] = "https://g.example/" + std::string(1 << 20, 'x');
    Json alpha_website = crud_provider("alpha", crud_codex_settings("alpha", "a", "https://a.example", "sk-a"));
    // Begins with a proper https address and breaks the line after it. A check that looked at the
    // start of the text alone would let it through.
    alpha_website["websiteUrl"] = "https://a.example/\njavascript:alert(1)";
    Json script_endpoint = good_codex;
    script_endpoint["meta"] = {
        {"custom_endpoints", {{"javascript:alert(1)", {{"url", "javascript:alert(1)"}, {"addedAt", 1}}}}}};

    // The record reads any unsigned 64-bit position; the column holds a signed one. A larger
    // position stored wrapped would fail every later read, update and delete of the app.
    const std::uint64_t kTooFar = 18446744073709551615ULL;
    const std::string kTooFarError = "数据库错误: sortIndex out of range";
    Json far_codex = good_codex;
    far_codex["sortIndex"] = kTooFar;
    Json far_alpha = crud_provider("alpha", crud_codex_settings("alpha", "a", "https://a.example", "sk-a"));
    // Exactly 2^63, the first value a signed 64-bit column cannot hold. The matching accepted
    // value, 2^63 - 1, is tried after the loop.
    far_alpha["sortIndex"] = Json(std::uint64_t{9223372036854775808ULL});
    // The same position on a provider for opencode, whose settings have another shape and which is
    // handled as an additive app, so the range must be enforced on that path as well.
    Json far_opencode = {
        {"id", "far"},
        {"name", "x"},
        {"sortIndex", kTooFar},
        {"settingsConfig", {{"npm", "@ai-sdk/openai-compatible"}, {"options", {{"baseURL", "https://o"}}}}}};

    const std::string kBlankId = "无效输入: Provider id cannot be empty";
    // A copy of the good record under another id; everything but the id would be accepted.
    const auto blank_id = [&](const std::string& id) {
        Json provider = good_codex;
        provider["id"] = id;
        return provider;
    };
    Json blank_claude_id = crud_provider(" \t ", crud_claude_settings("https://b", "k", "m"));

    // error_prefix is matched against the start of the answer, so a message may go on with
    // details. An empty prefix matches any text: such a case asks for a refusal with a text, not
    // for a particular wording.
    struct Case {
        const char* what;
        const char* command;
        Json args;
        std::string error_prefix;
    };
    const std::vector<Case> cases = {
        {"script as the web page",
         "add_provider",
         {{"app", "codex"}, {"provider", script_website}},
         "网站地址必须是 http 或 https 地址"},
        {"a web page of a megabyte", "add_provider", {{"app", "codex"}, {"provider", huge_website}}, "网站地址过长"},
        {"a web page of two lines",
         "update_provider",
         {{"app", "codex"}, {"provider", alpha_website}},
         "网站地址必须是 http 或 https 地址"},
        {"script as a custom endpoint",
         "add_provider",
         {{"app", "codex"}, {"provider", script_endpoint}},
         "端点地址必须是 http 或 https 地址"},
        {"provider is not an object",
         "add_provider",
         {{"app", "codex"}, {"provider", "alpha"}},
         "invalid args `provider` for command `add_provider`"},
        {"provider without id",
         "add_provider",
         {{"app", "codex"}, {"provider", {{"name", "x"}}}},
         "invalid args `provider` for command `add_provider`"},
        {"unknown app", "add_provider", {{"app", "nope"}, {"provider", good_codex}}, ""},
        {"config of the wrong type",
         "add_provider",
         {{"app", "codex"}, {"provider", number_config}},
         "Codex config 字段必须是字符串"},
        {"config that is not TOML", "update_provider", {{"app", "codex"}, {"provider", broken_toml}}, ""},
        {"settings without auth",
         "add_provider",
         {{"app", "codex"}, {"provider", no_auth}},
         "供应商 gamma 缺少 auth 配置"},
        {"broken custom icon", "add_provider", {{"app", "codex"}, {"provider", bad_icon}}, "自定义图标无效"},
        {"usage interval over a day",
         "add_provider",
         {{"app", "codex"}, {"provider", long_interval}},
         "自动查询间隔不能超过 1440 分钟"},
        {"Claude settings not an object",
         "add_provider",
         {{"app", "claude"}, {"provider", crud_provider("x", Json::array())}},
         "Claude 配置必须是 JSON 对象"},
        {"key change of a switch app",
         "update_provider",
         {{"app", "codex"}, {"originalId", "nobody"}, {"provider", good_codex}},
         "Only additive-mode providers support changing provider key"},
        {"deleting the current one",
         "delete_provider",
         {{"app", "codex"}, {"id", "alpha"}},
         "无法删除当前正在使用的供应商"},
        {"deleting with an unknown app", "delete_provider", {{"app", "../codex"}, {"id", "alpha"}}, ""},
        // A blank id names no row a later call could reach: refused on every add path.
        {"an empty id", "add_provider", {{"app", "codex"}, {"provider", blank_id("")}}, kBlankId},
        {"an id of blanks", "add_provider", {{"app", "claude"}, {"provider", blank_claude_id}}, kBlankId},
        {"an id of a full-width space in an editor save",
         "add_provider",
         {{"app", "codex"}, {"provider", blank_id("\xe3\x80\x80")}, {"editorSave", {{"base", good_codex}}}},
         kBlankId},
        {"a blank id for an additive app",
         "add_provider",
         {{"app", "opencode"},
          {"provider", {{"id", " "}, {"name", "x"}, {"settingsConfig", {{"npm", "@ai-sdk/openai-compatible"}}}}}},
         kBlankId},
        {"a sort position past the column's range",
         "add_provider",
         {{"app", "codex"}, {"provider", far_codex}},
         kTooFarError},
        {"an update to a sort position one past the range",
         "update_provider",
         {{"app", "codex"}, {"provider", far_alpha}},
         kTooFarError},
        {"a far sort position for an additive app",
         "add_provider",
         {{"app", "opencode"}, {"provider", far_opencode}},
         kTooFarError},
        {"a far position in a reorder",
         "update_providers_sort_order",
         {{"app", "codex"}, {"updates", Json::array({{{"id", "alpha"}, {"sortIndex", kTooFar}}})}},
         kTooFarError},
        {"a blank id for Pi",
         "add_provider",
         {{"app", "pi"}, {"provider", {{"id", "\t"}, {"name", "x"}, {"settingsConfig", {{"baseUrl", "https://p"}}}}}},
         kBlankId},
    };
    // The complete state is checked after each case and not once at the end, so that a change is
    // reported under the case that caused it, which the trace names.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto [ok, value] = call(c.command, c.args);
        EXPECT_FALSE(ok) << value.dump();
        // The next line reads the value as a string, so any other type ends the test here with the
        // answer printed.
        ASSERT_TRUE(value.is_string()) << value.dump();
        EXPECT_TRUE(value.get<std::string>().starts_with(c.error_prefix)) << value.dump();
        EXPECT_EQ(test::read_text(codex_config()), codex_before);
        EXPECT_EQ(test::read_text(claude_settings()), claude_before);
        EXPECT_EQ(stored_ids("codex"), std::vector<std::string>{"alpha"});
        EXPECT_EQ(stored_ids("claude"), std::vector<std::string>{"alpha"});
        expect_current("codex", "alpha");
        expect_current("claude", "alpha");
        // These apps start without providers, so a single stored row would mean that a refused add
        // had got through to the database.
        EXPECT_TRUE(stored_ids("opencode").empty());
        EXPECT_TRUE(stored_ids("pi").empty());
    }
    // The clients' folders did not exist at the start. Their absence shows that the refused adds
    // for opencode and Pi stopped before preparing anything on disk.
    EXPECT_FALSE(fs::exists(home() / ".config" / "opencode"));
    EXPECT_FALSE(fs::exists(home() / ".pi"));
    // Nothing was stored wrapped: the app still lists, and its provider keeps its position.
    auto [listed, list] = call("get_providers", {{"app", "codex"}});
    ASSERT_TRUE(listed) << list.dump();
    // A wrapped position would read as a negative number. A provider without a position is fine
    // too, so its presence is tested first.
    EXPECT_FALSE(list["alpha"].contains("sortIndex") && list["alpha"]["sortIndex"].get<std::int64_t>() < 0);
    Json at_the_edge = far_alpha;
    // 2^63 - 1 is the largest position the column can hold. It must be stored and come back
    // unchanged, which together with the refused 2^63 fixes the limit to the exact value.
    at_the_edge["sortIndex"] = Json(std::uint64_t{9223372036854775807ULL});
    expect_ok("update_provider", {{"app", "codex"}, {"provider", at_the_edge}});
    auto [relisted, again] = call("get_providers", {{"app", "codex"}});
    ASSERT_TRUE(relisted) << again.dump();
    EXPECT_EQ(again["alpha"]["sortIndex"], Json(std::uint64_t{9223372036854775807ULL}));

    // The two saves an import link ends in refuse a blank id the same way.
    auto* state = m_app.try_state<app::AppState>();
    // The codec turns the JSON into a provider without objecting to the blank id. The refusals
    // below therefore come from the two services and not from reading the record.
    auto read = core::codec::provider_codec().read(blank_claude_id);
    ASSERT_TRUE(read);
    const Provider imported = *read;
    auto saved = services::provider::save_imported_provider(*state, AppType::Claude, imported);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().display(), kBlankId);
    auto enabled = services::provider::add_first_provider_live(*state, AppType::Claude, imported, true);
    ASSERT_FALSE(enabled);
    EXPECT_EQ(enabled.error().display(), kBlankId);
    EXPECT_EQ(stored_ids("claude"), std::vector<std::string>{"alpha"});
    EXPECT_EQ(test::read_text(claude_settings()), claude_before);
}

// Adds providers whose ids and names look like paths, quotes, TOML, JSON and comments to two apps,
// then checks that this text reaches neither the structure of the client files nor the file system
// as a path.
TEST_F(ProviderCrudFlow, HostileIdsAndNamesAreStoredAsData) {
    test::write_text(codex_config(), kCrudCodexConfig);
    test::write_text(claude_settings(), kCrudClaudeSettings);
    const std::vector<std::string> hostile = {
        "../../etc/passwd", "a\\b/c", "quote\"d", "it's", "[evil]\nx = 1", "}{\"a\":1", "line\nbreak", "#comment",
    };
    std::vector<std::string> ids;
    for (const auto& id : hostile) {
        SCOPED_TRACE(id);
        // The settings use the plain name "hostile" because the helper pastes it into TOML
        // unescaped. The difficult text is confined to the id and the display name, which are what
        // this test is about.
        Json codex = crud_provider(id, crud_codex_settings("hostile", "m", "https://h.example", "sk-h"));
        codex["name"] = id + " \"name\" = [x]";
        expect_ok("add_provider", {{"app", "codex"}, {"provider", codex}});
        Json claude = crud_provider(id, crud_claude_settings("https://h", "k", "m"));
        claude["name"] = id;
        expect_ok("add_provider", {{"app", "claude"}, {"provider", claude}});
        ids.push_back(id);
    }
    // The first one became current; its id is data in the settings and the database only.
    std::string codex_now = test::read_text(codex_config());
    // These checks answer particular ids: "[evil]\nx = 1" pasted raw into the TOML would open a
    // table, and the id that closes a brace and opens another could bring a key "a" into the JSON.
    EXPECT_TRUE(crud_parses_as_toml(codex_now));
    EXPECT_TRUE(crud_keeps_every_line(kCrudCodexConfig, codex_now));
    EXPECT_EQ(codex_now.find("[evil]"), std::string::npos) << codex_now;
    auto claude_now = parse_json(test::read_text(claude_settings()));
    ASSERT_TRUE(claude_now);
    EXPECT_FALSE(claude_now->contains("a"));
    // Only the first provider of an app becomes current on an add, so the path-like id is the one
    // now stored in the settings and flagged in the database.
    expect_current("codex", hostile.front());
    expect_current("claude", hostile.front());
    auto stored = stored_ids("codex");
    std::sort(stored.begin(), stored.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(stored, ids);
    // Nothing was written outside the clients' folders.
    EXPECT_FALSE(fs::exists(home() / "etc"));
    // If the first id were used as a path, its two ".." steps from a folder directly under the
    // home, such as .codex, would end beside the home itself. From two folders deep they would end
    // inside it, which the line above covers.
    EXPECT_FALSE(fs::exists(home().parent_path() / "etc" / "passwd.json"));

    // Switching to one with a newline in its id and back keeps the file's structure.
    switch_to("codex", "line\nbreak");
    EXPECT_TRUE(crud_parses_as_toml(test::read_text(codex_config())));
    expect_current("codex", "line\nbreak");
    expect_ok("delete_provider", {{"app", "codex"}, {"id", "[evil]\nx = 1"}});
    // Eight ids were added and one removed, which leaves seven. The deleted one was not current,
    // so the delete is allowed, and it has to match its id including the newline.
    EXPECT_EQ(stored_ids("codex").size(), hostile.size() - 1);
}

// ---- Gemini and Grok Build --------------------------------------------------------------------------

const char* kCrudGeminiEnv =
    "# Gemini CLI environment, mine\nMY_FLAG=1\n\nexport HTTP_PROXY=http://127.0.0.1:3128   # office\n";
// mcpServers is written on a single line, unlike the rest. The Gemini test therefore compares this
// file by parsed values and does not demand that its layout stays.
const char* kCrudGeminiSettings = R"json({
  "theme": "Dracula",
  "mcpServers": { "docs": { "command": "npx", "args": ["-y", "docs"] } },
  "general": { "vimMode": true }
}
)json";

// The login, address and model go to the .env file. The empty config object gives settings.json no
// values of the provider's own.
Json crud_gemini_settings(const std::string& key, const std::string& url, const std::string& model) {
    return {{"env", {{"GEMINI_API_KEY", key}, {"GOOGLE_GEMINI_BASE_URL", url}, {"GEMINI_MODEL", model}}},
            {"config", Json::object()}};
}

// The same flow for a client with two files. The .env is held to the line check, comments and the
// export line included, while settings.json is held to its values.
TEST_F(ProviderCrudFlow, GeminiAddSwitchUpdateDeleteKeepTheUsersFiles) {
    const fs::path env_path = home() / ".gemini" / ".env";
    const fs::path settings_path = home() / ".gemini" / "settings.json";
    test::write_text(env_path, kCrudGeminiEnv);
    test::write_text(settings_path, kCrudGeminiSettings);
    const Json user = *parse_json(kCrudGeminiSettings);
    auto check_files = [&](const std::string& step, const std::string& key) {
        SCOPED_TRACE(step);
        std::string env = test::read_text(env_path);
        EXPECT_TRUE(crud_keeps_every_line(kCrudGeminiEnv, env));
        EXPECT_NE(env.find("GEMINI_API_KEY=" + key), std::string::npos) << env;
        std::string settings = test::read_text(settings_path);
        auto parsed = parse_json(settings);
        EXPECT_TRUE(parsed) << settings;
        if (parsed) {
            for (const char* k : {"theme", "mcpServers", "general"}) EXPECT_EQ((*parsed)[k], user[k]) << k;
        }
        // Both texts are joined, so one equality in a later step covers the two files together.
        return env + settings;
    };

    expect_ok(
        "add_provider",
        {{"app", "gemini"},
         {"provider", crud_provider("alpha", crud_gemini_settings("k-alpha", "https://alpha.example", "gemini-a"))}});
    const std::string with_alpha = check_files("first add", "k-alpha");
    expect_current("gemini", "alpha");
    expect_ok(
        "add_provider",
        {{"app", "gemini"},
         {"provider", crud_provider("beta", crud_gemini_settings("k-beta", "https://beta.example", "gemini-b"))}});
    // Checked with alpha's key: adding beta must leave alpha's values live and both files
    // unchanged.
    EXPECT_EQ(check_files("second add", "k-alpha"), with_alpha);

    switch_to("gemini", "beta");
    check_files("switch to beta", "k-beta");
    expect_current("gemini", "beta");
    switch_to("gemini", "alpha");
    // After the round trip both files must have the bytes they had after the first add, so nothing
    // of beta's three variables may remain.
    EXPECT_EQ(check_files("switch back", "k-alpha"), with_alpha);
    expect_current("gemini", "alpha");

    expect_ok(
        "update_provider",
        {{"app", "gemini"},
         {"provider", crud_provider("alpha", crud_gemini_settings("k-alpha2", "https://alpha.example", "gemini-a"))}});
    const std::string updated = check_files("update current", "k-alpha2");
    expect_current("gemini", "alpha");

    expect_ok("delete_provider", {{"app", "gemini"}, {"id", "beta"}});
    // Deleting beta, which is not current, must leave alpha's updated key and both files as the
    // update wrote them.
    EXPECT_EQ(check_files("delete other", "k-alpha2"), updated);
    EXPECT_EQ(stored_ids("gemini"), std::vector<std::string>{"alpha"});
    expect_current("gemini", "alpha");
}

// The user's own [model.mine] has the same kind of table as a provider's [model.alpha]. A write
// must tell the two apart by name, since removing model tables as a whole would take the user's
// with it.
const char* kCrudGrokConfig = R"(# Grok Build settings
[ui]
theme = "dark"   # easier on the eyes

[model.mine]       # my own local model
model = "llama"
base_url = "http://127.0.0.1:8080/v1"
name = "mine"
api_key = "local"
api_backend = "openai"
context_window = 8000

[mcp_servers.docs]
command = "npx"
)";

// For "alpha" this gives a [models] table with default = "alpha" and a [model.alpha] table whose
// model is "m-alpha". The text is joined without escaping, so the name must be a bare TOML key and
// the address must hold no quote.
Json crud_grok_settings(const std::string& name, const std::string& url) {
    return {{"config", "[models]\ndefault = \"" + name + "\"\n[model." + name + "]\nmodel = \"m-" + name +
                           "\"\nbase_url = \"" + url + "\"\nname = \"" + name +
                           "\"\napi_key = \"k\"\napi_backend = \"openai\"\ncontext_window = 1000\n"}};
}

// The Codex flow for Grok Build, where the provider is chosen by the default in [models] and
// described by its own model table.
TEST_F(ProviderCrudFlow, GrokBuildAddSwitchUpdateDeleteKeepTheUsersConfig) {
    const fs::path path = home() / ".grok" / "config.toml";
    test::write_text(path, kCrudGrokConfig);
    auto check_file = [&](const std::string& step, const std::string& url) {
        SCOPED_TRACE(step);
        std::string now = test::read_text(path);
        EXPECT_TRUE(crud_parses_as_toml(now));
        EXPECT_TRUE(crud_keeps_every_line(kCrudGrokConfig, now));
        EXPECT_NE(now.find(url), std::string::npos) << now;
        return now;
    };

    expect_ok("add_provider",
              {{"app", "grokbuild"},
               {"provider", crud_provider("alpha", crud_grok_settings("alpha", "https://alpha.example"))}});
    const std::string with_alpha = check_file("first add", "https://alpha.example");
    expect_current("grokbuild", "alpha");
    expect_ok("add_provider",
              {{"app", "grokbuild"},
               {"provider", crud_provider("beta", crud_grok_settings("beta", "https://beta.example"))}});
    EXPECT_EQ(test::read_text(path), with_alpha);

    switch_to("grokbuild", "beta");
    std::string with_beta = check_file("switch to beta", "https://beta.example");
    // The model table of the provider switched away from has to leave the file, not just stop
    // being the default. Otherwise the file would gather one table for each provider ever used.
    EXPECT_EQ(with_beta.find("https://alpha.example"), std::string::npos) << with_beta;
    expect_current("grokbuild", "beta");
    switch_to("grokbuild", "alpha");
    // Arriving at the same bytes shows that beta's table is gone in turn and that the spacing
    // around the tables is stable.
    EXPECT_EQ(test::read_text(path), with_alpha);
    expect_current("grokbuild", "alpha");

    expect_ok("update_provider",
              {{"app", "grokbuild"},
               {"provider", crud_provider("alpha", crud_grok_settings("alpha", "https://alpha2.example"))}});
    const std::string updated = check_file("update current", "https://alpha2.example");
    expect_current("grokbuild", "alpha");

    expect_ok("delete_provider", {{"app", "grokbuild"}, {"id", "beta"}});
    EXPECT_EQ(test::read_text(path), updated);
    EXPECT_EQ(stored_ids("grokbuild"), std::vector<std::string>{"alpha"});
    expect_current("grokbuild", "alpha");
}

// Plays a user who saves the client file in the middle of a write. The result must hold both
// changes: a plan carried out as first made would overwrite the new project table.
TEST_F(ProviderCrudFlow, AnEditOnDiskDuringTheWriteIsKept) {
    test::write_text(codex_config(), kCrudCodexConfig);
    // The user saves the file after the write planned its change but before it is put in place.
    const std::string edited =
        std::string(kCrudCodexConfig) + "\n[projects.\"/home/me/new\"]\ntrust_level = \"trusted\"\n";
    // Lets the edit happen once. A write that notices the changed file may pass the same step
    // again, and an edit at each pass would keep disturbing it.
    bool edited_once = false;
    // The hook is called with the name of each step of the live write, and acts at "journal". It
    // captures locals by reference, so it must be cleared before the test returns.
    live::fault::set_step_hook([&](std::string_view step) {
        if (step == "journal" && !edited_once) {
            edited_once = true;
            test::write_text(codex_config(), edited);
        }
    });
    expect_ok("add_provider",
              {{"app", "codex"},
               {"provider", crud_provider("alpha", crud_codex_settings("alpha", "m", "https://a.example", "sk"))}});
    live::fault::set_step_hook(nullptr);
    // Guards the test itself: if the step were never reached, no edit would have taken place and
    // the checks below would not show what they are meant to.
    EXPECT_TRUE(edited_once);
    std::string now = test::read_text(codex_config());
    EXPECT_TRUE(crud_parses_as_toml(now));
    // Compared with the edited text, not the first one, so the project table added during the
    // write has to be there too.
    EXPECT_TRUE(crud_keeps_every_line(edited, now));
    EXPECT_EQ(clients::codex::get_codex_model_provider_base_url(now), "https://a.example");
    expect_current("codex", "alpha");
}

TEST_F(ProviderCrudFlow, AClientFileThatDoesNotParseIsLeftAlone) {
    // Both files are cut off inside an array, one in TOML and one in JSON. There is no way to tell
    // the user's part from the rest in such a file, so the add has to fail instead of replacing
    // it.
    const std::string broken_toml = "# mine\nmodel_provider = [\n";
    const std::string broken_json = "{ \"permissions\": { \"allow\": [ }\n";
    test::write_text(codex_config(), broken_toml);
    test::write_text(claude_settings(), broken_json);
    struct Case {
        const char* app;
        Json settings;
    };
    // The settings here are valid, so each refusal is due to the file on disk.
    const Case cases[] = {
        {"codex", crud_codex_settings("alpha", "m", "https://a.example", "sk")},
        {"claude", crud_claude_settings("https://a", "k", "m")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        auto [ok, why] = call("add_provider", {{"app", c.app}, {"provider", crud_provider("alpha", c.settings)}});
        EXPECT_FALSE(ok) << why.dump();
        EXPECT_TRUE(why.is_string());
        // A failed first add must not leave the provider half chosen: no id in the settings, no
        // flag in the database and no pending journal entry.
        expect_current(c.app, std::nullopt);
    }
    EXPECT_TRUE(stored_ids("codex").empty());
    // The files are compared byte for byte, because a broken file may still be one the user wants
    // to repair by hand.
    EXPECT_EQ(test::read_text(codex_config()), broken_toml);
    EXPECT_EQ(test::read_text(claude_settings()), broken_json);
}

// ---- editor saves and failed first writes ------------------------------------------------------------

Json crud_editor_save(const Json& base) { return {{"base", base}, {"draft", nullptr}}; }

// An editor save sends the provider as edited together with the base, the settings the editor
// started from. This test follows such saves for the current provider and for one that is not.
TEST_F(ProviderCrudFlow, EditorSavesWriteOnlyTheCurrentProvider) {
    test::write_text(codex_config(), kCrudCodexConfig);
    Json alpha = crud_codex_settings("alpha", "alpha-large", "https://alpha.example/v1", "sk-alpha");
    Json beta = crud_codex_settings("beta", "beta-small", "https://beta.example/v1", "sk-beta");

    // The first provider through the editor becomes current.
    expect_ok("add_provider",
              {{"app", "codex"}, {"provider", crud_provider("alpha", alpha)}, {"editorSave", crud_editor_save(alpha)}});
    const std::string with_alpha = test::read_text(codex_config());
    EXPECT_TRUE(crud_keeps_every_line(kCrudCodexConfig, with_alpha));
    EXPECT_EQ(clients::codex::get_codex_model_provider_base_url(with_alpha), "https://alpha.example/v1");
    expect_current("codex", "alpha");
    auto stored = dao::query_provider_by_id(*m_db, "alpha", "codex");
    ASSERT_TRUE(stored && *stored);
    // The request carried no meta at all, so this flag was set by the editor save itself.
    EXPECT_EQ((*stored)->meta->commonConfigEnabled, true);

    // A second one is saved without touching the file or the current provider.
    expect_ok("add_provider",
              {{"app", "codex"}, {"provider", crud_provider("beta", beta)}, {"editorSave", crud_editor_save(beta)}});
    EXPECT_EQ(test::read_text(codex_config()), with_alpha);
    expect_current("codex", "alpha");

    // Updating the non-current one leaves the file alone; updating the current one rewrites it.
    Json beta_edited = crud_codex_settings("beta", "beta-large", "https://beta.example/v1", "sk-beta");
    // The base is the old beta while the provider holds the edited one. beta is not current, so
    // the change belongs in the database alone and the file must keep its bytes.
    expect_ok(
        "update_provider",
        {{"app", "codex"}, {"provider", crud_provider("beta", beta_edited)}, {"editorSave", crud_editor_save(beta)}});
    EXPECT_EQ(test::read_text(codex_config()), with_alpha);
    Json alpha_edited = crud_codex_settings("alpha", "alpha-xl", "https://alpha.example/v1", "sk-alpha");
    expect_ok("update_provider", {{"app", "codex"},
                                  {"provider", crud_provider("alpha", alpha_edited)},
                                  {"editorSave", crud_editor_save(alpha)}});
    std::string now = test::read_text(codex_config());
    EXPECT_TRUE(crud_parses_as_toml(now));
    EXPECT_TRUE(crud_keeps_every_line(kCrudCodexConfig, now));
    // For the current provider the same kind of save has to reach the file, so the new model name
    // is looked for there.
    EXPECT_NE(now.find("alpha-xl"), std::string::npos) << now;
    expect_current("codex", "alpha");

    // An edited id on a switch app goes to the checked update, which refuses the key change.
    auto [renamed, why] = call("update_provider", {{"app", "codex"},
                                                   {"originalId", "alpha"},
                                                   {"provider", crud_provider("alpha2", alpha_edited)},
                                                   {"editorSave", crud_editor_save(alpha)}});
    // originalId names the stored row and the record carries a new id, which makes it a rename.
    // The editor save does not get round the rule that applies to a plain update.
    EXPECT_FALSE(renamed);
    EXPECT_EQ(why, Json("Only additive-mode providers support changing provider key"));
}

// The card that signs Codex in with its own login is recognised by its id as well as by its
// category: the login the editor showed (the one a switch would leave) is not taken into the
// card when the user did not change it.
TEST_F(ProviderCrudFlow, ADirectLoginCardKeepsItsStoredLoginWhenTheEditorLeftItAlone) {
    test::write_text(codex_config(), kCrudCodexConfig);
    // alpha is added first so that it is the current provider. The login card is then saved
    // without being current, and the client's file plays no part in what is stored for it.
    Json alpha = crud_codex_settings("alpha", "alpha-large", "https://alpha.example/v1", "sk-alpha");
    expect_ok("add_provider",
              {{"app", "codex"}, {"provider", crud_provider("alpha", alpha)}, {"editorSave", crud_editor_save(alpha)}});
    const Json direct = {{"auth", {{"OPENAI_API_KEY", ""}}}, {"config", ""}};
    expect_ok("add_provider", {{"app", "codex"},
                               {"provider", crud_provider("codex-official", direct)},
                               {"editorSave", crud_editor_save(direct)}});
    auto added = dao::query_provider_by_id(*m_db, "codex-official", "codex");
    ASSERT_TRUE(added && *added);
    // A new card saved with its login untouched starts without one.
    EXPECT_EQ((*added)->settingsConfig["auth"], Json::object());

    // The login the editor displayed. Sending it as both record and base says that the user
    // changed nothing about it.
    const Json shown = {{"auth", {{"tokens", {{"account_id", "acct-live"}, {"access_token", "at-live"}}}}},
                        {"config", ""}};
    expect_ok("update_provider", {{"app", "codex"},
                                  {"provider", crud_provider("codex-official", shown)},
                                  {"editorSave", crud_editor_save(shown)}});
    auto stored = dao::query_provider_by_id(*m_db, "codex-official", "codex");
    ASSERT_TRUE(stored && *stored);
    // The stored login must still be the empty one from the add. "acct-live" and its token were
    // shown, not entered, and must not end up in the card.
    EXPECT_EQ((*stored)->settingsConfig["auth"], (*added)->settingsConfig["auth"]);
    expect_current("codex", "alpha");
}

TEST_F(ProviderCrudFlow, AFailedFirstWriteLeavesTheCatalogueAsItWas) {
    // A folder where the client file should be: the live write cannot replace it.
    fs::create_directories(codex_config());
    // Both client files are blocked in the same way, but the Codex add below is a plain one and
    // the Claude add is an editor save, so the way back is tested on both paths.
    fs::create_directories(claude_settings());
    auto [codex_ok, codex_error] =
        call("add_provider",
             {{"app", "codex"},
              {"provider", crud_provider("alpha", crud_codex_settings("alpha", "m", "https://a.example", "sk"))}});
    EXPECT_FALSE(codex_ok) << codex_error.dump();
    // The provider must not stay in the database when its first live write fails, or the list
    // would show a provider that never became active.
    EXPECT_TRUE(stored_ids("codex").empty());
    expect_current("codex", std::nullopt);

    Json claude = crud_claude_settings("https://a", "k", "m");
    auto [claude_ok, claude_error] = call(
        "add_provider",
        {{"app", "claude"}, {"provider", crud_provider("alpha", claude)}, {"editorSave", crud_editor_save(claude)}});
    EXPECT_FALSE(claude_ok) << claude_error.dump();
    EXPECT_TRUE(stored_ids("claude").empty());
    expect_current("claude", std::nullopt);
    // The folders must still be there: the failed write may not remove what stands in its way.
    EXPECT_TRUE(fs::is_directory(codex_config()));
    EXPECT_TRUE(fs::is_directory(claude_settings()));
}

// The current card saved while the client's folder is full: the row holds the new value, so
// the answer says the card was saved and names the client whose files were not written.
TEST_F(ProviderCrudFlow, ASaveWhoseClientFilesFailSaysTheCardWasSaved) {
    // An empty object is the smallest settings file that parses. The add that follows makes alpha
    // current, so the later update has to write to the file.
    test::write_text(claude_settings(), "{}");
    expect_ok("add_provider",
              {{"app", "claude"}, {"provider", crud_provider("alpha", crud_claude_settings("https://a", "k1", "m"))}});
    switch_to("claude", "alpha");
    const std::string before = test::read_text(claude_settings());
    // A condition for the rest of the test: the old key must really be in the file, otherwise
    // finding the file unchanged later would prove nothing.
    ASSERT_NE(before.find("k1"), std::string::npos) << before;

    // Makes file writes fail from here on. The fault is not tied to the fixture, so it is cleared
    // directly after the call and before any ASSERT that could leave the test.
    config::testing::set_write_faults({.fail_write = true});
    auto [ok, answer] =
        call("update_provider",
             {{"app", "claude"}, {"provider", crud_provider("alpha", crud_claude_settings("https://a", "k2", "m"))}});
    config::testing::set_write_faults({});
    // The command succeeds although the file was not written, because the row was saved. The
    // answer carries the difference in saved, written and notWritten.
    ASSERT_TRUE(ok) << answer.dump();
    ASSERT_TRUE(answer.is_object()) << answer.dump();
    EXPECT_EQ(answer["saved"], true);
    EXPECT_EQ(answer["written"], Json::array());
    // The size is asserted first because the next lines read element 0.
    ASSERT_EQ(answer["notWritten"].size(), 1u) << answer.dump();
    EXPECT_EQ(answer["notWritten"][0]["app"], "claude");
    EXPECT_FALSE(answer["notWritten"][0]["error"].get<std::string>().empty());
    auto stored = dao::query_provider_by_id(*m_db, "alpha", "claude");
    ASSERT_TRUE(stored && *stored);
    // Row and file now differ on purpose: the row holds k2 while the file still has the bytes with
    // k1.
    EXPECT_NE((*stored)->settingsConfig.dump().find("k2"), std::string::npos);
    EXPECT_EQ(test::read_text(claude_settings()), before);

    // A refused update saved nothing and stays a failure.
    auto [refused, error] = call("update_provider", {{"app", "claude"}, {"provider", {{"id", "alpha"}}}});
    // This record has an id but no name and no settings, so it is turned down before anything is
    // saved. It must come back as a failure, not as a success with a list of unwritten files.
    EXPECT_FALSE(refused) << error.dump();
}

// ---- Oh My OpenCode cards ------------------------------------------------------------------------------

TEST_F(ProviderCrudFlow, OmoCardsRewriteTheirFileOnlyWhileCurrent) {
    // These cards belong to the opencode app but have a file of their own beside its
    // configuration. That file follows the current card, where ordinary opencode providers are
    // additive.
    const fs::path file = home() / ".config" / "opencode" / "oh-my-openagent.jsonc";
    // The category is what makes a record such a card; without it the same id would be an ordinary
    // opencode provider. The model of one agent serves as the value to look for in the file.
    auto omo = [](const std::string& id, const std::string& model) {
        Json p = crud_provider(id, {{"agents", {{"oracle", {{"model", model}}}}}});
        p["category"] = "omo";
        return p;
    };
    // Saved, never written by the add itself.
    expect_ok("add_provider", {{"app", "opencode"}, {"provider", omo("o1", "x/big")}});
    expect_ok("add_provider", {{"app", "opencode"}, {"provider", omo("o2", "x/small")}});
    // Unlike the first provider of a switch app, a first card does not become live by being added.
    // It takes an explicit switch.
    EXPECT_FALSE(fs::exists(file));

    switch_to("opencode", "o1");
    EXPECT_EQ(parse_json(test::read_text(file))->at("agents")["oracle"]["model"], "x/big");

    // Editing the current card rewrites the file; editing the other does not.
    expect_ok("update_provider", {{"app", "opencode"}, {"provider", omo("o1", "x/huge")}});
    EXPECT_EQ(parse_json(test::read_text(file))->at("agents")["oracle"]["model"], "x/huge");
    expect_ok("update_provider", {{"app", "opencode"}, {"provider", omo("o2", "x/tiny")}});
    // Still the value of o1: the edit of o2 went to its row and not to the file.
    EXPECT_EQ(parse_json(test::read_text(file))->at("agents")["oracle"]["model"], "x/huge");

    auto [renamed, why] =
        call("update_provider", {{"app", "opencode"}, {"originalId", "o1"}, {"provider", omo("o3", "x/huge")}});
    EXPECT_FALSE(renamed);
    // opencode allows a key change for its ordinary providers under conditions, but these cards
    // refuse it with a message of their own.
    EXPECT_EQ(why, Json("Provider key cannot be changed for OMO/OMO Slim providers"));

    // Deleting the other card leaves the file; deleting the current one clears what it wrote.
    expect_ok("delete_provider", {{"app", "opencode"}, {"id", "o2"}});
    EXPECT_EQ(parse_json(test::read_text(file))->at("agents")["oracle"]["model"], "x/huge");
    expect_ok("delete_provider", {{"app", "opencode"}, {"id", "o1"}});
    // Deleting the current card is allowed here, in contrast to the switch apps. Its file goes
    // with it, as it held nothing but what the card had written.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(stored_ids("opencode").empty());
}

TEST_F(ProviderCrudFlow, GeminiAndGrokBuildEditorSavesWriteOnlyTheCurrentProvider) {
    // Repeats the editor save rules for two clients with other file formats. The Gemini part
    // starts with just the .env in place.
    const fs::path env_path = home() / ".gemini" / ".env";
    const fs::path grok_path = home() / ".grok" / "config.toml";
    test::write_text(env_path, kCrudGeminiEnv);
    test::write_text(grok_path, kCrudGrokConfig);

    Json gemini_a = crud_gemini_settings("k-alpha", "https://alpha.example", "gemini-a");
    Json gemini_b = crud_gemini_settings("k-beta", "https://beta.example", "gemini-b");
    expect_ok("add_provider", {{"app", "gemini"},
                               {"provider", crud_provider("alpha", gemini_a)},
                               {"editorSave", crud_editor_save(gemini_a)}});
    expect_ok(
        "add_provider",
        {{"app", "gemini"}, {"provider", crud_provider("beta", gemini_b)}, {"editorSave", crud_editor_save(gemini_b)}});
    std::string env = test::read_text(env_path);
    EXPECT_TRUE(crud_keeps_every_line(kCrudGeminiEnv, env));
    // beta has been added as well by now, so finding alpha's key shows that the second editor save
    // did not replace the live values.
    EXPECT_NE(env.find("GEMINI_API_KEY=k-alpha"), std::string::npos) << env;
    expect_current("gemini", "alpha");
    // The edited values of a provider that is not current do not reach the files.
    Json gemini_b2 = crud_gemini_settings("k-beta2", "https://beta.example", "gemini-b");
    // The edited key goes in the record and the old settings in the base. What follows checks both
    // halves: the .env stays as it was and the row takes the new key.
    expect_ok("update_provider", {{"app", "gemini"},
                                  {"provider", crud_provider("beta", gemini_b2)},
                                  {"editorSave", crud_editor_save(gemini_b)}});
    EXPECT_EQ(test::read_text(env_path), env);
    auto stored = dao::query_provider_by_id(*m_db, "beta", "gemini");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->settingsConfig["env"]["GEMINI_API_KEY"], "k-beta2");

    Json grok_a = crud_grok_settings("alpha", "https://alpha.example");
    expect_ok(
        "add_provider",
        {{"app", "grokbuild"}, {"provider", crud_provider("alpha", grok_a)}, {"editorSave", crud_editor_save(grok_a)}});
    std::string grok = test::read_text(grok_path);
    EXPECT_TRUE(crud_parses_as_toml(grok));
    EXPECT_TRUE(crud_keeps_every_line(kCrudGrokConfig, grok));
    EXPECT_NE(grok.find("https://alpha.example"), std::string::npos) << grok;
    expect_current("grokbuild", "alpha");
    Json grok_a2 = crud_grok_settings("alpha", "https://alpha2.example");
    // alpha is current in Grok Build, so here the edited address has to reach the file, with the
    // user's lines still in place.
    expect_ok("update_provider", {{"app", "grokbuild"},
                                  {"provider", crud_provider("alpha", grok_a2)},
                                  {"editorSave", crud_editor_save(grok_a)}});
    grok = test::read_text(grok_path);
    EXPECT_TRUE(crud_keeps_every_line(kCrudGrokConfig, grok));
    EXPECT_NE(grok.find("https://alpha2.example"), std::string::npos) << grok;
    expect_current("grokbuild", "alpha");
}

// ---- additive apps ------------------------------------------------------------------------------------

TEST_F(ProviderCrudFlow, AdditiveKeysChangeOnlyWhileNotInTheClientsFile) {
    // Follows one openclaw provider through a chain of renames, from claw to claw4. Each step
    // builds on the row the previous one left, so the order of the blocks matters.
    Json claw = crud_provider("claw", {{"baseUrl", "https://c.example"}, {"apiKey", "k"}});
    expect_ok("add_provider", {{"app", "openclaw"}, {"provider", claw}, {"addToLive", false}});
    auto stored = dao::query_provider_by_id(*m_db, "claw", "openclaw");
    ASSERT_TRUE(stored && *stored);
    // With addToLive false the row itself records that the client's file does not hold this
    // provider. The renames below depend on that mark.
    EXPECT_EQ((*stored)->meta->liveConfigManaged, false);
    EXPECT_FALSE(fs::exists(home() / ".openclaw"));

    // Not in the client's file: the key may change; the row moves with it.
    Json renamed = claw;
    // A rename is an update whose record carries the new id while originalId names the row to
    // change.
    renamed["id"] = "claw2";
    renamed["meta"] = {{"liveConfigManaged", false}};
    expect_ok("update_provider", {{"app", "openclaw"}, {"originalId", "claw"}, {"provider", renamed}});
    // A single id in the list shows that the row was moved. A copy would have left "claw" beside
    // "claw2".
    EXPECT_EQ(stored_ids("openclaw"), std::vector<std::string>{"claw2"});
    auto moved = dao::query_provider_by_id(*m_db, "claw2", "openclaw");
    ASSERT_TRUE(moved && *moved);
    EXPECT_EQ((*moved)->meta->liveConfigManaged, false);

    auto [missing_ok, missing] =
        call("update_provider", {{"app", "openclaw"}, {"originalId", "nobody"}, {"provider", renamed}});
    EXPECT_FALSE(missing_ok);
    // An unknown originalId is an error and not a reason to create the provider under its new id.
    EXPECT_EQ(missing, Json("Original provider 'nobody' does not exist in app 'openclaw'"));

    // The current-provider setting follows a rename of the provider it names.
    ASSERT_TRUE(settings::set_current_provider_id(AppType::Openclaw, "claw2"));
    Json third = renamed;
    third["id"] = "claw3";
    expect_ok("update_provider", {{"app", "openclaw"}, {"originalId", "claw2"}, {"provider", third}});
    // The setting held "claw2". Without this step it would name a provider that no longer exists.
    EXPECT_EQ(settings::get_current_provider_id(AppType::Openclaw), "claw3");

    // An id that only the client's file holds is taken all the same.
    test::write_text(clients::openclaw::get_openclaw_config_path(),
                     R"({"models":{"providers":{"theirs":{"baseUrl":"https://t.example","apiKey":"k"}}}})");
    Json onto_theirs = third;
    onto_theirs["id"] = "theirs";
    auto [taken_ok, taken] =
        call("update_provider", {{"app", "openclaw"}, {"originalId", "claw3"}, {"provider", onto_theirs}});
    // The database has no row called "theirs", so the refusal must come from reading the client's
    // file, which does hold that key.
    EXPECT_FALSE(taken_ok);
    EXPECT_EQ(taken, Json("Provider 'theirs' already exists in app 'openclaw'"));

    // A file that cannot be read: a card marked as not in it may still be renamed; without the
    // mark the read error is the answer.
    test::write_text(clients::openclaw::get_openclaw_config_path(), "{ broken");
    // A copy of the previous record, so it still carries the mark that the file does not hold the
    // provider. That is why the rename can go ahead although the file does not parse.
    Json fourth = third;
    fourth["id"] = "claw4";
    expect_ok("update_provider", {{"app", "openclaw"}, {"originalId", "claw3"}, {"provider", fourth}});
    auto row = dao::query_provider_by_id(*m_db, "claw4", "openclaw");
    ASSERT_TRUE(row && *row);
    Provider unmarked = **row;
    // Takes the mark out of the stored row directly in the database. The next request has its meta
    // removed as well, so neither side says whether the file holds the provider and the file has
    // to be read.
    unmarked.meta->liveConfigManaged.reset();
    ASSERT_TRUE(dao::upsert_provider_row(*m_db, "openclaw", unmarked, dao::ReplaceEndpoints::No));
    Json fifth = fourth;
    fifth["id"] = "claw5";
    fifth.erase("meta");
    auto [strict_ok, strict] =
        call("update_provider", {{"app", "openclaw"}, {"originalId", "claw4"}, {"provider", fifth}});
    EXPECT_FALSE(strict_ok);
    // The row must still be under its old id: a rename that cannot be checked against the file
    // changes nothing.
    EXPECT_EQ(stored_ids("openclaw"), std::vector<std::string>{"claw4"}) << strict;

    // An `originalId` equal to the id is no rename, and an editor save means nothing to this
    // client: the plain update runs.
    Json same = fourth;
    same["name"] = "claw four";
    expect_ok(
        "update_provider",
        {{"app", "openclaw"}, {"originalId", "claw4"}, {"provider", same}, {"editorSave", crud_editor_save(same)}});
    // The new name proves that the update was carried out and not just accepted, with the id
    // unchanged.
    EXPECT_EQ((*dao::query_provider_by_id(*m_db, "claw4", "openclaw"))->name, "claw four");

    // A client whose file this build cannot write refuses the live add and keeps no row.
    auto [live_ok, live_error] = call(
        "add_provider", {{"app", "claude-desktop"}, {"provider", crud_provider("h", {{"base_url", "https://h"}})}});
    EXPECT_FALSE(live_ok);
    EXPECT_TRUE(live_error.is_string());
    // The row must not remain after the refused live add, so the list stays in step with what the
    // client can use.
    EXPECT_TRUE(stored_ids("claude-desktop").empty());
}

TEST_F(ProviderCrudFlow, DeletesThatNeedNoClientFile) {
    // Antigravity keeps no provider of its own: its first provider is saved, never current,
    // and may be deleted even when flagged current.
    expect_ok("add_provider", {{"app", "agy"}, {"provider", crud_provider("g", {{"env", {{"GEMINI_API_KEY", "k"}}}})}});
    // In the switch apps a first add makes the provider current. Here it must not, so no id is
    // expected from the settings, the database or the commands.
    expect_current("agy", std::nullopt);
    // Sets the flag directly in the database, since the add does not, to show that the rule
    // against deleting the current provider does not apply to this app.
    ASSERT_TRUE(dao::mark_provider_current(*m_db, "agy", "g"));
    expect_ok("delete_provider", {{"app", "agy"}, {"id", "g"}});
    EXPECT_TRUE(stored_ids("agy").empty());

    // An official Copilot card has nothing in the Copilot providers file: only its row goes.
    Provider card;
    // The card is built by hand and stored without a command, so the delete below is the sole
    // command involved.
    card.id = "copilot-official";
    card.name = "GitHub Copilot";
    card.category = "official";
    card.settingsConfig = Json::object();
    ASSERT_TRUE(dao::upsert_provider_row(*m_db, "copilot", card, dao::ReplaceEndpoints::No));
    expect_ok("delete_provider", {{"app", "copilot"}, {"id", "copilot-official"}});
    EXPECT_TRUE(stored_ids("copilot").empty());

    // Unknown ids of switch apps: nothing to delete is no error.
    expect_ok("delete_provider", {{"app", "gemini"}, {"id", "nobody"}});

    // An OpenCode card the program does not manage in the file: a file that cannot be read
    // counts as not holding it, and only the row goes. A managed card needs the file read.
    const auto opencode_file = clients::opencode::get_opencode_config_path();
    ASSERT_TRUE(opencode_file);
    test::write_text(*opencode_file, "{ broken");
    // The order of the two runs matters. The managed one is refused and leaves its row, which the
    // second run overwrites with the mark turned off and can then delete, so the table is empty at
    // the end.
    for (const bool managed : {true, false}) {
        Provider own;
        own.id = "mine";
        own.name = "Mine";
        own.settingsConfig = Json::object();
        own.meta = ProviderMeta{};
        own.meta->liveConfigManaged = managed;
        ASSERT_TRUE(dao::upsert_provider_row(*m_db, "opencode", own, dao::ReplaceEndpoints::No));
        auto [deleted, why] = call("delete_provider", {{"app", "opencode"}, {"id", "mine"}});
        EXPECT_EQ(deleted, !managed) << why;
        EXPECT_EQ(stored_ids("opencode").empty(), !managed) << managed;
        // The unreadable file has to stay as it is in both runs, whether the delete was refused or
        // not.
        EXPECT_EQ(test::read_text(*opencode_file), "{ broken");
    }
}

// mcode's file is written by its own writer: a write that fails takes the row back, and when
// that undo fails as well the caller hears of the undo, since the row no longer matches the file.
TEST_F(ProviderCrudFlow, McodeRowFollowsItsFileWrite) {
    auto settings = [](const std::string& url) {
        return Json{{"api", "openai-responses"},
                    {"options", {{"baseURL", url}, {"apiKey", "sk-1"}}},
                    {"models", {{"m1", Json::object()}}}};
    };
    // Gives an empty text when there is no such row, so a missing provider shows up as a wrong
    // address in the comparison instead of as an invalid access.
    auto stored_url = [&](const std::string& id) -> std::string {
        auto row = dao::query_provider_by_id(*m_db, id, "mcode");
        if (!row || !*row) return "";
        return (*row)->settingsConfig["options"]["baseURL"].get<std::string>();
    };

    // The fault is set for the one call and cleared right after it. The same pattern returns for
    // the update and for the failing undo.
    config::testing::set_write_faults({.fail_write = true});
    auto [added, add_error] =
        call("add_provider", {{"app", "mcode"}, {"provider", crud_provider("alpha", settings("https://a.invalid"))}});
    config::testing::set_write_faults({});
    EXPECT_FALSE(added);
    // The add had to be undone: with the file not written, a remaining row would list a provider
    // the client does not know.
    EXPECT_TRUE(stored_ids("mcode").empty()) << add_error.dump();

    expect_ok("add_provider", {{"app", "mcode"}, {"provider", crud_provider("beta", settings("https://b.invalid"))}});
    config::testing::set_write_faults({.fail_write = true});
    auto [updated, update_error] = call(
        "update_provider", {{"app", "mcode"}, {"provider", crud_provider("beta", settings("https://b2.invalid"))}});
    config::testing::set_write_faults({});
    EXPECT_FALSE(updated);
    // For an update the undo means restoring the old settings. The row must hold the first address
    // again and not the one that never reached the file.
    EXPECT_EQ(stored_url("beta"), "https://b.invalid") << update_error.dump();

    {
        // The block limits the lock to the creation of the trigger. It has to be released before
        // the command below, which needs the same database.
        auto lock = m_db->lock();
        // Undoing an add means deleting its row, so a trigger that aborts deletes of mcode rows
        // makes that undo fail. Other apps are not affected by its condition, and a temporary
        // trigger belongs to its connection and is not stored in the database file.
        auto made = lock->conn().exec("CREATE TEMP TRIGGER keep_mcode_rows BEFORE DELETE ON providers "
                                      "WHEN OLD.app_type = 'mcode' BEGIN SELECT RAISE(ABORT, 'undo refused'); END");
        ASSERT_TRUE(made) << made.error().message;
    }
    config::testing::set_write_faults({.fail_write = true});
    auto [stuck, stuck_error] =
        call("add_provider", {{"app", "mcode"}, {"provider", crud_provider("gamma", settings("https://c.invalid"))}});
    config::testing::set_write_faults({});
    EXPECT_FALSE(stuck);
    // The trigger's own text has to appear in the answer. An answer that named the failed file
    // write alone would hide that the row is still there.
    EXPECT_NE(stuck_error.get<std::string>().find("undo refused"), std::string::npos) << stuck_error.dump();
    // The row is indeed left over, which is the mismatch the error tells the caller about.
    EXPECT_EQ(stored_url("gamma"), "https://c.invalid");
}

// ---- order, official providers, resets ------------------------------------------------------------

TEST_F(ProviderCrudFlow, SortOrderIsStoredPerApp) {
    // Two providers in claude and one in gemini that shares the id "a", so that a reorder matching
    // on the id alone would be noticed.
    for (const char* id : {"a", "b"})
        expect_ok("add_provider",
                  {{"app", "claude"}, {"provider", crud_provider(id, crud_claude_settings("https://x", "k", "m"))}});
    expect_ok("add_provider",
              {{"app", "gemini"}, {"provider", crud_provider("a", {{"env", {{"GEMINI_API_KEY", "k"}}}})}});
    // Gives nullopt both for a missing row and for a row without a position. The expectation
    // inside reports a missing row, so the two cases can be told apart in the output.
    auto sort_index = [&](const char* app, const char* id) {
        auto row = dao::query_provider_by_id(*m_db, id, app);
        EXPECT_TRUE(row && *row);
        return row && *row ? (*row)->sortIndex : std::nullopt;
    };
    // Taken before the reorder, since the test does not assume whether a new provider gets a
    // position.
    const auto gemini_before = sort_index("gemini", "a");

    // The list names "a" twice and has an id that does not exist. Neither is an error: the items
    // are applied in turn, 5 and then 1 for "a", and "nobody" is passed over.
    auto [ok, value] =
        call("update_providers_sort_order", {{"app", "claude"},
                                             {"updates", Json::array({{{"id", "b"}, {"sortIndex", 0}},
                                                                      {{"id", "a"}, {"sortIndex", 5}},
                                                                      {{"id", "a"}, {"sortIndex", 1}},
                                                                      {{"id", "nobody"}, {"sortIndex", 9}}})}});
    EXPECT_TRUE(ok) << value.dump();
    EXPECT_EQ(value, Json(true));
    EXPECT_EQ(sort_index("claude", "b"), 0u);
    EXPECT_EQ(sort_index("claude", "a"), 1u);            // the later item wins
    EXPECT_EQ(sort_index("gemini", "a"), gemini_before); // matched on the app too
    // The next list follows the saved order, not the order of creation.
    std::vector<std::string> listed;
    const Json list = call("get_providers", {{"app", "claude"}}).second;
    for (const auto& [id, row] : list.items()) listed.push_back(id);
    // b has position 0 and a has 1. Order of creation and alphabetical order would both give a
    // before b, so this result can only come from the saved positions.
    EXPECT_EQ(listed, (std::vector<std::string>{"b", "a"}));

    // An empty list is a valid request with nothing to do and is answered with true.
    EXPECT_EQ(call("update_providers_sort_order", {{"app", "claude"}, {"updates", Json::array()}}),
              std::make_pair(true, Json(true)));
    // The app name is checked even when there is nothing to reorder.
    auto [unknown_ok, unknown] = call("update_providers_sort_order", {{"app", "nope"}, {"updates", Json::array()}});
    EXPECT_FALSE(unknown_ok);
    EXPECT_TRUE(unknown.is_string());
}

// A new order refreshes the tray also where there is no icon to carry a menu: that refresh is
// what drops the quota answer of a current provider that reads no quota source.
TEST_F(ProviderCrudFlow, SortingRefreshesTheTrayWithoutAnIcon) {
    // Sets up a provider with a cached usage answer and then reorders. The answer must be dropped
    // by the refresh that follows.
    expect_ok("add_provider",
              {{"app", "codex"},
               {"provider", crud_provider("relay", crud_codex_settings("relay", "m", "https://r.example", "k"))}});
    ASSERT_TRUE(settings::set_current_provider_id(AppType::Codex, "relay"));
    auto* state = m_app.try_state<app::AppState>();
    // A condition for the test: no tray icon is registered with the application, so the refresh
    // cannot depend on one.
    ASSERT_FALSE(m_app.try_state<services::tray::TrayIcon>());
    state->usage_cache->store_provider_usage(
        AppType::Codex, "relay", quvix::UsageQueryResult::rows({{"five_hour", {}, {}, {}, 100, 28, {}, {}}}));
    expect_ok("update_providers_sort_order",
              {{"app", "codex"}, {"updates", Json::array({{{"id", "relay"}, {"sortIndex", 0}}})}});
    // Reads the same app and id the answer was stored under. The reorder gave the provider a
    // position but said nothing about usage, so an empty result shows that the refresh ran.
    EXPECT_FALSE(state->usage_cache->provider_usage(AppType::Codex, "relay"));
}

TEST_F(ProviderCrudFlow, OfficialProvidersAreCreatedOnceAndKeptAsEdited) {
    expect_ok("add_provider",
              {{"app", "codex"},
               {"provider", crud_provider("mine", crud_codex_settings("mine", "m", "https://m.example", "k"))}});
    // Gives the existing provider position 7, so that the place the official one gets can be
    // predicted.
    ASSERT_TRUE(call("update_providers_sort_order",
                     {{"app", "codex"}, {"updates", Json::array({{{"id", "mine"}, {"sortIndex", 7}}})}})
                    .first);
    // The command answers true when it created the provider and false when it found one already
    // there, as the second call below shows.
    EXPECT_EQ(call("ensure_codex_official_provider", Json::object()), std::make_pair(true, Json(true)));
    auto official = dao::query_provider_by_id(*m_db, "codex-official", "codex");
    ASSERT_TRUE(official && *official);
    EXPECT_EQ((*official)->category, "official");
    // One past the 7 given above, which puts the new provider behind the existing one.
    EXPECT_EQ((*official)->sortIndex, 8u);
    EXPECT_TRUE((*official)->createdAt.has_value());

    // The user's edit of the official card survives a second ensure.
    Provider edited = **official;
    // The edit is written straight to the database. A second ensure that stored its defaults again
    // would bring back the original name.
    edited.name = "My OpenAI";
    ASSERT_TRUE(dao::upsert_provider_row(*m_db, "codex", edited, dao::ReplaceEndpoints::No));
    EXPECT_EQ(call("ensure_codex_official_provider", Json::object()), std::make_pair(true, Json(false)));
    EXPECT_EQ((*dao::query_provider_by_id(*m_db, "codex-official", "codex"))->name, "My OpenAI");

    EXPECT_EQ(call("ensure_grokbuild_official_provider", Json::object()), std::make_pair(true, Json(true)));
    EXPECT_EQ(call("ensure_claude_desktop_official_provider", Json::object()), std::make_pair(true, Json(true)));

    auto [status_ok, status] = call("get_claude_desktop_status", Json::object());
    ASSERT_TRUE(status_ok) << status.dump();
    std::vector<std::string> keys;
    for (const auto& [key, v] : status.items()) keys.push_back(key);
    // The comparison includes the order of the keys, so the status has to list its fields in this
    // sequence and hold no others.
    EXPECT_EQ(keys, (std::vector<std::string>{"supported", "installed", "configured", "appliedId", "profilePath",
                                              "configLibraryPath", "mode", "expectedBaseUrl", "actualBaseUrl"}));
}

// Covers a reset from its refusals through one client with a single file and one with two to a
// reset that breaks off. The state carries over from block to block.
TEST_F(ProviderCrudFlow, ResetBacksUpRemovesAndMakesTheOfficialProviderCurrent) {
    test::write_text(codex_config(), kCrudCodexConfig);
    expect_ok("add_provider",
              {{"app", "codex"},
               {"provider", crud_provider("mine", crud_codex_settings("mine", "m", "https://m.example", "k"))}});
    // Includes the live keys of "mine" as well as the user's lines. The backup has to equal this
    // text, not the file as it was first written.
    const std::string before = test::read_text(codex_config());

    auto [unsupported_ok, unsupported] = call("reset_app_config", {{"app", "opencode"}});
    EXPECT_FALSE(unsupported_ok);
    EXPECT_EQ(unsupported, Json("该工具暂不支持重置配置。 (This app does not support configuration reset.)"));
    auto [unknown_ok, unknown] = call("reset_app_config", {{"app", "nope"}});
    EXPECT_FALSE(unknown_ok);
    EXPECT_TRUE(unknown.is_string());
    // Neither refused reset may have touched the Codex file or its current provider.
    EXPECT_EQ(test::read_text(codex_config()), before);
    expect_current("codex", "mine");

    // One MCP server enabled for two apps, to see that the reset turns off the flag of the app
    // being reset and leaves the other.
    McpServer docs;
    docs.id = "docs";
    docs.name = "docs";
    docs.server = {{"command", "npx"}};
    docs.apps.codex = true;
    docs.apps.claude = true;
    ASSERT_TRUE(dao::upsert_mcp_server_row(*m_db, docs));

    auto [ok, reset] = call("reset_codex_config", Json::object());
    ASSERT_TRUE(ok) << reset.dump();
    EXPECT_EQ(reset["providerId"], "codex-official");
    EXPECT_EQ(reset["warnings"], Json::array());
    ASSERT_TRUE(reset["backupPath"].is_string()) << reset.dump();
    // The backup is read back and compared with the text from before the reset. The original is
    // removed, so this copy is what the user has left.
    EXPECT_EQ(test::read_text(reset["backupPath"].get<std::string>()), before);
    EXPECT_FALSE(fs::exists(codex_config()));
    expect_current("codex", "codex-official");
    auto servers = dao::query_all_mcp_servers(*m_db);
    // The count is checked together with the query, because the next lines read the first entry.
    ASSERT_TRUE(servers && servers->size() == 1);
    EXPECT_FALSE(servers->front().second.apps.codex); // the reset app's flag only
    EXPECT_TRUE(servers->front().second.apps.claude);

    // Every file of a two-file client is backed up and removed.
    const fs::path env_path = home() / ".gemini" / ".env";
    const fs::path settings_path = home() / ".gemini" / "settings.json";
    test::write_text(env_path, kCrudGeminiEnv);
    test::write_text(settings_path, kCrudGeminiSettings);
    auto [gemini_ok, gemini] = call("reset_app_config", {{"app", "gemini"}});
    ASSERT_TRUE(gemini_ok) << gemini.dump();
    // The number of paths is asserted before two of them are read. Their order is fixed as well:
    // the .env first, then settings.json.
    ASSERT_EQ(gemini["backupPaths"].size(), 2u) << gemini.dump();
    EXPECT_EQ(test::read_text(gemini["backupPaths"][0].get<std::string>()), kCrudGeminiEnv);
    EXPECT_EQ(test::read_text(gemini["backupPaths"][1].get<std::string>()), kCrudGeminiSettings);
    EXPECT_FALSE(fs::exists(env_path));
    EXPECT_FALSE(fs::exists(settings_path));
    // No Gemini provider was added in this test, so the reset must have created the official one
    // before making it current.
    expect_current("gemini", "gemini-official");

    // A reset whose job is lost names the app as the page wrote it, then the cause.
    test::write_text(settings_path, kCrudGeminiSettings);
    // Throws at the first step of the live write, which stands in for a job that dies part way.
    live::fault::set_step_hook([](std::string_view) { throw std::runtime_error("process killed"); });
    // The app is written with a capital here. It is still recognised, and the error has to repeat
    // this spelling and not the internal one.
    auto [lost_ok, lost] = call("reset_app_config", {{"app", "Gemini"}});
    live::fault::set_step_hook(nullptr);
    EXPECT_FALSE(lost_ok);
    EXPECT_EQ(lost, Json("Gemini 配置重置任务执行失败: process killed"));

    // Nothing left to back up.
    auto [again_ok, again] = call("reset_codex_config", Json::object());
    ASSERT_TRUE(again_ok) << again.dump();
    // The first reset removed the config file, so there is nothing to copy. The field is still
    // present and holds null, as the check of the key order below also shows.
    EXPECT_TRUE(again["backupPath"].is_null());
    std::vector<std::string> keys;
    for (const auto& [key, v] : again.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"backupPath", "providerId", "warnings"}));
}

// Before the application state is registered a provider command changes nothing and says so.
TEST(ProviderCrudWithoutState, AnswersThatTheStateIsUnavailable) {
    // No fixture here: the application is built in the same way but no state is registered with
    // it, which is the one difference from the tests above.
    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    app::CommandTable table = assembly::build_command_table();
    // Three commands that would delete or reset something. The arguments are complete, so the
    // answer cannot be a complaint about them.
    const std::pair<const char*, Json> calls[] = {
        {"delete_provider", Json{{"app", "claude"}, {"id", "p"}}},
        {"reset_app_config", Json{{"app", "claude"}}},
        {"reset_codex_config", Json::object()},
    };
    for (const auto& [name, args] : calls)
        EXPECT_EQ(test::call_command(table, app, name, args), std::make_pair(false, Json("应用状态不可用"))) << name;
    // The refusal must come before the database is opened, so its file must not exist in the fresh
    // home.
    EXPECT_FALSE(fs::exists(home.data_dir() / "quvix.db"));
}

// Only Windows has a "Codex.exe" to close: here the command refuses with its own prefix and
// ends no process (the name would match the user's own codex sessions).
TEST(RestartCodex, RefusesOffWindowsWithItsPrefix) {
    test::TempHome home;
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    app::CommandTable table = assembly::build_command_table();
    auto [ok, error] = test::call_command(table, app, "restart_codex", Json::object());
    EXPECT_FALSE(ok);
    // The message is read as a string on the next line, so another type ends the test here.
    ASSERT_TRUE(error.is_string()) << error.dump();
    EXPECT_TRUE(error.get<std::string>().starts_with("关闭 Codex 失败: 当前平台不支持关闭 Codex 桌面应用"))
        << error.dump();
}

} // namespace
} // namespace quvix
