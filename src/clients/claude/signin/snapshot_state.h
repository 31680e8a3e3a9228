#pragma once
// `claude-account-snapshot.json` in the data directory: the journal of the last or current
// Claude account switch and the refresh-token expiry of each account's sign-in. Updaters run
// under one process-wide mutex from before their read to after their write. A file that
// cannot be read or parsed is moved aside before the next update writes ("<name>.broken-
// <local time>.bak"): it may hold the journal of a switch cut off half-way, which a person
// can still settle by hand. Plain reads see it as empty and change nothing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::claude::signin {

enum class ClaudeSwitchStep : std::uint8_t { Parked, Committed, Done };

struct Journal {
    std::string target;
    std::filesystem::path target_dir;
    std::optional<std::string> target_org;
    std::string target_account;
    std::optional<std::string> before_account;
    std::optional<std::string> before_owner;
    ClaudeSwitchStep step = ClaudeSwitchStep::Parked;
    bool operator==(const Journal&) const = default;
};

struct ClaudeAccountSnapshotState {
    std::optional<Journal> journal;
    std::map<std::string, std::int64_t> login_expiry;
    bool operator==(const ClaudeAccountSnapshotState&) const = default;
};

std::filesystem::path claude_account_snapshot_path(const std::filesystem::path& data_dir);

// The file's text as the record reader takes it (the array forms included), or the reader's
// error text ("missing field `step` at line 1 column 60", "trailing characters ...").
std::expected<ClaudeAccountSnapshotState, std::string> parse_claude_account_snapshot_text(std::string_view text);
Json write_claude_account_snapshot_json(const ClaudeAccountSnapshotState& state);
// The file's pretty text; a journal folder that is not UTF-8 fails with "path contains
// invalid UTF-8 characters" rather than being written changed.
Result<std::string> claude_account_snapshot_text(const ClaudeAccountSnapshotState& state);

// Never fails: missing, unreadable or malformed is the empty state.
ClaudeAccountSnapshotState read_claude_account_snapshot(const std::filesystem::path& data_dir);

struct BeganJournal {
    ClaudeAccountSnapshotState state;
    // The journal it replaced, when that one was "done" (one in any other step is dropped).
    std::optional<Journal> replaced_done;
};
Result<BeganJournal> begin_claude_switch_journal(const std::filesystem::path& data_dir, const Journal& journal);
Result<ClaudeAccountSnapshotState> set_claude_switch_journal(const std::filesystem::path& data_dir,
                                                             const std::optional<Journal>& journal);
Result<ClaudeAccountSnapshotState> mark_claude_switch_committed(const std::filesystem::path& data_dir);
Result<ClaudeAccountSnapshotState> finish_claude_switch_journal(const std::filesystem::path& data_dir,
                                                                const Journal& journal);
Result<ClaudeAccountSnapshotState> clear_claude_switch_journal(const std::filesystem::path& data_dir);
Result<ClaudeAccountSnapshotState> drop_done_claude_switch_journal(const std::filesystem::path& data_dir);
// loginExpiry[key] := the sign-in's refresh-token expiry, or removed when it has none.
Result<ClaudeAccountSnapshotState> update_claude_login_expiry(const std::filesystem::path& data_dir,
                                                              const std::string& key, const Json& signin);
Result<ClaudeAccountSnapshotState> remove_claude_login_expiry(const std::filesystem::path& data_dir,
                                                              const std::string& key);
Result<ClaudeAccountSnapshotState> clear_claude_login_expiries(const std::filesystem::path& data_dir);

} // namespace quvix::clients::claude::signin
