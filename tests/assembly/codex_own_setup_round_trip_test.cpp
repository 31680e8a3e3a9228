// A Codex set-up of the user's own, taken over at first start as the "default" card: after a
// switch to another card and back, Codex's files are the user's files again, byte for byte, and
// the pinned Codex CLI reports the same sign-in it reported before.

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/application.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "assembly/startup_imports.h"
#include "clients/codex/codex_auth.h"
#include "database/dao/providers.h"
#include "database/sql_dump.h"
#include "services/backup/replacement.h"
#include "services/cloud_sync/apply_snapshot.h"
#include "services/cloud_sync/skills_archive.h"
#include "settings/store.h"
#include "support/base64url.h"
#include "support/command_call.h"
#include "support/pinned_clients.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;

const char* kOwnSetupApiKeyAuth = "{\n  \"OPENAI_API_KEY\": \"sk-orig-0123456789023456\"\n}\n";

// The relay takes the key from auth.json (requires_openai_auth), as Codex's own docs set it up.
const char* kOwnSetupRelayConfig = "# my relay\n"
                                   "model = \"gpt-5-codex\"\n"
                                   "model_provider = \"myrelay\"\n"
                                   "approval_policy = \"on-request\"\n"
                                   "\n"
                                   "[model_providers.myrelay]\n"
                                   "name = \"My relay\"\n"
                                   "base_url = \"https://relay.example.com/v1\"\n"
                                   "wire_api = \"responses\"\n"
                                   "requires_openai_auth = true\n";
const char* kOwnSetupWorkProfile = "\n[profiles.work]\n"
                                   "model_provider = \"myrelay\"\n"
                                   "model = \"gpt-5\"\n";

std::string own_setup_jwt(const std::string& who = "ada") {
    const std::string claims = R"({"sub":"user-)" + who + R"(","email":")" + who +
                               R"(@example.test","exp":4102444800,)" +
                               R"("https://api.openai.com/auth":{"chatgpt_account_id":"ws-)" + who +
                               R"(","chatgpt_plan_type":"plus","chatgpt_user_id":"user-)" + who + R"("}})";
    return test::base64url(R"({"alg":"none","typ":"JWT"})") + "." + test::base64url(claims) + ".sig";
}

// Codex's own layout of a ChatGPT sign-in: its key order (not sorted) and a final newline.
std::string own_setup_chatgpt_auth(const std::string& who = "ada") {
    const std::string jwt = own_setup_jwt(who);
    return "{\n  \"OPENAI_API_KEY\": null,\n  \"tokens\": {\n    \"id_token\": \"" + jwt +
           "\",\n    \"access_token\": \"" + jwt + "\",\n    \"refresh_token\": \"rt_" + who +
           "\",\n    \"account_id\": \"ws-" + who +
           "\"\n  },\n"
           "  \"last_refresh\": \"2026-12-01T08:00:00Z\"\n}\n";
}

// The relay signed in with the user's ChatGPT login, as Codex's docs set one up, with a profile
// and an MCP server of the user's.
std::string own_setup_signed_in_relay() {
    return std::string(kOwnSetupRelayConfig) + kOwnSetupWorkProfile +
           "\n[mcp_servers.files]\ncommand = \"files-server\"\nargs = [\"--root\", \"/srv\"]\n";
}

// One throwaway home with the application started on it.
class OwnSetupHome {
  public:
    OwnSetupHome() {
        EXPECT_TRUE(settings::reload_settings_from_disk());
        auto opened = database::open_main_database(home.data_dir());
        EXPECT_TRUE(opened) << opened.error().display();
        if (!opened) return;
        db = *opened;
        state = std::make_shared<app::AppState>(app::AppState{db});
        app.manage(state);
    }
    fs::path codex_dir() const { return home.path() / ".codex"; }
    std::optional<std::string> auth_bytes() const {
        if (!fs::exists(codex_dir() / "auth.json")) return std::nullopt;
        return test::read_text(codex_dir() / "auth.json");
    }
    std::string config_text() const { return test::read_text(codex_dir() / "config.toml"); }
    Json expect_ok(const std::string& name, Json args) {
        auto [ok, value] = test::call_command(table, app, name, std::move(args));
        EXPECT_TRUE(ok) << name << ": " << value.dump();
        return value;
    }
    // Adds a card of another vendor, with a key of its own.
    void add_api_key_card() {
        expect_ok("add_provider",
                  {{"app", "codex"},
                   {"provider",
                    {{"id", "acme"},
                     {"name", "Acme"},
                     {"settingsConfig",
                      {{"auth", {{"OPENAI_API_KEY", "sk-acme-0001"}}},
                       {"config", "model_provider = \"acme\"\nmodel = \"acme-large\"\n[model_providers.acme]\n"
                                  "name = \"Acme\"\nbase_url = \"https://acme.example/v1\"\nwire_api = "
                                  "\"responses\"\n"}}}}}});
    }
    // Adds that card and makes it current.
    void switch_to_another_card() {
        add_api_key_card();
        expect_ok("switch_provider", {{"app", "codex"}, {"id", "acme"}});
    }
    // What the pinned Codex CLI says of its sign-in; none when it is not installed.
    std::optional<std::string> login_status() const {
        const fs::path codex = test::pinned_clients_dir() / "node_modules/@openai/codex/bin/codex.js";
        if (!fs::exists(codex) || !test::network_namespace_available()) return std::nullopt;
        auto [status, out] = test::run_pinned_client_offline(
            home.path(), codex, "login status", "CODEX_HOME=" + test::pinned_sh_quote(codex_dir().string()));
        (void)status;
        // Its warning about a home under the temporary directory is no part of the answer.
        std::string kept;
        for (std::size_t at = 0; at < out.size();) {
            std::size_t end = out.find('\n', at);
            if (end == std::string::npos) end = out.size();
            std::string line = out.substr(at, end - at);
            if (!line.starts_with("WARNING:")) kept += line + "\n";
            at = end + 1;
        }
        return kept;
    }

    test::TempHome home;
    database::SharedDatabase db;
    std::shared_ptr<app::AppState> state;
    app::NullEventSink events;
    app::Application app{events, 2, 2};
    app::CommandTable table = assembly::build_command_table();
};

TEST(CodexOwnSetupRoundTrip, SwitchingBackGivesTheUsersFilesAndSignInBack) {
    struct Case {
        const char* what;
        std::string auth;
        std::string config;
        const char* signed_in; // the first line of `codex login status`
    };
    const Case cases[] = {
        {"an API key for a relay, with a profile", kOwnSetupApiKeyAuth,
         std::string(kOwnSetupRelayConfig) + kOwnSetupWorkProfile, "API key configured - sk-orig-***23456"},
        {"an API key for a relay", kOwnSetupApiKeyAuth, kOwnSetupRelayConfig, "API key configured - sk-orig-***23456"},
        {"a ChatGPT sign-in", own_setup_chatgpt_auth(),
         "model = \"gpt-5-codex\"\n\n[profiles.fast]\nmodel = \"gpt-5-mini\"\n", "Logged in using ChatGPT"},
        {"a ChatGPT sign-in used by the user's own relay, with a profile and an MCP server", own_setup_chatgpt_auth(),
         own_setup_signed_in_relay(), "Logged in using ChatGPT"},
        {"no auth.json, a relay taking its key from the environment", "",
         "model_provider = \"envrelay\"\n\n[model_providers.envrelay]\nname = \"Env relay\"\n"
         "base_url = \"https://env.example/v1\"\nenv_key = \"ENV_RELAY_KEY\"\nwire_api = \"responses\"\n",
         "Not logged in"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnSetupHome h;
        ASSERT_TRUE(h.state);
        if (!c.auth.empty()) test::write_text(h.codex_dir() / "auth.json", c.auth);
        test::write_text(h.codex_dir() / "config.toml", c.config);
        const auto status_before = h.login_status();
        if (status_before) {
            EXPECT_TRUE(status_before->starts_with(c.signed_in)) << *status_before;
        }

        assembly::import_default_providers_at_startup(*h.state);
        h.switch_to_another_card();
        // The other card is live: its own route and key, the user's login out of its way.
        const toml::table away = toml::parse(h.config_text());
        EXPECT_EQ(away["model_provider"].value_or(std::string()), "custom") << h.config_text();
        EXPECT_EQ(away.at_path("model_providers.custom.experimental_bearer_token").value_or(std::string()),
                  "sk-acme-0001");
        EXPECT_EQ(h.auth_bytes(), std::nullopt);
        if (const auto* work = away.at_path("profiles.work.model_provider").as_string()) {
            EXPECT_TRUE(away.at_path("model_providers." + work->get())) << h.config_text();
        }

        const Json back = h.expect_ok("switch_provider", {{"app", "codex"}, {"id", "default"}});
        EXPECT_EQ(h.auth_bytes(), c.auth.empty() ? std::nullopt : std::optional<std::string>(c.auth));
        EXPECT_EQ(h.config_text(), c.config);
        if (status_before) {
            EXPECT_EQ(h.login_status(), status_before);
        }
        // The file that came back is the user's own: nothing advises deleting it.
        EXPECT_EQ(back.value("warnings", Json::array()), Json::array()) << back.dump();
    }
}

// The card's key changed since it was taken over: the user's old file is never written back
// over it, the card's own login is.
TEST(CodexOwnSetupRoundTrip, AKeyChangedSinceTheImportWins) {
    OwnSetupHome h;
    ASSERT_TRUE(h.state);
    test::write_text(h.codex_dir() / "auth.json", kOwnSetupApiKeyAuth);
    test::write_text(h.codex_dir() / "config.toml", kOwnSetupRelayConfig);
    assembly::import_default_providers_at_startup(*h.state);
    auto stored = database::dao::query_provider_by_id(*h.db, "default", "codex");
    ASSERT_TRUE(stored && *stored);
    Provider renewed = **stored;
    renewed.settingsConfig["auth"]["OPENAI_API_KEY"] = "sk-new-0000000000065432";
    ASSERT_TRUE(database::dao::upsert_provider_row(*h.db, "codex", renewed, database::dao::ReplaceEndpoints::No));

    h.switch_to_another_card();
    h.expect_ok("switch_provider", {{"app", "codex"}, {"id", "default"}});
    ASSERT_TRUE(h.auth_bytes());
    EXPECT_EQ(Json::parse(*h.auth_bytes()), (Json{{"OPENAI_API_KEY", "sk-new-0000000000065432"}}));
    EXPECT_EQ(h.config_text(), kOwnSetupRelayConfig);
    if (auto status = h.login_status()) {
        EXPECT_TRUE(status->starts_with("API key configured - sk-new-0***65432")) << *status;
    }
}

// Keeping the user's login on a switch to a card with a key of its own does not apply to their
// own relay, which takes whatever auth.json holds: a ChatGPT sign-in made meanwhile is stashed,
// not sent there.
TEST(CodexOwnSetupRoundTrip, ASignInMadeMeanwhileIsNotLentToTheRelay) {
    OwnSetupHome h;
    ASSERT_TRUE(h.state);
    ASSERT_TRUE(settings::modify_settings([](settings::AppSettings& s) -> Result<void> {
        s.preserve_codex_official_auth_on_switch = true;
        return {};
    }));
    test::write_text(h.codex_dir() / "auth.json", kOwnSetupApiKeyAuth);
    test::write_text(h.codex_dir() / "config.toml", kOwnSetupRelayConfig);
    assembly::import_default_providers_at_startup(*h.state);
    h.switch_to_another_card();
    test::write_text(h.codex_dir() / "auth.json", own_setup_chatgpt_auth());

    h.expect_ok("switch_provider", {{"app", "codex"}, {"id", "default"}});
    EXPECT_EQ(h.auth_bytes(), std::optional<std::string>(kOwnSetupApiKeyAuth));
    EXPECT_EQ(h.config_text(), kOwnSetupRelayConfig);
    const std::string stash = test::read_text(h.home.data_dir() / "codex-login-stash.json");
    EXPECT_NE(stash.find("rt_ada"), std::string::npos) << stash;
}

// Where auth.json could not be taken away (here it cannot even be read), the switch still says
// so: only a file the card brought back itself goes unreported.
TEST(CodexOwnSetupRoundTrip, AnAuthJsonLeftBehindIsStillReported) {
    OwnSetupHome h;
    ASSERT_TRUE(h.state);
    test::write_text(h.codex_dir() / "config.toml", kOwnSetupRelayConfig);
    test::write_text(h.codex_dir() / "auth.json" / "held", "x");
    assembly::import_default_providers_at_startup(*h.state);
    h.switch_to_another_card();
    const Json again = h.expect_ok("switch_provider", {{"app", "codex"}, {"id", "acme"}});
    EXPECT_EQ(again.value("warnings", Json::array()), (Json::array({"codex_auth_cleanup_failed"}))) << again.dump();
    EXPECT_TRUE(fs::is_directory(h.codex_dir() / "auth.json"));
}

// What another device uploads: its database and Skills archive, after taking over its own
// Codex set-up (a ChatGPT sign-in used by its relay).
struct UploadedSnapshot {
    std::string db_sql;
    std::string skills_zip;
};
UploadedSnapshot snapshot_of_a_signed_in_device() {
    OwnSetupHome a;
    UploadedSnapshot out;
    EXPECT_TRUE(a.state);
    if (!a.state) return out;
    test::write_text(a.codex_dir() / "auth.json", own_setup_chatgpt_auth("ada"));
    test::write_text(a.codex_dir() / "config.toml", own_setup_signed_in_relay());
    assembly::import_default_providers_at_startup(*a.state);
    auto sql = database::export_database_sql_for_sync(*a.db);
    EXPECT_TRUE(sql) << sql.error().display();
    if (sql) out.db_sql = std::move(*sql);
    const fs::path zip = a.home.path() / "skills.zip";
    auto written = services::cloud_sync::write_skills_zip(zip);
    EXPECT_TRUE(written) << written.error().display();
    if (written) out.skills_zip = test::read_text(zip);
    return out;
}

// A download gives this device the other device's cards, never its sign-in: Codex keeps this
// device's own login and relay line, also after a switch away and back.
TEST(CodexOwnSetupRoundTrip, ADownloadKeepsThisDevicesSignInAndRelay) {
    const UploadedSnapshot uploaded = snapshot_of_a_signed_in_device();
    ASSERT_FALSE(uploaded.db_sql.empty());
    struct Case {
        const char* what;
        std::string auth;
        const char* signed_in;
    };
    const Case cases[] = {
        {"signed in with ChatGPT as another account", own_setup_chatgpt_auth("bob"), "Logged in using ChatGPT"},
        {"an API key for the same relay", "{\n  \"OPENAI_API_KEY\": \"sk-bob-0123456789054321\"\n}\n",
         "API key configured - sk-bob-0***54321"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OwnSetupHome b;
        ASSERT_TRUE(b.state);
        const std::string config = own_setup_signed_in_relay();
        test::write_text(b.codex_dir() / "auth.json", c.auth);
        test::write_text(b.codex_dir() / "config.toml", config);
        const auto status_before = b.login_status();
        if (status_before) {
            EXPECT_TRUE(status_before->starts_with(c.signed_in)) << *status_before;
        }
        assembly::import_default_providers_at_startup(*b.state);

        // The download command's steps: the snapshot applied, then the clients' files.
        const services::backup::StateBeforeReplacement before =
            services::backup::capture_state_before_replacement(*b.state);
        auto applied = services::cloud_sync::apply_downloaded_snapshot(*b.db, uploaded.db_sql, uploaded.skills_zip,
                                                                       database::AutoSyncBackend::WebDav);
        ASSERT_TRUE(applied) << applied.error().display();
        auto synced = services::backup::sync_state_after_import(*b.state, before);
        EXPECT_TRUE(synced) << synced.error().display();
        EXPECT_EQ(b.auth_bytes(), std::optional<std::string>(c.auth));
        EXPECT_EQ(b.config_text(), config);
        if (status_before) {
            EXPECT_EQ(b.login_status(), status_before);
        }

        b.switch_to_another_card();
        b.expect_ok("switch_provider", {{"app", "codex"}, {"id", "default"}});
        auto auth = b.auth_bytes();
        ASSERT_TRUE(auth);
        // This device's own login, in the key order the program writes.
        EXPECT_EQ(clients::codex::sorted_json_keys(Json::parse(*auth)),
                  clients::codex::sorted_json_keys(Json::parse(c.auth)));
        EXPECT_EQ(b.config_text(), config);
        if (status_before) {
            EXPECT_EQ(b.login_status(), status_before);
        }
    }
}

// ---- round trips through other cards -------------------------------------------------------

// A ChatGPT sign-in used by the user's own relay, commented as people do: a header, a comment
// after a value, comments between and after the tables.
const char* kCommentedSignedInRelay = "# Codex, set up by hand\n"
                                      "model = \"gpt-5-codex\"\n"
                                      "model_provider = \"myrelay\"\n"
                                      "model_reasoning_effort = \"high\" # thinks longer\n"
                                      "approval_policy = \"on-request\"\n"
                                      "\n"
                                      "[model_providers.myrelay]\n"
                                      "name = \"My relay\"\n"
                                      "base_url = \"https://relay.example.com/v1\"\n"
                                      "wire_api = \"responses\"\n"
                                      "requires_openai_auth = true\n"
                                      "\n"
                                      "# my tools\n"
                                      "[mcp_servers.files]\n"
                                      "command = \"files-server\"\n"
                                      "# the end\n";
// An API key in auth.json for OpenAI itself: no provider table of the user's.
const char* kCommentedApiKeyOnly = "# my settings\n"
                                   "model = \"gpt-5\"\n"
                                   "model_reasoning_effort = \"medium\"  # the default\n"
                                   "\n"
                                   "[tui]\n"
                                   "notifications = true\n";

// A relay taking the key from auth.json, written on Windows: CRLF line ends, a comment after a
// value the cards own.
const char* kCrlfKeyedRelay = "# relay\r\n"
                              "model_provider = \"myrelay\"\r\n"
                              "model = \"gpt-5-codex\" # fast\r\n"
                              "\r\n"
                              "[model_providers.myrelay]\r\n"
                              "name = \"My relay\"\r\n"
                              "base_url = \"https://relay.example.com/v1\"\r\n"
                              "wire_api = \"responses\"\r\n"
                              "requires_openai_auth = true\r\n";

struct RoundTripStart {
    const char* what;
    std::string auth;
    std::string config;
};
std::vector<RoundTripStart> round_trip_starts() {
    return {
        {"a commented ChatGPT sign-in with the user's relay", own_setup_chatgpt_auth(), kCommentedSignedInRelay},
        {"a commented API key for OpenAI", kOwnSetupApiKeyAuth, kCommentedApiKeyOnly},
        {"a commented ChatGPT sign-in alone", own_setup_chatgpt_auth(), kCommentedApiKeyOnly},
        {"an API key for the user's relay, CRLF", kOwnSetupApiKeyAuth, kCrlfKeyedRelay},
    };
}

// The first start, with the user's files, the official cards and the API-key card "acme".
void start_with(OwnSetupHome& h, const RoundTripStart& start) {
    test::write_text(h.codex_dir() / "auth.json", start.auth);
    test::write_text(h.codex_dir() / "config.toml", start.config);
    // As at a first start: the user's files are taken over before the official cards.
    assembly::import_default_providers_at_startup(*h.state);
    assembly::seed_official_providers_at_startup(*h.state);
    h.add_api_key_card();
}

TEST(CodexOwnSetupRoundTrip, EveryCardSequenceGivesTheUsersFilesBack) {
    const std::vector<std::vector<std::string>> sequences = {
        {"acme"},
        {"codex-official"},
        {"acme", "codex-official"},
        {"codex-official", "acme"},
        {"acme", "codex-official", "acme"},
        {"acme", "default", "codex-official"},
    };
    for (const auto& start : round_trip_starts())
        for (const auto& sequence : sequences) {
            std::string names;
            for (const auto& id : sequence) names += " " + id;
            SCOPED_TRACE(std::string(start.what) + ", through" + names);
            OwnSetupHome h;
            ASSERT_TRUE(h.state);
            start_with(h, start);
            const auto status_before = h.login_status();
            for (const auto& id : sequence) h.expect_ok("switch_provider", {{"app", "codex"}, {"id", id}});
            h.expect_ok("switch_provider", {{"app", "codex"}, {"id", "default"}});
            EXPECT_EQ(h.config_text(), start.config);
            EXPECT_EQ(h.auth_bytes(), std::optional<std::string>(start.auth));
            if (status_before) {
                EXPECT_EQ(h.login_status(), status_before);
            }
        }
}

// The way back holds only while every change since was the program's own: an edit of the
// user's while away, or a record that cannot be read, leaves the switch back rewriting the file
// as it is, the edit kept and the other card's route gone.
TEST(CodexOwnSetupRoundTrip, AFileChangedWhileAwayIsRewrittenAsItIs) {
    const RoundTripStart start = round_trip_starts()[0];
    const std::string added = "\n[mcp_servers.notes]\ncommand = \"notes-server\"\n";
    struct Case {
        const char* what;
        bool user_edit;
    };
    for (const Case& c : {Case{"the user's edit", true}, Case{"an unreadable record", false}}) {
        SCOPED_TRACE(c.what);
        OwnSetupHome h;
        ASSERT_TRUE(h.state);
        start_with(h, start);
        h.expect_ok("switch_provider", {{"app", "codex"}, {"id", "acme"}});
        const fs::path record = h.home.data_dir() / "codex-config-returns.json";
        ASSERT_TRUE(fs::exists(record));
        if (c.user_edit)
            test::write_text(h.codex_dir() / "config.toml", h.config_text() + added);
        else
            test::write_text(record, "{\"written\": ");
        h.expect_ok("switch_provider", {{"app", "codex"}, {"id", "default"}});
        const std::string back = h.config_text();
        EXPECT_NE(back, start.config);
        EXPECT_EQ(back.find(added) != std::string::npos, c.user_edit) << back;
        const toml::table parsed = toml::parse(back);
        EXPECT_EQ(parsed["model_provider"].value_or(std::string()), "myrelay") << back;
        EXPECT_FALSE(parsed.at_path("model_providers.custom")) << back;
        EXPECT_EQ(back.find("sk-acme"), std::string::npos) << back;
        EXPECT_EQ(h.auth_bytes(), std::optional<std::string>(start.auth));
    }
}

} // namespace
} // namespace quvix
