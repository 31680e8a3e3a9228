#pragma once
// The Claude official login swap: choosing an official Claude card bound to a stored Claude
// account also signs Claude Code in as that account.
//
// Invariants:
//  1. The sign-in is switched before the settings write and settled after it: kept when the
//     write succeeded (or its published operation will be rolled forward), put back when it
//     failed.
//  2. The switch journal in `claude-account-snapshot.json` outlives a crash between the two
//     steps; start-up recovery finishes an unfinished snapshot switch and, when the card never
//     became current, puts the previous sign-in back.
//  3. The journal is cleared only once the sign-in is settled; when putting it back fails the
//     journal stays for the next start.
//  4. No credential is read, logged or copied here: moving sign-ins (and backing up the one
//     that is replaced) is the Claude account store's work.
//
// States of one swap: nothing switched -> switched (journal) -> settled (journal cleared), or
// switched -> put back failed (journal kept) -> recovered at the next start.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "clients/claude/claude_projection.h"
#include "core/result.h"
#include "database/database.h"
#include "records/app_type.h"

namespace quvix::app {
struct AppState;
} // namespace quvix::app

namespace quvix::clients::claude {

using claude::ClaudeOfficialSwitch;

inline constexpr const char* kClaudeOfficialLogTarget = "quvix_lib::services::provider::claude_official";

// Where the swap works: the application data directory (the account store and its snapshot
// state), the home directory (Claude Code's default sign-in) and the live engine's directory
// (`live-state.json`).
struct ClaudeOfficialContext {
    std::filesystem::path data_dir;
    std::filesystem::path home_dir;
    std::filesystem::path engine_dir;
};

// The directories of the running application.
ClaudeOfficialContext claude_official_context();

// What the swap needs to know of the snapshot switch's journal: the account switched to, the
// one switched from (none: the previous sign-in belonged to no stored account and was parked),
// and whether a step of the switch itself is still unfinished.
struct ClaudeSwitchJournal {
    std::string target_account;
    std::filesystem::path target_dir;
    std::optional<std::string> previous_account;
    std::optional<std::filesystem::path> previous_dir;
    bool unfinished = false;
};

// The snapshot switch's answer: Claude Code already used the account, or the account it
// used before (none when that sign-in was parked).
struct ClaudeSnapshotSwitched {
    bool already_current = false;
    std::optional<std::string> previous_account;
    std::optional<std::filesystem::path> previous_dir;
};

// The operations of the Claude account store that the swap is built on. They move sign-ins
// between Claude Code's default location and the stored accounts' folders, backing up the
// sign-in they replace, and keep the journal.
struct ClaudeAccountSignin {
    // Whether switching is possible at all (Claude Code's directory is not moved).
    std::function<bool()> switching_available;
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path& data_dir, const std::string& id)>
        resolve_config_dir;
    std::function<void(const std::filesystem::path& config_dir)> sync_shared_layer;
    std::function<Result<ClaudeSnapshotSwitched>(const ClaudeOfficialContext&, const std::string& account,
                                                 const std::filesystem::path& config_dir)>
        switch_snapshot;
    std::function<Result<void>(const ClaudeOfficialContext&)> finish_switch;
    std::function<Result<void>(const ClaudeOfficialContext&, const std::string& account)> restore_parked;
    std::function<Result<bool>(const ClaudeOfficialContext&, const std::string& account)> switch_if_current;
    std::function<bool(const ClaudeOfficialContext&, const std::string& account)> default_login_is;
    // The journal, none when there is no snapshot state or no journal in it.
    std::function<std::optional<ClaudeSwitchJournal>(const std::filesystem::path& data_dir)> read_journal;
    // Removes a journal that has no unfinished step; a failure is only logged.
    std::function<void(const std::filesystem::path& data_dir)> clear_journal;
};

// The Claude account store in use. This build has no Claude account store yet: its stand-in
// finds bound accounts' folders and answers "not supported" to every sign-in move, so a card
// bound to an account present here is refused rather than written with another sign-in.
ClaudeAccountSignin claude_account_signin();
// Tests put a store of their own in place; an empty value restores the stand-in.
void set_claude_account_signin(std::optional<ClaudeAccountSignin> signin);

// Before a Claude write: switches Claude Code's sign-in to the card's bound account.
Result<std::optional<ClaudeOfficialSwitch>> switch_claude_official_login(const ClaudeOfficialContext& ctx,
                                                                         const Provider& provider);
// After it: keeps or puts back the sign-in and clears the journal once settled.
void settle_claude_official_login(const ClaudeOfficialContext& ctx, const std::optional<ClaudeOfficialSwitch>& swap,
                                  bool written);
// After a failed write: true when the sign-in is settled (kept or put back).
bool commit_claude_official_switch(const ClaudeOfficialContext& ctx, const ClaudeOfficialSwitch& swap);

// The swap as the Claude live writes use it.
claude::ClaudeLoginSwap claude_official_login_swap(ClaudeOfficialContext ctx);

// Start-up recovery of a swap interrupted by a crash. Runs on a background thread of its own.
void recover_claude_official_switch(database::DatabaseHandle& db, const ClaudeOfficialContext& ctx);
void recover_claude_official_switch(database::DatabaseHandle& db);

// An account signed in again: Claude Code takes its new sign-in over when it uses that account.
void adopt_claude_relogin(const ClaudeOfficialContext& ctx, const std::string& account_id);

// After a sign-out or an account removal: writes the current official card again, so that its
// (possibly changed) binding reaches Claude Code. Returns the error's display text.
std::optional<std::string> sync_claude_official_account(const app::AppState& state, AppType app);
// The same for Claude Code, whose official cards these are.
std::optional<std::string> sync_claude_official_account(const app::AppState& state);

} // namespace quvix::clients::claude
