// The Claude official login swap around Claude writes: real Claude settings in a temporary
// home, cards in the database, and a Claude account store played by files (Claude Code's
// default sign-in, each stored account's snapshot, a parked sign-in and the switch journal)
// that can be stopped after any of its steps, as can the live engine.

#include "clients/claude/claude_official.h"

#include <map>
#include <set>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "app/app_state.h"
#include "app/events.h"
#include "assembly/command_registry.h"
#include "clients/shared/live_commit_services.h"
#include "core/log/live_log.h"
#include "database/current_provider.h"
#include "database/dao/providers.h"
#include "live/live_engine.h"
#include "live/live_operation.h"
#include "platform/platform_error.h"
#include "services/provider/switch.h"
#include "settings/accessors.h"
#include "settings/store.h"
#include "support/command_call.h"
#include "support/temp_home.h"

namespace quvix {
namespace {

namespace fs = std::filesystem;
namespace svc = services::provider;
using database::dao::Provider;

struct ClaudeOfficialCrash {};

// The account store: a sign-in is a small JSON object naming its owner and carrying its token.
// Every sign-in it replaces is first copied to its owner's folder, or parked when it belongs to
// no stored account, so no token is ever lost.
class ClaudeOfficialFakeStore {
  public:
    ClaudeOfficialFakeStore(fs::path home, fs::path data) : m_home(std::move(home)), m_data(std::move(data)) {}

    std::function<void(std::string_view step)> hook;
    bool fail_moves = false;

    fs::path default_file() const { return m_home / ".claude" / ".credentials.json"; }
    fs::path account_dir(const std::string& id) const { return m_data / "claude-accounts" / id / "config"; }
    fs::path parked_file() const { return m_data / "claude-parked-login.json"; }
    fs::path journal_file() const { return m_data / "claude-account-snapshot.json"; }

    static std::string login_of(const std::string& owner) {
        return Json{{"owner", owner}, {"token", "tok-" + owner}}.dump();
    }
    void add_account(const std::string& id) { test::write_text(account_dir(id) / ".credentials.json", login_of(id)); }
    void sign_in_default(const std::string& owner) { test::write_text(default_file(), login_of(owner)); }

    std::optional<std::string> default_owner() const { return owner_in(default_file()); }
    // Every token held anywhere: the default location, the accounts' folders, the parked one.
    std::set<std::string> tokens() const {
        std::set<std::string> out;
        auto add = [&](const fs::path& p) {
            if (auto j = read_json(p); j && j->contains("token")) out.insert((*j)["token"].get<std::string>());
        };
        add(default_file());
        add(parked_file());
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(m_data / "claude-accounts", ec))
            add(e.path() / "config" / ".credentials.json");
        return out;
    }
    std::optional<Json> journal() const {
        auto j = read_json(journal_file());
        if (!j || !j->contains("journal")) return std::nullopt;
        return (*j)["journal"];
    }

    clients::claude::ClaudeAccountSignin signin() {
        clients::claude::ClaudeAccountSignin s;
        s.switching_available = [] { return !settings::get_claude_config_dir_override().has_value(); };
        s.resolve_config_dir = [this](const fs::path&, const std::string& id) -> std::optional<fs::path> {
            if (!fs::is_directory(account_dir(id))) return std::nullopt;
            return account_dir(id);
        };
        s.sync_shared_layer = [this](const fs::path& dir) { synced.push_back(dir); };
        s.switch_snapshot = [this](const clients::claude::ClaudeOfficialContext&, const std::string& target,
                                   const fs::path& dir) -> Result<clients::claude::ClaudeSnapshotSwitched> {
            return switch_to(target, dir);
        };
        s.finish_switch = [this](const clients::claude::ClaudeOfficialContext&) -> Result<void> {
            if (fail_moves) return AppError::message("keychain busy");
            auto j = *journal();
            if (default_owner() == j["target"].get<std::string>())
                set_step(j, "done");
            else
                fs::remove(journal_file());
            step("finish");
            return {};
        };
        s.restore_parked = [this](const clients::claude::ClaudeOfficialContext&,
                                  const std::string& target) -> Result<void> {
            if (fail_moves || !fs::exists(parked_file())) return AppError::message("claude.snapshot.changed");
            copy(default_file(), account_dir(target) / ".credentials.json");
            step("restore.backup");
            copy(parked_file(), default_file());
            step("restore.done");
            return {};
        };
        s.switch_if_current = [this](const clients::claude::ClaudeOfficialContext&,
                                     const std::string& id) -> Result<bool> {
            if (default_owner() != id) return false;
            copy(account_dir(id) / ".credentials.json", default_file());
            return true;
        };
        s.default_login_is = [this](const clients::claude::ClaudeOfficialContext&, const std::string& id) {
            return default_owner() == id;
        };
        s.read_journal = [this](const fs::path&) -> std::optional<clients::claude::ClaudeSwitchJournal> {
            auto j = journal();
            if (!j) return std::nullopt;
            clients::claude::ClaudeSwitchJournal out{
                (*j)["target"], fs::path((*j)["targetDir"].get<std::string>()), {}, {}, (*j)["step"] != "done"};
            if (j->contains("previous")) {
                out.previous_account = (*j)["previous"].get<std::string>();
                out.previous_dir = fs::path((*j)["previousDir"].get<std::string>());
            }
            return out;
        };
        s.clear_journal = [this](const fs::path&) {
            if (auto j = journal(); j && (*j)["step"] == "done") {
                fs::remove(journal_file());
                step("journal.cleared");
            }
        };
        return s;
    }

    std::vector<fs::path> synced;

  private:
    Result<clients::claude::ClaudeSnapshotSwitched> switch_to(const std::string& target, const fs::path& dir) {
        if (fail_moves) return AppError::message("claude.snapshot.too_slow");
        auto current = default_owner();
        if (current == target) return clients::claude::ClaudeSnapshotSwitched{true, {}, {}};
        clients::claude::ClaudeSnapshotSwitched out;
        Json j{{"target", target}, {"targetDir", dir.string()}};
        if (current && fs::is_directory(account_dir(*current))) {
            copy(default_file(), account_dir(*current) / ".credentials.json");
            out.previous_account = *current;
            out.previous_dir = account_dir(*current);
            j["previous"] = *current;
            j["previousDir"] = account_dir(*current).string();
        } else if (current) {
            copy(default_file(), parked_file());
        }
        set_step(j, "parked");
        step("switch.parked");
        copy(dir / ".credentials.json", default_file());
        set_step(j, "committed");
        step("switch.committed");
        set_step(j, "done");
        step("switch.done");
        return out;
    }
    void step(std::string_view name) {
        if (hook) hook(name);
    }
    void set_step(Json& j, const char* name) {
        j["step"] = name;
        test::write_text(journal_file(), Json{{"journal", j}}.dump());
    }
    static void copy(const fs::path& from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        test::write_text(to, test::read_text(from));
    }
    static std::optional<Json> read_json(const fs::path& p) {
        if (!fs::exists(p)) return std::nullopt;
        try {
            return Json::parse(test::read_text(p));
        } catch (const Json::exception&) {
            return std::nullopt;
        }
    }
    std::optional<std::string> owner_in(const fs::path& p) const {
        auto j = read_json(p);
        if (!j || !j->contains("owner")) return std::nullopt;
        return (*j)["owner"].get<std::string>();
    }

    fs::path m_home;
    fs::path m_data;
};

// The lines the swap logs, for checking texts and that no token shows.
class ClaudeOfficialLogCapture {
  public:
    ClaudeOfficialLogCapture() : m_logger(core::log::live_logger(clients::claude::kClaudeOfficialLogTarget)) {
        m_logger->sinks().push_back(m_sink);
    }
    ~ClaudeOfficialLogCapture() { m_logger->sinks().pop_back(); }
    std::string text() const {
        std::string all;
        for (const auto& line : m_sink->last_formatted()) all += line;
        return all;
    }

  private:
    std::shared_ptr<spdlog::logger> m_logger;
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> m_sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
};

class ClaudeOfficialSwap : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto opened = database::open_main_database(m_home.data_dir());
        ASSERT_TRUE(opened.has_value()) << opened.error().display();
        m_state = std::make_shared<app::AppState>();
        m_state->db = *opened;
        m_app.manage(m_state);
        clients::claude::set_claude_account_signin(m_store.signin());
        test::write_text(settings_file(), "{\n  \"theme\": \"dark\",\n  \"env\": {\n    \"MY_FLAG\": \"1\"\n  }\n}\n");
        m_store.add_account("acct-a");
        m_store.add_account("acct-b");
        add("official-a", "acct-a");
        add("official-b", "acct-b");
        add("relay", std::nullopt, "custom");
    }
    void TearDown() override {
        live::fault::set_step_hook(nullptr);
        clients::claude::set_claude_account_signin(std::nullopt);
    }

    fs::path settings_file() const { return m_home.path() / ".claude" / "settings.json"; }
    clients::claude::ClaudeOfficialContext ctx() const { return {m_home.data_dir(), m_home.path(), m_home.data_dir()}; }

    void add(const std::string& id, std::optional<std::string> account, const char* category = "official") {
        Provider p;
        p.id = id;
        p.name = id;
        p.category = category;
        p.settingsConfig = {{"env", {{"ANTHROPIC_MODEL", "model-" + id}}}};
        if (account) {
            ProviderMeta meta;
            meta.authBinding = AuthBinding{AuthBindingSource::ManagedAccount, "claude_official", *account};
            p.meta = meta;
        }
        ASSERT_TRUE(database::dao::upsert_provider_row(*m_state->db, "claude", p, database::dao::ReplaceEndpoints::No));
        m_cards[id] = p;
    }
    std::pair<bool, Json> switch_to(const std::string& id) {
        return test::call_command(m_table, m_app, "switch_provider", Json{{"app", "claude"}, {"id", id}});
    }
    // The Claude write of a switch on this thread, so that a simulated crash reaches the test.
    Result<void> switch_to_directly(const std::string& id) {
        auto previous = current();
        return svc::write_switch_app_provider_live(*m_state, AppType::Claude, previous ? &m_cards[*previous] : nullptr,
                                                   m_cards[id], svc::LiveWriteMode::Switch);
    }
    std::optional<std::string> current() {
        auto id =
            settings::get_current_provider_for_app(database::current_provider_queries(*m_state->db), AppType::Claude);
        EXPECT_TRUE(id);
        return id ? *id : std::nullopt;
    }
    // The model the card wrote into settings.json; the user's own keys are always kept.
    std::string written_model() {
        Json s = Json::parse(test::read_text(settings_file()));
        EXPECT_EQ(s["theme"], "dark");
        EXPECT_EQ(s["env"]["MY_FLAG"], "1");
        return s["env"].value("ANTHROPIC_MODEL", "");
    }

    test::TempHome m_home;
    ClaudeOfficialFakeStore m_store{m_home.path(), m_home.data_dir()};
    app::NullEventSink m_events;
    app::Application m_app{m_events, 2, 2};
    app::CommandTable m_table = assembly::build_command_table();
    std::shared_ptr<app::AppState> m_state;
    std::map<std::string, Provider> m_cards;
};

TEST_F(ClaudeOfficialSwap, SwitchingCardsMovesTheSignInOnlyForABoundOfficialCard) {
    m_store.sign_in_default("acct-a");
    ASSERT_TRUE(switch_to("official-a").first); // already signed in as the card's account
    EXPECT_EQ(m_store.default_owner(), "acct-a");

    auto switched = switch_to("official-b");
    ASSERT_TRUE(switched.first) << switched.second.dump();
    EXPECT_EQ(m_store.default_owner(), "acct-b");
    EXPECT_EQ(current(), "official-b");
    EXPECT_EQ(written_model(), "model-official-b");
    // The shared layer reaches the bound account's folder before each switch.
    EXPECT_EQ(m_store.synced, (std::vector<fs::path>{m_store.account_dir("acct-a"), m_store.account_dir("acct-b")}));
    EXPECT_FALSE(m_store.journal()) << "a settled swap leaves no journal";
    EXPECT_EQ(m_store.tokens(), (std::set<std::string>{"tok-acct-a", "tok-acct-b"}));

    // A card without a binding leaves the sign-in alone.
    ASSERT_TRUE(switch_to("relay").first);
    EXPECT_EQ(m_store.default_owner(), "acct-b");
    EXPECT_EQ(written_model(), "model-relay");
}

TEST_F(ClaudeOfficialSwap, CardsThatDoNotSwitchTheSignIn) {
    m_store.sign_in_default("acct-a");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool warned;
    };
    const Case cases[] = {
        {"Claude directory moved",
         [&] {
             auto s = settings::read_settings_snapshot();
             s.claude_config_dir = (m_home.path() / "moved").string();
             ASSERT_TRUE(settings::update_settings(s));
         },
         false},
        {"bound account not on this computer", [&] { fs::remove_all(m_store.account_dir("acct-b")); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        ClaudeOfficialLogCapture log;
        auto swap = clients::claude::switch_claude_official_login(ctx(), m_cards["official-b"]);
        ASSERT_TRUE(swap);
        EXPECT_FALSE(*swap);
        EXPECT_EQ(m_store.default_owner(), "acct-a");
        EXPECT_EQ(log.text().find("[ClaudeAccount] 卡片绑定的账号不在这台电脑上，不切换登录") != std::string::npos,
                  c.warned);
        ASSERT_TRUE(settings::update_settings(settings::AppSettings{}));
    }
    // The settings are still written for a card whose account is gone.
    ASSERT_TRUE(switch_to("official-b").first);
    EXPECT_EQ(written_model(), "model-official-b");
    EXPECT_EQ(m_store.default_owner(), "acct-a");
}

TEST_F(ClaudeOfficialSwap, ARefusedSignInSwitchStopsTheWrite) {
    m_store.sign_in_default("acct-a");
    ASSERT_TRUE(switch_to("official-a").first);
    const std::string before = test::read_text(settings_file());
    m_store.fail_moves = true;
    auto refused = switch_to("official-b");
    EXPECT_FALSE(refused.first);
    EXPECT_NE(refused.second.dump().find("claude.snapshot.too_slow"), std::string::npos) << refused.second.dump();
    EXPECT_EQ(test::read_text(settings_file()), before);
    EXPECT_EQ(current(), "official-a");
}

// A write that fails before it is published puts the sign-in from before back: the previous
// stored account, or the parked sign-in that belonged to none.
TEST_F(ClaudeOfficialSwap, AFailedWritePutsThePreviousSignInBack) {
    for (const char* before : {"acct-a", "personal"}) {
        SCOPED_TRACE(before);
        m_store.sign_in_default(before);
        test::write_text(settings_file(), "{ not json");
        EXPECT_FALSE(switch_to("official-b").first);
        EXPECT_EQ(m_store.default_owner(), before);
        EXPECT_FALSE(m_store.journal());
        EXPECT_EQ(test::read_text(settings_file()), "{ not json");
        EXPECT_TRUE(m_store.tokens().contains(std::string("tok-") + before));
    }
}

TEST_F(ClaudeOfficialSwap, PuttingBackThatFailsIsRetriedAtTheNextStart) {
    m_store.sign_in_default("acct-a");
    ASSERT_TRUE(switch_to("official-a").first);
    const clients::claude::ClaudeOfficialSwitch swap{"acct-b", m_store.account_dir("acct-b"), "acct-a",
                                                     m_store.account_dir("acct-a")};
    ASSERT_TRUE(clients::claude::switch_claude_official_login(ctx(), m_cards["official-b"]));
    m_store.fail_moves = true;
    {
        ClaudeOfficialLogCapture log;
        clients::claude::settle_claude_official_login(ctx(), swap, false);
        EXPECT_NE(
            log.text().find("[ClaudeAccount] 切换失败后换回原来的登录也失败，启动时再试: claude.snapshot.too_slow"),
            std::string::npos)
            << log.text();
        EXPECT_EQ(log.text().find("tok-"), std::string::npos);
    }
    EXPECT_TRUE(m_store.journal()) << "the journal stays for the next start";
    EXPECT_EQ(m_store.default_owner(), "acct-b");
    m_store.fail_moves = false;
    clients::claude::recover_claude_official_switch(*m_state->db, ctx());
    EXPECT_EQ(m_store.default_owner(), "acct-a");
    EXPECT_FALSE(m_store.journal());
}

// A write whose operation was already published is finished forwards by the live engine: the
// new sign-in stays.
TEST_F(ClaudeOfficialSwap, APublishedWriteKeepsTheNewSignIn) {
    m_store.sign_in_default("acct-a");
    ASSERT_TRUE(switch_to("official-a").first);
    live::fault::set_step_hook([](std::string_view step) {
        if (step == "published") throw ClaudeOfficialCrash{};
    });
    EXPECT_THROW((void)switch_to_directly("official-b"), ClaudeOfficialCrash);
    live::fault::set_step_hook(nullptr);
    ClaudeOfficialLogCapture log;
    EXPECT_TRUE(clients::claude::commit_claude_official_switch(
        ctx(), {"acct-b", m_store.account_dir("acct-b"), "acct-a", m_store.account_dir("acct-a")}));
    EXPECT_NE(log.text().find("[ClaudeAccount] 配置写入会前滚补完，登录保持切换后的账号"), std::string::npos);
    EXPECT_EQ(m_store.default_owner(), "acct-b");
}

TEST_F(ClaudeOfficialSwap, StartUpRecoveryAfterAnInterruptedSwitch) {
    // Switched to acct-b, then the process died before the card was written.
    m_store.sign_in_default("acct-a");
    ASSERT_TRUE(switch_to("official-a").first);
    ASSERT_TRUE(clients::claude::switch_claude_official_login(ctx(), m_cards["official-b"]));
    {
        ClaudeOfficialLogCapture log;
        clients::claude::recover_claude_official_switch(*m_state->db, ctx());
        EXPECT_NE(log.text().find("[ClaudeAccount] 上次切换没来得及更新卡片，把登录换回原来的号"), std::string::npos);
    }
    EXPECT_EQ(m_store.default_owner(), "acct-a");
    EXPECT_FALSE(m_store.journal());

    // The same, but the user signed in elsewhere meanwhile: only the journal goes.
    ASSERT_TRUE(clients::claude::switch_claude_official_login(ctx(), m_cards["official-b"]));
    m_store.sign_in_default("someone-else");
    clients::claude::recover_claude_official_switch(*m_state->db, ctx());
    EXPECT_EQ(m_store.default_owner(), "someone-else");
    EXPECT_FALSE(m_store.journal());

    // An unfinished snapshot switch that cannot be finished: warning, journal kept.
    m_store.sign_in_default("acct-a");
    m_store.hook = [](std::string_view step) {
        if (step == "switch.committed") throw ClaudeOfficialCrash{};
    };
    EXPECT_THROW((void)clients::claude::switch_claude_official_login(ctx(), m_cards["official-b"]),
                 ClaudeOfficialCrash);
    m_store.hook = nullptr;
    m_store.fail_moves = true;
    ClaudeOfficialLogCapture log;
    clients::claude::recover_claude_official_switch(*m_state->db, ctx());
    EXPECT_NE(log.text().find("[ClaudeAccount] 补完上次的登录切换失败: keychain busy"), std::string::npos);
    EXPECT_EQ((*m_store.journal())["step"], "committed");
}

// The process dies after every step of the swap (the store's own steps, the live engine's
// steps, the settle), for a successful and for a failing write, from a stored account and from
// a sign-in of no stored account. After the live engine's and the swap's start-up recovery the
// card and the sign-in agree, no token is lost and no journal is left.
TEST_F(ClaudeOfficialSwap, CrashAtEveryStepRecoversToACardAndItsSignIn) {
    struct Scenario {
        const char* signed_in;
        const char* old_card;
        bool write_fails;
    };
    for (const Scenario sc : {Scenario{"acct-a", "official-a", false}, Scenario{"acct-a", "official-a", true},
                              Scenario{"personal", "relay", false}, Scenario{"personal", "relay", true}}) {
        for (int crash_at = 1;; ++crash_at) {
            SCOPED_TRACE(::testing::Message()
                         << sc.signed_in << (sc.write_fails ? " failing" : " ok") << ", crash " << crash_at);
            fs::remove(m_store.journal_file());
            fs::remove(m_store.parked_file());
            m_store.add_account("acct-a");
            m_store.add_account("acct-b");
            m_store.sign_in_default(sc.signed_in);
            test::write_text(settings_file(), "{\"theme\":\"dark\",\"env\":{\"MY_FLAG\":\"1\"}}");
            ASSERT_TRUE(switch_to(sc.old_card).first);
            if (sc.write_fails) test::write_text(settings_file(), "[]");
            const std::string settings_before = test::read_text(settings_file());

            int steps = 0, parked = 0;
            std::string crash_step;
            bool in_put_back = false;
            auto hook = [&](std::string_view step) {
                if (step == "switch.parked") ++parked;
                if (++steps == crash_at) {
                    in_put_back = parked > 1;
                    crash_step = step;
                    throw ClaudeOfficialCrash{};
                }
            };
            m_store.hook = hook;
            live::fault::set_step_hook(hook);
            bool crashed = false;
            try {
                (void)switch_to_directly("official-b");
            } catch (const ClaudeOfficialCrash&) {
                crashed = true;
            }
            m_store.hook = nullptr;
            live::fault::set_step_hook(nullptr);

            // The next start: settings from disk, the live engine's recovery, then the swap's.
            ASSERT_TRUE(settings::reload_settings_from_disk());
            (void)live::recover_live_operations(clients::shared::live_commit_services(m_state->db), m_home.data_dir(),
                                                {settings_file().string()});
            clients::claude::recover_claude_official_switch(*m_state->db, ctx());

            SCOPED_TRACE(crash_step);
            const auto card = current();
            if (card == "official-b") {
                EXPECT_FALSE(sc.write_fails);
                EXPECT_EQ(m_store.default_owner(), "acct-b");
                EXPECT_EQ(written_model(), "model-official-b");
            } else if (in_put_back && crash_step == "switch.parked") {
                // Putting the previous account back is itself a snapshot switch, whose journal
                // replaces the one of the swap. Stopped after parking, its recovery keeps the
                // sign-in found (the new card's account); every token is still kept.
                EXPECT_EQ(card, sc.old_card);
                EXPECT_EQ(m_store.default_owner(), "acct-b");
            } else {
                EXPECT_EQ(card, sc.old_card);
                EXPECT_EQ(m_store.default_owner(), sc.signed_in);
                EXPECT_EQ(test::read_text(settings_file()), settings_before);
            }
            EXPECT_FALSE(m_store.journal());
            EXPECT_FALSE(live::has_unsettled_live_operation(m_home.data_dir(), "claude"));
            const auto tokens = m_store.tokens();
            for (const char* owner : {"acct-a", "acct-b", sc.signed_in})
                EXPECT_TRUE(tokens.contains(std::string("tok-") + owner)) << owner;
            if (!crashed) break; // every step has been interrupted once
        }
    }
}

TEST_F(ClaudeOfficialSwap, SigningInAgainReplacesOnlyTheSignInInUse) {
    m_store.sign_in_default("acct-a");
    test::write_text(m_store.account_dir("acct-a") / ".credentials.json", R"({"owner":"acct-a","token":"tok-new-a"})");
    test::write_text(m_store.account_dir("acct-b") / ".credentials.json", R"({"owner":"acct-b","token":"tok-new-b"})");
    ClaudeOfficialLogCapture log;
    clients::claude::adopt_claude_relogin(ctx(), "acct-b");
    EXPECT_EQ(m_store.tokens().count("tok-acct-a"), 1u) << "another account's sign-in leaves Claude Code alone";
    clients::claude::adopt_claude_relogin(ctx(), "acct-a");
    EXPECT_EQ(test::read_text(m_store.default_file()), R"({"owner":"acct-a","token":"tok-new-a"})");
    EXPECT_NE(log.text().find("[ClaudeAccount] 重新登录的账号正在使用，已换上新登录"), std::string::npos);
    EXPECT_EQ(log.text().find("tok-"), std::string::npos);
}

TEST_F(ClaudeOfficialSwap, ReapplyingAfterSignOutWritesOnlyAnOfficialCurrentCard) {
    m_store.sign_in_default("acct-a");
    ASSERT_TRUE(switch_to("relay").first);
    test::write_text(settings_file(), "{\"theme\":\"dark\",\"env\":{\"MY_FLAG\":\"1\"}}");
    EXPECT_EQ(clients::claude::sync_claude_official_account(*m_state, AppType::Claude), std::nullopt);
    EXPECT_EQ(written_model(), "") << "a custom card is not written again";

    ASSERT_TRUE(switch_to("official-b").first);
    test::write_text(settings_file(), "{\"theme\":\"dark\",\"env\":{\"MY_FLAG\":\"1\"}}");
    m_store.sign_in_default("acct-a"); // signed out of acct-b and into acct-a meanwhile
    EXPECT_EQ(clients::claude::sync_claude_official_account(*m_state, AppType::Claude), std::nullopt);
    EXPECT_EQ(written_model(), "model-official-b");
    EXPECT_EQ(m_store.default_owner(), "acct-b");

    // An unfinished Claude write that cannot be settled is reported, nothing written.
    live::fault::set_step_hook([](std::string_view step) {
        if (step == "published") throw ClaudeOfficialCrash{};
    });
    EXPECT_THROW((void)switch_to_directly("official-a"), ClaudeOfficialCrash);
    live::fault::set_step_hook(nullptr);
    fs::remove(settings_file());
    fs::create_directories(settings_file()); // the roll-forward cannot replace a folder
    auto error = clients::claude::sync_claude_official_account(*m_state, AppType::Claude);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("上一次写配置文件的操作没做完"), std::string::npos) << *error;
}

// The stand-in that this build runs with: an account that is here cannot be switched to yet,
// so the card is refused rather than written with another account's sign-in.
TEST_F(ClaudeOfficialSwap, TheStandInRefusesABoundAccountItCannotSwitchTo) {
    clients::claude::set_claude_account_signin(std::nullopt);
    const std::string id = "0123456789abcdef0123456789abcdef";
    Provider card = m_cards["official-b"];
    card.meta->authBinding->accountId = " " + id + " ";
    auto absent = clients::claude::switch_claude_official_login(ctx(), card);
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);
    fs::create_directories(m_home.data_dir() / "claude-accounts" / id / "config");
    auto present = clients::claude::switch_claude_official_login(ctx(), card);
    ASSERT_FALSE(present);
    EXPECT_TRUE(platform::is_not_supported(present.error()));
}

} // namespace
} // namespace quvix
