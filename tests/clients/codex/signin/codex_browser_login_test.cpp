// The ChatGPT browser sign-in: the authorize URL, the callback's checks, the whole round on a
// loopback callback port with the sign-in service stubbed, and the unified commands over it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <shared_mutex>

#include <gtest/gtest.h>
#include <httplib.h>

#include "clients/codex/signin/browser_login.h"
#include "clients/codex/signin/chatgpt_auth_stub.h"
#include "clients/codex/signin/codex_oauth_state.h"
#include "clients/codex/signin/token_refresh.h"
#include "core/text/base64.h"
#include "database/database.h"
#include "network/hmac.h"
#include "network/http_client.h"
#include "services/signin/unified.h"
#include "support/pattern.h"
#include "support/temp_home.h"

namespace quvix::clients::codex::signin {
namespace {

namespace fs = std::filesystem;

// A free loopback port, found by binding port 0 and closing it again.
std::uint16_t free_loopback_port() {
    // The zeroed address leaves sin_port at 0, which asks the kernel to choose a port. getsockname
    // then reads the choice back, and ntohs turns it from network to host byte order. The port is
    // reserved only until the close, so another process can still take it before a test binds it.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Returns the raw value without percent-decoding, or an empty string when the key is absent. The
// leading [?&] and the "=" after the key force a whole-name match, so "code_challenge" does not
// hit "code_challenge_method=". The key goes into the pattern as it is, so it must hold no pattern
// characters.
std::string query_value(const std::string& url, const std::string& key) {
    if (const auto m = quvix::test::Pattern("[?&]" + key + "=([^&]*)").search(url)) return (*m)[1];
    return {};
}

// Both texts come from the same generator, so besides their shape the test checks that two calls
// differ: a state equal to the verifier would put the secret half of the PKCE pair into the URL.
TEST(CodexAuthorizeUrl, ListsItsTenParametersWithAnS256Challenge) {
    const std::string verifier = random_codex_pkce_text().value();
    const std::string state = random_codex_pkce_text().value();
    EXPECT_TRUE(quvix::test::pattern_matches(verifier, "[0-9a-f]{64}"));
    EXPECT_TRUE(quvix::test::pattern_matches(state, "[0-9a-f]{64}"));
    EXPECT_NE(verifier, state);
    const std::string url = build_codex_authorize_url(verifier, state);
    // S256 means base64url over the raw SHA-256 digest. The 32 bytes are 256 bits, which at 6 bits
    // a character make 43 characters without padding; hashing to hex text first would give 86.
    const auto digest = network::sha256(verifier);
    const std::string challenge = core::text::encode_base64url(network::digest_bytes(digest));
    EXPECT_EQ(challenge.size(), 43u);
    // The whole URL is compared, which pins the order and escaping of the parameters as well as
    // their values. Port 1455 appears because no test port is set here; the browser fixture below
    // clears its own port in TearDown for that reason.
    const std::string expected =
        network::vendor_endpoints().chatgpt_auth_issuer +
        "/oauth/authorize?response_type=code&client_id=" + kCodexOAuthClientId +
        "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
        "&scope=openid+profile+email+offline_access+api.connectors.read+api.connectors.invoke"
        "&code_challenge=" +
        challenge + "&code_challenge_method=S256&state=" + state +
        "&id_token_add_organizations=true&codex_cli_simplified_flow=true&originator=codex_cli_rs";
    EXPECT_EQ(url, expected);
}

// The completion takes an account only when the reply proves its user; a re-login replaces an
// account only for the same workspace and user.
TEST(CodexLoginCompletion, RefusesRepliesAndReLoginsThatDoNotProveTheUser) {
    test::TempHome home;
    auto manager = CodexOAuthManager::create(home.data_dir());
    // The default access token is plain text that carries no workspace, so with it the workspace
    // has to come from the id token. Each case then overrides just the part it is about.
    const auto reply = [](std::optional<std::string> id_token, std::string access = "access",
                          std::optional<std::string> refresh = std::string("rt")) {
        OAuthTokenResponse r;
        r.access_token = std::move(access);
        r.refresh_token = std::move(refresh);
        r.id_token = std::move(id_token);
        return r;
    };
    // Folds success and failure into one string, so a case is a single comparison: "ok:" plus the
    // account id, or the displayed error. No pending sign-in and no re-login generation are
    // passed, which leaves the checks on the reply and the target account.
    const auto complete = [&](const OAuthTokenResponse& r, std::optional<std::string> target = std::nullopt) {
        auto done = complete_codex_login(*manager, r, std::nullopt, target, std::nullopt);
        return done ? std::string("ok:") + done->id : done.error().display();
    };
    // This token names a workspace but no user. It carries the blank id token case past the
    // workspace check, so that the missing id token is what gets reported.
    const std::string access_with_workspace = test::make_codex_id_token("", "ws-1");
    // The refusals show the order of the checks: refresh token, then workspace, then id token,
    // then user. This reply lacks several of them at once and is refused for the refresh token,
    // the first in line.
    EXPECT_EQ(complete(reply(std::nullopt, "", std::nullopt)), "OAuth Token 获取失败: 响应缺少 refresh_token");
    EXPECT_EQ(complete(reply(std::nullopt)), "解析错误: 无法从 token 中提取 chatgpt_account_id");
    EXPECT_EQ(complete(reply(std::string("   "), access_with_workspace)),
              "OAuth Token 获取失败: 登录响应缺少 id_token，账号未保存，请重新登录");
    EXPECT_EQ(complete(reply(test::make_codex_id_token("", "ws-1"))),
              "OAuth Token 获取失败: 登录响应无法确认稳定用户身份，账号未保存，请重新登录");
    // Looked at after all four refusals, so one that stored an account before failing would show
    // here.
    EXPECT_TRUE(manager->store().codex_oauth_status().accounts.empty());

    // The first complete reply creates an account, and with no other present it also becomes the
    // default.
    const std::string first = complete(reply(test::make_codex_id_token("user-1", "ws-1", "a@example.test")));
    ASSERT_TRUE(first.starts_with("ok:")) << first;
    const std::string id = first.substr(3);
    EXPECT_EQ(manager->store().resolve_codex_default_account_id(), id);
    // The file's text is kept so that the two refused re-logins can be shown to have left it
    // unchanged byte for byte, not merely with the same accounts.
    const std::string file = test::read_text(manager->store().path());
    // The target is given with blanks around it, while the error names the bare id, so the target
    // is trimmed before it is looked up. Here the user matches and the workspace differs; the next
    // case is the reverse.
    EXPECT_EQ(complete(reply(test::make_codex_id_token("user-1", "ws-2")), " " + id + " "),
              "OAuth Token 获取失败: 重新登录的 ChatGPT workspace 与账号 " + id + " 不一致");
    EXPECT_EQ(complete(reply(test::make_codex_id_token("user-2", "ws-1")), id),
              "OAuth Token 获取失败: 重新登录的 ChatGPT 用户与账号 " + id + " 不一致");
    EXPECT_EQ(test::read_text(manager->store().path()), file);
    // The same user in another workspace is another account; the trimmed target is re-logged.
    EXPECT_TRUE(complete(reply(test::make_codex_id_token("user-1", "ws-2"))).starts_with("ok:"));
    // A re-login keeps the account id and takes over the new e-mail. Without a target the same
    // user and workspace would be refused as a duplicate, as the browser test further down shows.
    EXPECT_EQ(complete(reply(test::make_codex_id_token("user-1", "ws-1", "b@example.test")), " " + id), "ok:" + id);
    EXPECT_EQ(manager->store().account(id)->email, "b@example.test");
    // The workspace may come from the access token alone; the e-mail still comes from the id token.
    const std::string other = complete(
        reply(test::make_codex_id_token("user-3", "", "c@example.test"), test::make_codex_id_token("", "ws-3")));
    ASSERT_TRUE(other.starts_with("ok:")) << other;
    EXPECT_EQ(manager->store().account(other.substr(3))->chatgpt_account_id, "ws-3");
    EXPECT_EQ(manager->store().account(other.substr(3))->email, "c@example.test");
}

// An account stored before identities were kept has only its e-mail to be recognised by.
TEST(CodexLoginCompletion, AReLoginOfAnAccountWithoutIdTokenGoesByTheEmail) {
    // Builds an account with workspace "ws-1" in every row. The replies name the same workspace,
    // so the workspace check passes and the e-mail alone decides the outcome.
    test::TempHome home;
    const auto stored = [](std::optional<std::string> email) {
        return CodexAccountData{"old", "ws-1", std::move(email), "rt-old", 10, std::nullopt, 1000};
    };
    OAuthTokenResponse r;
    r.access_token = "access";
    r.refresh_token = "rt-new";
    r.id_token = test::make_codex_id_token("user-1", "ws-1", "a@example.test");
    // The first row differs in blanks and letter case and is still accepted, so the addresses are
    // compared trimmed and without regard to case. An address missing on either side is refused:
    // two unknowns, or one unknown, never count as a match.
    for (const auto& [email, reply_email, expected] :
         std::vector<std::tuple<std::optional<std::string>, std::string, std::string>>{
             {std::string(" A@Example.TEST "), "a@example.test", "ok"},
             {std::nullopt, "a@example.test", "refused"},
             {std::string("a@example.test"), "", "refused"},
             {std::string("b@example.test"), "a@example.test", "refused"}}) {
        // The file is rewritten before each manager is created, so a row starts from the same old
        // account and not from what the accepted first row left behind.
        test::write_text(home.data_dir() / "codex_oauth_auth.json",
                         render_codex_oauth_store({{"old", stored(email)}}, std::nullopt));
        auto manager = CodexOAuthManager::create(home.data_dir());
        r.id_token = test::make_codex_id_token("user-1", "ws-1", reply_email);
        auto done = complete_codex_login(*manager, r, std::nullopt, std::string("old"), std::nullopt);
        if (expected == "ok") {
            ASSERT_TRUE(done) << done.error().display();
            EXPECT_EQ(manager->store().account("old")->refresh_token, "rt-new");
        } else {
            ASSERT_FALSE(done) << reply_email;
            EXPECT_EQ(done.error().display(),
                      "OAuth Token 获取失败: 无法确认重新登录的 ChatGPT 用户属于账号 old，原账号保持不变");
            // The old refresh token must outlive a refusal, or the user would lose a working
            // account through a failed re-login.
            EXPECT_EQ(manager->store().account("old")->refresh_token, "rt-old");
        }
    }
}

// Two re-logins of one account under way: only the one started last may register.
TEST(CodexLoginCompletion, AReLoginOvertakenByANewerOneOfTheSameAccountCannotRegister) {
    // The order of events matters: an account is stored, two re-logins of it are registered one
    // after the other, then the older one tries to complete first.
    test::TempHome home;
    auto manager = CodexOAuthManager::create(home.data_dir());
    OAuthTokenResponse r;
    r.access_token = "access";
    r.refresh_token = "rt-1";
    r.id_token = test::make_codex_id_token("user-1", "ws-1", "a@example.test");
    auto first = complete_codex_login(*manager, r, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(first);
    const std::string id = first->id;
    // Ten minutes ahead in milliseconds, so neither pending record can run out during the test and
    // a refusal can only come from the newer re-login.
    const std::int64_t later = manager->protocol().now_ms() + 600'000;
    // A start has two steps. The ticket fixes the re-login generation and the sign-out epoch, and
    // the registration that follows hands both back so that changes in between can be noticed.
    auto older = register_codex_relogin_target(*manager, id);
    ASSERT_TRUE(older);
    ASSERT_TRUE(register_codex_pending_login(
        *manager, "device:older", CodexPendingLogin{older->relogin_generation, "U1", id, later}, older->epoch));
    // Taking a second ticket for the same account moves its generation from 1 to 2. From then on
    // the older sign-in holds a number that is no longer the account's latest.
    auto newer = register_codex_relogin_target(*manager, id);
    ASSERT_TRUE(newer);
    ASSERT_TRUE(register_codex_pending_login(
        *manager, "device:newer", CodexPendingLogin{newer->relogin_generation, "U2", id, later}, newer->epoch));
    r.refresh_token = "rt-older";
    // The older sign-in has a valid reply and an unexpired record, yet generation 1 is no longer
    // current. It is told the same text as an expired code, and the stored refresh token stays
    // "rt-1".
    auto late = complete_codex_login(*manager, r, std::string("device:older"), id, older->relogin_generation);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "Device Code 已过期");
    EXPECT_EQ(manager->store().account(id)->refresh_token, "rt-1");
    r.refresh_token = "rt-newer";
    // The refused older completion must not spoil the newer one: generation 2 is still the latest,
    // so this one replaces the refresh token.
    auto done = complete_codex_login(*manager, r, std::string("device:newer"), id, newer->relogin_generation);
    ASSERT_TRUE(done) << done.error().display();
    EXPECT_EQ(manager->store().account(id)->refresh_token, "rt-newer");
}

// A store file that cannot be replaced: nothing reaches memory, and the sign-in is used up.
TEST(CodexLoginCompletion, ARefusedWriteLeavesMemoryAloneAndConsumesTheSignIn) {
    test::TempHome home;
    auto manager = CodexOAuthManager::create(home.data_dir());
    // With no target the ticket carries no generation, but its epoch is still needed to register
    // the pending record.
    auto ticket = register_codex_relogin_target(*manager, std::nullopt);
    ASSERT_TRUE(ticket);
    const std::int64_t later = manager->protocol().now_ms() + 600'000;
    ASSERT_TRUE(
        register_codex_pending_login(*manager, "device:1", CodexPendingLogin{{}, "U", {}, later}, ticket->epoch));
    // Creating a child turns the store path itself into a directory that is not empty, and a file
    // cannot be renamed over that. It is done after the manager is created, so only the later
    // write meets the obstacle.
    fs::create_directories(manager->store().path() / "in-the-way");
    OAuthTokenResponse r;
    r.access_token = "access";
    r.refresh_token = "rt";
    r.id_token = test::make_codex_id_token("user-1", "ws-1", "a@example.test");
    auto done = complete_codex_login(*manager, r, std::string("device:1"), std::nullopt, std::nullopt);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().display().starts_with("IO 错误: ")) << done.error().display();
    // The prefix may stand only once; a second one would mean that an error already rendered had
    // been wrapped again on its way up.
    EXPECT_FALSE(done.error().display().starts_with("IO 错误: IO 错误: ")) << done.error().display();
    // Status is read from the same manager, so it shows memory: an account or default set there
    // before the write succeeded would appear now and vanish at the next start.
    const auto status = manager->store().codex_oauth_status();
    EXPECT_TRUE(status.accounts.empty());
    EXPECT_EQ(status.default_account_id, std::nullopt);
    // The record is gone although nothing was saved, so this sign-in cannot be completed a second
    // time and a new one has to be started.
    EXPECT_FALSE(manager->protocol().logins().pending.contains("device:1"));
    EXPECT_TRUE(fs::is_directory(manager->store().path()));
}

// The code exchange refused: the status with its phrase and the body exactly as sent back.
TEST(CodexCodeExchange, ARefusalNamesTheStatusAndTheBody) {
    test::TempHome home;
    test::ChatGptAuthStub stub;
    // The blank after the comma is deliberate. A body that was parsed and written out again would
    // lose it, so the comparison below fails unless the text is passed on untouched.
    stub.set_token_reply({400, R"({"error":"invalid_grant", "error_description":"bad code"})"});
    auto exchanged = exchange_codex_authorization_code("c", "v", codex_browser_redirect_uri());
    ASSERT_FALSE(exchanged);
    EXPECT_EQ(exchanged.error().display(), "OAuth Token 获取失败: Token 交换失败: 400 Bad Request - "
                                           R"({"error":"invalid_grant", "error_description":"bad code"})");
    // A refused exchange is sent once and not repeated.
    EXPECT_EQ(stub.token_requests(), 1u);
}

// A start's two registrations: the re-login ticket numbers re-logins of one account, and a
// pending record goes once its lifetime is over.
TEST(CodexPendingLogins, TicketsNumberReLoginsAndExpiredRecordsArePurged) {
    test::TempHome home;
    // The manager reads its time from this variable, so expiry can be tested to the exact
    // millisecond without waiting.
    std::atomic<std::int64_t> now{5'000'000};
    auto manager = CodexOAuthManager::create(home.data_dir(), [&] { return now.load(); });
    OAuthTokenResponse r;
    r.access_token = "access";
    r.refresh_token = "rt";
    r.id_token = test::make_codex_id_token("user-1", "ws-1");
    // Re-login tickets are issued for known accounts, so one is stored first. It needs no ticket
    // itself, which is why the counter is still 0 below.
    auto stored = complete_codex_login(*manager, r, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(stored) << stored.error().display();
    auto& logins = manager->protocol().logins();

    // A target of blanks trims to nothing and counts as no target: no generation is given and the
    // counter does not move. The ticket's epoch is still valid and serves the registrations
    // further down.
    auto none = register_codex_relogin_target(*manager, std::string("   "));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->target_account_id, std::nullopt);
    EXPECT_EQ(none->relogin_generation, std::nullopt);
    EXPECT_EQ(logins.relogin_counter.load(), 0u);
    // The padded and the bare id reach the same account, so the two tickets are numbered 1 and 2
    // in one series.
    auto first = register_codex_relogin_target(*manager, " " + stored->id + " ");
    auto second = register_codex_relogin_target(*manager, stored->id);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->target_account_id, stored->id);
    EXPECT_EQ(first->relogin_generation, 1u);
    EXPECT_EQ(second->relogin_generation, 2u);
    // An unknown account is refused before a number is drawn; the counter stays at 2.
    EXPECT_EQ(register_codex_relogin_target(*manager, std::string(" ghost ")).error().display(), "账号不存在: ghost");
    EXPECT_EQ(logins.relogin_counter.load(), 2u);
    {
        // The map holds the latest generation of each account, here 2, which is what a completion
        // is measured against. The inner scope lets the mutex go before the registrations that
        // follow.
        std::unique_lock lock(logins.relogin_mutex);
        EXPECT_EQ(logins.relogin_targets.at(stored->id), 2u);
    }

    // The last number of a record is its end in milliseconds. "a" ends at the current time and "b"
    // one millisecond later, so the pair sits on both sides of the limit.
    ASSERT_TRUE(register_codex_pending_login(*manager, "a", CodexPendingLogin{{}, "A", {}, now.load()}, none->epoch));
    ASSERT_TRUE(register_codex_pending_login(*manager, "b", CodexPendingLogin{{}, "B1", {}, now + 1}, none->epoch));
    // Registering an id again replaces its record, so "b" ends up with the code "B2" and not "B1".
    ASSERT_TRUE(register_codex_pending_login(*manager, "b", CodexPendingLogin{{}, "B2", {}, now + 1}, none->epoch));
    // The pending map is shared with running sign-ins and is read under its mutex. The lock is
    // taken after the last registration in this thread.
    std::shared_lock lock(logins.pending_mutex);
    EXPECT_FALSE(logins.pending.contains("a")); // its end is now: expired
    ASSERT_TRUE(logins.pending.contains("b"));
    EXPECT_EQ(logins.pending.at("b")->user_code, "B2");
}

// Runs the browser sign-in against a stubbed service, with a callback port of its own for each
// test. A test starts a sign-in, plays the browser through callback(), and polls. The callback
// only delivers the code; the poll does the exchange and stores the account.
class CodexBrowserLogin : public ::testing::Test {
  protected:
    // Members are built in this order and destroyed in reverse, so the temporary home exists
    // before the manager that is given its path and is removed after it.
    test::TempHome home;
    test::ChatGptAuthStub stub;
    std::shared_ptr<CodexOAuthManager> manager = CodexOAuthManager::create(home.data_dir());
    app::AppState state;
    std::uint16_t port = free_loopback_port();

    // The port is set outside the fixture object and so outlasts it. It has to be set before a
    // start, which binds it, and cleared afterwards, or later tests would see it in place of the
    // default.
    void SetUp() override { quvix::clients::codex::signin::detail::codex_callback_port.set(port); }
    void TearDown() override { quvix::clients::codex::signin::detail::codex_callback_port.set(std::nullopt); }

    // Plays the browser's redirect and returns the HTTP status, or -1 when no answer came, which
    // the tests take as proof that nothing listens any more. The query is sent as given, so
    // callers encode it themselves.
    int callback(const std::string& query) {
        httplib::Client client("127.0.0.1", port);
        auto res = client.Get(("/auth/callback" + (query.empty() ? "" : "?" + query)).c_str());
        // Emptied when there is no answer, so a page from an earlier callback cannot satisfy a
        // later check.
        last_page = res ? res->body : std::string();
        return res ? res->status : -1;
    }
    std::string last_page;
    // Prepares the token reply for the next exchange. The refresh token contains the subject,
    // which keeps the tokens of different users apart.
    void reply_tokens(const std::string& subject, const std::string& workspace, const std::string& email) {
        stub.set_token_reply({200, test::codex_token_reply("access", "refresh-" + subject,
                                                           test::make_codex_id_token(subject, workspace, email))});
    }
};

TEST_F(CodexBrowserLogin, ACallbackIsTakenOnceAndThePollRegistersTheAccount) {
    auto started = start_codex_browser_login(manager, std::nullopt);
    ASSERT_TRUE(started) << started.error().display();
    EXPECT_TRUE(started->login_id.starts_with("browser:"));
    // "browser:" has 8 characters and is followed by 36 more, the length of a UUID in text form.
    EXPECT_EQ(started->login_id.size(), 44u);
    // The state is read out of the authorize URL, the way a real browser would carry it. The
    // refused callbacks below include the right state beside a wrong one, an empty code, and a
    // code together with an error.
    const std::string state_value = query_value(started->authorize_url, "state");

    // Bad callbacks are refused and change nothing: one code or one denial, with the exact
    // state and no other.
    for (const std::string& bad :
         std::vector<std::string>{"", "state=wrong&code=c", "code=c",
                                  "state=" + state_value + "&code=", "state=" + state_value + "&code=c&error=e",
                                  "state=wrong&state=" + state_value + "&code=c"})
        EXPECT_EQ(callback(bad), 400) << bad;
    // Another method on the callback path, or another path, never reaches the slot.
    {
        httplib::Client client("127.0.0.1", port);
        // The query is one that a GET on the callback path would accept, so the 405 and the 404
        // can only be due to the method and the path.
        const std::string good = "?state=" + state_value + "&code=posted";
        auto posted = client.Post(("/auth/callback" + good).c_str(), "", "text/plain");
        ASSERT_TRUE(posted);
        EXPECT_EQ(posted->status, 405);
        EXPECT_EQ(posted->get_header_value("Allow"), "GET");
        auto elsewhere = client.Get(("/auth/other" + good).c_str());
        ASSERT_TRUE(elsewhere);
        EXPECT_EQ(elsewhere->status, 404);
    }
    // A poll that succeeds with an empty value means "not yet". It also shows that none of the
    // refused requests filled the slot or ended the sign-in.
    auto pending = poll_codex_browser_login(*manager, state, started->login_id);
    ASSERT_TRUE(pending);
    EXPECT_FALSE(*pending);

    // The code arrives form-encoded.
    EXPECT_EQ(callback("state=" + state_value + "&code=a%2Bbc"), 200);
    EXPECT_EQ(last_page, "Authorization received. Return to Tandro to finish signing in.");
    // A second valid callback does not overwrite the first: the exchange further down still sends
    // "a+bc", not "abc".
    EXPECT_EQ(callback("state=" + state_value + "&code=abc"), 409);
    EXPECT_EQ(last_page, "This login callback has already been received.");
    // A bad callback after the good one is still refused, and leaves the stored code alone.
    EXPECT_EQ(callback("state=wrong&code=zzz"), 400);
    reply_tokens("user-1", "ws-1", "one@example.test");
    // This poll does the work: it takes the stored code, exchanges it and registers the account.
    // The token reply therefore has to be in place before it.
    auto account = poll_codex_browser_login(*manager, state, started->login_id);
    ASSERT_TRUE(account) << account.error().display();
    ASSERT_TRUE(*account);
    EXPECT_EQ((*account)->login, "one@example.test");
    EXPECT_FALSE((*account)->reauth_required);

    const auto form = stub.token_forms().back();
    EXPECT_EQ(form.at("grant_type"), "authorization_code");
    // The callback brought "a%2Bbc". Decoding it once gives "a+bc"; had it not been encoded again
    // for the exchange, the plus would arrive as a blank.
    EXPECT_EQ(form.at("code"), "a+bc");
    // The exchange has to repeat the redirect URI of the authorize request, because the OAuth
    // token endpoint compares the two.
    EXPECT_EQ(form.at("redirect_uri"), codex_browser_redirect_uri());
    EXPECT_EQ(form.at("code_verifier").size(), 64u);

    // The sign-in is over: its id polls as expired, and the account survives a restart.
    auto again = poll_codex_browser_login(*manager, state, started->login_id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "Device Code 已过期");
    struct stat st {};
    ASSERT_EQ(::stat(manager->store().path().c_str(), &st), 0);
    // The store holds refresh tokens, so only the owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second manager over the same directory knows only what is on disk, so it stands in for a
    // restart of the program.
    auto restarted = CodexOAuthManager::create(home.data_dir());
    const auto status = restarted->store().codex_oauth_status();
    ASSERT_EQ(status.accounts.size(), 1u);
    EXPECT_EQ(status.default_account_id, (*account)->id);

    // The same user and workspace again: refused, store unchanged.
    auto second = start_codex_browser_login(manager, std::nullopt);
    ASSERT_TRUE(second);
    EXPECT_EQ(callback("state=" + query_value(second->authorize_url, "state") + "&code=def"), 200);
    // The callback itself leaves the store alone, so the text read here, before the poll, is the
    // state that the refusal must keep.
    const std::string before = test::read_text(manager->store().path());
    // Without a target this counts as adding an account, not as a re-login, and the same user and
    // workspace are already stored.
    auto duplicate = poll_codex_browser_login(*manager, state, second->login_id);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().display(), "codex_oauth_duplicate_account");
    EXPECT_EQ(test::read_text(manager->store().path()), before);
}

TEST_F(CodexBrowserLogin, ADenialCancelAndANewStartEndTheSignIn) {
    auto started = start_codex_browser_login(manager, std::nullopt);
    ASSERT_TRUE(started);
    // A denial is a valid callback, since it has the right state and an error in place of a code,
    // so the browser gets 200. The failure is told to the program at its next poll.
    EXPECT_EQ(callback("state=" + query_value(started->authorize_url, "state") + "&error=access_denied"), 200);
    EXPECT_EQ(last_page, "Authorization was denied. Return to Tandro to try again.");
    auto denied = poll_codex_browser_login(*manager, state, started->login_id);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().display(), "OAuth Token 获取失败: Browser authorization was denied. Please try again.");

    // Both starts use the same port, so the second can succeed only because it stops the first
    // one's listener before binding.
    auto first = start_codex_browser_login(manager, std::nullopt);
    auto second = start_codex_browser_login(manager, std::nullopt); // replaces the first
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    auto old = poll_codex_browser_login(*manager, state, first->login_id);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().display(), "Device Code 已过期");
    // Cancelling reports whether there was something to cancel, hence true and then false for the
    // same id.
    EXPECT_TRUE(cancel_codex_browser_login(*manager, second->login_id));
    EXPECT_FALSE(cancel_codex_browser_login(*manager, second->login_id));
    EXPECT_EQ(callback("state=x&code=y"), -1); // nobody listens any more

    // The target is trimmed and looked up as part of the start, so an unknown account fails here
    // and not after the user has gone through the browser.
    auto unknown_target = start_codex_browser_login(manager, std::string("  nobody "));
    ASSERT_FALSE(unknown_target);
    EXPECT_EQ(unknown_target.error().display(), "账号不存在: nobody");
    EXPECT_EQ(callback("state=x&code=y"), -1); // the port was let go at once
}

// Starts that overlap: each cancels the sign-ins it finds running and binds the port; one that
// finds the port still held by a start not yet running fails with the port text. One sign-in
// is left to poll, and every other is gone.
TEST_F(CodexBrowserLogin, OverlappingBrowserStartsLeaveOneSignInAndFailOnlyForThePort) {
    // The results are kept as futures so that all four starts are under way before the first one
    // is waited for.
    std::vector<std::future<CodexResult<CodexBrowserLoginStart>>> starts;
    for (int i = 0; i < 4; ++i)
        starts.push_back(
            std::async(std::launch::async, [this] { return start_codex_browser_login(manager, std::nullopt); }));
    // The exact text matters because it is the one failure a start may have here; another error
    // would point to a race inside the sign-in state.
    const std::string port_text =
        "IO 错误: Cannot open the browser login callback on localhost:" + std::to_string(port) +
        ". Finish any other Codex login and retry, or choose device-code login.";
    std::vector<std::string> ids;
    // Waiting for every start comes before counting, so no start can still cancel or add a sign-in
    // while the ids are checked below.
    for (auto& f : starts) {
        auto started = f.get();
        if (started)
            ids.push_back(started->login_id);
        else
            EXPECT_EQ(started.error().display(), port_text);
    }
    // Depending on timing one to four starts report success, and a later one may since have
    // replaced an earlier one. Success alone therefore does not say which sign-in is left.
    ASSERT_FALSE(ids.empty());
    int live = 0;
    // Cancelling returns true only for a sign-in that still exists, so the sum counts the
    // survivors. With three ids, two already replaced, it is 0 + 0 + 1 = 1.
    for (const auto& id : ids) live += cancel_codex_browser_login(*manager, id) ? 1 : 0;
    EXPECT_EQ(live, 1);
    // The survivor has just been cancelled, so a record found here would belong to a start that
    // failed or was replaced without cleaning up.
    std::shared_lock lock(manager->protocol().logins().pending_mutex);
    EXPECT_TRUE(manager->protocol().logins().pending.empty());
}

TEST_F(CodexBrowserLogin, ASignInPastItsLifetimeOrOneStartedBeforeASignOutCannotComplete) {
    std::atomic<std::int64_t> now{1'000'000};
    // The fixture's manager is replaced by one that reads its time from the test. This happens
    // before the start, whose expiry is worked out from that time.
    manager = CodexOAuthManager::create(home.data_dir(), [&] { return now.load(); });
    auto started = start_codex_browser_login(manager, std::nullopt);
    ASSERT_TRUE(started);
    // The code has arrived, but too late: the sign-in is forgotten without an exchange.
    EXPECT_EQ(callback("state=" + query_value(started->authorize_url, "state") + "&code=c"), 200);
    // The lifetime is in seconds and the clock in milliseconds. The step lands exactly on the end
    // of the sign-in, which already counts as expired.
    now += kCodexBrowserLoginLifetimeSeconds * 1000;
    auto expired = poll_codex_browser_login(*manager, state, started->login_id);
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().display(), "Device Code 已过期");
    EXPECT_TRUE(stub.token_forms().empty());
    // Both halves of the sign-in must go: the pending record and the callback listener with the
    // code it had received.
    EXPECT_FALSE(manager->protocol().logins().pending.contains(started->login_id));
    EXPECT_FALSE(manager->protocol().logins().callbacks.contains(started->login_id));
    // An id that was never started is expired too.
    EXPECT_EQ(poll_codex_browser_login(*manager, state, "browser:never-started").error().display(),
              "Device Code 已过期");

    // The ticket remembers the epoch at this moment, and the increment below makes it one behind.
    auto ticket = register_codex_relogin_target(*manager, std::nullopt);
    ASSERT_TRUE(ticket);
    // A sign-out between the two steps of a start.
    ++manager->protocol().logins().epoch;
    // The record's own end is still 1000 milliseconds away, so the refusal comes from the outdated
    // epoch alone. Without that check a sign-in begun before a sign-out could add an account after
    // it.
    auto late =
        register_codex_pending_login(*manager, "device", CodexPendingLogin{{}, "U", {}, now + 1000}, ticket->epoch);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "Device Code 已过期");
}

// Signing out while the browser is still on the sign-in page: the callback port is let go at
// once, and the sign-in can never add its account afterwards.
TEST_F(CodexBrowserLogin, ASignOutStopsABrowserSignInThatWaitsForItsCallback) {
    auto started = start_codex_browser_login(manager, std::nullopt);
    ASSERT_TRUE(started);
    const std::string state_value = query_value(started->authorize_url, "state");
    auto db = database::open_main_database(home.data_dir());
    ASSERT_TRUE(db);
    // Signing out is given a state with an open database, which the fixture's default one does not
    // have.
    const app::AppState with_database{*db};
    ASSERT_TRUE(manager->clear_codex_accounts(with_database));
    EXPECT_FALSE(manager->protocol().logins().callbacks.contains(started->login_id));
    EXPECT_FALSE(manager->protocol().logins().pending.contains(started->login_id));
    EXPECT_EQ(callback("state=" + state_value + "&code=c"), -1);
    // The service is ready to hand out good tokens, so a sign-in that had survived the sign-out
    // would really add an account and be caught below.
    reply_tokens("user-1", "ws-1", "one@example.test");
    auto late = poll_codex_browser_login(*manager, state, started->login_id);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "Device Code 已过期");
    EXPECT_TRUE(stub.token_forms().empty());
    EXPECT_TRUE(manager->store().codex_oauth_status().accounts.empty());
}

// A second poll while the first is exchanging the code finds the callback taken and answers
// "not yet"; the first registers the account. Past the lifetime a second poll ends the sign-in
// instead, and the first can then not register either.
TEST_F(CodexBrowserLogin, APollWhileAnotherExchangesAnswersNotYetUntilTheLifetimeIsOver) {
    // Both rounds run the same steps over the same home directory; they differ in whether the
    // clock passes the lifetime while the first poll is busy.
    for (const bool past_lifetime : {false, true}) {
        SCOPED_TRACE(past_lifetime ? "second poll past the lifetime" : "second poll within the lifetime");
        std::atomic<std::int64_t> now{1'000'000};
        manager = CodexOAuthManager::create(home.data_dir(), [&] { return now.load(); });
        auto started = start_codex_browser_login(manager, std::nullopt);
        ASSERT_TRUE(started);
        ASSERT_EQ(callback("state=" + query_value(started->authorize_url, "state") + "&code=abc"), 200);
        // The first round has already stored "user-1" in this home. The second round needs another
        // user, or its refusal might be that of a duplicate account.
        reply_tokens(past_lifetime ? "user-2" : "user-1", "ws-1", "one@example.test");
        // The two promises fix the order between the threads: "exchanging" tells the test that the
        // token request has arrived, and "release" lets the stub answer it.
        std::promise<void> exchanging;
        std::promise<void> release;
        auto released = release.get_future().share();
        stub.on_next_token_request([&] {
            exchanging.set_value();
            released.wait();
        });
        auto first = std::async(std::launch::async,
                                [&] { return poll_codex_browser_login(*manager, state, started->login_id); });
        // From here on the first poll has certainly taken the callback and is held in the
        // exchange, so the second poll cannot win the race.
        exchanging.get_future().wait();
        // The clock moves only now, after the first poll has passed its own expiry check. What
        // stops it in this round is the registration, which finds the sign-in ended.
        if (past_lifetime) now += kCodexBrowserLoginLifetimeSeconds * 1000;
        auto second = poll_codex_browser_login(*manager, state, started->login_id);
        // The release has to come before first.get(), which would otherwise wait forever. It also
        // stands before the assertions: one that returned early would block in the destructor of
        // the async future.
        release.set_value();
        auto registered = first.get();
        if (!past_lifetime) {
            ASSERT_TRUE(second) << second.error().display();
            // The second poll found the code taken and reports "not yet" instead of an error, so a
            // program that polls twice does not give up on a sign-in about to succeed.
            EXPECT_FALSE(*second);
            ASSERT_TRUE(registered) << registered.error().display();
            ASSERT_TRUE(*registered);
        } else {
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error().display(), "Device Code 已过期");
            ASSERT_FALSE(registered);
            EXPECT_EQ(registered.error().display(), "Device Code 已过期");
        }
    }
    // One exchange in each round: the second polls sent none, and the first poll of the second
    // round did send one although its account was refused.
    EXPECT_EQ(stub.token_requests(), 2u);
    EXPECT_EQ(manager->store().codex_oauth_status().accounts.size(), 1u);
}

// Another program on the callback port: the start fails with the port text, nothing is
// registered.
TEST_F(CodexBrowserLogin, AHeldPortFailsTheStartAndLeavesNothingPending) {
    // A plain listening socket plays the other program. It never accepts a connection, since
    // holding the port is enough.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // The result is kept and the socket closed before anything is asserted, so a failed check does
    // not leave the port held.
    auto started = start_codex_browser_login(manager, std::nullopt);
    ::close(fd);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(),
              fmt::format("IO 错误: Cannot open the browser login callback on localhost:{}. Finish any other Codex "
                          "login and retry, or choose device-code login.",
                          port));
    // The port failure must leave no pending record, as there would be no listener to complete it.
    std::shared_lock lock(manager->protocol().logins().pending_mutex);
    EXPECT_TRUE(manager->protocol().logins().pending.empty());
}

// The real port: the one test that asks for it (the suite name holds the CTest resource lock
// of it, so the suite's own runs take turns). Another program can hold it all the same: a
// user's Codex or QuvixHub sign-in, or a second test run beside this one. That is no fault of
// the code and is said as such, rather than failed.
TEST(CodexCallbackPort1455, TheDefaultCallbackListensOnLoopbackPort1455) {
    // The fixture is not used here, so no test port is set and the start binds the default one.
    test::TempHome home;
    auto manager = CodexOAuthManager::create(home.data_dir());
    auto started = start_codex_browser_login(manager, std::nullopt);
    // A holder that let go between the failed start and the look is asked once more.
    if (!started && !network::loopback_port_accepts(kCodexCallbackPort, std::chrono::milliseconds(500)))
        started = start_codex_browser_login(manager, std::nullopt);
    // Skipping needs both a failed start and something that answers on the port. A start that
    // fails while nobody holds the port still reaches the assertion below and fails the test.
    if (!started && network::loopback_port_accepts(kCodexCallbackPort, std::chrono::milliseconds(500)))
        GTEST_SKIP() << "loopback port " << kCodexCallbackPort
                     << " is held by another program (a Codex sign-in, or another test run), so the default "
                        "callback could not be checked; the start said: "
                     << started.error().display();
    ASSERT_TRUE(started) << started.error().display();
    httplib::Client client("127.0.0.1", kCodexCallbackPort);
    // A wrong state is enough to see that the handler answers, and it does not use up the sign-in,
    // which is still there to be cancelled at the end.
    auto res = client.Get("/auth/callback?state=wrong&code=x");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    // The callback address carries one-time values, so its answer must not be kept in a cache.
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(res->body, "Invalid login callback. Return to Tandro and try again.");
    // Cancelling also frees the port for whoever needs it next.
    EXPECT_TRUE(cancel_codex_browser_login(*manager, started->login_id));
}

} // namespace
} // namespace quvix::clients::codex::signin

namespace quvix::clients::codex::signin {
namespace {

// Runs the device-code sign-in against the same stub. There is no callback here: the service gives
// a user code, and polling it yields the authorization code together with its verifier.
class CodexDeviceLogin : public ::testing::Test {
  protected:
    test::TempHome home;
    test::ChatGptAuthStub stub;
    // Declared before the manager, whose clock reads it, so it exists first and is destroyed last.
    std::atomic<std::int64_t> now{5'000'000};
    std::shared_ptr<CodexOAuthManager> manager =
        CodexOAuthManager::create(home.data_dir(), [this] { return now.load(); });
    app::AppState state;
    static constexpr const char* kUserCodePath = "/api/accounts/deviceauth/usercode";
    static constexpr const char* kPollPath = "/api/accounts/deviceauth/token";
};

TEST_F(CodexDeviceLogin, PendingAnswersWaitAndApprovalRegistersTheAccount) {
    stub.reply_device(kUserCodePath, {200, R"({"device_auth_id":"dev-1","user_code":"ABCD-1234","interval":"5"})"});
    auto started = start_codex_device_login(*manager, std::nullopt);
    ASSERT_TRUE(started) << started.error().display();
    // The service asked for 5 seconds, given as text, and 3 are added as a margin: 5 + 3 = 8.
    EXPECT_EQ(started->interval, 8u);
    EXPECT_EQ(started->expires_in, 900u);
    EXPECT_EQ(started->verification_uri, stub.origin() + "/codex/device");
    EXPECT_EQ(stub.device_bodies(kUserCodePath).at(0), Json({{"client_id", kCodexOAuthClientId}}));

    // The replies are handed out in the order they are queued, one for each poll. 403 and 404 both
    // mean that the user has not approved yet, so neither ends the sign-in.
    stub.reply_device(kPollPath, {403, "{}"});
    stub.reply_device(kPollPath, {404, "{}"});
    stub.reply_device(kPollPath, {200, R"({"authorization_code":"code-1","code_verifier":"verifier-1"})"});
    for (int i = 0; i < 2; ++i) {
        auto pending = poll_codex_device_login(*manager, state, "dev-1");
        ASSERT_TRUE(pending) << pending.error().display();
        EXPECT_FALSE(*pending);
    }
    stub.set_token_reply({200, test::codex_token_reply("access", "refresh",
                                                       test::make_codex_id_token("user", "ws", "dev@example.test"))});
    auto account = poll_codex_device_login(*manager, state, "dev-1");
    ASSERT_TRUE(account) << account.error().display();
    ASSERT_TRUE(*account);
    EXPECT_EQ((*account)->login, "dev@example.test");
    EXPECT_EQ(stub.device_bodies(kPollPath).back(), Json({{"device_auth_id", "dev-1"}, {"user_code", "ABCD-1234"}}));
    // Unlike the browser sign-in, the verifier comes from the service's poll reply and the
    // redirect URI is the device one, so neither may be taken from the browser path.
    const auto form = stub.token_forms().back();
    EXPECT_EQ(form.at("redirect_uri"), stub.origin() + "/deviceauth/callback");
    EXPECT_EQ(form.at("code_verifier"), "verifier-1");
    // Consumed: the same code is unknown now.
    auto again = poll_codex_device_login(*manager, state, "dev-1");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "OAuth Token 获取失败: 未找到对应的 user_code，请重新启动登录流程");
}

TEST_F(CodexDeviceLogin, ExpiryAndRefusalsEndWithTheirTexts) {
    // In the second table an empty expected text stands for a poll that succeeds with "not yet".
    struct Case {
        int status;
        std::string body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {410, "{}", "Device Code 已过期"},
        {500, "boom", "OAuth Token 获取失败: 500 Internal Server Error - boom"},
        {200, R"({"authorization_code":"c"})", "解析错误: missing field `code_verifier`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Registered anew for each case, because a refusal may have ended the record. Epoch 0 is
        // right as this manager has seen no sign-out.
        ASSERT_TRUE(register_codex_pending_login(*manager, "dev-2", CodexPendingLogin{{}, "U", {}, now + 1000}, 0));
        stub.set_device_reply(kPollPath, {c.status, c.body});
        auto polled = poll_codex_device_login(*manager, state, "dev-2");
        ASSERT_FALSE(polled);
        EXPECT_EQ(polled.error().display(), c.expected);
    }
    // A poll reply whose body cannot be read is judged by its status, not told as a failed
    // request: pending, expired, refused without a body, or unreadable.
    const std::vector<Case> unread = {
        {403, "", ""},
        {410, "", "Device Code 已过期"},
        {502, "", "OAuth Token 获取失败: 502 Bad Gateway - "},
        {200, "", "解析错误: "},
    };
    for (const auto& c : unread) {
        SCOPED_TRACE(c.status);
        ASSERT_TRUE(register_codex_pending_login(*manager, "dev-2", CodexPendingLogin{{}, "U", {}, now + 1000}, 0));
        // The reply claims gzip encoding while its body is plain text, so decoding fails although
        // the status has arrived.
        stub.set_device_reply(kPollPath, {c.status, "not gzip at all", "application/json", "gzip"});
        auto polled = poll_codex_device_login(*manager, state, "dev-2");
        if (c.expected.empty()) {
            ASSERT_TRUE(polled) << polled.error().display();
            EXPECT_FALSE(*polled);
            continue;
        }
        ASSERT_FALSE(polled);
        // Only the prefix is compared for status 200, because the rest is the wording of the
        // failed read or parse.
        if (c.status == 200) {
            EXPECT_TRUE(polled.error().display().starts_with(c.expected)) << polled.error().display();
        } else
            EXPECT_EQ(polled.error().display(), c.expected);
    }
    // The last case registered "dev-2" to end at now + 1000, so this step lands exactly on its
    // end. The answer is "expired" and not "unknown user_code", which shows that the unreadable
    // 200 had left the record in place.
    now += 1000; // the entry's expiry itself counts as expired
    auto expired = poll_codex_device_login(*manager, state, "dev-2");
    ASSERT_FALSE(expired);
    EXPECT_EQ(expired.error().display(), "Device Code 已过期");

    // A refused start is displayed as a network error, whereas a refused poll is displayed as a
    // failed token request.
    stub.reply_device(kUserCodePath, {429, "slow down"});
    auto refused = start_codex_device_login(*manager, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "网络错误: Device Code 请求失败: 429 Too Many Requests - slow down");
    // A refusal whose body cannot be read is still the vendor's refusal, told without a body.
    stub.set_device_reply(kUserCodePath, {502, "not gzip at all", "text/plain", "gzip"});
    auto unreadable = start_codex_device_login(*manager, std::nullopt);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().display(), "网络错误: Device Code 请求失败: 502 Bad Gateway - ");
}

// A readable value is raised to at least 1 and gets 3 added, so 0 gives 1 + 3 = 4 and "+7" gives
// 10. Anything else counts as 5 and gives 8: negatives, fractions, text with other characters,
// null. The rows with 5 give 8 either way, so "+2" and "+7" are the ones that prove digit texts
// are read.
TEST(CodexDeviceInterval, ReadsNumbersAndDigitTexts) {
    struct Case {
        const char* json; // empty: absent
        std::uint64_t interval;
    };
    for (const Case& c : std::vector<Case>{{"", 8},
                                           {"5", 8},
                                           {"\"5\"", 8},
                                           {"\"+2\"", 5},
                                           {"\"+7\"", 10},
                                           {"\"-7\"", 8},
                                           {"\"7s\"", 8},
                                           {"\"\"", 8},
                                           {"0", 4},
                                           {"-1", 8},
                                           {"1.5", 8},
                                           {"\"x\"", 8},
                                           {"null", 8}}) {
        SCOPED_TRACE(c.json);
        // An absent field is passed as a null pointer, which differs from the "null" row, where a
        // JSON null value is present.
        if (!*c.json) {
            EXPECT_EQ(parse_codex_device_interval(nullptr), c.interval);
            continue;
        }
        const Json value = Json::parse(c.json);
        EXPECT_EQ(parse_codex_device_interval(&value), c.interval);
    }
}

} // namespace
} // namespace quvix::clients::codex::signin
