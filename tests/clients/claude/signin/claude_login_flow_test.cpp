// Signing a Claude account in through a fake `claude` on a test PATH: the link it prints
// reaches the page, a pasted code reaches its input, a pasted address only its loopback
// callback, the poll stores the account, and every failure (no program, no link, a failed
// or hanging child, a damaged sign-in file, a cancel) leaves no account folder and never
// touches what the shared-layer links point to.

#include <gtest/gtest.h>

#include <httplib.h>

#include <fstream>
#include <sstream>

#include "app/app_state.h"
#include "app/application.h"
#include "app/events.h"
#include "clients/claude/accounts/account_store.h"
#include "clients/claude/accounts/cli_login.h"
#include "clients/claude/accounts/signin_files.h"
#include "clients/claude/signin/account_state.h"
#include "clients/claude/signin/login_flow.h"
#include "clients/claude/signin/snapshot_state.h"
#include "database/database.h"
#include "network/shared_client.h"
#include "network/shared_client_testing.h"
#include "services/signin/unified.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::clients::claude::signin {
namespace {

namespace fs = std::filesystem;
namespace cca = clients::claude::accounts;
// The accounts page reaches the vendor through the unified commands.
using services::signin::auth_cancel_login;
using services::signin::auth_poll_for_account;
using services::signin::auth_start_login;

TEST(ClaudeLoginLines, LinksMessagesAndTheCallbackPort) {
    const std::string link =
        "https://claude.ai/oauth/authorize?code=true&redirect_uri=http%3A%2F%2Flocalhost%3A54545%2Fcallback&state=x";
    const struct {
        std::string raw;
        std::optional<std::string> link;
        std::optional<std::string> message;
    } lines[] = {
        {"\x1b[1m\x1b[36m" + link + "\x1b[0m", link, std::nullopt},
        {"see https://claude.ai/login then https://claude.ai/oauth/authorize", std::nullopt, std::nullopt},
        // The primary domain with any sub-domain; the second host exactly.
        {"https://claude.com/cai/oauth/authorize?x=1", "https://claude.com/cai/oauth/authorize?x=1", std::nullopt},
        {"https://platform.claude.com/oauth/authorize", "https://platform.claude.com/oauth/authorize", std::nullopt},
        {"https://auth.claude.ai/oauth/authorize?x=1", std::nullopt, std::nullopt},
        {"https://console.anthropic.com/oauth/authorize", std::nullopt, std::nullopt},
        {"https://evilclaude.ai/oauth/authorize", std::nullopt, std::nullopt},
        {"https://evilclaude.com/oauth/authorize", std::nullopt, std::nullopt},
        {"Paste code here if prompted > Paste code here if prompted >  Invalid code ", std::nullopt, "Invalid code"},
        {"   \x1b[2K  ", std::nullopt, std::nullopt},
        // A bare scheme is no link; the first one with an address is.
        {"https:// https://claude.ai/oauth/authorize", "https://claude.ai/oauth/authorize", std::nullopt},
        {"Open https://", std::nullopt, "Open https://"},
        // Any Unicode white space ends a link.
        {"https://claude.ai/oauth/authorize\u3000(copy it)", "https://claude.ai/oauth/authorize", std::nullopt},
    };
    for (const auto& c : lines) {
        auto got = cca::read_claude_login_line(c.raw);
        EXPECT_EQ(got.link, c.link) << c.raw;
        EXPECT_EQ(got.message, c.message) << c.raw;
    }

    const struct {
        std::string link;
        std::optional<std::uint16_t> port;
    } ports[] = {
        {link, 54545},
        {"https://claude.ai/oauth/authorize?redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb", std::nullopt},
        {"https://claude.ai/oauth/authorize?redirect_uri=http%3A%2F%2Fexample.com%3A5000%2Fcb", std::nullopt},
        {"https://claude.ai/oauth/authorize?redirect_uri=http%3A%2F%2F%5B%3A%3A1%5D%3A7000%2Fcb&redirect_uri="
         "http%3A%2F%2Flocalhost%3A9000",
         7000},
        {"https://claude.ai/oauth/authorize?state=x", std::nullopt},
    };
    for (const auto& c : ports) EXPECT_EQ(cca::claude_login_callback_port(c.link), c.port) << c.link;
}

TEST(ClaudeLoginLines, WhatCountsAsAPastedCode) {
    const struct {
        std::string text;
        bool code;
    } cases[] = {
        {"abc#def", true},        {"abc", false}, {"#abc", false},     {"abc#", false},       {"ab c#def", false},
        {"abc#d\u3000ef", false}, {"", false},    {"ftp://x#y", true}, {"a\u00a0b#c", false},
    };
    for (const auto& c : cases) EXPECT_EQ(cca::looks_like_claude_auth_code(c.text), c.code) << c.text;
}

// The link wait once the child has ended: a link it printed is taken; without one the error
// tells the outcome when the waiter has sent it (its message as it is, even empty), and
// otherwise only that the child ended. A settled link is taken while the child still runs.
TEST(ClaudeLoginLink, AnEndedChildIsToldByWhatItSaid) {
    test::TempDir dir{"quvix-claude-link"};
    const fs::path opened = dir.path() / ".opened-url";
    ClaudeLoginTimes times;
    times.link_settle = std::chrono::hours(1);
    const std::string head = "claude auth login 没有给出登录链接: ";
    const struct {
        std::optional<ClaudeLoginOutcome> outcome;
        std::vector<std::string> links;
        std::string said;
    } cases[] = {
        {std::nullopt, {}, "claude auth login 已退出"},
        {ClaudeLoginOutcome{"Something went wrong", false}, {}, "Something went wrong"},
        {ClaudeLoginOutcome{"", true}, {}, ""},
        {ClaudeLoginOutcome{"登录超时", false}, {"https://claude.ai/oauth/authorize?a", "https://x"}, ""},
    };
    for (const auto& c : cases) {
        ClaudeLoginRun run;
        run.exited = true;
        run.outcome = c.outcome;
        run.links = c.links;
        auto got = wait_claude_login_link(times, run, opened);
        if (!c.links.empty()) {
            ASSERT_TRUE(got) << got.error().display();
            EXPECT_EQ(got->link, c.links.front());
            EXPECT_FALSE(got->from_file);
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().display(), head + c.said);
    }

    // Still running: `.opened-url` wins over a printed link that has not settled.
    ClaudeLoginRun running;
    running.links = {"https://claude.ai/oauth/authorize?printed"};
    std::ofstream(opened, std::ios::binary) << "  https://claude.com/cai/oauth/authorize?file \n";
    auto from_file = wait_claude_login_link(times, running, opened);
    ASSERT_TRUE(from_file);
    EXPECT_EQ(from_file->link, "https://claude.com/cai/oauth/authorize?file");
    EXPECT_TRUE(from_file->from_file);
    fs::remove(opened);
    times.link_settle = std::chrono::milliseconds(0);
    running.links = {"https://claude.ai/oauth/authorize?printed"};
    auto printed = wait_claude_login_link(times, running, opened);
    ASSERT_TRUE(printed);
    EXPECT_EQ(printed->link, "https://claude.ai/oauth/authorize?printed");
}

constexpr const char* kFakeClaude = R"SH(#!/bin/sh
if [ "$1 $2" = "auth status" ]; then
  [ -n "$FAKE_CLAUDE_STATUS" ] && printf '%s\n' "$FAKE_CLAUDE_STATUS" && exit 0
  exit 1
fi
{ echo "ARGS=$*"; echo "CWD=$(pwd)"; env; } > "$FAKE_CLAUDE_LOG"
link='https://claude.ai/oauth/authorize?code=true&redirect_uri=http%3A%2F%2Flocalhost%3A'"$FAKE_CLAUDE_PORT"'%2Fcallback&state=s1'
case "$FAKE_CLAUDE_MODE" in
  nolink) echo "Something went wrong"; exit 1 ;;
  quietexit) exit 0 ;;
  hang) echo "$link"; exec sleep 1000 ;;
  silent) exec sleep 1000 ;;
  opened) echo "$link"; printf ' https://claude.ai/opened \n' > "$TANDRO_CLAUDE_OPENED_URL"; exec sleep 1000 ;;
  badbytes)
    printf 'bad \377 byte\n'
    printf '%s\n\n   \n' "$link" >&2
    read code || exit 1
    echo "never read after the bad line"
    printf '%s\n' "$link" >&2
    exit 1 ;;
esac
printf 'Opening the browser\n\033[1m%s\033[0m\n' "$link" >&2
printf 'Paste code here if prompted > '
read code || exit 1
printf '%s|\n' "$code" > "$FAKE_CLAUDE_LOG.code"
case "$code" in
  bad*) echo "Invalid code"; exit 1 ;;
esac
printf '%s' "$FAKE_CLAUDE_CREDENTIALS" > "$CLAUDE_CONFIG_DIR/.credentials.json"
printf '%s' '{"oauthAccount":{"accountUuid":"u1","organizationUuid":"o1","emailAddress":"a@example.com","organizationName":"Org"}}' > "$CLAUDE_CONFIG_DIR/.claude.json"
echo "Login successful"
exit 0
)SH";

std::string read_login_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ClaudeLoginFlowTest : public ::testing::Test {
  protected:
    test::TempHome home;
    test::TempDir bin{"quvix-claude-bin"};
    app::NullEventSink events;
    app::Application app{events, 1, 1};
    std::shared_ptr<ClaudeAccountState> state;
    std::shared_ptr<app::AppState> app_state;
    fs::path log = bin.path() / "fake.log";

    void SetUp() override {
        const fs::path script = bin.path() / "claude";
        std::ofstream(script, std::ios::binary) << kFakeClaude;
        fs::permissions(script, fs::perms::owner_all);
        home.env().set("PATH", bin.path().string() + ":" + quvix::test::machine_commands_dir().string());
        home.env().set("FAKE_CLAUDE_LOG", log.string());
        home.env().set("FAKE_CLAUDE_PORT", "54545");
        home.env().set("FAKE_CLAUDE_MODE", "ok");
        home.env().set("FAKE_CLAUDE_CREDENTIALS",
                       R"({"claudeAiOauth":{"accessToken":"at","refreshToken":"rt","expiresAt":4102444800000,)"
                       R"("subscriptionType":"max","rateLimitTier":"tier-9"}})");
        home.env().set("FAKE_CLAUDE_STATUS", R"({"loggedIn":true,"email":"s@example.com","orgName":"S"})");
        home.env().set("ANTHROPIC_BASE_URL", "https://elsewhere.example");
        home.env().set("ANTHROPIC_DEFAULT_SONNET_MODEL", "m");
        home.env().set("CLAUDE_CODE_USE_BEDROCK", "1");
        home.env().set("CLAUDE_CONFIG_DIR", (home.path() / "other").string());
        home.env().set("BROWSER", "firefox");
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        auto created = create_claude_account_state(home.data_dir());
        ASSERT_TRUE(created);
        state = *created;
        state->login_times.link_settle = std::chrono::milliseconds(0);
        app.manage(state);
        auto db = database::open_main_database(home.data_dir());
        ASSERT_TRUE(db);
        app_state = std::make_shared<app::AppState>(app::AppState{*db});
        app.manage(app_state);
    }

    UnifiedSignInArgs args(std::optional<std::string> device_code = std::nullopt,
                           std::optional<std::string> method = std::nullopt) {
        UnifiedSignInArgs a;
        a.auth_provider = "claude_official";
        a.device_code = std::move(device_code);
        a.login_method = std::move(method);
        return a;
    }
    std::shared_ptr<ClaudeLoginRun> run_of(const std::string& id) {
        std::lock_guard lock(state->login_mutex);
        auto it = state->pending_logins.find(id);
        return it == state->pending_logins.end() ? nullptr : it->second->run;
    }
    void wait_child(const std::string& id) {
        auto run = run_of(id);
        ASSERT_TRUE(run);
        wait_claude_login_finished(*run);
    }
    fs::path account_dir(const std::string& id) { return cca::claude_account_dir(home.data_dir(), id); }
    bool no_account_folders() {
        std::error_code ec;
        return fs::is_empty(home.data_dir() / "claude-accounts", ec) ||
               !fs::exists(home.data_dir() / "claude-accounts");
    }
};

TEST_F(ClaudeLoginFlowTest, APastedCodeSignsTheAccountInAndThePollStoresIt) {
    const fs::path sentinel = home.path() / ".claude" / "skills" / "sentinel";
    fs::create_directories(sentinel.parent_path());
    std::ofstream(sentinel) << "keep";

    auto started = auth_start_login(app, args(), false);
    ASSERT_TRUE(started) << started.error();
    const std::string id = (*started)["device_code"].get<std::string>();
    EXPECT_TRUE(cca::is_valid_claude_local_id(id));
    EXPECT_EQ(
        (*started)["verification_uri"],
        "https://claude.ai/oauth/authorize?code=true&redirect_uri=http%3A%2F%2Flocalhost%3A54545%2Fcallback&state=s1");
    EXPECT_EQ((*started)["expires_in"], 600);
    EXPECT_EQ((*started)["user_code"], "");
    EXPECT_TRUE((*started)["browser_opened"].get<bool>());
    const fs::path config = cca::claude_account_config_dir(home.data_dir(), id);
    EXPECT_TRUE(fs::is_symlink(config / "skills"));

    // The child runs in the account folder with an environment of its own.
    const std::string env = read_login_file(log);
    EXPECT_NE(env.find("ARGS=auth login --claudeai\n"), std::string::npos);
    EXPECT_NE(env.find("CWD=" + config.string() + "\n"), std::string::npos);
    EXPECT_NE(env.find("CLAUDE_CONFIG_DIR=" + config.string() + "\n"), std::string::npos);
    for (const char* gone : {"ANTHROPIC_BASE_URL=", "ANTHROPIC_DEFAULT_SONNET_MODEL=", "CLAUDE_CODE_USE_BEDROCK=",
                             "BROWSER=", "TANDRO_CLAUDE_OPENED_URL="})
        EXPECT_EQ(env.find(gone), std::string::npos) << gone;

    EXPECT_EQ(*auth_poll_for_account(app, args(id)), Json(nullptr));
    EXPECT_EQ(*auth_poll_for_account(app, args(id)), Json(nullptr));

    // Blank and code-less pastes are refused and the sign-in goes on.
    for (const char* text : {"", "   ", "no-hash", "#x", "x#", "a b#c"})
        EXPECT_EQ(submit_claude_login_paste(app, *state, id, text).error().key(), "claude.account.paste_unrecognized")
            << text;
    std::string other = id;
    other[0] = other[0] == '0' ? '1' : '0';
    EXPECT_EQ(submit_claude_login_paste(app, *state, other, "a#b").error().key(), "claude.account.login_expired");
    ASSERT_TRUE(submit_claude_login_paste(app, *state, id, "  the-code#state-1\r\n"));
    wait_child(id);
    EXPECT_EQ(read_login_file(log.string() + ".code"), "the-code#state-1|\n");
    EXPECT_EQ(submit_claude_login_paste(app, *state, id, "late#code").error().key(), "claude.account.login_over");

    auto account = auth_poll_for_account(app, args(id));
    ASSERT_TRUE(account) << account.error();
    EXPECT_EQ((*account)["id"], "u1:o1");
    EXPECT_EQ((*account)["login"], "a@example.com");
    const auto stored = cca::load_claude_accounts(home.data_dir()).accounts.at("u1:o1");
    EXPECT_EQ(stored.local_id, id);
    EXPECT_EQ(stored.org_name, "Org");
    EXPECT_EQ(stored.rate_limit_tier, "tier-9");
    // Answered again from the results, the same account.
    EXPECT_EQ(*auth_poll_for_account(app, args(id)), *account);
    EXPECT_TRUE(fs::exists(sentinel));

    // Signing the same account in again keeps one folder, the new one; Claude Code, signed in
    // to that account by default, takes the new sign-in.
    std::ofstream(home.path() / ".claude" / ".credentials.json")
        << R"({"claudeAiOauth":{"accessToken":"old","refreshToken":"old-rt","expiresAt":4102444800000}})";
    std::ofstream(home.path() / ".claude.json") << R"({"oauthAccount":{"accountUuid":"u1","organizationUuid":"o1"}})";
    home.env().set("FAKE_CLAUDE_CREDENTIALS",
                   R"({"claudeAiOauth":{"accessToken":"at2","refreshToken":"rt2","expiresAt":4102444800000}})");
    auto again = auth_start_login(app, args(), false);
    ASSERT_TRUE(again) << again.error();
    const std::string id2 = (*again)["device_code"].get<std::string>();
    EXPECT_EQ(auth_poll_for_account(app, args(id)).error(),
              "这次登录已结束，请重新添加账号 (This sign-in has ended. Add the account again.)");
    ASSERT_TRUE(submit_claude_login_paste(app, *state, id2, "second#code"));
    wait_child(id2);
    ASSERT_TRUE(auth_poll_for_account(app, args(id2)));
    EXPECT_EQ(cca::load_claude_accounts(home.data_dir()).accounts.at("u1:o1").local_id, id2);
    EXPECT_FALSE(fs::exists(account_dir(id)));
    EXPECT_TRUE(fs::exists(sentinel));
    const auto active = parse_json(read_login_file(home.path() / ".claude" / ".credentials.json"));
    ASSERT_TRUE(active);
    EXPECT_EQ((*active)["claudeAiOauth"]["accessToken"], "at2");
    // Nothing is left for the next start to put back.
    EXPECT_FALSE(read_claude_account_snapshot(home.data_dir()).journal);

    // With Claude Code's folder moved no sign-in is switched, not even the moved folder's.
    const fs::path moved = home.path() / "moved-claude";
    fs::create_directories(moved);
    const std::string moved_signin =
        R"({"claudeAiOauth":{"accessToken":"mine","refreshToken":"mine-rt","expiresAt":4102444800000}})";
    std::ofstream(moved / ".credentials.json") << moved_signin;
    std::ofstream(moved / ".claude.json") << R"({"oauthAccount":{"accountUuid":"u1","organizationUuid":"o1"}})";
    auto moved_settings = settings::read_settings_snapshot();
    moved_settings.claude_config_dir = moved.string();
    ASSERT_TRUE(settings::update_settings(moved_settings));
    home.env().set("FAKE_CLAUDE_CREDENTIALS",
                   R"({"claudeAiOauth":{"accessToken":"at3","refreshToken":"rt3","expiresAt":4102444800000}})");
    auto third = auth_start_login(app, args(), false);
    ASSERT_TRUE(third) << third.error();
    const std::string id3 = (*third)["device_code"].get<std::string>();
    ASSERT_TRUE(submit_claude_login_paste(app, *state, id3, "third#code"));
    wait_child(id3);
    ASSERT_TRUE(auth_poll_for_account(app, args(id3)));
    EXPECT_EQ(read_login_file(moved / ".credentials.json"), moved_signin);
}

// The child signs in with Claude Code's own account only: no key or token of the user's
// environment reaches it, while the program's proxy does (loopback left direct).
TEST_F(ClaudeLoginFlowTest, TheChildGetsTheProxyButNoKeys) {
    home.env().set("ANTHROPIC_API_KEY", "sk-ant-user");
    home.env().set("ANTHROPIC_AUTH_TOKEN", "tok-user");
    home.env().unset("NO_PROXY");
    home.env().unset("no_proxy");
    ASSERT_TRUE(network::init_global_http_client("http://127.0.0.1:3128"));
    home.env().set("FAKE_CLAUDE_MODE", "hang");
    auto started = auth_start_login(app, args(), false);
    network::reset_global_http_client_for_testing();
    ASSERT_TRUE(started) << started.error();
    const std::string id = (*started)["device_code"].get<std::string>();
    const std::string env = read_login_file(log);
    for (const char* kept : {"HTTPS_PROXY=http://127.0.0.1:3128\n", "http_proxy=http://127.0.0.1:3128\n",
                             "NO_PROXY=localhost,127.0.0.1,::1\n"})
        EXPECT_NE(env.find(kept), std::string::npos) << kept << env;
    for (const char* gone : {"ANTHROPIC_API_KEY=", "ANTHROPIC_AUTH_TOKEN=", "sk-ant-user", "tok-user"})
        EXPECT_EQ(env.find(gone), std::string::npos) << gone;
    auto run = run_of(id);
    ASSERT_TRUE(run);
    EXPECT_EQ(auth_cancel_login(app, args(id)), Json(true));
    wait_claude_login_finished(*run);
    EXPECT_TRUE(no_account_folders());
}

TEST_F(ClaudeLoginFlowTest, APastedAddressGoesOnlyToTheCallbackOnLoopback) {
    httplib::Server callback;
    std::mutex seen_mutex;
    std::vector<std::string> seen;
    callback.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(seen_mutex);
        std::string target = req.path;
        if (!req.params.empty())
            target += "?code=" + req.get_param_value("code") + "&state=" + req.get_param_value("state");
        seen.push_back(target);
        res.status = 500; // an error answer still counts as delivered
    });
    const int port = callback.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { callback.listen_after_bind(); });
    home.env().set("FAKE_CLAUDE_PORT", std::to_string(port));

    auto started = auth_start_login(app, args(), false);
    ASSERT_TRUE(started) << started.error();
    const std::string id = (*started)["device_code"].get<std::string>();
    const std::string p = std::to_string(port);
    const char* refused[] = {
        "https://localhost:1/callback?code=c&state=s", // another port
        "https://localhost/callback?code=c",           // no port
        "http://example.com:{P}/callback?code=c",      // another host
        "http://localhost:{P}/callback?state=s",       // no code
    };
    for (std::string address : refused) {
        if (auto at = address.find("{P}"); at != std::string::npos) address.replace(at, 3, p);
        EXPECT_EQ(submit_claude_login_paste(app, *state, id, address).error().key(),
                  "claude.account.paste_wrong_address")
            << address;
    }
    ASSERT_TRUE(
        submit_claude_login_paste(app, *state, id, "https://LOCALHOST:" + p + "/callback?code=the-code&state=s1#frag"));
    // User info plays no part: the address is sent on without it.
    ASSERT_TRUE(submit_claude_login_paste(app, *state, id, "http://user:pw@127.0.0.1:" + p + "/cb?code=c2&state=s2"));
    callback.stop();
    serving.join();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "/callback?code=the-code&state=s1");
    EXPECT_EQ(seen[1], "/cb?code=c2&state=s2");
    // Nothing listens any more: the address could not be delivered.
    const auto undelivered = submit_claude_login_paste(app, *state, id, "http://localhost:" + p + "/callback?code=c");
    ASSERT_FALSE(undelivered);
    EXPECT_TRUE(undelivered.error().display().starts_with("Claude Code 没有接收这个地址: "));
    EXPECT_EQ(auth_cancel_login(app, args(id)), Json(true));
    EXPECT_EQ(auth_cancel_login(app, args(id)), Json(false));
}

// `claude auth status` failing is no failure of the poll: the identity of the new folder names
// the account (the plan then comes only from the sign-in file's own details).
TEST_F(ClaudeLoginFlowTest, AFailedStatusQueryStoresTheAccountFromItsIdentity) {
    home.env().set("FAKE_CLAUDE_STATUS", "");
    auto started = auth_start_login(app, args(), false);
    ASSERT_TRUE(started) << started.error();
    const std::string id = (*started)["device_code"].get<std::string>();
    ASSERT_TRUE(submit_claude_login_paste(app, *state, id, "good#code"));
    wait_child(id);
    auto account = auth_poll_for_account(app, args(id));
    ASSERT_TRUE(account) << account.error();
    const auto stored = cca::load_claude_accounts(home.data_dir()).accounts.at("u1:o1");
    EXPECT_EQ(stored.email, "a@example.com");
    EXPECT_EQ(stored.org_name, "Org");
}

TEST_F(ClaudeLoginFlowTest, FailuresLeaveNoAccountFolder) {
    // No `claude` at all.
    home.env().set("PATH", (home.path() / "empty").string());
    auto missing = auth_start_login(app, args(), false);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("无法启动 claude auth login: ")) << missing.error();
    EXPECT_TRUE(no_account_folders());
    home.env().set("PATH", bin.path().string() + ":" + quvix::test::machine_commands_dir().string());

    // It exits without a link: its last line is the reason once the waiter has told it, else
    // only that it ended (ClaudeLoginLink.AnEndedChildIsToldByWhatItSaid pins both).
    const std::string nolink_head = "claude auth login 没有给出登录链接: ";
    home.env().set("FAKE_CLAUDE_MODE", "nolink");
    auto nolink = auth_start_login(app, args(), false);
    ASSERT_FALSE(nolink);
    EXPECT_TRUE(nolink.error() == nolink_head + "Something went wrong" ||
                nolink.error() == nolink_head + "claude auth login 已退出")
        << nolink.error();
    EXPECT_TRUE(no_account_folders());

    home.env().set("FAKE_CLAUDE_MODE", "quietexit");
    auto quiet = auth_start_login(app, args(), false);
    ASSERT_FALSE(quiet);
    EXPECT_TRUE(quiet.error() == nolink_head || quiet.error() == nolink_head + "claude auth login 已退出")
        << quiet.error();
    EXPECT_TRUE(no_account_folders());

    // A wrong code: the child exits 1 with the message after its prompt.
    home.env().set("FAKE_CLAUDE_MODE", "ok");
    auto started = auth_start_login(app, args(), false);
    ASSERT_TRUE(started) << started.error();
    std::string id = (*started)["device_code"].get<std::string>();
    ASSERT_TRUE(submit_claude_login_paste(app, *state, id, "bad#code"));
    wait_child(id);
    EXPECT_EQ(auth_poll_for_account(app, args(id)).error(), "Invalid code");
    EXPECT_FALSE(fs::exists(account_dir(id)));
    EXPECT_EQ(auth_poll_for_account(app, args(id)).error(),
              "这次登录已结束，请重新添加账号 (This sign-in has ended. Add the account again.)");

    // A sign-in file that does not read as JSON: the account is stored from its identity, and
    // only the details the file would give (plan, tier, expiry) are missing.
    home.env().set("FAKE_CLAUDE_CREDENTIALS", "not json");
    started = auth_start_login(app, args(), false);
    ASSERT_TRUE(started) << started.error();
    id = (*started)["device_code"].get<std::string>();
    ASSERT_TRUE(submit_claude_login_paste(app, *state, id, "good#code"));
    wait_child(id);
    auto unreadable = auth_poll_for_account(app, args(id));
    ASSERT_TRUE(unreadable) << unreadable.error();
    EXPECT_EQ((*unreadable)["id"], "u1:o1");
    EXPECT_FALSE(unreadable->contains("rate_limit_tier"));
    EXPECT_FALSE(unreadable->contains("login_expires_at"));
    EXPECT_EQ(cca::load_claude_accounts(home.data_dir()).accounts.at("u1:o1").local_id, id);
    UnifiedSignInArgs removal = args();
    removal.account_id = "u1:o1";
    ASSERT_TRUE(services::signin::auth_remove_account(app, removal));
    EXPECT_FALSE(fs::exists(account_dir(id)));

    // A child that shows no link within the wait is ended.
    home.env().set("FAKE_CLAUDE_MODE", "silent");
    state->login_times.link_wait = std::chrono::milliseconds(200);
    auto silent = auth_start_login(app, args(), false);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(),
              "claude auth login 没有给出登录链接，请在终端里运行 `claude auth login` 看看它输出了什么");
    EXPECT_TRUE(no_account_folders());

    // A child that never finishes is ended at the deadline.
    home.env().set("FAKE_CLAUDE_MODE", "hang");
    started = auth_start_login(app, args(), false);
    ASSERT_TRUE(started) << started.error();
    id = (*started)["device_code"].get<std::string>();
    EXPECT_EQ(*auth_poll_for_account(app, args(id)), Json(nullptr));
    run_of(id)->deadline_ms = 0;
    wait_child(id);
    EXPECT_EQ(auth_poll_for_account(app, args(id)).error(), "登录超时");
    EXPECT_TRUE(no_account_folders());
}

// Standard output stops at a line that is not UTF-8 while standard error, watched on its own,
// still gives the link; a child that failed after printing only links and blank lines has no
// message of its own.
TEST_F(ClaudeLoginFlowTest, EachStreamHasItsOwnWatcher) {
    home.env().set("FAKE_CLAUDE_MODE", "badbytes");
    auto started = auth_start_login(app, args(), false);
    ASSERT_TRUE(started) << started.error();
    const std::string id = (*started)["device_code"].get<std::string>();
    ASSERT_TRUE(submit_claude_login_paste(app, *state, id, "a#b"));
    wait_child(id);
    EXPECT_EQ(auth_poll_for_account(app, args(id)).error(), "claude auth login 没有完成");
    EXPECT_TRUE(no_account_folders());
}

TEST_F(ClaudeLoginFlowTest, CancelAndASecondStartEndTheChildAndKeepTheSharedFolders) {
    const fs::path sentinel = home.path() / ".claude" / "projects" / "sentinel";
    fs::create_directories(sentinel.parent_path());
    std::ofstream(sentinel) << "keep";
    // One in each of the eleven shared main folders, which every new account folder links.
    const char* shared[] = {"skills",    "commands", "agents",       "output-styles", "plugins", "rules",
                            "workflows", "projects", "file-history", "todos",         "plans"};
    for (const char* folder : shared) {
        fs::create_directories(home.path() / ".claude" / folder);
        std::ofstream(home.path() / ".claude" / folder / "sentinel-all") << folder;
    }
    home.env().set("FAKE_CLAUDE_MODE", "hang");

    auto first = auth_start_login(app, args(std::nullopt, "copy_link"), false);
    ASSERT_TRUE(first) << first.error();
    const std::string id1 = (*first)["device_code"].get<std::string>();
    EXPECT_FALSE(first->contains("browser_opened"));
    EXPECT_NE(read_login_file(log).find("BROWSER=" + (account_dir(id1) / ".no-browser").string() + "\n"),
              std::string::npos);
    auto run1 = run_of(id1);

    auto second = auth_start_login(app, args(), false);
    ASSERT_TRUE(second) << second.error();
    const std::string id2 = (*second)["device_code"].get<std::string>();
    wait_claude_login_finished(*run1);
    EXPECT_EQ(run1->outcome->message, "登录已取消");
    EXPECT_FALSE(fs::exists(account_dir(id1)));
    EXPECT_FALSE(auth_poll_for_account(app, args(id1)));

    // A cancel ends the child and removes its folder.
    auto run2 = run_of(id2);
    EXPECT_EQ(auth_cancel_login(app, args(id2)), Json(true));
    wait_claude_login_finished(*run2);
    EXPECT_FALSE(fs::exists(account_dir(id2)));
    EXPECT_EQ(auth_cancel_login(app, args(id2)), Json(false));

    // The link the browser program was handed wins over a printed one still settling.
    home.env().set("FAKE_CLAUDE_MODE", "opened");
    state->login_times.link_settle = std::chrono::milliseconds(60'000);
    auto from_file = auth_start_login(app, args(std::nullopt, "copy_link"), false);
    ASSERT_TRUE(from_file) << from_file.error();
    EXPECT_EQ((*from_file)["verification_uri"], "https://claude.ai/opened");
    EXPECT_FALSE(from_file->contains("browser_opened"));
    const std::string id3 = (*from_file)["device_code"].get<std::string>();
    auto run3 = run_of(id3);
    EXPECT_EQ(auth_cancel_login(app, args(id3)), Json(true));
    wait_claude_login_finished(*run3);
    EXPECT_FALSE(fs::exists(account_dir(id3)));
    EXPECT_TRUE(fs::exists(sentinel));
    for (const char* folder : shared)
        EXPECT_EQ(read_login_file(home.path() / ".claude" / folder / "sentinel-all"), folder) << folder;
    EXPECT_EQ(auth_cancel_login(app, args(std::string(32, 'e'))), Json(false));
}

} // namespace
} // namespace quvix::clients::claude::signin
