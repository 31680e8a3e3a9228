#pragma once
// Switching the account Claude Code is signed in to by default. The switch moves a stored
// account's sign-in into the default location and parks the sign-in that was there in its
// owner's folder, under Claude Code's own lock folders and with a journal in
// `claude-account-snapshot.json`, so that a switch cut off at any point is finished or
// dropped by the recovery at the next switch or start. A moved sign-in lives in one place
// only: every park, write, strip and journal step is durable and read back before the next,
// and an account's copy is stripped only once the default location's copy is durable.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "clients/claude/accounts/cc_locks.h"
#include "clients/claude/accounts/signin_files.h"
#include "clients/claude/signin/snapshot_state.h"
#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::claude::signin {

using clients::claude::accounts::ClaudeConfigLocation;
using clients::claude::accounts::ClaudeOAuthAccount;
using clients::claude::accounts::ClaudeSigninStore;

// The points of a switch after which a test may stop the process (numbered as the steps of
// the switch they follow).
enum class ClaudeSwitchPoint : std::uint8_t {
    Parked = 12,
    JournalBegun = 13,
    Reread = 17,
    Written = 18,
    ReadBack = 19,
    Committed = 20,
    Finished = 21,
};

struct ClaudeSnapshotContext {
    ClaudeConfigLocation default_location;
    std::filesystem::path data_dir;
    const ClaudeSigninStore* store = nullptr;
    // The configuration folder of a stored account, when it exists.
    std::function<std::optional<std::filesystem::path>(const std::string& key)> resolve_account_dir;
    // Stores the owner of the default sign-in as a new account; its configuration folder.
    std::function<Result<std::filesystem::path>(const ClaudeOAuthAccount& identity,
                                                const std::optional<Json>& oauth_account)>
        adopt_default_login;
    std::function<std::int64_t()> now_ms;
    std::function<std::chrono::steady_clock::time_point()> monotonic_now;
    // Tests only: called after each point of the switch.
    std::function<void(ClaudeSwitchPoint)> after_point;
};

// The context of the running application: the default location as the settings resolve it,
// the file sign-in store, the stored accounts and the default-login adoption.
ClaudeSnapshotContext claude_snapshot_context(const std::filesystem::path& data_dir);

struct ClaudeSwitchOutcome {
    // Where the previous default sign-in was parked, when it was.
    std::optional<std::string> parked_key;
    std::optional<std::filesystem::path> parked_dir;
};

// Held for a whole switch, reverse move and stand-alone recovery.
std::mutex& claude_switch_mutex();

// None when nothing was switched (the default sign-in already is the target's, or, with
// `owner_guard`, it is not).
Result<std::optional<ClaudeSwitchOutcome>> switch_claude_account_snapshot(const ClaudeSnapshotContext& ctx,
                                                                          const std::string& target_key,
                                                                          const std::filesystem::path& target_dir,
                                                                          bool owner_guard);
Result<bool> switch_claude_account_snapshot_if_current(const ClaudeSnapshotContext& ctx, const std::string& target_key,
                                                       const std::filesystem::path& target_dir);
// Puts the default sign-in back into its account's folder; the default location is then
// signed out.
Result<void> move_claude_login_back_to_account(const ClaudeSnapshotContext& ctx, const std::string& key,
                                               const std::filesystem::path& account_dir);

Result<void> park_claude_default_login(const ClaudeSigninStore& store, const Json& default_signin,
                                       const std::optional<Json>& default_global_state, const std::string& owner_key,
                                       const ClaudeConfigLocation& owner_location);
Result<void> finish_claude_account_switch(const ClaudeSnapshotContext& ctx, const Journal& journal,
                                          const Json& target_global_state);

// The caller holds the switch mutex.
Result<void> recover_claude_account_switch(const ClaudeSnapshotContext& ctx);
Result<void> recover_claude_account_switch_at_startup(const ClaudeSnapshotContext& ctx);

// Stores the default sign-in's owner as an account of its own (a new folder whose
// `.claude.json` names the identity) and gives its configuration folder.
Result<std::filesystem::path> adopt_default_claude_login(const std::filesystem::path& data_dir,
                                                         const ClaudeOAuthAccount& identity,
                                                         const std::optional<Json>& oauth_account);
// The same with the data folder bound, as the switch and its recovery take it.
std::function<Result<std::filesystem::path>(const ClaudeOAuthAccount&, const std::optional<Json>&)>
adopt_default_claude_login_callback(std::filesystem::path data_dir);

} // namespace quvix::clients::claude::signin
