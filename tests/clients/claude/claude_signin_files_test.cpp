// Claude Code's lock folders, its sign-in and identity files as the account switch reads and
// writes them, and the removal of an account folder whose shared layer links into the main
// Claude Code folders.

#include "clients/claude/accounts/signin_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "clients/claude/accounts/account_dirs.h"
#include "clients/claude/accounts/account_store.h"
#include "clients/claude/accounts/cc_locks.h"
#include "clients/claude/accounts/shared_layer.h"
#include "clients/claude/signin/account_store.h"
#include "platform/fake/testing.h"
#include "platform/fs.h"
#include "support/log_capture.h"
#include "support/temp_home.h"

namespace quvix::clients::claude::accounts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void write_signin_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}
std::string read_signin_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
void age_lock_dir(const fs::path& path, std::chrono::seconds by) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

constexpr ClaudeLockOptions kQuickSigninLock{60s, 300ms};

TEST(ClaudeCodeLocks, StaleLocksAreTakenOverAndLiveOnesWaitedOutUntilBusy) {
    test::TempDir dir;
    const fs::path lock = dir.path() / ".claude" / ".oauth_refresh.lock";

    // No parent yet: the chain is created and the lock taken.
    {
        auto guard = acquire_claude_lock_dir(lock, kQuickSigninLock);
        ASSERT_TRUE(guard);
        EXPECT_TRUE(fs::is_directory(lock));
    }
    EXPECT_FALSE(fs::exists(lock)) << "a guard removes its own lock";

    fs::create_directory(lock);
    age_lock_dir(lock, 61s);
    {
        auto guard = acquire_claude_lock_dir(lock, kQuickSigninLock);
        ASSERT_TRUE(guard) << "a lock older than its stale limit belongs to a holder that died";
    }

    fs::create_directory(lock);
    age_lock_dir(lock, 59s);
    auto busy = acquire_claude_lock_dir(lock, kQuickSigninLock);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().key(), "claude.snapshot.lock_busy");
    EXPECT_TRUE(fs::is_directory(lock)) << "a live holder's lock is never removed";
}

TEST(ClaudeCodeLocks, ALockAnotherHolderTookOverIsLeftToThem) {
    test::TempDir dir;
    test::TargetLogCapture log("quvix_lib::services::claude_account::cc_lock");
    const fs::path lock = dir.path() / ".storage-write.lock";
    {
        auto guard = acquire_claude_lock_dir(lock, kQuickSigninLock);
        ASSERT_TRUE(guard);
        // Declared stale elsewhere and taken again: the directory now has another time.
        fs::remove(lock);
        fs::create_directory(lock);
        age_lock_dir(lock, 5s);
    }
    EXPECT_TRUE(fs::is_directory(lock));
    EXPECT_TRUE(log.has("warning [ClaudeAccount] 锁已被别人接管，不删除: " + lock.string()));
}

TEST(ClaudeCodeLocks, TheConfigurationLockLiesBesideTheLinkTargetAndPrevBesideTheFolder) {
    test::TempDir dir;
    fs::create_directories(dir.path() / "real");
    fs::create_directory_symlink(dir.path() / "real", dir.path() / ".claude");
    auto locks = acquire_claude_oauth_locks(ClaudeConfigLocation::in_dir(dir.path() / ".claude"));
    ASSERT_TRUE(locks);
    EXPECT_TRUE(fs::is_directory(dir.path() / "real.lock"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "real" / ".oauth_refresh.lock"));
    EXPECT_EQ(prev_sibling_path(dir.path() / "acct" / "config"), dir.path() / "acct" / "config.prev");
}

TEST(ClaudeSigninFiles, RefreshTokenExpiryIsNormalisedToMilliseconds) {
    const struct {
        const char* expires;
        std::optional<std::int64_t> ms;
    } cases[] = {
        {"1700000000", 1700000000000},    // seconds
        {"1700000000123", 1700000000123}, // milliseconds
        {"1700000000.9", 1700000000000},  // fractional seconds truncated first
        {"\"1700000000\"", std::nullopt}, // not a number
        {"1e30", 9223372036854775807},    // saturates
    };
    for (const auto& c : cases) {
        const Json signin = *parse_json(
            std::string(R"({"claudeAiOauth":{"refreshToken":"r","refreshTokenExpiresAt":)") + c.expires + "}}");
        EXPECT_EQ(claude_refresh_token_expiry_ms(signin), c.ms) << c.expires;
    }
    const Json at_now = *parse_json(R"({"claudeAiOauth":{"refreshToken":"r","refreshTokenExpiresAt":5000}})");
    EXPECT_FALSE(claude_signin_usable(at_now, 5000000)) << "an expiry equal to now is expired";
    EXPECT_TRUE(claude_signin_usable(at_now, 4999999));
    EXPECT_FALSE(claude_signin_usable(*parse_json(R"({"claudeAiOauth":{"refreshToken":""}})"), 0));
}

TEST(ClaudeSigninFiles, TheFileStoreReadsBlankAsNoneAndRefusesWhatIsNotJson) {
    test::TempDir dir;
    const auto location = ClaudeConfigLocation::in_dir(dir.path() / "config");
    const ClaudeFileSigninStore store;
    EXPECT_EQ(*store.read(location), std::nullopt);
    write_signin_file(location.credentials_path(), " \t\r\n\f");
    EXPECT_EQ(*store.read(location), std::nullopt);
    write_signin_file(location.credentials_path(), "[1]");
    ASSERT_TRUE(store.read(location));
    EXPECT_FALSE(claude_oauth_has_refresh_token(**store.read(location)));
    write_signin_file(location.credentials_path(), "{\"claudeAiOauth\":");
    auto broken = store.read(location);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().key(), "claude.snapshot.unreadable");

    // Moving a sign-in keeps the folder's other keys; stripping it leaves only them.
    const Json signin =
        *parse_json(R"({"organizationUuid":"o","claudeAiOauth":{"refreshToken":"r"},"mcpOAuth":{"x":1}})");
    const Json moved = extract_claude_identity_fields(*parse_json(R"({"keep":1,"claudeAiOauth":{}})"), signin);
    EXPECT_EQ(to_json_compact(moved), R"({"keep":1,"claudeAiOauth":{"refreshToken":"r"},"organizationUuid":"o"})");
    ASSERT_TRUE(store.write(location, moved));
    EXPECT_EQ(fs::status(location.credentials_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(strip_claude_signin(store, location, moved));
    EXPECT_EQ(read_signin_file(location.credentials_path()), R"({"keep":1})");
    ASSERT_TRUE(strip_claude_signin(store, location, claude_signin_keys_only(signin)));
    EXPECT_FALSE(fs::exists(location.credentials_path()));
    // The fingerprint follows the sign-in, not the folder's other keys.
    EXPECT_EQ(claude_signin_fingerprint(signin), claude_signin_fingerprint(claude_signin_keys_only(signin)));
}

TEST(ClaudeSigninFiles, IdentityKeysOwnersAndTheIdentityWriter) {
    const auto identity = read_claude_oauth_account_identity(
        *parse_json(R"({"oauthAccount":{"accountUuid":"  u1 ","emailAddress":" ","organizationName":"Org"}})"));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->key, "u1:");
    EXPECT_EQ(identity->email, std::nullopt);
    EXPECT_EQ(identity->org_name, "Org");

    const Json signin = *parse_json(R"({"claudeAiOauth":{"refreshToken":"r"},"organizationUuid":"org-b"})");
    const Json state_a = *parse_json(R"({"oauthAccount":{"accountUuid":"u","organizationUuid":"org-a"}})");
    auto mismatch = identify_claude_snapshot_owner(signin, state_a);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().key(), "claude.snapshot.owner_unknown");
    EXPECT_FALSE(identify_claude_snapshot_owner(signin, std::nullopt));
    EXPECT_EQ(*identify_claude_snapshot_owner(std::nullopt, std::nullopt), std::nullopt);
    // owner key, or "" for no owner, or "unknown" for the refusal.
    const struct {
        const char* signin;
        const char* state;
        const char* owner;
    } owners[] = {
        {R"({"claudeAiOauth":{"refreshToken":""}})", nullptr, ""},
        {R"({"claudeAiOauth":{"refreshToken":"r"}})", R"({"oauthAccount":{"accountUuid":"   "}})", "unknown"},
        {R"({"claudeAiOauth":{"refreshToken":"r"},"organizationUuid":"ORG-A"})",
         R"({"oauthAccount":{"accountUuid":"u","organizationUuid":"org-a"}})", "unknown"},
        {R"({"claudeAiOauth":{"refreshToken":"r"}})",
         R"({"oauthAccount":{"accountUuid":"u","organizationUuid":"org-a"}})", "u:org-a"},
        {R"({"claudeAiOauth":{"refreshToken":"r"},"organizationUuid":"org-b"})",
         R"({"oauthAccount":{"accountUuid":"u","organizationUuid":7}})", "u:"},
    };
    for (const auto& row : owners) {
        SCOPED_TRACE(row.signin);
        auto owner = identify_claude_snapshot_owner(
            *parse_json(row.signin), row.state ? std::optional<Json>(*parse_json(row.state)) : std::nullopt);
        if (std::string(row.owner) == "unknown") {
            ASSERT_FALSE(owner);
            EXPECT_EQ(owner.error().key(), "claude.snapshot.owner_unknown");
        } else {
            ASSERT_TRUE(owner) << owner.error().display();
            EXPECT_EQ(*owner ? (*owner)->key : std::string(), row.owner);
        }
    }

    test::TempDir dir;
    const fs::path state = dir.path() / ".claude.json";
    ASSERT_TRUE(write_claude_json_identity(state, *parse_json(R"({"accountUuid":"u"})")));
    EXPECT_EQ(to_json_compact(*parse_json(read_signin_file(state))),
              R"({"oauthAccount":{"accountUuid":"u"},"hasCompletedOnboarding":true})");
    write_signin_file(state, R"({"theme":"dark","oauthAccount":{},"cachedUsageUtilization":{},"modelAccessCache":1})");
    ASSERT_TRUE(write_claude_json_identity(state, std::nullopt));
    EXPECT_EQ(to_json_compact(*parse_json(read_signin_file(state))),
              R"({"theme":"dark","hasCompletedOnboarding":true})");
    EXPECT_FALSE(fs::exists(dir.path() / ".claude.json.lock"));
    write_signin_file(state, "[1]");
    EXPECT_FALSE(write_claude_json_identity(state, std::nullopt));
    EXPECT_EQ(read_signin_file(state), "[1]");
}

TEST(ClaudeAccountDirs, RemovalUnlinksTheSharedLayerAndLeavesTheMainFoldersWhole) {
    test::TempHome home;
    const fs::path main_dir = home.path() / ".claude";
    const std::string id = new_claude_account_local_id();
    ASSERT_TRUE(is_valid_claude_local_id(id));
    const fs::path account_dir = claude_account_dir(home.data_dir(), id);
    const fs::path config_dir = claude_account_config_dir(home.data_dir(), id);
    fs::create_directories(config_dir);
    ASSERT_TRUE(mirror_claude_shared_layer({main_dir, home.path() / ".claude.json"}, config_dir, account_dir));
    const char* shared[] = {"skills",    "commands", "agents",       "output-styles", "plugins", "rules",
                            "workflows", "projects", "file-history", "todos",         "plans"};
    for (const char* folder : shared) {
        ASSERT_TRUE(fs::is_symlink(config_dir / folder)) << folder;
        write_signin_file(main_dir / folder / "sentinel", folder);
    }
    write_signin_file(prev_sibling_path(config_dir) / ".credentials.json", "{}");
    remove_claude_account_dirs_for_id(home.data_dir(), id);
    EXPECT_FALSE(fs::exists(account_dir));
    for (const char* folder : shared) EXPECT_EQ(read_signin_file(main_dir / folder / "sentinel"), folder) << folder;

    // An account folder that is itself a link is refused, and what it points to kept.
    fs::create_directories(account_dir.parent_path());
    fs::create_directory_symlink(main_dir, account_dir);
    EXPECT_FALSE(remove_tree_without_following_links(account_dir));
    remove_claude_account_dirs_for_id(home.data_dir(), id);
    EXPECT_TRUE(fs::is_symlink(account_dir));
    EXPECT_EQ(read_signin_file(main_dir / "skills" / "sentinel"), "skills");
    // An id no path may be built from removes nothing.
    remove_claude_account_dirs_for_id(home.data_dir(), "../../.claude");
    EXPECT_TRUE(fs::exists(main_dir / "skills" / "sentinel"));
}

// Windows shares Claude Code's folders through directory junctions where it may not make
// symbolic links, and a junction is a plain folder to the file system. The platform fake
// stands one in for each shared folder (its content is the main folder's): removal takes the
// junctions away without walking into them, so everything in the main folders stays.
TEST(ClaudeAccountDirs, JunctionsOfTheSharedLayerAreUnlinkedAndNeverEntered) {
    test::TempHome home;
    platform::testing::ScopedOverrides overrides;
    const fs::path main_dir = home.path() / ".claude";
    const std::string id = new_claude_account_local_id();
    const fs::path account_dir = claude_account_dir(home.data_dir(), id);
    const fs::path config_dir = claude_account_config_dir(home.data_dir(), id);
    const char* shared[] = {"skills",    "commands", "agents",       "output-styles", "plugins", "rules",
                            "workflows", "projects", "file-history", "todos",         "plans"};
    for (const char* folder : shared) {
        write_signin_file(config_dir / folder / "sentinel", folder);
        platform::testing::add_fake_junction(config_dir / folder, main_dir / folder);
    }
    write_signin_file(config_dir / ".credentials.json", "{}");
    write_signin_file(prev_sibling_path(config_dir) / "skills" / "own", "backup");
    fs::create_directories(main_dir);
    remove_claude_account_dirs_for_id(home.data_dir(), id);
    EXPECT_FALSE(fs::exists(account_dir));
    EXPECT_FALSE(fs::exists(prev_sibling_path(config_dir)));
    for (const char* folder : shared) EXPECT_EQ(read_signin_file(main_dir / folder / "sentinel"), folder) << folder;

    // An account folder that is itself a junction is refused, what it holds kept.
    write_signin_file(account_dir / "config" / "keep", "x");
    platform::testing::add_fake_junction(account_dir, home.path() / "elsewhere");
    EXPECT_FALSE(remove_tree_without_following_links(account_dir));
    remove_claude_account_dirs_for_id(home.data_dir(), id);
    EXPECT_EQ(read_signin_file(account_dir / "config" / "keep"), "x");
    // Unlinking is for links only: a plain folder is refused, whatever it holds.
    EXPECT_FALSE(platform::remove_directory_link(main_dir / "skills"));
    EXPECT_EQ(read_signin_file(main_dir / "skills" / "sentinel"), "skills");
}

TEST(ClaudeAccountDirs, PathChecksKeepAccountFoldersUnderTheirRoot) {
    test::TempHome home;
    const fs::path root = home.data_dir() / "claude-accounts";
    const std::string id = "0123456789abcdef0123456789abcdef";
    EXPECT_TRUE(check_claude_account_dir(home.data_dir(), root / id / "config"));
    EXPECT_EQ(check_claude_account_dir(home.data_dir(), root / ".." / "x").error().display(),
              "账号目录不能包含 `..`: " + (root / ".." / "x").string());
    EXPECT_EQ(check_claude_account_dir(home.data_dir(), "../config").error().display(),
              "账号目录必须是绝对路径: ../config");
    const auto elsewhere = check_claude_account_dir(home.data_dir(), home.path() / "elsewhere");
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error().display(), "账号目录不在 Tandro 的账号根下: " + (home.path() / "elsewhere").string());
    EXPECT_FALSE(check_claude_account_dir(home.data_dir(), "relative/config"));
    EXPECT_TRUE(is_claude_account_config_dir(home.data_dir(), " " + (root / id / "config").string() + " "));
    EXPECT_FALSE(is_claude_account_config_dir(home.data_dir(), (root / id / "config" / "x").string()));
    EXPECT_FALSE(
        is_claude_account_config_dir(home.data_dir(), (root / "0123456789ABCDEF0123456789abcdef" / "config").string()));
    EXPECT_FALSE(is_claude_account_config_dir(home.data_dir(), (root / id.substr(1) / "config").string()));
    EXPECT_FALSE(is_claude_account_config_dir(home.data_dir(), (root / id / "settings").string()));
    EXPECT_TRUE(is_claude_account_config_dir(home.data_dir(), (root / id / "config").string() + "/"));
    for (const fs::path& not_one : {root / id, root / id / "Config", home.path() / id / "config"})
        EXPECT_FALSE(is_claude_account_config_dir(home.data_dir(), not_one.string())) << not_one;
    // A new id: 32 lower-case hex digits, version 4.
    const std::string fresh = new_claude_account_local_id();
    ASSERT_EQ(fresh.size(), 32u);
    EXPECT_EQ(fresh[12], '4');
    EXPECT_EQ(fresh.find_first_not_of("0123456789abcdef"), std::string::npos);

    // A stored id that is not 32 lower-case hex digits resolves to nothing.
    StoreFile store;
    store.accounts["k:o"] = AccountData{"../../outside", {}, {}, {}, {}, 1};
    ASSERT_TRUE(::quvix::clients::claude::signin::save_claude_accounts_changed(home.data_dir(), store));
    EXPECT_EQ(resolve_claude_account_config_dir(home.data_dir(), "k:o"), std::nullopt);
}

} // namespace
} // namespace quvix::clients::claude::accounts
