// The switch road through the dispatcher, as the page calls it: real-looking client files in a
// temporary home, providers in the database, and after every step the files, the settings and
// the database telling the same story.

#include "commands/provider_switch.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/live_commit.h"
#include "clients/shared/live_commit_services.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "database/sqlite.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "live/live_state.h"
#include "platform/host_platform.h"
#include "platform/process.h"
#include "services/provider/live_providers.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

using database::dao::Provider;

// A hand-edited Codex configuration: comments, blank lines, the user's own route, profiles,
// MCP servers and trusted projects, none of which a provider owns.
const char* kCodexUserConfig = R"(# Codex, edited by hand
approval_policy = "never"   # I know what I'm doing
model = "gpt-5"

# --- profiles ---
[profiles.fast]
model = "gpt-5-mini"
model_reasoning_effort = "low"

[model_providers.mine]   # my local gateway
name = "Mine"
base_url = "http://localhost:9999/v1"

[mcp_servers.docs]
command = "npx"   # pinned
args = ["-y", "docs-mcp"]

[projects."/home/me/work"]
trust_level = "trusted"
)";

// Pieces of the file above that must survive every switch byte for byte.
const char* kCodexUserPieces[] = {
    "# Codex, edited by hand\n",
    "approval_policy = \"never\"   # I know what I'm doing\n",
    "# --- profiles ---\n[profiles.fast]\nmodel = \"gpt-5-mini\"\nmodel_reasoning_effort = \"low\"\n",
    "[model_providers.mine]   # my local gateway\nname = \"Mine\"\nbase_url = \"http://localhost:9999/v1\"\n",
    "[mcp_servers.docs]\ncommand = \"npx\"   # pinned\nargs = [\"-y\", \"docs-mcp\"]\n",
    "[projects.\"/home/me/work\"]\ntrust_level = \"trusted\"\n",
};

// Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb". The input must use
// plain line feeds: text that is already CRLF would end up with two carriage returns.
std::string provider_switch_crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// Builds the stored form of a Codex provider: the key under auth, and a TOML text with the model,
// the route and the route's own table. The arguments are pasted in without escaping, so they must
// not contain quotes or line breaks.
Json codex_settings(const std::string& route, const std::string& url, const std::string& model,
                    const std::string& key) {
    std::string config = "model = \"" + model + "\"\nmodel_provider = \"" + route + "\"\n[model_providers." + route +
                         "]\nname = \"" + route + "\"\nbase_url = \"" + url + "\"\n";
    return Json{{"auth", {{"OPENAI_API_KEY", key}}}, {"config", config}};
}

class ProviderSwitchCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // Comes first because expect_current later reads the current id from these process-wide
        // settings, which an earlier test may have changed.
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        // As at start-up: recovery acts only on the client's own files.
        live::set_known_live_files(clients::live_files_of_target);
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        // The test keeps its own pointer to the state the application manages, so direct DAO calls
        // and direct service calls see exactly what the commands see.
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        m_app.manage(m_state);
    }
    // These hooks are process-wide and outlive the fixture, and the ones the tests install capture
    // local variables by reference. Clearing them here, which also happens after a failed ASSERT,
    // keeps a later test from calling into a scope that is gone.
    void TearDown() override {
        live::set_known_live_files(nullptr);
        live::fault::set_step_hook(nullptr);
        services::provider::set_switch_hooks({});
    }

    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    std::pair<bool, Json> switch_to(const std::string& app, const std::string& id) {
        return call("switch_provider", Json{{"app", app}, {"id", id}});
    }

    // Returns the record it stored, so a test can change a field and upsert it again under the
    // same id. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
    Provider add(const std::string& app, const std::string& id, Json settings,
                 std::optional<std::string> category = std::nullopt) {
        Provider p;
        p.id = id;
        p.name = id + " name";
        p.settingsConfig = std::move(settings);
        p.category = std::move(category);
        EXPECT_TRUE(database::dao::upsert_provider_row(*m_state->db, app, p, database::dao::ReplaceEndpoints::No));
        return p;
    }

    std::filesystem::path codex(const char* name) const { return m_home.path() / ".codex" / name; }
    std::filesystem::path claude_settings() const { return m_home.path() / ".claude" / "settings.json"; }

    // A failed query and a provider that was never set both give nullopt, but only the failed
    // query is recorded as a test failure.
    std::optional<std::string> db_current(const std::string& app) {
        auto id = database::dao::query_current_provider_id(*m_state->db, app);
        EXPECT_TRUE(id.has_value());
        return id ? *id : std::nullopt;
    }

    // Files, settings, the database flag and both commands agree on `id` being current.
    void expect_current(const std::string& app, const std::string& id) {
        EXPECT_EQ(call("get_current_provider", Json{{"app", app}}), std::make_pair(true, Json(id)));
        EXPECT_EQ(db_current(app), id);
        auto parsed = parse_app_type(app);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(settings::get_current_provider_id(*parsed), id);
        // A finished switch leaves no open operation behind. One left open would be picked up by
        // the recovery at the next start.
        EXPECT_FALSE(live::has_unsettled_live_operation(m_home.data_dir(), app));
    }

    // Declared first so that it is destroyed last, after the application and the state whose files
    // lie inside it.
    test::TempHome m_home;
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    std::shared_ptr<app::AppState> m_state;
};

// ---- Codex ------------------------------------------------------------------------------------

TEST_F(ProviderSwitchCommands, CodexSwitchesBackAndForthKeepingEveryUserByte) {
    // The same steps run once per kind of line ending. A switch has to write its own lines into
    // the file without changing the ending of the user's lines.
    for (bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CRLF" : "LF");
        const std::string original = crlf ? provider_switch_crlf(kCodexUserConfig) : kCodexUserConfig;
        test::write_text(codex("config.toml"), original);
        // Both rounds share one database, so the second needs ids of its own. With "acme-crlf" it
        // starts from providers that are not yet current.
        const std::string suffix = crlf ? "-crlf" : "";
        add("codex", "acme" + suffix, codex_settings("acme", "https://acme.example/v1", "acme-large", "sk-acme"));
        add("codex", "beta" + suffix, codex_settings("beta", "https://beta.example/v1", "beta-xl", "sk-beta"));

        auto [ok_a, out_a] = switch_to("codex", "acme" + suffix);
        ASSERT_TRUE(ok_a) << out_a;
        ASSERT_TRUE(out_a.contains("warnings")) << out_a;
        // No Codex history database exists in this home, so there are no threads to count and the
        // key is left out altogether.
        EXPECT_FALSE(out_a.contains("codexHistorySplit")) << out_a;
        const std::string after_a = test::read_text(codex("config.toml"));
        EXPECT_NE(after_a.find("https://acme.example/v1"), std::string::npos) << after_a;
        for (const char* piece : kCodexUserPieces) {
            // The pieces are written with line feeds and get the same conversion as the file.
            // Otherwise the CRLF round would not find them even when they were kept.
            std::string expected = crlf ? provider_switch_crlf(piece) : piece;
            EXPECT_NE(after_a.find(expected), std::string::npos) << "lost: " << piece << "\n" << after_a;
        }
        expect_current("codex", "acme" + suffix);

        ASSERT_TRUE(switch_to("codex", "beta" + suffix).first);
        const std::string after_b = test::read_text(codex("config.toml"));
        // Looks for the bare name, which covers the route, the URL and the model at once. Anything
        // of the previous provider left in the file fails here.
        EXPECT_EQ(after_b.find("acme"), std::string::npos) << after_b;
        EXPECT_NE(after_b.find("https://beta.example/v1"), std::string::npos) << after_b;
        expect_current("codex", "beta" + suffix);

        ASSERT_TRUE(switch_to("codex", "acme" + suffix).first);
        // Going to beta and back must give the same bytes as the first switch to acme. A switch
        // that added blank lines or moved a table would show up here as a difference.
        EXPECT_EQ(test::read_text(codex("config.toml")), after_a);
        expect_current("codex", "acme" + suffix);

        // The list agrees: both providers, in their stored order, the same records.
        auto [list_ok, list] = call("get_providers", Json{{"app", "codex"}});
        ASSERT_TRUE(list_ok) << list;
        ASSERT_TRUE(list.contains("acme" + suffix));
        EXPECT_EQ(list["acme" + suffix]["name"], "acme" + suffix + " name");
    }
}

TEST_F(ProviderSwitchCommands, CodexThirdPartySwitchStashesTheOfficialLoginAndTheOfficialCardBringsItBack) {
    // The official login is not preserved by default: a third-party switch moves it out of
    // auth.json into the login stash, and the official card puts it back.
    add("codex", "codex-official", Json{{"auth", Json::object()}, {"config", ""}}, "official");
    add("codex", "acme", codex_settings("acme", "https://acme.example/v1", "acme-large", "sk-acme"));
    test::write_text(codex("config.toml"), kCodexUserConfig);
    // A sign-in made of tokens without an API key, written by hand here as if Codex had left it.
    const std::string login = R"({"auth_mode":"chatgpt","tokens":{"refresh_token":"r"}})";
    test::write_text(codex("auth.json"), login);

    auto [ok, out] = switch_to("codex", "acme");
    ASSERT_TRUE(ok) << out;
    // The file is gone, not merely emptied, and the login is not lost: the switch further down has
    // to bring it back.
    EXPECT_FALSE(std::filesystem::exists(codex("auth.json")));
    EXPECT_EQ(out["warnings"], Json::array()) << out;
    expect_current("codex", "acme");

    auto [ok_official, official] = switch_to("codex", "codex-official");
    ASSERT_TRUE(ok_official) << official;
    EXPECT_EQ(official["warnings"], Json::array());
    // Compared as parsed JSON, because the login has to come back complete but its layout may
    // differ.
    EXPECT_EQ(*parse_json(test::read_text(codex("auth.json"))), *parse_json(login));
    expect_current("codex", "codex-official");
}

TEST_F(ProviderSwitchCommands, CodexHistoryHintNamesTheThreadsLeftInThePreviousBucket) {
    add("codex", "codex-official", Json{{"auth", Json::object()}, {"config", ""}}, "official");
    add("codex", "acme", codex_settings("acme", "https://acme.example/v1", "acme-large", "sk-acme"));
    test::write_text(codex("config.toml"), kCodexUserConfig);
    ASSERT_TRUE(switch_to("codex", "acme").first);
    // The stored card calls its route acme, yet the live file names it custom. That name is the
    // bucket the threads below are filed under, so the rest of the test depends on it.
    ASSERT_NE(test::read_text(codex("config.toml")).find("model_provider = \"custom\""), std::string::npos);
    {
        // The inner scope closes the connection before the next switch reads the same database
        // file.
        auto conn = database::Connection::open(codex("state_5.sqlite"));
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE(conn->exec("CREATE TABLE threads (id TEXT PRIMARY KEY, model_provider TEXT)").has_value());
        // Three threads belong to custom and one to openai. The two counts differ, so a hint that
        // counted the wrong bucket would be noticed.
        ASSERT_TRUE(conn->exec("INSERT INTO threads VALUES ('a','custom'),('b','custom'),('c','custom'),"
                               "('d','openai')")
                        .has_value());
    }
    auto [ok, out] = switch_to("codex", "codex-official");
    ASSERT_TRUE(ok) << out;
    // The switch goes from custom to openai, so the hint counts the threads left behind under
    // custom: a, b and c, which makes 3.
    EXPECT_EQ(out["codexHistorySplit"],
              Json::parse(R"({"previousBucket":"custom","currentBucket":"openai","lockedThreads":3})"));

    // Back to the third-party bucket: one thread under openai. With unification on, no hint.
    auto [back_ok, back] = switch_to("codex", "acme");
    ASSERT_TRUE(back_ok) << back;
    // In the other direction the bucket left behind is openai, which holds only thread d.
    EXPECT_EQ(back["codexHistorySplit"]["lockedThreads"], 1);
    // With one shared history no thread is left behind in another bucket, so the next switch must
    // leave out the hint even though the same rows are still there.
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
                    s.unify_codex_session_history = true;
                    return {};
                }).has_value());
    auto [unified_ok, unified] = switch_to("codex", "codex-official");
    ASSERT_TRUE(unified_ok) << unified;
    EXPECT_FALSE(unified.contains("codexHistorySplit")) << unified;
}

// ---- Claude -------------------------------------------------------------------------------------

TEST_F(ProviderSwitchCommands, ClaudeSwitchRestoresProviderKeysAndKeepsTheUsersOwn) {
    // Claude Code writes its settings pretty-printed with two spaces; the live engine keeps
    // that form (indent, line ends, key order), so the user's lines stay as they were.
    const std::string original = R"json({
  "permissions": {
    "allow": [
      "Bash(ls)"
    ]
  },
  "env": {
    "MY_TOOL_HOME": "/opt/tool"
  },
  "statusLine": {
    "type": "command",
    "command": "echo hi"
  }
}
)json";
    test::write_text(claude_settings(), original);
    add("claude", "a", Json{{"env", {{"ANTHROPIC_BASE_URL", "https://a.example"}, {"ANTHROPIC_AUTH_TOKEN", "sk-a"}}}});
    add("claude", "b",
        Json{{"env",
              {{"ANTHROPIC_BASE_URL", "https://b.example"},
               {"ANTHROPIC_API_KEY", "sk-b"},
               {"ANTHROPIC_MODEL", "b-model"}}}});
    int mcp_syncs = 0;
    // Takes the place of the MCP step that follows a switch. It counts its calls and always fails,
    // so the test shows both that the step runs and that its error does not undo the switch.
    services::provider::set_switch_hooks({[&](const app::AppState&, AppType app) -> Result<void> {
        EXPECT_EQ(app, AppType::Claude);
        ++mcp_syncs;
        return AppError::message("mcp table unavailable"); // logged, never a failure
    }});

    ASSERT_TRUE(switch_to("claude", "a").first);
    const std::string after_a = test::read_text(claude_settings());
    std::string expected_a = original;
    // The expected text is the original with one edit: the last line of env gets a comma, and the
    // two provider keys follow it in the same indentation. Everything outside that spot has to
    // match byte for byte.
    expected_a.replace(expected_a.find("\"/opt/tool\"\n"), std::string("\"/opt/tool\"\n").size(),
                       "\"/opt/tool\",\n    \"ANTHROPIC_BASE_URL\": \"https://a.example\",\n"
                       "    \"ANTHROPIC_AUTH_TOKEN\": \"sk-a\"\n");
    EXPECT_EQ(after_a, expected_a);
    expect_current("claude", "a");

    auto [ok_b, out_b] = switch_to("claude", "b");
    ASSERT_TRUE(ok_b) << out_b;
    // The failing MCP step does not appear among the warnings either, so the page sees a plain
    // success.
    EXPECT_EQ(out_b, Json::parse(R"({"warnings":[]})"));
    auto b = parse_json(test::read_text(claude_settings()));
    ASSERT_TRUE(b);
    // Provider b signs in with an API key, so a's token has to be taken out. A switch that only
    // added keys would leave both credentials in the file.
    EXPECT_FALSE((*b)["env"].contains("ANTHROPIC_AUTH_TOKEN")) << *b;
    EXPECT_EQ((*b)["env"]["ANTHROPIC_MODEL"], "b-model");
    expect_current("claude", "b");

    ASSERT_TRUE(switch_to("claude", "a").first);
    // Returning to a also has to remove b's key and model, or the file would differ from the first
    // result.
    EXPECT_EQ(test::read_text(claude_settings()), after_a);
    expect_current("claude", "a");
    // Three switches were made, and each one called the hook once although every earlier call had
    // failed.
    EXPECT_EQ(mcp_syncs, 3);

    // The comparison the editor saves ask: exact, and "none" only while there is none.
    using clients::shared::is_current_provider;
    // Claude's current id is "a" at this point, so "A" does not match and neither does "no
    // provider". Gemini has no current provider, and for it the empty id is the one that matches.
    EXPECT_EQ(is_current_provider(*m_state, AppType::Claude, std::string("a")), true);
    EXPECT_EQ(is_current_provider(*m_state, AppType::Claude, std::string("A")), false);
    EXPECT_EQ(is_current_provider(*m_state, AppType::Claude, std::nullopt), false);
    EXPECT_EQ(is_current_provider(*m_state, AppType::Gemini, std::nullopt), true);
}

// ---- bad input ------------------------------------------------------------------------------------

TEST_F(ProviderSwitchCommands, BadInputIsRefusedWithoutTouchingFilesOrTheDatabase) {
    add("codex", "acme", codex_settings("acme", "https://acme.example/v1", "acme-large", "sk-acme"));
    add("codex", "beta", codex_settings("beta", "https://beta.example/v1", "beta-xl", "sk-beta"));
    test::write_text(codex("config.toml"), kCodexUserConfig);
    // Acme has to be current before the bad calls start. Several of them ask for beta, so a
    // refusal that still changed something would show as beta in a file, the settings or the
    // database.
    ASSERT_TRUE(switch_to("codex", "acme").first);
    const std::string before = test::read_text(codex("config.toml"));

    struct Case {
        const char* name;
        Json args;
        std::function<void()> arrange;
        std::string error; // exact text, or a prefix when it ends in "*"
        std::string file_after;
    };
    // An array that is opened and never closed, so the TOML does not parse.
    const std::string broken = "model_provider = [\n# half-saved by an editor\n";
    // The cases run in this order on one file. The fifth leaves the broken text behind, and the
    // sixth therefore writes the good text back before it arms its hook.
    std::vector<Case> cases = {
        {"unknown app", Json{{"app", "nope"}, {"id", "beta"}}, nullptr, "*nope", before},
        {"missing id", Json{{"app", "codex"}}, nullptr, "invalid args `id` for command `switch_provider`*", before},
        {"unknown id", Json{{"app", "codex"}, {"id", "ghost"}}, nullptr, "供应商 ghost 不存在", before},
        {"id with path and TOML metacharacters", Json{{"app", "codex"}, {"id", "../x\"]\n[evil]"}}, nullptr,
         "供应商 ../x\"]\n[evil] 不存在", before},
        {"client file does not parse", Json{{"app", "codex"}, {"id", "beta"}},
         [&] { test::write_text(codex("config.toml"), broken); }, "*", broken},
        {"file turned unparsable between read and write", Json{{"app", "codex"}, {"id", "beta"}},
         [&] {
             test::write_text(codex("config.toml"), before);
             // Runs in the middle of the switch, when the file has been read and not yet written.
             // The broken text is put back each time the step is reached, so another attempt would
             // not find a good file either.
             live::fault::set_step_hook([&](std::string_view step) {
                 if (step == "journal") test::write_text(codex("config.toml"), broken);
             });
         },
         "*", broken},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.arrange) c.arrange();
        auto [ok, out] = call("switch_provider", c.args);
        // Removed before the checks, so that neither they nor the next case can set it off.
        live::fault::set_step_hook(nullptr);
        EXPECT_FALSE(ok) << out;
        ASSERT_TRUE(out.is_string()) << out;
        const std::string text = out.get<std::string>();
        // A leading star means that the rest may stand anywhere in the text, and a lone star
        // accepts any text, since an empty string is found at position 0. This has to be tested
        // before the trailing star, because "*" fits both.
        if (c.error.starts_with("*")) {
            EXPECT_NE(text.find(c.error.substr(1)), std::string::npos) << text;
        } else if (c.error.ends_with("*")) {
            EXPECT_TRUE(text.starts_with(c.error.substr(0, c.error.size() - 1))) << text;
        } else
            EXPECT_EQ(text, c.error);
        // The file must hold what it held before the switch began or what the other program wrote,
        // and nothing from beta.
        EXPECT_EQ(test::read_text(codex("config.toml")), c.file_after);
        EXPECT_EQ(db_current("codex"), "acme");
        EXPECT_EQ(settings::get_current_provider_id(AppType::Codex), "acme");
        EXPECT_FALSE(live::has_unsettled_live_operation(m_home.data_dir(), "codex"));
    }
}

TEST_F(ProviderSwitchCommands, ForeignEditBetweenReadAndWriteIsKept) {
    add("codex", "acme", codex_settings("acme", "https://acme.example/v1", "acme-large", "sk-acme"));
    test::write_text(codex("config.toml"), kCodexUserConfig);
    // Plays another program that saves the file while a switch is under way. The hook writes the
    // same text on each call, so it does no harm if the step is reached more than once.
    live::fault::set_step_hook([&](std::string_view step) {
        if (step == "journal")
            test::write_text(codex("config.toml"), std::string(kCodexUserConfig) + "\n[tui]\nnotifications = true\n");
    });
    ASSERT_TRUE(switch_to("codex", "acme").first);
    const std::string after = test::read_text(codex("config.toml"));
    // Both edits have to be there. Writing the text prepared from the first read would lose the
    // new table, and giving up would leave out the provider.
    EXPECT_NE(after.find("[tui]\nnotifications = true\n"), std::string::npos) << after;
    EXPECT_NE(after.find("https://acme.example/v1"), std::string::npos) << after;
    expect_current("codex", "acme");
}

TEST_F(ProviderSwitchCommands, RefusalsAndClientsWithoutWritersAnswerClearly) {
    add("opencode", "oc", Json{{"npm", "@ai-sdk/openai"}, {"options", {{"baseURL", "https://o"}}}});
    // This card exists but names no API protocol. It passes the lookup and is refused at the next
    // check, while "ghost" already fails at the lookup.
    add("dsh", "ds", Json{{"baseUrl", "https://d"}});
    add("claude", "a", Json{{"env", {{"ANTHROPIC_BASE_URL", "https://a.example"}}}});
    struct Case {
        std::string app, id, error;
    };
    // Captures the parent target of the provider services, to check the level each refusal is
    // logged at as well as its text.
    test::TargetLogCapture log("quvix_lib::services::provider");
    for (const auto& c : std::vector<Case>{
             {"agy", "whatever", "Antigravity 的卡片不需要启用，用「打开终端」启动即可"},
             {"copilot", "ghost", "供应商 ghost 不存在"},
             {"dsh", "ds", "Select a supported DeepSeek Harness API protocol"},
             {"dsh", "ghost", "供应商 ghost 不存在"},
             {"kimi", "ghost", "供应商 ghost 不存在"},
             {"claude-desktop", "ghost", "供应商 ghost 不存在"},
         }) {
        SCOPED_TRACE(c.app);
        auto [ok, out] = switch_to(c.app, c.id);
        EXPECT_FALSE(ok);
        EXPECT_NE(out.get<std::string>().find(c.error), std::string::npos) << out;
    }
    // A refusal is logged as such, not as a failed switch; a missing card is a failure.
    EXPECT_TRUE(log.has("info [SWITCH] agy 拒绝切到 whatever: Antigravity 的卡片不需要启用，用「打开终端」启动即可 "
                        "(Antigravity cards are not enabled; use Open terminal to start one)"));
    EXPECT_TRUE(log.has("error [SWITCH] claude-desktop 切到 ghost 失败: 供应商 ghost 不存在"));
    for (const auto& line : log.lines()) EXPECT_FALSE(line.starts_with("error [SWITCH] agy")) << line;
    // A refused additive switch records nothing.
    auto stored = database::dao::query_provider_by_id(*m_state->db, "ds", "dsh");
    // Two layers are checked: the query itself has to succeed, and it has to find a row.
    ASSERT_TRUE(stored && *stored);
    // The mark for a provider that lives in the client's file must not be set when nothing was
    // written. Either no meta at all or an unset mark is accepted.
    EXPECT_FALSE((*stored)->meta && (*stored)->meta->liveConfigManaged);

    // OpenCode is additive as well, but its providers go in through the switch, so this command
    // turns it away with a message that says so.
    EXPECT_EQ(call("add_provider_to_live_config", Json{{"app", "opencode"}, {"id", "oc"}}).second,
              Json("无效输入: opencode adds providers through switch"));
    EXPECT_EQ(call("remove_provider_from_live_config", Json{{"app", "claude"}, {"id", "a"}}).second,
              Json("App claude does not support remove from live config"));
    EXPECT_EQ(call("get_providers", Json{{"app", "opencode"}}).second.size(), 1u);
    // Several providers can stand in OpenCode's file side by side, so there is no single current
    // one. The answer is an empty string and still a success.
    EXPECT_EQ(call("get_current_provider", Json{{"app", "opencode"}}), std::make_pair(true, Json("")));
}

TEST_F(ProviderSwitchCommands, ClosingCodexLeavesTheUsersCodexSessionsWhereNoDesktopCodexRuns) {
    if (platform::host_os() == platform::HostOs::Windows) GTEST_SKIP() << "Windows closes its Codex.exe";
    // A shell copied under the command-line client's name stands in for a running session.
    test::TempDir dir;
    const auto copy = dir.path() / "codex";
    // Linux names a process after the file it runs, so a copy called codex shows up as codex in
    // the process list.
    std::filesystem::copy_file("/bin/sh", copy);
    platform::SpawnOptions options;
    options.program = copy;
    // The loop keeps the shell itself running. With a single long sleep some shells replace
    // themselves with that command, and the process would no longer be called codex.
    options.args = {"-c", "while :; do sleep 1; done"};
    auto child = platform::spawn_process(options);
    ASSERT_TRUE(child.has_value()) << child.error().display();
    // The kernel gives the process name here, followed by a line feed, which is why the comparison
    // below includes one.
    const auto comm = std::filesystem::path("/proc") / std::to_string((*child)->pid()) / "comm";
    auto running_as_codex = [&] {
        // The error code keeps a process that has just ended from throwing here; it then simply
        // counts as not running.
        std::error_code ec;
        return std::filesystem::exists(comm, ec) && test::read_text(comm) == "codex\n";
    };
    // The close must have the session to find: wait until it runs under its own name.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!running_as_codex() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Just after the spawn the child may still carry the name of the test program. Closing at that
    // moment would find no session, and the test would pass without proving anything.
    ASSERT_TRUE(running_as_codex());

    // There is no desktop program to close here, so the command has to say that this is not
    // supported and not fall back on ending whatever is called codex.
    auto [ok, out] = call("restart_codex");
    EXPECT_FALSE(ok);
    EXPECT_NE(out.get<std::string>().find("关闭 Codex 失败: "), std::string::npos) << out;
    EXPECT_NE(out.get<std::string>().find("not supported on this platform"), std::string::npos) << out;
    // The point of the test: the session is still running after the refused close.
    EXPECT_TRUE(running_as_codex());
    (*child)->kill_tree(std::chrono::milliseconds(0));
}

TEST_F(ProviderSwitchCommands, OmoCategoriesSwitchTheirOwnFiles) {
    const auto dir = m_home.path() / ".config" / "opencode";
    // The category decides where a switch writes. These two cards carry agents and belong to files
    // of their own, not to the provider list in opencode.json.
    add("opencode", "o1", Json{{"agents", {{"oracle", {{"model", "x/big"}}}}}}, "omo");
    add("opencode", "s1", Json{{"agents", {{"explore", {{"model", "y/small"}}}}}}, "omo-slim");
    // Letter case differs: an ordinary provider, complete enough to be new in OpenCode's file.
    const Json plain_entry = {{"npm", "@ai-sdk/openai-compatible"}, {"models", {{"m1", {{"name", "M1"}}}}}};
    add("opencode", "o2", plain_entry, "OMO");

    ASSERT_TRUE(switch_to("opencode", "o1").first);
    EXPECT_EQ(Json::parse(test::read_text(dir / "oh-my-openagent.jsonc"))["agents"]["oracle"]["model"], "x/big");
    // Switching to the one flavour must not create the file of the other.
    EXPECT_FALSE(std::filesystem::exists(dir / "oh-my-opencode-slim.jsonc"));

    auto [ok, out] = switch_to("opencode", "s1");
    ASSERT_TRUE(ok) << out;
    EXPECT_EQ(out, Json::parse(R"({"warnings":[]})"));
    EXPECT_EQ(Json::parse(test::read_text(dir / "oh-my-opencode-slim.jsonc"))["agents"]["explore"]["model"], "y/small");
    // OpenCode loads one flavour at a time: the other one's file and plug-in entry are gone.
    EXPECT_FALSE(std::filesystem::exists(dir / "oh-my-openagent.jsonc"));
    // The whole array is compared, so a plug-in entry left over from the first flavour would fail
    // here, and not only a missing new one.
    EXPECT_EQ(Json::parse(test::read_text(dir / "opencode.json"))["plugin"],
              Json::array({"oh-my-opencode-slim@latest"}));
    // Such a category keeps a current provider of its own, so it has to be asked for by category
    // and not by app alone.
    auto current = database::dao::query_current_provider_in_category(*m_state->db, "opencode", "omo-slim");
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->id, "s1");

    // An ordinary provider goes into OpenCode's own file; the category files stay as they were.
    auto [plain_ok, plain] = switch_to("opencode", "o2");
    ASSERT_TRUE(plain_ok) << plain;
    // The entry is stored under the provider's id exactly as the card has it.
    EXPECT_EQ(Json::parse(test::read_text(dir / "opencode.json"))["provider"]["o2"], plain_entry);
    EXPECT_FALSE(std::filesystem::exists(dir / "oh-my-openagent.jsonc"));
    // Choosing an ordinary provider does not switch the active flavour off, so its file stays
    // where it is.
    EXPECT_TRUE(std::filesystem::exists(dir / "oh-my-opencode-slim.jsonc"));
}

TEST_F(ProviderSwitchCommands, ProviderListFollowsTheUsersOrder) {
    EXPECT_EQ(call("get_providers", Json{{"app", "gemini"}}), std::make_pair(true, Json::object()));
    // Stored as mid, last, first, with the indexes 2, 3 and 1. Neither the order of storing nor
    // the alphabet, which gives first, last, mid, leads to the expected list, so only the index
    // can.
    for (auto [id, index] : {std::pair{"mid", 2}, {"last", 3}, {"first", 1}}) {
        Provider p = add("gemini", id, Json{{"env", Json::object()}});
        p.sortIndex = static_cast<std::uint64_t>(index);
        // The second upsert uses the id that add has just stored, so it updates that row and the
        // list still has three entries.
        ASSERT_TRUE(database::dao::upsert_provider_row(*m_state->db, "gemini", p, database::dao::ReplaceEndpoints::No));
    }
    auto [ok, list] = call("get_providers", Json{{"app", "gemini"}});
    ASSERT_TRUE(ok) << list;
    std::vector<std::string> keys;
    for (const auto& [key, value] : list.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"first", "mid", "last"}));
    // The index, id, name and settings were set; the empty meta and the false queue flag are
    // filled in when the record is sent. The unset category does not appear at all.
    EXPECT_EQ(list["mid"], Json::parse(R"({"id":"mid","name":"mid name","settingsConfig":{"env":{}},"sortIndex":2,)"
                                       R"("meta":{},"inFailoverQueue":false})"));
}

TEST_F(ProviderSwitchCommands, LiveProviderSettingsAreTheClientsOwnFiles) {
    struct Case {
        const char* app;
        std::string error; // empty: success
    };
    // No client file exists yet, so Claude and Gemini fail because theirs is missing. The others
    // are refused for the app itself, whatever files there are.
    for (const auto& c : std::vector<Case>{
             {"claude", "Claude Code 配置文件不存在"},
             {"gemini", "Gemini .env 文件不存在"},
             {"pi", "无效输入: Pi providers are read from Pi's native models file"},
             {"claude-desktop", "Claude Desktop 3P 配置不支持作为通用 live 配置导入"},
             {"nope", "nope"},
         }) {
        SCOPED_TRACE(c.app);
        auto [ok, out] = call("read_live_provider_settings", Json{{"app", c.app}});
        EXPECT_FALSE(ok);
        EXPECT_NE(out.get<std::string>().find(c.error), std::string::npos) << out;
    }
    test::write_text(claude_settings(), R"({"env":{"ANTHROPIC_BASE_URL":"https://x"},"model":"opus"})");
    test::write_text(m_home.path() / ".gemini" / ".env", "GEMINI_API_KEY=gk\n");
    // Kimi has no file here either, but for it that means an empty object and a success, unlike
    // the two failures above.
    EXPECT_EQ(call("read_live_provider_settings", Json{{"app", "kimi"}}), std::make_pair(true, Json::object()));
    EXPECT_EQ(call("read_live_provider_settings", Json{{"app", "claude"}}).second["model"], "opus");
    auto [ok, gemini] = call("read_live_provider_settings", Json{{"app", "gemini"}});
    ASSERT_TRUE(ok) << gemini;
    // The lines of the .env file become the env object. There is no Gemini settings file in this
    // home, and config is then an empty object, not null.
    EXPECT_EQ(gemini, Json::parse(R"({"env":{"GEMINI_API_KEY":"gk"},"config":{}})"));
}

// ---- OpenCode's default model and live provider ids ---------------------------------------------------

TEST_F(ProviderSwitchCommands, OpenCodeDefaultModelIsEditedInPlace) {
    const auto file = m_home.path() / ".config" / "opencode" / "opencode.jsonc";
    // Without a file the commands still succeed: there is no default model, so null, and no
    // provider ids, so an empty list.
    EXPECT_EQ(call("get_opencode_default_model"), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(call("get_opencode_live_provider_ids"), std::make_pair(true, Json::array()));

    // Comments and trailing commas are allowed in this file, so both the reading and the later
    // edit have to cope with them.
    test::write_text(file,
                     "{\n  // my providers\n  \"provider\": {\n    \"zeta\": {}, // first\n    \"alpha\": {},\n  },\n"
                     "  \"model\": \"zeta/old\"\n}\n");
    // The ids come in the order of the file, zeta before alpha, and are not sorted.
    EXPECT_EQ(call("get_opencode_live_provider_ids"), std::make_pair(true, Json::array({"zeta", "alpha"})));
    EXPECT_EQ(call("get_opencode_default_model"), std::make_pair(true, Json("zeta/old")));

    // The blanks around the value are trimmed. Only the first slash separates the provider from
    // the model, so this means provider alpha with the model m/v2.
    EXPECT_EQ(call("set_opencode_default_model", Json{{"model", "  alpha/m/v2  "}}),
              std::make_pair(true, Json(nullptr)));
    // Only the value of the model changes. The comments, the trailing commas and the indentation
    // are the same as in the text written above.
    EXPECT_EQ(test::read_text(file),
              "{\n  // my providers\n  \"provider\": {\n    \"zeta\": {}, // first\n    \"alpha\": {},\n"
              "  },\n  \"model\": \"alpha/m/v2\"\n}\n");
    // Both sides of the first slash must have text: the first value has no slash, the second no
    // provider and the third no model. The message quotes the trimmed value, so for blanks alone
    // it ends right after the colon and space.
    for (const char* bad : {"alpha", "/m", "alpha/", "  "}) {
        auto [ok, out] = call("set_opencode_default_model", Json{{"model", bad}});
        EXPECT_FALSE(ok);
        EXPECT_EQ(out, Json("无效输入: OpenCode model must be \"<provider>/<model>\": " +
                            std::string(core::text::trim_white_space(bad))));
    }
    // None of the refused values reached the file.
    EXPECT_EQ(call("get_opencode_default_model"), std::make_pair(true, Json("alpha/m/v2")));
}

// ---- crashes --------------------------------------------------------------------------------------

struct ProviderSwitchCrash : std::runtime_error {
    // A type of its own with a fixed text, so the answer checked below can only come from the
    // simulated crash.
    ProviderSwitchCrash() : std::runtime_error("process killed") {}
};

TEST_F(ProviderSwitchCommands, ACrashAtAnyStepRecoversToOneProviderEverywhere) {
    add("codex", "acme", codex_settings("acme", "https://acme.example/v1", "acme-large", "sk-acme"));
    add("codex", "beta", codex_settings("beta", "https://beta.example/v1", "beta-xl", "sk-beta"));
    test::write_text(codex("config.toml"), kCodexUserConfig);
    ASSERT_TRUE(switch_to("codex", "acme").first);
    // The two texts a recovered file is allowed to have. Each is taken from a complete switch, and
    // the third switch puts acme back as the starting point.
    const std::string with_acme = test::read_text(codex("config.toml"));
    ASSERT_TRUE(switch_to("codex", "beta").first);
    const std::string with_beta = test::read_text(codex("config.toml"));
    ASSERT_TRUE(switch_to("codex", "acme").first);

    // The steps of one switch, in order.
    std::vector<std::string> steps;
    // Copies each name, because the view handed to the hook need not stay valid after the call.
    live::fault::set_step_hook([&](std::string_view s) { steps.emplace_back(s); });
    ASSERT_TRUE(switch_to("codex", "beta").first);
    ASSERT_TRUE(switch_to("codex", "acme").first);
    live::fault::set_step_hook(nullptr);
    // One switch each way is recorded, and both are taken to have the same number of steps, so the
    // first half belongs to the switch from acme to beta. With 12 names recorded, the crashes run
    // from step 0 to step 5 of that switch.
    const std::size_t per_switch = steps.size() / 2;
    ASSERT_GE(per_switch, 4u);

    for (std::size_t crash_at = 0; crash_at < per_switch; ++crash_at) {
        SCOPED_TRACE("crash at step " + std::to_string(crash_at) + " (" + steps[crash_at] + ")");
        std::size_t seen = 0;
        live::fault::set_step_hook([&](std::string_view) {
            // Counts the steps and throws at exactly one of them: with crash_at 2 the calls 0 and
            // 1 pass and the third throws. The counter moves on before the throw, so a later call
            // in the same round does not throw again.
            if (seen++ == crash_at) throw ProviderSwitchCrash();
        });
        auto [ok, out] = switch_to("codex", "beta");
        live::fault::set_step_hook(nullptr);
        ASSERT_FALSE(ok);
        // The command turns the exception into an error answer, so the test program survives its
        // own crash and can go on to the recovery.
        EXPECT_EQ(out, Json("供应商切换任务执行失败: process killed"));

        // Restart: settings from disk, then the start-up recovery of unfinished writes.
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        // Finishes or undoes the interrupted write with the same services a normal switch uses,
        // limited to the files the clients manage. It runs after the settings were reloaded, so it
        // does not build on values that existed only in memory when the crash came.
        live::recover_live_operations(clients::shared::live_commit_services(m_state->db), m_home.data_dir(),
                                      clients::live_managed_files());

        const std::string file = test::read_text(codex("config.toml"));
        // Either the old or the new text is accepted, since an early crash may be undone and a
        // late one completed. A mixture of the two is not.
        ASSERT_TRUE(file == with_acme || file == with_beta) << file;
        // The file decides which provider is expected, and the settings, the database and the
        // command then have to name the same one, with no operation left open.
        expect_current("codex", file == with_beta ? "beta" : "acme");

        // Back to acme for the next round.
        ASSERT_TRUE(switch_to("codex", "acme").first);
        // An ASSERT, because each round has to start from exactly this file. A leftover from one
        // crash would make the results of the later rounds meaningless.
        ASSERT_EQ(test::read_text(codex("config.toml")), with_acme);
    }
}

} // namespace
} // namespace quvix
