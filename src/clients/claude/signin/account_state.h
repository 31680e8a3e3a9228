#pragma once
// The Claude account service's managed state and the commands' Claude arms that work on the
// stored accounts: the listing (with each sign-in's expiry and whether it needs a new
// sign-in), sign-out of every account and removal of one. Sign-out and removal take the
// account's folders away without walking into the shared-layer links, then write the official
// Claude card again so its binding reaches Claude Code.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "clients/claude/signin/account_store.h"
#include "core/codec/json.h"
#include "core/override_cell.h"
#include "core/result.h"

namespace quvix::app {
class Application;
struct AppState;
} // namespace quvix::app

namespace quvix::clients::claude::signin {

struct ClaudeAccountEntry {
    std::string key;
    std::optional<std::string> email;
    std::optional<std::string> org_name;
    std::optional<std::string> plan;
    std::optional<std::string> rate_limit_tier;
    std::int64_t added_at = 0;
    bool needs_sign_in = true;
    std::optional<std::int64_t> login_expires_at;
    bool operator==(const ClaudeAccountEntry&) const = default;
};

struct ClaudeLoginFlow;

// How long a sign-in may take; tests shorten them.
struct ClaudeLoginTimes {
    std::chrono::milliseconds deadline{600'000};      // the login child is ended after this
    std::chrono::milliseconds link_wait{30'000};      // for the child's sign-in link
    std::chrono::milliseconds link_settle{3'000};     // a printed link waits this long for `.opened-url`
    std::chrono::milliseconds status_timeout{20'000}; // `claude auth status --json`
};

struct ClaudeAccountState {
    std::filesystem::path data_dir;
    // A convenience copy of `claude_accounts.json`, reloaded by every listing and change; the
    // file is the record of truth. Taken before the store lock where both are held.
    std::mutex store_mutex;
    StoreFile store;
    // The pending sign-in (at most one) and what finished sign-ins produced (none: a poll is
    // storing the account). The first lock is taken before the second where both are held.
    std::mutex login_mutex;
    std::map<std::string, std::shared_ptr<ClaudeLoginFlow>> pending_logins;
    std::mutex results_mutex;
    std::map<std::string, std::optional<ClaudeAccountEntry>> login_results;
    ClaudeLoginTimes login_times;

    ClaudeAccountState() = default;
    ClaudeAccountState(const ClaudeAccountState&) = delete;
    ClaudeAccountState& operator=(const ClaudeAccountState&) = delete;
    // A pending sign-in's child ends with the state (login_flow.cpp).
    ~ClaudeAccountState();
};

// Loads the store (forgivingly) and installs the account store behind the Claude official
// login switch.
Result<std::shared_ptr<ClaudeAccountState>> create_claude_account_state(const std::filesystem::path& data_dir);

// The account with its needs-sign-in flag: a stored id no path may be built from always
// needs one; otherwise it needs none while its folder or backup slot holds a sign-in file or
// Claude Code's default sign-in is this account.
ClaudeAccountEntry describe_claude_account(const std::string& key, const AccountData& account,
                                           const std::filesystem::path& data_dir);
std::string claude_account_display_name(const ClaudeAccountEntry& entry);
// Sorted by display name after lower-casing; equal names keep key order. The store is reloaded
// under the state's mutex; the folder checks, the expiry read and the sort then run on the
// blocking pool without it, and a job that ends abnormally gives the empty list. Never fails.
std::vector<ClaudeAccountEntry> list_claude_account_entries(app::Application& app, ClaudeAccountState& state);
Json managed_account_from_claude_entry(const ClaudeAccountEntry& entry);

// The page's answers (`ManagedAuthStatus`, a list of `ManagedAuthAccount`).
Json claude_managed_status(app::Application& app, ClaudeAccountState& state);
Json claude_managed_accounts(app::Application& app, ClaudeAccountState& state);

// Every account signed out; the error text is the failed save's or the official card's.
std::optional<std::string> sign_out_claude_accounts(ClaudeAccountState& state, const app::AppState& app_state);
std::optional<std::string> remove_claude_account(ClaudeAccountState& state, const app::AppState& app_state,
                                                 const std::string& key);

namespace detail {
// While set, the listing's blocking job ends by throwing this text (tests).
extern core::OverrideCell<std::string> claude_listing_failure;
} // namespace detail

} // namespace quvix::clients::claude::signin
