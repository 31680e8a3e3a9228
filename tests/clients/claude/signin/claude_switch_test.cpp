// The Claude account store's change path, the switch journal file, and the switch of Claude
// Code's default sign-in: its main road, its refusals, Claude Code's locks held by another
// process, and a switch cut off after each of its steps and settled by the next recovery.

#include "clients/claude/signin/account_switch.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "clients/claude/accounts/account_dirs.h"
#include "clients/claude/accounts/account_store.h"
#include "clients/claude/signin/account_store.h"
#include "clients/claude/signin/snapshot_state.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::claude::signin {
namespace {

namespace fs = std::filesystem;
namespace cca = clients::claude::accounts;
using namespace std::chrono_literals;

void put_switch_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
std::string switch_file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
std::optional<Json> switch_file_json(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    auto parsed = parse_json(switch_file_text(path));
    if (!parsed) return std::nullopt;
    return *parsed;
}
std::vector<fs::path> broken_copies(const fs::path& dir, const std::string& name) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().starts_with(name + ".broken-")) out.push_back(e.path());
    return out;
}

constexpr std::int64_t kNowMs = 1800000000000;

std::string signin_of(const std::string& who) {
    return R"({"claudeAiOauth":{"accessToken":"at-)" + who + R"(","refreshToken":"rt-)" + who +
           R"(","refreshTokenExpiresAt":1900000000},"organizationUuid":"org-)" + who + "\"}";
}
std::string identity_of(const std::string& who) {
    return R"({"accountUuid":"uuid-)" + who + R"(","organizationUuid":"org-)" + who + R"(","emailAddress":")" + who +
           "@example.com\"}";
}
std::string key_of(const std::string& who) { return "uuid-" + who + ":org-" + who; }

// Claude Code signed in to A by default; A and B stored, B's sign-in in its own folder.
class ClaudeSwitch : public ::testing::Test {
  public:
    test::TempHome home;
    fs::path default_dir = home.path() / ".claude";
    fs::path default_state = home.path() / ".claude.json";
    fs::path dir_a = cca::claude_account_config_dir(home.data_dir(), std::string(32, 'a'));
    fs::path dir_b = cca::claude_account_config_dir(home.data_dir(), std::string(32, 'b'));
    ClaudeSnapshotContext ctx;

    void SetUp() override {
        put_switch_file(default_dir / ".credentials.json", R"({"mcpOAuth":{"keep":true},)" + signin_of("a").substr(1));
        put_switch_file(default_state,
                        R"({"theme":"dark","cachedUsageUtilization":{},"oauthAccount":)" + identity_of("a") + "}");
        put_switch_file(dir_a / ".claude.json", R"({"oauthAccount":)" + identity_of("a") + "}");
        put_switch_file(dir_b / ".claude.json", R"({"oauthAccount":)" + identity_of("b") + "}");
        put_switch_file(dir_b / ".credentials.json", signin_of("b"));
        StoreFile store;
        store.accounts[key_of("a")] = AccountData{std::string(32, 'a'), "a@example.com", {}, {}, {}, 1};
        store.accounts[key_of("b")] = AccountData{std::string(32, 'b'), "b@example.com", {}, {}, {}, 2};
        ASSERT_TRUE(::quvix::clients::claude::signin::save_claude_accounts_changed(home.data_dir(), store));
        ctx = claude_snapshot_context(home.data_dir());
        ctx.now_ms = [] { return kNowMs; };
    }
    void TearDown() override { quvix::clients::claude::accounts::detail::claude_lock_wait.set(std::nullopt); }

    Json default_signin() const { return *switch_file_json(default_dir / ".credentials.json"); }
    std::optional<std::string> default_key() const {
        auto state = switch_file_json(default_state);
        if (!state) return std::nullopt;
        auto id = cca::read_claude_oauth_account_identity(*state);
        return id ? std::optional(id->key) : std::nullopt;
    }
    std::optional<ClaudeSwitchStep> journal_step() const {
        auto state = read_claude_account_snapshot(home.data_dir());
        return state.journal ? std::optional(state.journal->step) : std::nullopt;
    }
    Result<std::optional<ClaudeSwitchOutcome>> switch_to_b() {
        return switch_claude_account_snapshot(ctx, key_of("b"), dir_b, false);
    }
    // A's sign-in is in A's folder; B's is the default one, held nowhere else.
    void expect_switched_to_b() {
        const Json now = default_signin();
        EXPECT_EQ(now["claudeAiOauth"]["refreshToken"], "rt-b");
        EXPECT_EQ(now["mcpOAuth"]["keep"], true) << "the default folder's own keys stay";
        EXPECT_EQ(default_key(), key_of("b"));
        EXPECT_FALSE(switch_file_json(default_state)->contains("cachedUsageUtilization"));
        EXPECT_EQ((*switch_file_json(default_state))["theme"], "dark");
        EXPECT_EQ((*switch_file_json(dir_a / ".credentials.json"))["claudeAiOauth"]["refreshToken"], "rt-a");
        EXPECT_FALSE(fs::exists(dir_b / ".credentials.json")) << "a moved sign-in lives in one place only";
        EXPECT_EQ(journal_step(), ClaudeSwitchStep::Done);
    }
    void expect_still_a() {
        EXPECT_EQ(default_signin()["claudeAiOauth"]["refreshToken"], "rt-a");
        EXPECT_EQ(default_key(), key_of("a"));
        EXPECT_EQ((*switch_file_json(dir_b / ".credentials.json"))["claudeAiOauth"]["refreshToken"], "rt-b");
    }
};

TEST_F(ClaudeSwitch, TheTargetsSignInBecomesTheDefaultAndThePreviousOneIsParked) {
    auto outcome = switch_to_b();
    ASSERT_TRUE(outcome) << outcome.error().display();
    ASSERT_TRUE(*outcome);
    EXPECT_EQ((*outcome)->parked_key, key_of("a"));
    EXPECT_EQ((*outcome)->parked_dir, dir_a);
    expect_switched_to_b();
    EXPECT_EQ(read_claude_account_snapshot(home.data_dir()).login_expiry.at(key_of("a")), 1900000000000);
    EXPECT_FALSE(fs::exists(default_dir / ".oauth_refresh.lock"));
    EXPECT_FALSE(fs::exists(home.path() / ".claude.lock"));

    // Already the owner: nothing to do; with the owner guard it replaces the default sign-in
    // with the account folder's one.
    EXPECT_EQ(*switch_to_b(), std::nullopt);
    put_switch_file(dir_b / ".credentials.json",
                    R"({"claudeAiOauth":{"refreshToken":"rt-b2"},"organizationUuid":"org-b"})");
    EXPECT_TRUE(*switch_claude_account_snapshot_if_current(ctx, key_of("b"), dir_b));
    EXPECT_EQ(default_signin()["claudeAiOauth"]["refreshToken"], "rt-b2");
    EXPECT_FALSE(*switch_claude_account_snapshot_if_current(ctx, key_of("a"), dir_a));

    // And back: A's parked sign-in moves to the default location, B's to B's folder.
    ASSERT_TRUE(switch_claude_account_snapshot(ctx, key_of("a"), dir_a, false));
    EXPECT_EQ(default_signin()["claudeAiOauth"]["refreshToken"], "rt-a");
    EXPECT_EQ((*switch_file_json(dir_b / ".credentials.json"))["claudeAiOauth"]["refreshToken"], "rt-b2");
    EXPECT_FALSE(fs::exists(dir_a / ".credentials.json"));
}

TEST_F(ClaudeSwitch, AnEmptyDefaultABackupSlotAndAnUnknownOwnerAreHandled) {
    // No default sign-in: nothing parked, beforeAccount null.
    fs::remove(default_dir / ".credentials.json");
    ASSERT_TRUE(switch_to_b());
    EXPECT_EQ(read_claude_account_snapshot(home.data_dir()).journal->before_account, std::nullopt);
    EXPECT_FALSE(fs::exists(dir_a / ".credentials.json"));
    EXPECT_EQ(default_signin()["claudeAiOauth"]["refreshToken"], "rt-b");

    // A target whose sign-in waits in its backup slot is switched from there; the slot goes.
    put_switch_file(cca::prev_sibling_path(dir_a) / ".credentials.json", signin_of("a"));
    ASSERT_TRUE(switch_claude_account_snapshot(ctx, key_of("a"), dir_a, false));
    EXPECT_EQ(default_signin()["claudeAiOauth"]["refreshToken"], "rt-a");
    EXPECT_FALSE(fs::exists(cca::prev_sibling_path(dir_a) / ".credentials.json"));
    EXPECT_EQ((*switch_file_json(dir_b / ".credentials.json"))["claudeAiOauth"]["refreshToken"], "rt-b");

    // The default sign-in belongs to an account not stored: it is adopted and parked there.
    put_switch_file(default_dir / ".credentials.json", signin_of("c"));
    put_switch_file(default_state, R"({"oauthAccount":)" + identity_of("c") + "}");
    auto outcome = switch_to_b();
    ASSERT_TRUE(outcome) << outcome.error().display();
    const auto adopted = cca::resolve_claude_account_config_dir(home.data_dir(), key_of("c"));
    ASSERT_TRUE(adopted);
    EXPECT_EQ((*outcome)->parked_dir, *adopted);
    EXPECT_EQ((*switch_file_json(*adopted / ".credentials.json"))["claudeAiOauth"]["refreshToken"], "rt-c");
    EXPECT_EQ(cca::load_claude_accounts(home.data_dir()).accounts.at(key_of("c")).email, "c@example.com");
}

// Adoption gives the default sign-in a folder of its own whose state file names it, in that
// form exactly; adopting a key stored already points the store at the new folder and leaves
// the older one where it was.
TEST(ClaudeAdoption, TheNewFolderNamesTheSignInAndTheStorePointsAtIt) {
    test::TempHome home;
    const Json oauth = Json::parse(R"({"accountUuid":"u","organizationUuid":"o","emailAddress":"a@example.com"})");
    const cca::ClaudeOAuthAccount identity{"u:o", "a@example.com", "Org"};
    auto first = adopt_default_claude_login(home.data_dir(), identity, oauth);
    ASSERT_TRUE(first) << first.error().display();
    // The identity unchanged and onboarding done, in that order; the shared layer then adds
    // the main configuration's MCP servers (none here).
    const Json adopted_state = *switch_file_json(*first / ".claude.json");
    EXPECT_EQ(to_json_compact(adopted_state),
              R"({"oauthAccount":{"accountUuid":"u","organizationUuid":"o","emailAddress":"a@example.com"},)"
              R"("hasCompletedOnboarding":true,"mcpServers":{}})");
    auto stored = cca::load_claude_accounts(home.data_dir()).accounts.at("u:o");
    EXPECT_EQ(stored.email, "a@example.com");
    EXPECT_EQ(stored.org_name, "Org");
    EXPECT_GT(stored.added_at, 0);

    // No plan and no rate limit tier until a sign-in's details are recorded.
    EXPECT_EQ(stored.plan, std::nullopt);
    EXPECT_EQ(stored.rate_limit_tier, std::nullopt);
    const auto written = parse_json(switch_file_text(cca::claude_accounts_path(home.data_dir())));
    ASSERT_TRUE(written);
    EXPECT_FALSE((*written)["accounts"]["u:o"].contains("plan"));
    EXPECT_FALSE((*written)["accounts"]["u:o"].contains("rateLimitTier"));

    auto second = adopt_default_claude_login(home.data_dir(), identity, oauth);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_NE(*second, *first);
    EXPECT_EQ(cca::resolve_claude_account_config_dir(home.data_dir(), "u:o"), *second);
    EXPECT_TRUE(fs::exists(*first / ".claude.json"));
}

TEST_F(ClaudeSwitch, AnOwnerFolderHoldingAnotherSignInKeepsItInItsBackupSlot) {
    put_switch_file(dir_a / ".credentials.json", R"({"claudeAiOauth":{"refreshToken":"rt-a-old"},"extra":1})");
    test::TargetLogCapture log("quvix_lib::services::claude_account::snapshot::switch");
    ASSERT_TRUE(switch_to_b());
    EXPECT_EQ(to_json_compact(*switch_file_json(cca::prev_sibling_path(dir_a) / ".credentials.json")),
              R"({"claudeAiOauth":{"refreshToken":"rt-a-old"}})");
    const Json parked = *switch_file_json(dir_a / ".credentials.json");
    EXPECT_EQ(parked["claudeAiOauth"]["refreshToken"], "rt-a");
    EXPECT_EQ(parked["extra"], 1);
    EXPECT_TRUE(log.has("warning [ClaudeAccount] 账号槽位里原有另一份登录，已留作备份"));
}

TEST_F(ClaudeSwitch, RefusalsChangeNothing) {
    const struct {
        const char* name;
        std::function<void(ClaudeSwitch&)> arrange;
        const char* key;
    } cases[] = {
        {"target signed out", [](ClaudeSwitch& t) { fs::remove(t.dir_b / ".credentials.json"); },
         "claude.snapshot.target_signed_out"},
        {"target expired",
         [](ClaudeSwitch& t) {
             put_switch_file(t.dir_b / ".credentials.json",
                             R"({"claudeAiOauth":{"refreshToken":"r","refreshTokenExpiresAt":1800000000}})");
         },
         "claude.snapshot.target_signed_out"},
        {"target profile missing", [](ClaudeSwitch& t) { fs::remove(t.dir_b / ".claude.json"); },
         "claude.snapshot.target_profile_missing"},
        {"target folder signed in to another account",
         [](ClaudeSwitch& t) {
             put_switch_file(t.dir_b / ".claude.json", R"({"oauthAccount":)" + identity_of("c") + "}");
         },
         "claude.snapshot.target_mismatch"},
        {"default owner unknown", [](ClaudeSwitch& t) { put_switch_file(t.default_state, "{}"); },
         "claude.snapshot.owner_unknown"},
        {"default sign-in not JSON",
         [](ClaudeSwitch& t) { put_switch_file(t.default_dir / ".credentials.json", "{oops"); },
         "claude.snapshot.unreadable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        fs::remove_all(home.path());
        fs::create_directories(home.path());
        SetUp();
        c.arrange(*this);
        const std::string before_default = switch_file_text(default_dir / ".credentials.json");
        const std::string before_b = switch_file_text(dir_b / ".credentials.json");
        auto result = switch_to_b();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().key(), c.key);
        EXPECT_EQ(switch_file_text(default_dir / ".credentials.json"), before_default);
        EXPECT_EQ(switch_file_text(dir_b / ".credentials.json"), before_b);
        EXPECT_FALSE(fs::exists(dir_a / ".credentials.json"));
        EXPECT_EQ(journal_step(), std::nullopt);
    }
}

TEST_F(ClaudeSwitch, ATokenRefreshBetweenReadAndWriteCancelsAndRestoresTheJournal) {
    ASSERT_TRUE(switch_to_b()); // leaves a "done" journal to restore
    ASSERT_TRUE(switch_claude_account_snapshot(ctx, key_of("a"), dir_a, false));
    const auto done_before = read_claude_account_snapshot(home.data_dir()).journal;
    ctx.after_point = [&](ClaudeSwitchPoint point) {
        // Claude Code refreshes right after the park, before the switch takes its write lock.
        if (point == ClaudeSwitchPoint::JournalBegun)
            put_switch_file(default_dir / ".credentials.json",
                            R"({"claudeAiOauth":{"refreshToken":"rt-a-refreshed"},"organizationUuid":"org-a"})");
    };
    auto result = switch_to_b();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().key(), "claude.snapshot.changed");
    EXPECT_EQ(default_signin()["claudeAiOauth"]["refreshToken"], "rt-a-refreshed");
    EXPECT_EQ(read_claude_account_snapshot(home.data_dir()).journal, done_before);
}

// The sign-in is in place once the switch commits: a finish that fails is only a warning, and
// the committed journal lets the next recovery complete it.
TEST_F(ClaudeSwitch, AFailedFinishStillSwitchesAndRecoveryCompletesIt) {
    const fs::path slot = cca::prev_sibling_path(dir_b) / ".credentials.json";
    put_switch_file(slot, "{oops");
    test::TargetLogCapture log("quvix_lib::services::claude_account::snapshot::switch");
    auto outcome = switch_to_b();
    ASSERT_TRUE(outcome) << outcome.error().display();
    ASSERT_TRUE(*outcome);
    EXPECT_EQ(default_signin()["claudeAiOauth"]["refreshToken"], "rt-b");
    EXPECT_EQ(journal_step(), ClaudeSwitchStep::Committed);
    EXPECT_TRUE(log.has("warning [ClaudeAccount] 登录已切换，收尾没做完，稍后补完: " +
                        cca::claude_snapshot_error("claude.snapshot.unreadable").display()));
    EXPECT_TRUE(log.has("info [ClaudeAccount] 已切换 Claude Code 的登录"));

    fs::remove(slot);
    ASSERT_TRUE(recover_claude_account_switch_at_startup(ctx));
    expect_switched_to_b();
}

// Holds `.oauth_refresh.lock` of the default folder from another process, touching it, until
// the pipe closes.
class LockHolder {
  public:
    explicit LockHolder(const fs::path& lock) {
        int ready[2], stop[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(stop), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(stop[1]);
            std::error_code ec;
            fs::create_directories(lock, ec);
            (void)!::write(ready[1], "x", 1);
            pollfd fd{stop[0], POLLIN, 0};
            while (::poll(&fd, 1, 50) == 0) fs::last_write_time(lock, fs::file_time_type::clock::now(), ec);
            fs::remove(lock, ec);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(stop[0]);
        m_stop = stop[1];
        char c;
        EXPECT_EQ(::read(ready[0], &c, 1), 1);
        ::close(ready[0]);
    }
    ~LockHolder() {
        ::close(m_stop);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

  private:
    pid_t m_pid = -1;
    int m_stop = -1;
};

TEST_F(ClaudeSwitch, ALockHeldByAnotherProcessMakesTheSwitchWaitAndGiveUp) {
    quvix::clients::claude::accounts::detail::claude_lock_wait.set(300ms);
    const std::string before = switch_file_text(default_dir / ".credentials.json");
    {
        LockHolder holder(default_dir / ".oauth_refresh.lock");
        auto result = switch_to_b();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().key(), "claude.snapshot.lock_busy");
        EXPECT_TRUE(fs::is_directory(default_dir / ".oauth_refresh.lock")) << "another holder's lock stays";
    }
    EXPECT_EQ(switch_file_text(default_dir / ".credentials.json"), before);
    EXPECT_EQ(journal_step(), std::nullopt);
    // A lock left by a holder that died over a minute ago is taken over.
    fs::create_directories(default_dir / ".oauth_refresh.lock");
    fs::last_write_time(default_dir / ".oauth_refresh.lock", fs::file_time_type::clock::now() - 61s);
    ASSERT_TRUE(switch_to_b());
    expect_switched_to_b();
}

// The switch stopped after each of its steps in a child process; the next start's recovery
// reaches the state of its table: switched to B with the journal done, or still A with no
// journal, and A's sign-in never lost.
TEST_F(ClaudeSwitch, ASwitchCutOffAfterAnyStepIsSettledByTheNextRecovery) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const struct {
        ClaudeSwitchPoint point;
        std::optional<ClaudeSwitchStep> left;
        bool switched;
    } cases[] = {
        {ClaudeSwitchPoint::Parked, std::nullopt, false},
        {ClaudeSwitchPoint::JournalBegun, ClaudeSwitchStep::Parked, false},
        {ClaudeSwitchPoint::Reread, ClaudeSwitchStep::Parked, false},
        {ClaudeSwitchPoint::Written, ClaudeSwitchStep::Parked, true},
        {ClaudeSwitchPoint::ReadBack, ClaudeSwitchStep::Parked, true},
        {ClaudeSwitchPoint::Committed, ClaudeSwitchStep::Committed, true},
        {ClaudeSwitchPoint::Finished, ClaudeSwitchStep::Done, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.point));
        TearDown();
        fs::remove_all(home.path());
        fs::create_directories(home.path());
        SetUp();
        ctx.after_point = [&](ClaudeSwitchPoint point) {
            if (point == c.point) ::_exit(7);
        };
        EXPECT_EXIT((void)switch_to_b(), ::testing::ExitedWithCode(7), "");
        ctx.after_point = nullptr;
        EXPECT_EQ(journal_step(), c.left);
        // A's sign-in is somewhere at every point.
        const bool a_default = default_signin()["claudeAiOauth"]["refreshToken"] == "rt-a";
        const bool a_parked = fs::exists(dir_a / ".credentials.json");
        EXPECT_TRUE(a_default || a_parked);

        // The killed switch left Claude Code's lock folders behind; the next start comes
        // after their stale limit and takes them over.
        for (const auto& e : fs::recursive_directory_iterator(home.path()))
            if (e.is_directory() && e.path().extension() == ".lock")
                fs::last_write_time(e.path(), fs::file_time_type::clock::now() - 61s);
        ASSERT_TRUE(recover_claude_account_switch_at_startup(ctx));
        if (c.switched) {
            expect_switched_to_b();
        } else {
            expect_still_a();
            EXPECT_EQ(journal_step(), std::nullopt);
        }
        // Another run finds nothing left to do.
        ASSERT_TRUE(recover_claude_account_switch_at_startup(ctx));
        EXPECT_EQ(journal_step(), c.switched ? std::optional(ClaudeSwitchStep::Done) : std::nullopt);
    }
}

TEST_F(ClaudeSwitch, RecoveryFinishesARefreshedCommittedSignInAndClearsAnUnrelatedOne) {
    Journal journal;
    journal.target = key_of("b");
    journal.target_dir = home.path() / "moved-away";
    journal.target_org = "org-b";
    journal.target_account = cca::claude_signin_fingerprint(*parse_json(signin_of("b")));
    journal.before_account = cca::claude_signin_fingerprint(*parse_json(signin_of("a")));
    journal.before_owner = key_of("a");
    journal.step = ClaudeSwitchStep::Committed;
    ASSERT_TRUE(set_claude_switch_journal(home.data_dir(), journal));
    // Claude Code refreshed B's token after the commit; the identity is still A's.
    put_switch_file(default_dir / ".credentials.json",
                    R"({"claudeAiOauth":{"refreshToken":"rt-b-refreshed"},"organizationUuid":"org-b"})");
    ASSERT_TRUE(recover_claude_account_switch_at_startup(ctx));
    EXPECT_EQ(journal_step(), ClaudeSwitchStep::Done);
    EXPECT_EQ(default_key(), key_of("b"));
    EXPECT_EQ(read_claude_account_snapshot(home.data_dir()).journal->target_dir, dir_b)
        << "the account's current folder stands in for one moved away";

    // A default location signed out meanwhile: the journal is cleared with a warning.
    journal.step = ClaudeSwitchStep::Parked;
    ASSERT_TRUE(set_claude_switch_journal(home.data_dir(), journal));
    fs::remove(default_dir / ".credentials.json");
    test::TargetLogCapture log("quvix_lib::services::claude_account::snapshot::recover");
    ASSERT_TRUE(recover_claude_account_switch_at_startup(ctx));
    EXPECT_EQ(journal_step(), std::nullopt);
    EXPECT_TRUE(log.has("warning [ClaudeAccount] 上次切换没做完，默认登录之后又变了，按现状处理"));
}

// A journal recovery cannot finish stays for the next run; one from before the switch goes
// quietly; a finished one is not looked at, and takes no lock another process holds.
TEST_F(ClaudeSwitch, RecoveryKeepsWhatItCannotFinishAndTouchesNoFinishedJournal) {
    Journal journal;
    journal.target = key_of("b");
    journal.target_dir = home.path() / "moved-away";
    journal.target_account = cca::claude_signin_fingerprint(*parse_json(signin_of("b")));
    journal.before_account = cca::claude_signin_fingerprint(*parse_json(signin_of("a")));
    journal.before_owner = key_of("a");
    journal.step = ClaudeSwitchStep::Parked;
    test::TargetLogCapture log("quvix_lib::services::claude_account::snapshot::recover");

    // The default holds B's sign-in, and no folder holds B's profile.
    ASSERT_TRUE(set_claude_switch_journal(home.data_dir(), journal));
    put_switch_file(default_dir / ".credentials.json", signin_of("b"));
    fs::remove(dir_b / ".claude.json");
    ASSERT_TRUE(recover_claude_account_switch_at_startup(ctx));
    EXPECT_EQ(journal_step(), ClaudeSwitchStep::Parked);
    EXPECT_EQ(default_key(), key_of("a")) << "nothing is finished without the target's profile";
    EXPECT_TRUE(log.has("warning [ClaudeAccount] 上次切换没做完，读不到目标账号的资料，暂不补完"));

    // A lock held elsewhere: the journal waits for the next run.
    quvix::clients::claude::accounts::detail::claude_lock_wait.set(300ms);
    {
        LockHolder holder(default_dir / ".oauth_refresh.lock");
        auto busy = recover_claude_account_switch_at_startup(ctx);
        ASSERT_FALSE(busy);
        EXPECT_EQ(busy.error().key(), "claude.snapshot.lock_busy");
        EXPECT_EQ(journal_step(), ClaudeSwitchStep::Parked);

        journal.step = ClaudeSwitchStep::Done;
        ASSERT_TRUE(set_claude_switch_journal(home.data_dir(), journal));
        EXPECT_TRUE(recover_claude_account_switch_at_startup(ctx)) << "a finished switch needs no lock";
        EXPECT_EQ(journal_step(), ClaudeSwitchStep::Done);
    }

    // The sign-in from before the switch is still the default: cleared without a word.
    journal.step = ClaudeSwitchStep::Parked;
    ASSERT_TRUE(set_claude_switch_journal(home.data_dir(), journal));
    put_switch_file(default_dir / ".credentials.json", signin_of("a"));
    test::TargetLogCapture quiet("quvix_lib::services::claude_account::snapshot::recover");
    ASSERT_TRUE(recover_claude_account_switch_at_startup(ctx));
    EXPECT_EQ(journal_step(), std::nullopt);
    EXPECT_TRUE(quiet.lines().empty());
}

TEST_F(ClaudeSwitch, MovingTheLoginBackLeavesTheDefaultSignedOut) {
    ASSERT_TRUE(move_claude_login_back_to_account(ctx, key_of("a"), dir_a));
    EXPECT_EQ(to_json_compact(default_signin()), R"({"mcpOAuth":{"keep":true}})");
    EXPECT_EQ(default_key(), std::nullopt);
    EXPECT_EQ((*switch_file_json(dir_a / ".credentials.json"))["claudeAiOauth"]["refreshToken"], "rt-a");
    EXPECT_EQ(read_claude_account_snapshot(home.data_dir()).login_expiry.at(key_of("a")), 1900000000000);
    // Not the owner: nothing happens.
    ASSERT_TRUE(move_claude_login_back_to_account(ctx, key_of("b"), dir_b));
    EXPECT_EQ((*switch_file_json(dir_b / ".credentials.json"))["claudeAiOauth"]["refreshToken"], "rt-b");
}

TEST(ClaudeSnapshotState, TheJournalFileKeepsItsFormAndADamagedFileIsSetAside) {
    test::TempHome home;
    const fs::path path = claude_account_snapshot_path(home.data_dir());
    EXPECT_EQ(read_claude_account_snapshot(home.data_dir()), ClaudeAccountSnapshotState{});
    ASSERT_TRUE(clear_claude_switch_journal(home.data_dir()));
    EXPECT_EQ(switch_file_text(path), "{}");

    Journal journal{"k:o", "/data/x/config", std::nullopt, "fp", std::nullopt, std::nullopt, ClaudeSwitchStep::Parked};
    auto began = begin_claude_switch_journal(home.data_dir(), journal);
    ASSERT_TRUE(began);
    EXPECT_EQ(began->replaced_done, std::nullopt);
    EXPECT_EQ(switch_file_text(path),
              "{\n  \"journal\": {\n    \"target\": \"k:o\",\n    \"targetDir\": \"/data/x/config\",\n"
              "    \"targetAccount\": \"fp\",\n    \"beforeAccount\": null,\n    \"step\": \"parked\"\n  }\n}");
    ASSERT_TRUE(finish_claude_switch_journal(home.data_dir(), journal));
    EXPECT_EQ(begin_claude_switch_journal(home.data_dir(), journal)->replaced_done->step, ClaudeSwitchStep::Done);
    ASSERT_TRUE(update_claude_login_expiry(home.data_dir(), "k:o",
                                           *parse_json(R"({"claudeAiOauth":{"refreshTokenExpiresAt":1700000000}})")));
    EXPECT_EQ(read_claude_account_snapshot(home.data_dir()).login_expiry.at("k:o"), 1700000000000);
    ASSERT_TRUE(update_claude_login_expiry(home.data_dir(), "k:o", Json::object()));
    EXPECT_TRUE(read_claude_account_snapshot(home.data_dir()).login_expiry.empty());

    // A journal without targetAccount makes the whole file unreadable: plain reads see it
    // empty and leave it; the next update moves it aside before writing.
    const std::string damaged =
        R"({"journal":{"target":"k","targetDir":"d","step":"committed"},"loginExpiry":{"k":1}})";
    put_switch_file(path, damaged);
    EXPECT_EQ(read_claude_account_snapshot(home.data_dir()), ClaudeAccountSnapshotState{});
    EXPECT_EQ(switch_file_text(path), damaged);
    ASSERT_TRUE(remove_claude_login_expiry(home.data_dir(), "x"));
    const auto aside = broken_copies(home.data_dir(), "claude-account-snapshot.json");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(switch_file_text(aside[0]), damaged);
    EXPECT_EQ(switch_file_text(path), "{}");
}

TEST(ClaudeSnapshotState, ClearingAFinishedJournalTouchesOnlyAFileWhoseSwitchIsDone) {
    test::TempHome home;
    const fs::path path = claude_account_snapshot_path(home.data_dir());
    ASSERT_TRUE(drop_done_claude_switch_journal(home.data_dir()));
    EXPECT_FALSE(fs::exists(path)) << "no file is made when there is nothing to clear";

    const std::string committed =
        R"({"journal":{"target":"k:o","targetDir":"d","targetAccount":"fp","beforeAccount":null,)"
        R"("step":"committed"},"loginExpiry":{"k:o":1}})";
    const std::string damaged = R"({"journal":{"target":"k","targetDir":"d","step":"done"}})";
    for (const std::string& text : {committed, damaged}) {
        SCOPED_TRACE(text);
        put_switch_file(path, text);
        ASSERT_TRUE(drop_done_claude_switch_journal(home.data_dir()));
        EXPECT_EQ(switch_file_text(path), text);
        EXPECT_TRUE(broken_copies(home.data_dir(), "claude-account-snapshot.json").empty());
    }

    Journal journal{"k:o", "d", std::nullopt, "fp", std::nullopt, std::nullopt, ClaudeSwitchStep::Parked};
    ASSERT_TRUE(begin_claude_switch_journal(home.data_dir(), journal));
    ASSERT_TRUE(update_claude_login_expiry(home.data_dir(), "k:o",
                                           *parse_json(R"({"claudeAiOauth":{"refreshTokenExpiresAt":1700000000}})")));
    ASSERT_TRUE(finish_claude_switch_journal(home.data_dir(), journal));
    ASSERT_TRUE(drop_done_claude_switch_journal(home.data_dir()));
    const auto left = read_claude_account_snapshot(home.data_dir());
    EXPECT_EQ(left.journal, std::nullopt);
    EXPECT_EQ(left.login_expiry.at("k:o"), 1700000000000);
}

// The journal and the snapshot state in their object and array forms, with the reader's exact
// texts for what does not read (the place the text reader appends is left aside).
TEST(ClaudeSnapshotState, TheJournalAndTheStateReadTheirFormsWithTheReadersTexts) {
    const Journal bare{"a", "d", std::nullopt, "x", std::nullopt, std::nullopt, ClaudeSwitchStep::Committed};
    const struct {
        const char* value;
        std::optional<Journal> journal;
        const char* error;
    } journals[] = {
        {R"({"target":"a","targetDir":"d","targetAccount":"x","step":"committed"})", bare, ""},
        {R"(["a","d",null,"x",null,null,"committed"])", bare, ""},
        {R"(["a","d","o","x","b","w","done"])", Journal{"a", "d", "o", "x", "b", "w", ClaudeSwitchStep::Done}, ""},
        {R"(["a","d"])", std::nullopt, "invalid length 3, expected struct Journal with 7 elements"},
        {R"(["a","d",null,"x"])", std::nullopt, "invalid length 4, expected struct Journal with 7 elements"},
        {R"({"target":"a","targetDir":"d","targetAccount":"x","step":"later"})", std::nullopt,
         "unknown variant `later`, expected one of `parked`, `committed`, `done`"},
        {R"({"target":"a","targetAccount":"x","step":"done"})", std::nullopt, "missing field `targetDir`"},
        {R"({"target":"a","targetDir":"d","targetAccount":"x"})", std::nullopt, "missing field `step`"},
        {R"({"target":"a","targetDir":"d","targetAccount":"x","step":"done","targetOrg":7})", std::nullopt,
         "invalid type: integer `7`, expected a string"},
        {R"("parked")", std::nullopt, "invalid type: string \"parked\", expected struct Journal"},
    };
    for (const auto& c : journals) {
        auto read = parse_claude_account_snapshot_text(std::string(R"({"journal":)") + c.value + "}");
        if (c.journal) {
            ASSERT_TRUE(read) << c.value << ": " << read.error();
            EXPECT_EQ(read->journal, c.journal) << c.value;
        } else {
            ASSERT_FALSE(read) << c.value;
            EXPECT_EQ(read.error().substr(0, read.error().find(" at line ")), c.error) << c.value;
        }
    }

    const std::string journal = R"({"target":"a","targetDir":"d","targetAccount":"x","step":"committed"})";
    const struct {
        std::string text;
        std::optional<ClaudeAccountSnapshotState> state;
        const char* error;
    } states[] = {
        {"{}", ClaudeAccountSnapshotState{}, ""},
        {"[]", ClaudeAccountSnapshotState{}, ""},
        {R"([null,{"k":-1}])", ClaudeAccountSnapshotState{std::nullopt, {{"k", -1}}}, ""},
        {"[" + journal + "]", ClaudeAccountSnapshotState{bare, {}}, ""},
        {R"({"loginExpiry":{"k":1,"k":2},"other":[1]})", ClaudeAccountSnapshotState{std::nullopt, {{"k", 2}}}, ""},
        {R"({"loginExpiry":{"k":-9223372036854775808}})",
         ClaudeAccountSnapshotState{std::nullopt, {{"k", std::numeric_limits<std::int64_t>::min()}}}, ""},
        {R"({"loginExpiry":null,"journal":)" + journal + "}", std::nullopt, "invalid type: null, expected a map"},
        {R"({"loginExpiry":{"k":1.5}})", std::nullopt, "invalid type: floating point `1.5`, expected i64"},
        {R"({"journal":null,"journal":null})", std::nullopt, "duplicate field `journal`"},
        {"{} {}", std::nullopt, "trailing characters"},
    };
    for (const auto& c : states) {
        auto read = parse_claude_account_snapshot_text(c.text);
        if (c.state) {
            ASSERT_TRUE(read) << c.text << ": " << read.error();
            EXPECT_EQ(*read, *c.state) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error().substr(0, read.error().find(" at line ")), c.error) << c.text;
        }
    }

    // A folder whose name is not UTF-8 is not written changed: the write fails.
    ClaudeAccountSnapshotState odd{bare, {}};
    odd.journal->target_dir = fs::path(std::string("/data/\xff/config"));
    auto text = claude_account_snapshot_text(odd);
    ASSERT_FALSE(text);
    EXPECT_NE(text.error().display().find("path contains invalid UTF-8 characters"), std::string::npos);
}

TEST(ClaudeAccountStoreChanges, ADamagedStoreIsSetAsideBeforeTheFirstChange) {
    test::TempHome home;
    const fs::path path = cca::claude_accounts_path(home.data_dir());
    const std::string damaged[] = {
        R"({"accounts":{"k":{"localId":"a","localId":"b","addedAt":1}}})", // duplicate key of an account
        R"({"accounts":{"k":{"localId":7,"addedAt":1}}})",                 // wrong type
    };
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        for (const auto& old : broken_copies(home.data_dir(), "claude_accounts.json")) fs::remove(old);
        put_switch_file(path, text);
        ASSERT_TRUE(change_claude_accounts(home.data_dir(), [](StoreFile& store) -> Result<bool> {
            store.accounts["n:o"] = AccountData{std::string(32, 'c'), {}, {}, {}, {}, 3};
            return true;
        }));
        const auto aside = broken_copies(home.data_dir(), "claude_accounts.json");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(switch_file_text(aside[0]), text);
        EXPECT_EQ(cca::load_claude_accounts(home.data_dir()).accounts.size(), 1u);
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(ClaudeAccountStoreChanges, ThePlanFollowsWhatTheCredentialsLastSaid) {
    test::TempHome home;
    StoreFile store;
    store.accounts["k:o"] = AccountData{std::string(32, 'd'), {}, {}, "pro", "tier-1", 1};
    ASSERT_TRUE(::quvix::clients::claude::signin::save_claude_accounts_changed(home.data_dir(), store));
    const fs::path path = cca::claude_accounts_path(home.data_dir());
    const auto stamp = [&] { return fs::last_write_time(path); };
    const struct {
        ClaudePlanInfo plan;
        std::optional<std::string> want_plan, want_tier;
        bool rewritten;
    } steps[] = {
        {{std::nullopt, "tier-9"}, "pro", "tier-1", false},
        {{"pro", "tier-1"}, "pro", "tier-1", false},
        {{"pro", std::nullopt}, "pro", std::nullopt, true},
        {{"max", "tier-2"}, "max", "tier-2", true},
    };
    for (const auto& s : steps) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - 100s);
        const auto before = stamp();
        update_claude_account_profile(home.data_dir(), "k:o", s.plan);
        update_claude_account_profile(home.data_dir(), "unknown:key", s.plan);
        const AccountData now = cca::load_claude_accounts(home.data_dir()).accounts.at("k:o");
        EXPECT_EQ(now.plan, s.want_plan);
        EXPECT_EQ(now.rate_limit_tier, s.want_tier);
        EXPECT_EQ(stamp() != before, s.rewritten);
    }
    EXPECT_EQ(cca::load_claude_accounts(home.data_dir()).accounts.size(), 1u);
}

} // namespace
} // namespace quvix::clients::claude::signin
