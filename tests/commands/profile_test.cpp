// Saved profiles through the dispatcher, as the page calls them: a throwaway home with a
// hand-edited Claude settings file, providers, MCP servers, skills and prompts in the
// database, and after every step the rows, the markers and the events telling one story.

#include "commands/profile.h"
#include "support/pattern.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/fifo_mutex_testing.h"
#include "assembly/command_registry.h"
#include "database/dao/mcp_servers.h"
#include "database/dao/prompts.h"
#include "database/dao/providers.h"
#include "database/dao/settings.h"
#include "database/dao/skills.h"
#include "live/live_state.h"
#include "records/profile.h"
#include "services/profile/profile.h"
#include "services/provider/switch.h"
#include "services/tray/tray_menu.h"
#include "settings/store.h"
#include "shell/recording_event_sink.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace spf = services::profile;
using StrList = std::vector<std::string>;

// This stands for a settings file the user has edited by hand. Neither entry belongs to a
// provider, so a switch has to carry both through; the apply test later looks for MY_TOOL_HOME in
// the file after moving to another provider.
const char* kProfileClaudeSettings = R"json({
  "permissions": {"allow": ["Bash(ls)"]},
  "env": {"MY_TOOL_HOME": "/opt/tool"}
}
)json";

// A tray icon that accepts every call and does nothing except count menus. Tests use the count to
// tell how often a command refreshed the tray.
class ProfileTestTray final : public services::tray::TrayIcon {
  public:
    Result<void> hide_tray_panel() override { return {}; }
    Result<void> remove_native_menu() override { return {}; }
    void update_panel_hook_state() override {}
    Result<void> set_menu_on_left_click(bool) override { return {}; }
    void rebuild_tray_menu() override {}
    // Each refresh of the native menu hands the icon a new menu.
    Result<void> set_menu(const std::vector<services::tray::TrayMenuItem>&) override {
        ++menus;
        return {};
    }
    // The count runs for the whole test and is not reset, so checks compare totals: 1 after the
    // first apply, 2 after the second, 0 where no refresh may happen.
    int menus = 0;
};

// Client services standing in for the MCP, skill and prompt areas: each call is recorded and
// reflected in the stored flags, so the end state can be read back; ids in `failing` fail.
struct ProfileTestServices {
    // One line per call, in call order, so a test can check both which services were reached and
    // their sequence.
    StrList calls;
    // A call is logged before this set is consulted, so a refused call still shows in the log
    // while the stored flag stays as it was.
    std::set<std::string> failing;

    // Starts from the default table and replaces only the entries that tests observe. The lambdas
    // hold this object and the state by reference, so both must outlive the time the table is
    // installed; TearDown puts the defaults back before the fixture's members are destroyed.
    spf::ProfileClientServices make(app::AppState& state) {
        spf::ProfileClientServices s = spf::default_profile_client_services();
        s.set_mcp_server_enabled_for_app = [this, &state](const app::AppState&, const std::string& id, AppType app,
                                                          bool on) -> Result<void> {
            calls.push_back(fmt::format("mcp {} {}", id, on));
            if (failing.contains(id)) return AppError::message("client refused " + id);
            (void)TRY(database::dao::set_mcp_server_app_flag(*state.db, id, app, on));
            return {};
        };
        s.toggle_skill_for_app = [this, &state](const app::AppState&, const std::string& id, AppType app,
                                                bool on) -> Result<void> {
            calls.push_back(fmt::format("skill {} {}", id, on));
            if (failing.contains(id)) return AppError::message("cannot place " + id);
            // The id must name a stored skill, because the looked-up row is used directly. An
            // apply meets this by reporting unknown ids as missing instead of toggling them.
            auto skill = TRY(database::dao::query_skill_by_id(*state.db, id));
            mcp_apps_set_enabled(skill->apps, app, on);
            (void)TRY(database::dao::update_skill_app_flags(*state.db, id, skill->apps));
            return {};
        };
        s.enable_prompt_for_app = [this, &state](const app::AppState&, AppType app,
                                                 const std::string& id) -> Result<void> {
            calls.push_back("enable prompt " + id);
            if (failing.contains(id)) return AppError::message("prompt file locked");
            // Every prompt of the client is written again with its flag set to whether it is the
            // chosen one, so enabling p2 also turns p1 off. The loop variable is a copy, and the
            // change lasts only through the upsert.
            for (auto [pid, prompt] : TRY(database::dao::query_prompts_of_app(*state.db, app_type_as_str(app)))) {
                prompt.enabled = pid == id;
                TRY_VOID(database::dao::upsert_prompt_row(*state.db, app_type_as_str(app), prompt));
            }
            return {};
        };
        // The default reader is copied out before its slot is overwritten. The wrapper captures
        // that copy, so it logs the call and then reads the real rows without calling itself.
        auto read = s.get_prompts_for_app;
        s.get_prompts_for_app = [this, read](const app::AppState& st, AppType app) {
            calls.push_back("get prompts");
            return read(st, app);
        };
        s.upsert_prompt_for_app = [this, &state](const app::AppState&, AppType app, const std::string& id,
                                                 const database::dao::Prompt& prompt) -> Result<void> {
            // The flag is part of the log line because disabling a prompt is done by saving it
            // again. A test can then tell "save prompt p-on false" from a save that keeps the
            // prompt enabled.
            calls.push_back(fmt::format("save prompt {} {}", id, prompt.enabled));
            if (failing.contains(id)) return AppError::message("prompt file locked");
            return database::dao::upsert_prompt_row(*state.db, app_type_as_str(app), prompt);
        };
        return s;
    }
};

// Each test runs commands through the real command table against a database in its own temporary
// home. The helpers below write rows directly, bypassing the commands, so a test can plant states
// no command would produce, such as markers for profiles that do not exist.
class ProfileCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        // Settings are reached through free functions and not through the fixture, so they are
        // loaded again from disk before this test changes them.
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        m_app.manage(m_state);
        // The type is named explicitly so that the tray is registered under the interface. Left to
        // deduction, it would be registered as ProfileTestTray.
        m_app.manage<services::tray::TrayIcon>(m_tray);
        auto with_menu = settings::read_settings_snapshot();
        // The native menu is turned on so that a tray refresh ends in set_menu, the one call the
        // test tray counts.
        with_menu.native_tray_menu = true;
        ASSERT_TRUE(settings::update_settings(with_menu));
        test::write_text(claude_settings(), kProfileClaudeSettings);
    }
    // Services and hooks are installed outside the fixture, and those set by a test refer to
    // fixture members or to locals of the test body. They must be replaced here so that no later
    // test calls into destroyed objects.
    void TearDown() override {
        spf::set_profile_client_services(spf::default_profile_client_services());
        services::provider::set_switch_hooks({});
    }

    // Returns whether the command succeeded, together with its answer or, on failure, its error
    // text as JSON.
    std::pair<bool, Json> call(const std::string& name, Json args = Json::object()) {
        return test::call_command(m_table, m_app, name, std::move(args));
    }
    // For commands that have to succeed. It uses EXPECT because the ASSERT macros cannot return a
    // value; after a failure the test goes on with the error text as the answer, which is why
    // callers often check the shape of the result as well.
    Json ok(const std::string& name, Json args) {
        auto [success, out] = call(name, std::move(args));
        EXPECT_TRUE(success) << name << ": " << out;
        return out;
    }
    void use_recording_services() { spf::set_profile_client_services(m_services.make(*m_state)); }

    std::filesystem::path claude_settings() const { return m_home.path() / ".claude" / "settings.json"; }

    // The base URL is built from the id, so the live settings file shows which provider was last
    // written to it. This only stores the row; making the provider current takes a switch_provider
    // call.
    void add_provider(const std::string& app, const std::string& id) {
        Provider p;
        p.id = id;
        p.name = id + " name";
        p.settingsConfig = Json{{"env", {{"ANTHROPIC_BASE_URL", "https://" + id + ".example"}}}};
        ASSERT_TRUE(database::dao::upsert_provider_row(*m_state->db, app, p, database::dao::ReplaceEndpoints::No));
    }
    void add_mcp(const std::string& id, bool claude, bool codex = false) {
        McpServer s;
        s.id = id;
        s.name = id; // stored order is by name
        s.server = Json{{"command", "npx"}};
        s.apps.claude = claude;
        s.apps.codex = codex;
        ASSERT_TRUE(database::dao::upsert_mcp_server_row(*m_state->db, s));
    }
    void add_skill(const std::string& id, bool claude, bool codex = false) {
        database::dao::InstalledSkill k;
        k.id = id;
        k.name = id;
        k.directory = id;
        k.apps.claude = claude;
        k.apps.codex = codex;
        ASSERT_TRUE(database::dao::upsert_skill_row(*m_state->db, k));
    }
    // The creation time matters when several prompts are enabled, since the tests expect the
    // earlier one to be treated first.
    void add_prompt(const std::string& app, const std::string& id, bool enabled, std::int64_t created) {
        database::dao::Prompt p;
        p.id = id;
        p.name = id;
        p.content = "# " + id;
        p.enabled = enabled;
        p.created_at = created;
        ASSERT_TRUE(database::dao::upsert_prompt_row(*m_state->db, app, p));
    }
    // Takes the payload as raw text, so a test can store one that does not parse. The last field
    // of the row is the updated time, fixed at 100.
    void put_profile(const std::string& id, const std::string& payload, std::optional<std::int64_t> sort = {},
                     std::optional<std::int64_t> created = 100) {
        ASSERT_TRUE(database::dao::upsert_profile_row(*m_state->db, {id, id + " name", payload, sort, created, 100}));
    }
    // For well-formed payloads: serializes the value and passes the text to the overload above.
    void put_profile(const std::string& id, const ProfilePayload& payload) {
        put_profile(id, core::codec::write_profile_payload_text(payload));
    }

    // Tells a failed query from a missing row by checking both levels. In either case the test is
    // marked as failed and an empty row is returned, so the caller never dereferences nothing.
    spf::ProfileRow row(const std::string& id) {
        auto r = database::dao::query_profile_by_id(*m_state->db, id);
        EXPECT_TRUE(r.has_value() && r->has_value()) << id;
        return r && *r ? **r : spf::ProfileRow{};
    }
    ProfilePayload payload(const std::string& id) {
        auto p = core::codec::read_profile_payload_text(row(id).payload);
        EXPECT_TRUE(p.has_value());
        return p ? *p : ProfilePayload{};
    }
    // An empty result means the scope has no current profile. A failed read also returns empty,
    // but it fails the test, so the two cannot be confused in a passing run.
    std::optional<std::string> marker(const std::string& scope) {
        auto m = database::dao::read_current_profile_id(*m_state->db, scope);
        EXPECT_TRUE(m.has_value());
        return m ? *m : std::nullopt;
    }
    void set_marker(const std::string& scope, const std::string& id) {
        ASSERT_TRUE(database::dao::write_current_profile_id(*m_state->db, scope, id));
    }
    std::optional<std::string> current(AppType app) {
        auto c = clients::shared::get_current_provider_for_app(*m_state, app);
        EXPECT_TRUE(c.has_value());
        return c ? *c : std::nullopt;
    }
    // Pairs come in stored order, which is by name and here equals the id, so tests can compare
    // the whole vector. The flag is the one for the given client only.
    std::vector<std::pair<std::string, bool>> mcp_flags(AppType app) {
        std::vector<std::pair<std::string, bool>> out;
        auto servers = database::dao::query_all_mcp_servers(*m_state->db);
        EXPECT_TRUE(servers.has_value());
        for (const auto& [id, s] : servers.value_or(database::dao::McpServerList{}))
            out.emplace_back(id, mcp_apps_is_enabled(s.apps, app));
        return out;
    }
    std::vector<std::pair<std::string, bool>> skill_flags(AppType app) {
        std::vector<std::pair<std::string, bool>> out;
        auto skills = database::dao::query_all_skills(*m_state->db);
        EXPECT_TRUE(skills.has_value());
        for (const auto& [id, s] : skills.value_or(database::dao::SkillList{}))
            out.emplace_back(id, mcp_apps_is_enabled(s.apps, app));
        return out;
    }
    // A partly failed apply still counts as success, and its problems come back as an array of
    // warnings. Tests that expect the command itself to fail use call instead.
    Json apply(const std::string& id, const std::string& scope) {
        return ok("apply_profile", Json{{"id", id}, {"scope", scope}});
    }

    // The home is declared first so that it is destroyed last, after the members that hold the
    // database opened inside it.
    test::TempHome m_home;
    shell::RecordingEventSink m_events;
    // Keeps using the event sink it is given, so m_events has to be declared before it.
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    std::shared_ptr<app::AppState> m_state;
    std::shared_ptr<ProfileTestTray> m_tray = std::make_shared<ProfileTestTray>();
    ProfileTestServices m_services;
};

// ---- capture, rename, re-capture, delete, list --------------------------------------------------

TEST_F(ProfileCommands, CreateCapturesOnlyItsScopeAndStaysNotCurrent) {
    add_provider("claude", "a");
    ASSERT_TRUE(ok("switch_provider", Json{{"app", "claude"}, {"id", "a"}}).is_object());
    add_mcp("m-on", true);
    add_mcp("m-off", false, true);
    // This skill is on for both clients, so it must appear in the claude capture and again in the
    // codex capture further down. The s-codex skill may appear only in the second.
    add_skill("s-on", true, true);
    add_skill("s-codex", false, true);
    add_prompt("claude", "p-old", false, 1);
    add_prompt("claude", "p-enabled", true, 2);
    // Two prompts are now enabled, while a payload has room for one id per client. The capture is
    // expected to take p-enabled, created at 2, over p-later, created at 3.
    add_prompt("claude", "p-later", true, 3);
    // Drops whatever the setup switch recorded, so the later check for an empty record speaks for
    // create_profile alone.
    m_events.clear();

    // The name is wrapped in a space, a tab and an ideographic space (U+3000). All of them must be
    // trimmed, so trimming cannot be limited to ASCII blanks.
    Json view = ok("create_profile", Json{{"name", " \t Work\u3000"}, {"scope", "claude"}});
    ASSERT_TRUE(view.is_object()) << view;
    // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(quvix::test::pattern_matches(view["id"].get<std::string>(),
                                             "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"))
        << view["id"];
    EXPECT_EQ(view["name"], "Work");
    EXPECT_EQ(view["createdAt"], view["updatedAt"]);
    // Null means that nothing was captured for that client, so applying it leaves the area alone.
    // It differs from an empty list or an empty prompt, which are captured values and switch
    // things off.
    EXPECT_EQ(view["payload"], Json::parse(R"({
        "providers": {"claude": "a", "claude-desktop": null, "codex": null},
        "mcp": {"claude": ["m-on"], "claude-desktop": null, "codex": null},
        "skills": {"claude": ["s-on"], "claude-desktop": null, "codex": null},
        "prompts": {"claude": "p-enabled", "claude-desktop": null, "codex": null}})"));
    const spf::ProfileRow stored = row(view["id"]);
    EXPECT_EQ(stored.sort_order, std::nullopt);
    EXPECT_EQ(stored.name, "Work");

    // The answer is what the list shows; nothing became current and nothing was announced.
    Json list = ok("list_profiles", Json::object());
    ASSERT_EQ(list["profiles"].size(), 1u);
    EXPECT_EQ(list["profiles"][0], view);
    EXPECT_EQ(list["currentIds"], Json::parse(R"({"claude":null,"claudeDesktop":null,"codex":null})"));
    EXPECT_TRUE(m_events.records().empty());
    EXPECT_EQ(m_tray->menus, 0);

    // No current provider and no enabled prompt: null provider, "" prompt. Claude Desktop has
    // no MCP or skill flags, so its lists are always empty.
    Json codex = ok("create_profile", Json{{"name", "C"}, {"scope", "codex"}});
    EXPECT_EQ(codex["payload"]["providers"]["codex"], nullptr);
    EXPECT_EQ(codex["payload"]["mcp"]["codex"], Json::parse(R"(["m-off"])"));
    EXPECT_EQ(codex["payload"]["skills"]["codex"], Json::parse(R"(["s-codex","s-on"])"));
    EXPECT_EQ(codex["payload"]["prompts"]["codex"], "");
    Json desktop = ok("create_profile", Json{{"name", "D"}, {"scope", "claude-desktop"}});
    EXPECT_EQ(desktop["payload"]["mcp"]["claude-desktop"], Json::array());
    EXPECT_EQ(desktop["payload"]["skills"]["claude-desktop"], Json::array());
    EXPECT_EQ(desktop["payload"]["mcp"]["claude"], nullptr);
}

TEST_F(ProfileCommands, RefusedCreatesAndUpdatesStoreNothing) {
    // The row carries a payload, a sort hint and a creation time, so the comparison at the end
    // would notice a refused command that altered any of them.
    put_profile("p1", R"({"providers":{"codex":"kept"}})", 7, 50);
    const spf::ProfileRow before = row("p1");
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Each case holds a command, its arguments and the exact error. A null error marks the
    // missing-argument case, where the test only requires the message to name the argument. Scope
    // names match exactly: "Claude", "CODEX" and "claudeDesktop" are all refused, although the
    // last is a key used in currentIds.
    const Case cases[] = {
        {"create_profile", {{"name", " \u00a0 "}, {"scope", "claude"}}, "无效输入: Profile name is empty"},
        {"create_profile", {{"name", "X"}, {"scope", "Claude"}}, "无效输入: Unknown profile scope: Claude"},
        {"update_profile", {{"id", "p1"}, {"name", "  "}}, "无效输入: Profile name is empty"},
        {"update_profile", {{"id", "ghost"}, {"name", "X"}}, "无效输入: Profile not found: ghost"},
        // The name is valid, but the re-capture has no scope: nothing, not even the name, is saved.
        {"update_profile",
         {{"id", "p1"}, {"name", "New"}, {"resnapshot", true}},
         "无效输入: Resnapshot requires a profile scope"},
        // A given scope is checked before anything is read, even without a re-capture.
        {"update_profile",
         {{"id", "ghost"}, {"scope", "claudeDesktop"}},
         "无效输入: Unknown profile scope: claudeDesktop"},
        {"delete_profile", Json::object(), nullptr},
        {"clear_current_profile", {{"scope", "gemini"}}, "无效输入: Unknown profile scope: gemini"},
        {"apply_profile", {{"id", "p1"}, {"scope", "CODEX"}}, "无效输入: Unknown profile scope: CODEX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        auto [success, out] = call(c.command, c.args);
        EXPECT_FALSE(success) << out;
        if (c.error) {
            EXPECT_EQ(out, c.error);
        } else {
            EXPECT_NE(out.get<std::string>().find("`id`"), std::string::npos) << out;
        }
    }
    // The whole row is compared, so a refused update may not even move the updated time. The count
    // of one below shows that neither refused create left a row behind.
    EXPECT_EQ(row("p1"), before);
    EXPECT_EQ(database::dao::query_all_profiles(*m_state->db)->size(), 1u);
    EXPECT_EQ(marker("codex"), std::nullopt);

    // A stored payload that does not read blocks a re-capture, not a rename.
    put_profile("broken", "{not json");
    auto [success, out] = call("update_profile", Json{{"id", "broken"}, {"resnapshot", true}, {"scope", "claude"}});
    EXPECT_FALSE(success);
    // Finding the prefix at position 0 is a starts-with check. What follows it is the parser's own
    // detail and is left open.
    EXPECT_EQ(out.get<std::string>().rfind("配置错误: 解析 profile payload 失败: ", 0), 0u) << out;
    EXPECT_EQ(row("broken").payload, "{not json");
    EXPECT_EQ(ok("update_profile", Json{{"id", "broken"}, {"name", "Fixed"}})["name"], "Fixed");

    // An id another program stored with bytes that are not UTF-8 cannot be written into the
    // payload: the capture is refused rather than recording an id that names nothing.
    add_mcp("odd\xff", true);
    // Counts and rows are taken again here because the test has added a profile since the first
    // comparison. Both the create and the re-capture must leave them unchanged.
    const auto profiles_before = database::dao::query_all_profiles(*m_state->db)->size();
    const spf::ProfileRow fixed = row("p1");
    for (const auto& [command, args] :
         {std::pair<const char*, Json>{"create_profile", {{"name", "Odd"}, {"scope", "claude"}}},
          std::pair<const char*, Json>{"update_profile", {{"id", "p1"}, {"resnapshot", true}, {"scope", "claude"}}}}) {
        SCOPED_TRACE(command);
        auto [refused, text] = call(command, args);
        EXPECT_FALSE(refused) << text;
        EXPECT_EQ(text.get<std::string>().rfind("配置错误: 序列化 profile payload 失败: ", 0), 0u) << text;
    }
    EXPECT_EQ(database::dao::query_all_profiles(*m_state->db)->size(), profiles_before);
    EXPECT_EQ(row("p1"), fixed);
}

TEST_F(ProfileCommands, UpdateRenamesAndReCapturesOneScopeKeepingTheRest) {
    // The payload mixes captured and uncaptured areas in all three scopes: codex has an empty MCP
    // list but null skills, and Claude Desktop has only a prompt. A re-capture of claude that
    // rebuilt the whole payload would lose some of this.
    ProfilePayload stored;
    stored.providers.claude = "old-provider";
    stored.mcp.claude = StrList{"gone"};
    stored.providers.codex = "codex-kept";
    stored.mcp.codex = StrList{};
    stored.prompts.claude_desktop = "desk-prompt";
    ASSERT_TRUE(database::dao::upsert_profile_row(
        *m_state->db, {"p1", "Old", core::codec::write_profile_payload_text(stored), 3, 40, 41}));

    // Only the id: the updated time moves, nothing else.
    Json touched = ok("update_profile", Json{{"id", "p1"}, {"scope", "codex"}});
    spf::ProfileRow after = row("p1");
    EXPECT_EQ(after.name, "Old");
    EXPECT_EQ(after.payload, core::codec::write_profile_payload_text(stored));
    EXPECT_EQ(after.sort_order, 3);
    EXPECT_EQ(after.created_at, 40);
    // The row was stored with an updated time of 41, so any real clock reading is later.
    EXPECT_GT(*after.updated_at, 41);
    EXPECT_EQ(touched["updatedAt"], *after.updated_at);

    add_provider("claude", "a");
    ASSERT_TRUE(ok("switch_provider", Json{{"app", "claude"}, {"id", "a"}}).is_object());
    add_mcp("m1", true);
    add_prompt("claude", "p", false, 1);
    Json saved =
        ok("update_profile", Json{{"id", "p1"}, {"name", " Renamed "}, {"resnapshot", true}, {"scope", "claude"}});
    EXPECT_EQ(saved["name"], "Renamed");
    // The expected value is the old payload with the four claude areas replaced. The list with
    // "gone" becomes "m1", skills go from null to an empty list because none are installed, and
    // the prompt becomes "" because the only one is disabled.
    ProfilePayload expected = stored;
    expected.providers.claude = "a";
    expected.mcp.claude = StrList{"m1"};
    expected.skills.claude = StrList{};
    expected.prompts.claude = "";
    EXPECT_EQ(payload("p1"), expected);
    EXPECT_EQ(saved["payload"], core::codec::write_profile_payload(expected));
    EXPECT_EQ(row("p1").sort_order, 3);
}

TEST_F(ProfileCommands, DeleteClearsEveryMarkerNamingTheProfile) {
    put_profile("p1", "{}");
    put_profile("p2", "{}");
    // Two scopes point at p1 and one at p2, so the delete has to clear every matching marker and
    // leave the other in place.
    set_marker("claude", "p1");
    set_marker("claude-desktop", "p2");
    set_marker("codex", "p1");

    EXPECT_EQ(ok("delete_profile", Json{{"id", "p1"}}), nullptr);
    EXPECT_FALSE(database::dao::query_profile_by_id(*m_state->db, "p1")->has_value());
    EXPECT_EQ(marker("claude"), std::nullopt);
    EXPECT_EQ(marker("codex"), std::nullopt);
    EXPECT_EQ(marker("claude-desktop"), "p2");
    // Deleting an id that has no row is a success, so repeating a delete does no harm.
    EXPECT_EQ(ok("delete_profile", Json{{"id", "never-existed"}}), nullptr);

    // Clearing removes one marker and touches nothing else: no event, no tray refresh.
    EXPECT_EQ(ok("clear_current_profile", Json{{"scope", "claude-desktop"}}), nullptr);
    EXPECT_EQ(marker("claude-desktop"), std::nullopt);
    EXPECT_TRUE(database::dao::query_profile_by_id(*m_state->db, "p2")->has_value());
    EXPECT_TRUE(m_events.records().empty());
    EXPECT_EQ(m_tray->menus, 0);
}

TEST_F(ProfileCommands, ListKeepsStoredOrderSurvivesBadRowsAndReportsDanglingMarkers) {
    put_profile("z-hinted", "{}", 1, 900);
    put_profile("b-late", "{}", std::nullopt, 300);
    put_profile("c-tie", R"({"providers":{"claude":"x"}})", std::nullopt, 200);
    put_profile("a-tie", "definitely not json", std::nullopt, 200);
    put_profile("no-time", "{}", std::nullopt, std::nullopt);
    set_marker("codex", "deleted-long-ago");

    Json list = ok("list_profiles", Json::object());
    StrList ids;
    for (const auto& p : list["profiles"]) ids.push_back(p["id"]);
    // The sort hint wins first, so z-hinted leads although it was created last. The others have no
    // hint and go by creation time: no-time comes before any dated row, a-tie and c-tie share 200
    // and are ordered by id, and b-late follows at 300.
    EXPECT_EQ(ids, (StrList{"z-hinted", "no-time", "a-tie", "c-tie", "b-late"}));
    // Index 2 is a-tie, whose payload is not JSON. The list shows it with an empty payload, so one
    // bad row does not hide the others.
    EXPECT_EQ(list["profiles"][2]["payload"], core::codec::write_profile_payload({}));
    EXPECT_EQ(list["profiles"][3]["payload"]["providers"]["claude"], "x");
    // A missing creation time is left out of the answer entirely, not sent as null.
    EXPECT_FALSE(list["profiles"][1].contains("createdAt"));
    EXPECT_EQ(list["currentIds"]["codex"], "deleted-long-ago");
}

// ---- applying ---------------------------------------------------------------------------------

TEST_F(ProfileCommands, PlanListsChangesInPresentOrderAndMissingInWantedOrder) {
    const std::vector<std::pair<std::string, bool>> present = {{"a", true}, {"b", false}, {"c", true}, {"d", false}};
    // Here a is on but not wanted, so it is switched off; b is wanted and off, so it is switched
    // on; c is already right and d is off and unwanted, so neither appears. The id x is not
    // present and is reported once for each time it was asked for.
    const spf::EnabledChangesPlan plan = spf::plan_enabled_changes(present, {"x", "b", "c", "x"});
    EXPECT_EQ(plan.changes, (std::vector<std::pair<std::string, bool>>{{"a", false}, {"b", true}}));
    EXPECT_EQ(plan.missing, (StrList{"x", "x"}));
    // An empty wanted list is a real request: everything that is on gets switched off.
    EXPECT_EQ(spf::plan_enabled_changes(present, {}).changes,
              (std::vector<std::pair<std::string, bool>>{{"a", false}, {"c", false}}));
}

TEST_F(ProfileCommands, ApplyRestoresTheScopeAfterSavingTheProfileItLeaves) {
    use_recording_services();
    add_provider("claude", "a");
    add_provider("claude", "b");
    ASSERT_TRUE(ok("switch_provider", Json{{"app", "claude"}, {"id", "a"}}).is_object());
    add_mcp("m1", true);
    add_mcp("m2", false);
    add_skill("s1", false);
    add_prompt("claude", "p1", true, 1);
    add_prompt("claude", "p2", false, 2);

    // A holds the present claude state and something for codex that must survive its autosave.
    ProfilePayload a_payload;
    a_payload.providers.codex = "codex-of-a";
    a_payload.mcp.codex = StrList{};
    put_profile("A", a_payload);
    // The marker decides which profile is saved before the switch. Without it, A would not be
    // captured.
    set_marker("claude", "A");
    ProfilePayload b_payload;
    b_payload.providers.claude = "b";
    b_payload.mcp.claude = StrList{"m2", "ghost-mcp"};
    b_payload.skills.claude = StrList{"s1"};
    b_payload.prompts.claude = "p2";
    put_profile("B", b_payload);
    m_events.clear();

    Json warnings = apply("B", "claude");
    EXPECT_EQ(warnings, Json::array({"[claude] MCP 'ghost-mcp' no longer exists, skipped"}));
    // MCP servers come first, then skills, then the prompt. Changes within an area follow stored
    // order, so m1 goes off before m2 comes on, and ghost-mcp never reaches the service.
    EXPECT_EQ(m_services.calls, (StrList{"mcp m1 false", "mcp m2 true", "skill s1 true", "enable prompt p2"}));

    // A took the state being left, for claude only.
    ProfilePayload a_expected = a_payload;
    // These values are the state before B was applied: provider a, m1 on, no skill, prompt p1. A
    // capture taken after the changes would store B's state in A.
    a_expected.providers.claude = "a";
    a_expected.mcp.claude = StrList{"m1"};
    a_expected.skills.claude = StrList{};
    a_expected.prompts.claude = "p1";
    EXPECT_EQ(payload("A"), a_expected);

    // The client matches B, the marker moved, both events went out and the tray was refreshed.
    EXPECT_EQ(current(AppType::Claude), "b");
    EXPECT_NE(test::read_text(claude_settings()).find("https://b.example"), std::string::npos);
    // The provider's URL was written, yet the variable the user added by hand is still there, so
    // the switch merges into the file and does not replace it.
    EXPECT_NE(test::read_text(claude_settings()).find("\"MY_TOOL_HOME\": \"/opt/tool\""), std::string::npos);
    EXPECT_FALSE(live::has_unsettled_live_operation(m_home.data_dir(), "claude"));
    EXPECT_EQ(mcp_flags(AppType::Claude), (std::vector<std::pair<std::string, bool>>{{"m1", false}, {"m2", true}}));
    EXPECT_EQ(skill_flags(AppType::Claude), (std::vector<std::pair<std::string, bool>>{{"s1", true}}));
    EXPECT_EQ(marker("claude"), "B");
    EXPECT_EQ(m_events.payloads_of("provider-switched"),
              (std::vector<Json>{Json{{"appType", "claude"}, {"providerId", "b"}}}));
    EXPECT_EQ(m_events.payloads_of("profile-applied"),
              (std::vector<Json>{Json{{"profileId", "B"}, {"scope", "claude"}}}));
    EXPECT_EQ(m_tray->menus, 1);
    EXPECT_EQ(ok("get_current_provider", Json{{"app", "claude"}}), "b");

    // Applying B again: no autosave (B keeps its snapshot), and the drift since is undone.
    add_mcp("m3-added-later", true);
    // The row is kept for comparison. If B were autosaved on applying itself, the capture would
    // drop ghost-mcp and take in m3-added-later, and the drift would become part of the profile.
    const spf::ProfileRow b_before = row("B");
    m_services.calls.clear();
    EXPECT_EQ(apply("B", "claude"), Json::array({"[claude] MCP 'ghost-mcp' no longer exists, skipped"}));
    EXPECT_EQ(row("B"), b_before);
    // Only the server added since is out of line, so it is the only call; the skill and the prompt
    // already match.
    EXPECT_EQ(m_services.calls, (StrList{"mcp m3-added-later false"}));
    EXPECT_EQ(m_events.payloads_of("profile-applied").size(), 2u);
    EXPECT_EQ(m_tray->menus, 2);
}

TEST_F(ProfileCommands, ApplySkipsWhatIsGoneAndReportsEachFailureInOrder) {
    use_recording_services();
    add_provider("claude", "a");
    ASSERT_TRUE(ok("switch_provider", Json{{"app", "claude"}, {"id", "a"}}).is_object());
    add_mcp("m-bad", false);
    add_mcp("m-good", false);
    add_skill("s-bad", true);
    add_prompt("claude", "p-bad", false, 1);
    // The marker names a profile with no row. The autosave therefore fails, which must give a
    // warning and not stop the apply.
    set_marker("claude", "deleted-profile");
    m_services.failing = {"m-bad", "s-bad", "p-bad"};
    ProfilePayload p;
    p.providers.claude = "removed-provider";
    p.mcp.claude = StrList{"m-bad", "m-good", "gone-mcp"};
    p.skills.claude = StrList{"gone-skill"};
    p.prompts.claude = "p-bad";
    put_profile("P", p);

    // Warnings follow the order of work: autosave, provider, MCP, skills, prompt. Within an area
    // missing ids come before failed toggles. The m-good change succeeds and leaves no trace here,
    // and s-bad is switched off because the wanted list does not name it.
    EXPECT_EQ(apply("P", "claude"), Json::array({
                                        "autosave profile 'deleted-profile' before switch failed: 无效输入: "
                                        "Profile not found: deleted-profile",
                                        "[claude] provider 'removed-provider' no longer exists, skipped",
                                        "[claude] MCP 'gone-mcp' no longer exists, skipped",
                                        "[claude] toggle MCP 'm-bad' -> true failed: client refused m-bad",
                                        "[claude] skill 'gone-skill' no longer exists, skipped",
                                        "[claude] toggle skill 's-bad' -> false failed: cannot place s-bad",
                                        "[claude] enable prompt 'p-bad' failed: prompt file locked",
                                    }));
    // What could be applied was; the provider stayed and is the one announced.
    EXPECT_EQ(mcp_flags(AppType::Claude),
              (std::vector<std::pair<std::string, bool>>{{"m-bad", false}, {"m-good", true}}));
    EXPECT_EQ(current(AppType::Claude), "a");
    EXPECT_EQ(marker("claude"), "P");
    // The provider event carries the provider that is current after the apply, so it names a
    // although the profile asked for another one.
    EXPECT_EQ(m_events.payloads_of("provider-switched").back(), (Json{{"appType", "claude"}, {"providerId", "a"}}));

    // A prompt the profile names that is already enabled, or "" with none enabled: nothing called.
    m_services.calls.clear();
    m_services.failing.clear();
    add_prompt("claude", "p-on", true, 2);
    ProfilePayload quiet;
    quiet.prompts.claude = "p-on";
    put_profile("Q", quiet);
    EXPECT_EQ(apply("Q", "claude"), Json::array());
    ProfilePayload none;
    none.prompts.claude = "";
    none.prompts.codex = "";
    put_profile("N", none);
    // N is applied to codex first, where no prompt exists, so "" already holds and not even the
    // prompt list is requested through the service. Its claude value is used further down, where
    // prompts are enabled.
    EXPECT_EQ(apply("N", "codex"), Json::array());
    EXPECT_EQ(m_services.calls, StrList{});

    // "" with prompts enabled: each enabled one is saved again with its flag cleared.
    m_services.failing = {"p-on"};
    add_prompt("claude", "p-also-on", true, 3);
    // The save of p-on is refused, but p-also-on is still saved after it. A failure affects only
    // its own item, and the marker moves to N regardless.
    EXPECT_EQ(apply("N", "claude"), Json::array({"[claude] disable prompt 'p-on' failed: prompt file locked"}));
    EXPECT_EQ(m_services.calls, (StrList{"get prompts", "save prompt p-on false", "save prompt p-also-on false"}));
    EXPECT_EQ(marker("claude"), "N");
}

TEST_F(ProfileCommands, ApplyReachesTheMcpSkillAndPromptServices) {
    // Each area's change goes through its own service: the MCP server is switched on for the
    // client, the skill switched off, and "no prompt" disables the enabled prompt.
    add_mcp("m1", false);
    add_skill("s1", true);
    add_prompt("claude", "p1", true, 1);
    ProfilePayload p;
    p.mcp.claude = StrList{"m1"};
    p.skills.claude = StrList{};
    p.prompts.claude = "";
    put_profile("P", p);
    EXPECT_EQ(apply("P", "claude"), Json::array());
    EXPECT_EQ(mcp_flags(AppType::Claude), (std::vector<std::pair<std::string, bool>>{{"m1", true}}));
    EXPECT_EQ(skill_flags(AppType::Claude), (std::vector<std::pair<std::string, bool>>{{"s1", false}}));
    // The query gives pairs of id and prompt, and p1 is the only one stored. The recording
    // services are not installed in this test, so these flags were changed by the default ones.
    EXPECT_FALSE((*database::dao::query_prompts_of_app(*m_state->db, "claude"))[0].second.enabled);
    EXPECT_EQ(marker("claude"), "P");
}

TEST_F(ProfileCommands, ApplyOfAProviderAlreadyCurrentSwitchesNothing) {
    add_provider("claude", "a");
    ASSERT_TRUE(ok("switch_provider", Json{{"app", "claude"}, {"id", "a"}}).is_object());
    // The user edits the live file by hand; a switch would write the provider over it.
    const std::string edited = R"({"env":{"ANTHROPIC_BASE_URL":"https://hand-edited.example"}})";
    test::write_text(claude_settings(), edited);
    int mcp_syncs = 0;
    // The hook counts calls made during a switch, giving a second sign besides the file's content
    // that no switch ran.
    services::provider::set_switch_hooks({[&](const app::AppState&, AppType) -> Result<void> {
        ++mcp_syncs;
        return {};
    }});
    ProfilePayload p;
    p.providers.claude = "a";
    put_profile("P", p);
    EXPECT_EQ(apply("P", "claude"), Json::array());
    EXPECT_EQ(test::read_text(claude_settings()), edited);
    EXPECT_EQ(mcp_syncs, 0);
    // The event goes out even though nothing was switched, because it reports the current provider
    // after an apply.
    EXPECT_EQ(m_events.payloads_of("provider-switched").back(), (Json{{"appType", "claude"}, {"providerId", "a"}}));
}

TEST_F(ProfileCommands, AFailedSwitchIsAWarningAndTheRestStillApplies) {
    use_recording_services();
    add_provider("claude", "a");
    ASSERT_TRUE(ok("switch_provider", Json{{"app", "claude"}, {"id", "a"}}).is_object());
    add_provider("claude", "b");
    add_mcp("m1", false);
    add_skill("s1", true);
    // Claude's settings file has become a folder: no switch can write it.
    std::filesystem::remove(claude_settings());
    // With a directory at this path the file cannot be written, which makes the switch fail for a
    // reason outside the database.
    std::filesystem::create_directories(claude_settings());
    ProfilePayload p;
    p.providers.claude = "b";
    p.mcp.claude = StrList{"m1"};
    put_profile("P", p); // no skills list: their flags are left alone

    const Json warnings = apply("P", "claude");
    ASSERT_EQ(warnings.size(), 1u) << warnings.dump();
    // Only the beginning is checked, since the rest describes the write failure.
    EXPECT_TRUE(warnings[0].get<std::string>().starts_with("[claude] switch provider 'b' failed: ")) << warnings;
    EXPECT_EQ(m_services.calls, StrList{"mcp m1 true"});
    // The failed switch must not leave b recorded as current, while the marker still moves to P.
    EXPECT_EQ(current(AppType::Claude), "a");
    EXPECT_EQ(marker("claude"), "P");
    EXPECT_EQ(m_events.payloads_of("provider-switched").back(), (Json{{"appType", "claude"}, {"providerId", "a"}}));
    EXPECT_EQ(m_events.payloads_of("profile-applied").back(), (Json{{"profileId", "P"}, {"scope", "claude"}}));
}

TEST_F(ProfileCommands, ApplyOfAProfileWithNothingForTheScopeOnlyMarksItCurrent) {
    use_recording_services();
    add_mcp("m1", true);
    ProfilePayload codex_only;
    codex_only.providers.codex = "c";
    put_profile("P", codex_only);
    EXPECT_EQ(apply("P", "claude"),
              Json::array({"no claude configuration captured in this project yet; marked as current without changes "
                           "(it will be saved automatically when you switch away)"}));
    EXPECT_TRUE(m_services.calls.empty());
    EXPECT_EQ(marker("claude"), "P");
    // No provider was ever current here, so the event carries an empty id and is still sent.
    EXPECT_EQ(m_events.payloads_of("provider-switched").back(), (Json{{"appType", "claude"}, {"providerId", ""}}));
    EXPECT_EQ(m_tray->menus, 1);

    // Switching away captures the scope into it; its codex value stays.
    put_profile("Q", "{}");
    // Q has nothing for claude either, so the one warning is the same kind of notice. Leaving P is
    // what triggers the capture checked next.
    EXPECT_EQ(apply("Q", "claude").size(), 1u);
    ProfilePayload expected = codex_only;
    expected.providers.claude = std::nullopt;
    // P had null for these areas, and the capture turns them into real values: m1 is on, no skill
    // is installed and no prompt is enabled. Applying P again would therefore restore this state.
    expected.mcp.claude = StrList{"m1"};
    expected.skills.claude = StrList{};
    expected.prompts.claude = "";
    EXPECT_EQ(payload("P"), expected);

    // Claude Desktop: a captured profile has empty lists, and applying it changes no flag.
    Json desktop = ok("create_profile", Json{{"name", "D"}, {"scope", "claude-desktop"}});
    m_services.calls.clear();
    EXPECT_EQ(apply(desktop["id"], "claude-desktop"), Json::array());
    EXPECT_TRUE(m_services.calls.empty());
}

TEST_F(ProfileCommands, FailedApplyAnnouncesNothingAndKeepsTheMarker) {
    use_recording_services();
    add_mcp("m1", true);
    put_profile("A", "{}");
    set_marker("claude", "A");
    m_events.clear();

    // An id with no row: the profile being left has already been re-captured.
    auto [success, out] = call("apply_profile", Json{{"id", "ghost"}, {"scope", "claude"}});
    EXPECT_FALSE(success);
    EXPECT_EQ(out, "无效输入: Profile not found: ghost");
    // The autosave runs before the requested profile is looked up, so A holds the fresh capture
    // although the apply failed.
    EXPECT_EQ(payload("A").mcp.claude, StrList{"m1"});
    EXPECT_EQ(marker("claude"), "A");

    put_profile("broken", "[1,");
    auto [broken_ok, broken] = call("apply_profile", Json{{"id", "broken"}, {"scope", "claude"}});
    EXPECT_FALSE(broken_ok);
    EXPECT_EQ(broken.get<std::string>().rfind("配置错误: 解析 profile payload 失败: ", 0), 0u) << broken;
    EXPECT_EQ(marker("claude"), "A");
    EXPECT_TRUE(m_services.calls.empty());

    // A read that fails mid-way: the changes already made stay, the marker does not move.
    ProfilePayload p;
    p.mcp.claude = StrList{};
    p.skills.claude = StrList{};
    put_profile("P", p);
    {
        // The connection is held only inside this block. It has to be released before the next
        // command, which needs the database itself.
        auto conn = m_state->db->lock();
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE((*conn)->exec("DROP TABLE skills").has_value());
    }
    auto [failed_ok, failed] = call("apply_profile", Json{{"id", "P"}, {"scope", "claude"}});
    EXPECT_FALSE(failed_ok);
    EXPECT_NE(failed.get<std::string>().find("skills"), std::string::npos) << failed;
    // MCP servers are handled before skills, so m1 was already off when reading the skills failed.
    // The dropped table also defeats A's autosave, but that gives only a warning and does not stop
    // the apply before this step.
    EXPECT_EQ(m_services.calls, StrList{"mcp m1 false"});
    EXPECT_EQ(mcp_flags(AppType::Claude), (std::vector<std::pair<std::string, bool>>{{"m1", false}}));
    EXPECT_EQ(marker("claude"), "A");
    // m1 did change, yet no event is sent and the tray is not refreshed: both belong to an apply
    // that ran to its end.
    EXPECT_TRUE(m_events.records().empty());
    EXPECT_EQ(m_tray->menus, 0);
}

TEST_F(ProfileCommands, ProfileOperationsWaitForTheProfileLock) {
    put_profile("P", "{}");
    // The lock is taken before the thread starts, so the command in it cannot get through first.
    std::unique_lock held(spf::profile_lock());
    std::atomic<bool> answered{false};
    std::thread caller([&] {
        auto [success, out] = call("apply_profile", Json{{"id", "P"}, {"scope", "codex"}});
        EXPECT_TRUE(success) << out;
        answered = true;
    });
    // Listing does not take the lock.
    EXPECT_EQ(ok("list_profiles", Json::object())["profiles"].size(), 1u);
    // Seen queued behind the held lock: it has asked and not been let in.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop ends once the other thread is seen waiting. The sixty seconds only bound a run in
    // which it never arrives, and the next check then fails.
    while (app::FifoMutexTestAccess::waiting(spf::profile_lock()) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // From the thread's start to its join only EXPECT is used. An ASSERT would return early and
    // destroy a joinable thread, which ends the process.
    EXPECT_EQ(app::FifoMutexTestAccess::waiting(spf::profile_lock()), 1u);
    EXPECT_FALSE(answered.load());
    EXPECT_EQ(marker("codex"), std::nullopt);
    // Must come before the join, because the other thread cannot finish while the lock is held.
    held.unlock();
    caller.join();
    EXPECT_TRUE(answered.load());
    EXPECT_EQ(marker("codex"), "P");
}

} // namespace
} // namespace quvix
