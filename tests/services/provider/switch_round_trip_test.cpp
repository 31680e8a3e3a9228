// A switch to another provider and back, through the whole service from the first start's
// import on: the client's settings file changes only in the values the providers own, and the
// switch back gives the user's file back byte for byte. The pinned clients themselves read
// every file written.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "services/provider/import.h"
#include "services/provider/switch.h"
#include "settings/store.h"
#include "support/pinned_clients.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace svc = services::provider;

// `text` with each `from` replaced by its `to` (every occurrence).
std::string with_values(std::string text, const std::vector<std::pair<std::string, std::string>>& swaps) {
    for (const auto& [from, to] : swaps)
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
    return text;
}

// One throwaway home with its database: each case starts at a first start of its own.
class RoundTripHome {
  public:
    RoundTripHome() {
        EXPECT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(m_home.data_dir());
        EXPECT_TRUE(opened) << opened.error().display();
        if (opened) m_state = std::make_shared<app::AppState>(app::AppState{*opened});
    }
    const fs::path& path() const { return m_home.path(); }
    bool ready() const { return m_state != nullptr; }
    // The first start's import of the client's own files as its provider "default".
    void import_default(AppType app) {
        auto imported = svc::import_live_config_as_default_provider(*m_state, app);
        ASSERT_TRUE(imported) << imported.error().display();
        EXPECT_TRUE(*imported);
    }
    void add(AppType app, const Provider& provider) {
        ASSERT_TRUE(database::dao::upsert_provider_row(*m_state->db, app_type_as_str(app), provider,
                                                       database::dao::ReplaceEndpoints::No));
    }
    void switch_to(AppType app, const std::string& id) {
        auto switched = svc::switch_provider_for_app(*m_state, app, id);
        ASSERT_TRUE(switched) << switched.error().display();
    }

  private:
    test::TempHome m_home;
    std::shared_ptr<app::AppState> m_state;
};

struct SettingsRoundTripCase {
    const char* name;
    const char* start;
};

// ---- Gemini CLI ------------------------------------------------------------------------------

// Gemini's own layouts: compact objects and arrays inside a pretty file (its untouched
// `mcpServers` among them), comments of both kinds (one on an owned member's line), one line
// without a final newline, CRLF with tabs.
const SettingsRoundTripCase kGeminiStarts[] = {
    {"pretty with compact members", R"js({
  "general": {"vimMode": true, "preferredEditor": "vim"},
  "security": {
    "auth": {
      "selectedType": "gemini-api-key"
    }
  },
  "model": {
    "name": "gemini-2.5-pro"
  },
  "tools": {"allowed": ["run_shell_command(git)", "read_file"], "exclude": []},
  "mcpServers": {
    "files": {"command": "npx", "args": ["-y", "@scope/files", "/srv"], "timeout": 30000},
    "remote": {"httpUrl": "https://mcp.example/mcp", "headers": {"X-Key": "$KEY"}}
  }
}
)js"},
    {"comments", R"js(// Gemini settings, kept by hand
{
  /* how I sign in */
  "security": {"auth": {"selectedType": "gemini-api-key"}}, // the key is in .env
  "model": {"name": "gemini-2.5-pro"}, // my default
  "ui": {"theme": "GitHub" /* dark later */},
  "mcpServers": {"files": {"command": "npx", "args": ["-y", "files"]}}
}
)js"},
    {"one line without final newline",
     R"js({"model":{"name":"gemini-2.5-pro"},"security":{"auth":{"selectedType":"gemini-api-key"}},"ui":{"hideTips":true}})js"},
    {"CRLF and tabs",
     "{\r\n\t\"ui\": {\"theme\": \"GitHub\"},\r\n\t\"security\": {\r\n\t\t\"auth\": {\r\n\t\t\t\"selectedType\": "
     "\"gemini-api-key\"\r\n\t\t}\r\n\t},\r\n\t\"model\": {\r\n\t\t\"name\": \"gemini-2.5-pro\",\r\n\t\t"
     "\"maxSessionTurns\": 20\r\n\t}\r\n}\r\n"},
};

// Gemini CLI loads the user's settings to list its MCP servers, and refuses there a file it
// cannot read or whose values do not fit its schema.
void expect_gemini_cli_loads(const fs::path& home, const std::string& lists) {
#ifndef _WIN32
    const auto run = test::run_pinned_gemini_cli_offline(home, "mcp list");
    if (!run) return;
    const auto& [status, out] = *run;
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("Error in"), std::string::npos) << out;
    EXPECT_EQ(out.find("Invalid configuration"), std::string::npos) << out;
    EXPECT_NE(out.find(lists), std::string::npos) << out;
#else
    (void)home;
    (void)lists;
#endif
}

TEST(SwitchRoundTrip, GeminiSettingsChangeOnlyInOwnedValuesAndComeBack) {
    Provider google;
    google.id = "google";
    google.name = "Google";
    google.category = "official";
    google.settingsConfig = Json::parse(R"({"env": {}, "config": {"model": {"name": "gemini-2.5-flash"}}})");
    for (const auto& c : kGeminiStarts) {
        SCOPED_TRACE(c.name);
        RoundTripHome home;
        ASSERT_TRUE(home.ready());
        const fs::path settings = home.path() / ".gemini" / "settings.json";
        const fs::path env = home.path() / ".gemini" / ".env";
        test::write_text(env, "GEMINI_API_KEY=k-orig-123\n");
        test::write_text(settings, c.start);
        ASSERT_NO_FATAL_FAILURE(home.import_default(AppType::Gemini));
        ASSERT_NO_FATAL_FAILURE(home.add(AppType::Gemini, google));

        ASSERT_NO_FATAL_FAILURE(home.switch_to(AppType::Gemini, "google"));
        EXPECT_EQ(test::read_text(settings), with_values(c.start, {{"\"gemini-api-key\"", "\"oauth-personal\""},
                                                                   {"\"gemini-2.5-pro\"", "\"gemini-2.5-flash\""}}));
        expect_gemini_cli_loads(home.path(), std::string(c.start).find("mcpServers") != std::string::npos
                                                 ? "Configured MCP servers"
                                                 : "No MCP servers configured");

        ASSERT_NO_FATAL_FAILURE(home.switch_to(AppType::Gemini, "default"));
        EXPECT_EQ(test::read_text(settings), c.start);
        EXPECT_EQ(test::read_text(env), "GEMINI_API_KEY=k-orig-123\n");
    }
}

// ---- Claude Code -----------------------------------------------------------------------------

// Claude Code reads strict JSON: the layouts are compact permissions and hooks inside a pretty
// file, one line without a final newline, and CRLF with tabs.
const SettingsRoundTripCase kClaudeStarts[] = {
    {"pretty with compact members", R"js({
  "$schema": "https://json.schemastore.org/claude-code-settings.json",
  "env": {
    "ANTHROPIC_BASE_URL": "https://orig.example",
    "ANTHROPIC_AUTH_TOKEN": "sk-orig-123456",
    "MY_FLAG": "1"
  },
  "permissions": {"allow": ["Bash(git status)", "Read(~/notes/**)"], "deny": ["Bash(rm -rf *)"]},
  "hooks": {"PostToolUse": [{"matcher": "Edit", "hooks": [{"type": "command", "command": "fmt.sh"}]}]},
  "statusLine": {"type": "command", "command": "echo \u00e9"},
  "includeCoAuthoredBy": false
}
)js"},
    {"one line without final newline",
     R"js({"env":{"ANTHROPIC_BASE_URL":"https://orig.example","ANTHROPIC_AUTH_TOKEN":"sk-orig-123456"},"permissions":{"allow":["Read"]}})js"},
    {"CRLF and tabs", "{\r\n\t\"permissions\": {\"allow\": [\"Read\", \"Grep\"]},\r\n\t\"env\": {\r\n\t\t"
                      "\"ANTHROPIC_AUTH_TOKEN\": \"sk-orig-123456\",\r\n\t\t\"ANTHROPIC_BASE_URL\": "
                      "\"https://orig.example\"\r\n\t}\r\n}\r\n"},
};

#ifndef _WIN32
fs::path pinned_claude_code_program() {
    return test::pinned_clients_dir() / "node_modules/@anthropic-ai" /
           ("claude-code-" + test::pinned_client_platform()) / "claude";
}
#endif

// Claude Code reads the endpoint from the settings' `env`.
void expect_claude_code_reads(const fs::path& home, const std::string& base_url) {
#ifndef _WIN32
    if (!fs::exists(pinned_claude_code_program()) || !test::network_namespace_available()) return;
    const auto [status, out] =
        test::run_pinned_client_offline(home, pinned_claude_code_program(), "auth status --text",
                                        "DISABLE_TELEMETRY=1 DISABLE_ERROR_REPORTING=1 DISABLE_AUTOUPDATER=1 "
                                        "CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC=1");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Anthropic base URL: " + base_url), std::string::npos) << out;
#else
    (void)home;
    (void)base_url;
#endif
}

TEST(SwitchRoundTrip, ClaudeSettingsChangeOnlyInOwnedValuesAndComeBack) {
    Provider relay;
    relay.id = "relay";
    relay.name = "Relay";
    relay.settingsConfig = Json::parse(
        R"({"env": {"ANTHROPIC_BASE_URL": "https://relay.example", "ANTHROPIC_AUTH_TOKEN": "sk-relay-654321"}})");
    for (const auto& c : kClaudeStarts) {
        SCOPED_TRACE(c.name);
        RoundTripHome home;
        ASSERT_TRUE(home.ready());
        const fs::path settings = home.path() / ".claude" / "settings.json";
        test::write_text(settings, c.start);
        ASSERT_NO_FATAL_FAILURE(home.import_default(AppType::Claude));
        ASSERT_NO_FATAL_FAILURE(home.add(AppType::Claude, relay));

        ASSERT_NO_FATAL_FAILURE(home.switch_to(AppType::Claude, "relay"));
        EXPECT_EQ(test::read_text(settings), with_values(c.start, {{"https://orig.example", "https://relay.example"},
                                                                   {"sk-orig-123456", "sk-relay-654321"}}));
        expect_claude_code_reads(home.path(), "https://relay.example");

        ASSERT_NO_FATAL_FAILURE(home.switch_to(AppType::Claude, "default"));
        EXPECT_EQ(test::read_text(settings), c.start);
        expect_claude_code_reads(home.path(), "https://orig.example");
    }
}

// ---- Codex -----------------------------------------------------------------------------------

const char* kAcmeConfig = "model = \"acme-large\"\nmodel_provider = \"acme\"\n"
                          "[model_providers.acme]\nname = \"Acme\"\nbase_url = \"https://acme.example/v1\"\n";

Provider codex_acme() {
    Provider acme;
    acme.id = "acme";
    acme.name = "Acme";
    acme.settingsConfig = Json{{"auth", {{"OPENAI_API_KEY", "sk-acme-123456"}}}, {"config", kAcmeConfig}};
    return acme;
}

// The user lays out `auth.json` anew by hand while its card is current (same keys, same values):
// the way back to that card gives the file as the user left it, not as the card first found it.
TEST(SwitchRoundTrip, CodexAuthJsonComesBackInTheLayoutTheUserLeftIt) {
    RoundTripHome home;
    ASSERT_TRUE(home.ready());
    const fs::path auth = home.path() / ".codex" / "auth.json";
    test::write_text(home.path() / ".codex" / "config.toml", "model = \"gpt-5\"\n");
    test::write_text(auth, "{\n  \"OPENAI_API_KEY\": \"sk-orig-123456\"\n}\n");
    ASSERT_NO_FATAL_FAILURE(home.import_default(AppType::Codex));
    ASSERT_NO_FATAL_FAILURE(home.add(AppType::Codex, codex_acme()));

    const std::string by_hand = "{ \"OPENAI_API_KEY\" : \"sk-orig-123456\" }";
    test::write_text(auth, by_hand);
    ASSERT_NO_FATAL_FAILURE(home.switch_to(AppType::Codex, "acme"));
    ASSERT_EQ(test::read_text(auth).find("sk-orig-123456"), std::string::npos) << test::read_text(auth);
    ASSERT_NO_FATAL_FAILURE(home.switch_to(AppType::Codex, "default"));
    EXPECT_EQ(test::read_text(auth), by_hand);
}

// ---- what a switch keeps of a file besides its content ---------------------------------------

struct ModeCase {
    AppType app;
    const char* file; // under the home
    const char* start;
    const char* changes_to; // a text the switch writes into the file
    Provider other;
};

std::vector<ModeCase> mode_cases() {
    Provider relay;
    relay.id = "other";
    relay.name = "Other";
    relay.settingsConfig = Json::parse(
        R"({"env": {"ANTHROPIC_BASE_URL": "https://relay.example", "ANTHROPIC_AUTH_TOKEN": "sk-relay-654321"}})");
    Provider acme = codex_acme();
    acme.id = "other";
    return {
        {AppType::Claude, ".claude/settings.json",
         R"({"env": {"ANTHROPIC_BASE_URL": "https://orig.example", "ANTHROPIC_AUTH_TOKEN": "sk-orig-123456"}})",
         "relay.example", relay},
        {AppType::Codex, ".codex/config.toml", "model = \"gpt-5\"\n", "acme-large", acme},
    };
}

// A rewritten client file keeps the mode (and, where the system lets the program give it back,
// the owner and group) it had; one the switch creates is the user's alone.
TEST(SwitchRoundTrip, ASwitchKeepsEachFilesModeAndOwner) {
    const bool can_give_owner = ::geteuid() == 0;
    for (const ModeCase& c : mode_cases()) {
        for (const fs::perms mode : {fs::perms(0644), fs::perms(0664), fs::perms(0600)}) {
            SCOPED_TRACE(std::string(app_type_as_str(c.app)) + " " + std::to_string(static_cast<int>(mode)));
            RoundTripHome home;
            ASSERT_TRUE(home.ready());
            const fs::path file = home.path() / c.file;
            test::write_text(file, c.start);
            fs::permissions(file, mode);
            if (c.app == AppType::Codex)
                test::write_text(home.path() / ".codex" / "auth.json", R"({"OPENAI_API_KEY": "sk-orig-123456"})");
            ASSERT_NO_FATAL_FAILURE(home.import_default(c.app));
            if (can_give_owner) {
                ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
            }
            ASSERT_NO_FATAL_FAILURE(home.add(c.app, c.other));

            ASSERT_NO_FATAL_FAILURE(home.switch_to(c.app, "other"));
            ASSERT_NE(test::read_text(file).find(c.changes_to), std::string::npos) << test::read_text(file);
            EXPECT_EQ(fs::status(file).permissions(), mode);
            struct stat st {};
            ASSERT_EQ(::stat(file.c_str(), &st), 0);
            if (can_give_owner) {
                EXPECT_EQ(st.st_uid, 65534u);
                EXPECT_EQ(st.st_gid, 65534u);
            }
        }
        SCOPED_TRACE(std::string(app_type_as_str(c.app)) + " new file");
        RoundTripHome home;
        ASSERT_TRUE(home.ready());
        const fs::path file = home.path() / c.file;
        fs::create_directories(file.parent_path());
        ASSERT_NO_FATAL_FAILURE(home.add(c.app, c.other));
        ASSERT_NO_FATAL_FAILURE(home.switch_to(c.app, "other"));
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
    }
}

} // namespace
} // namespace quvix
