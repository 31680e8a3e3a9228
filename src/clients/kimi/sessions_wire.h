#pragma once
// Kimi Code's wire log as the session reader needs it before any message is made: every
// line with its place in the file, and the lines of the branch that is current at the end
// of the log (each branch followed back to the point where it forked from its base).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/shared/session_budget.h"
#include "core/codec/json.h"

namespace quvix::clients::kimi {

struct KimiWireLine {
    std::uint64_t offset = 0;
    std::uint32_t len = 0; // bytes including the line end, saturating
    Json value;            // null for a line that is no JSON, so indexes match the file
};

// The lines of a log with the shares of the process's memory budget their parsed values take;
// the shares go with the lines.
struct KimiWireLines {
    std::vector<KimiWireLine> lines;
    std::vector<shared::SessionMemoryShare> shares;
};

// The text of a log whose lines, parsed, do not fit the session budgets.
inline constexpr std::string_view kKimiWirePastBudget = "session past the parse budget";

// Reads the whole log; the error text is the I/O error's own. `progress`, when given, sees the
// lines read so far after every line with the share of the file read; its false stops the
// reading with the text of `kEarlyMessagesStopped`. Every line is held parsed, so the whole log
// is judged as one session value (session_budget.h) and its parsed lines take their share of
// the budget as they grow: a log past the value budget, or past what the budget can hold for
// it, fails with `kKimiWirePastBudget` (counted as a skip on this thread), never in part.
using KimiWireProgress = std::function<bool(const std::vector<KimiWireLine>& lines, double read_fraction)>;
std::expected<KimiWireLines, std::string> read_kimi_wire_lines(const std::filesystem::path& path,
                                                               const KimiWireProgress& progress = {});

// Indexes of the lines of the current branch, oldest ancestor first, each segment in file
// order; the branch switch records themselves are never among them.
std::expected<std::vector<std::size_t>, std::string> select_kimi_branch_lines(const std::vector<KimiWireLine>& lines);

// Non-empty ASCII letters, digits, "_" and "-".
bool is_valid_kimi_session_id(std::string_view id);

// "sessions" in the Kimi home.
std::vector<std::filesystem::path> get_kimi_sessions_dir();

// Removes the session folder found at `source_path` (root/workspace/id/agents/main/wire.jsonl)
// once its name is proved to be `session_id`, then tells Kimi its index is stale.
std::expected<bool, std::string> delete_kimi_session(const std::filesystem::path& session_root,
                                                     const std::filesystem::path& source_path,
                                                     std::string_view session_id);

} // namespace quvix::clients::kimi
