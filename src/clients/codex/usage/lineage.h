#pragma once
// How Codex threads relate: a forked or sub-agent thread (a child) starts by replaying its
// parent's token-count events, and a long thread goes on in page files whose running totals
// continue the previous page. These routines read the related rollouts (never write them) so
// that the importer counts each event once, and the per-turn timing both parsers share.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "clients/codex/usage/rollout_records.h"

namespace quvix::clients::codex::usage {

// The token-count events of one file, read once per change of its identity.
std::expected<SharedCheckpoints, std::string> load_codex_segment_checkpoints(const std::filesystem::path& path);

// The running totals a continuation page starts from: none, the four maxima of the latest
// earlier page that has any, or a message.
std::expected<std::optional<CodexTokenUsage>, std::string>
find_codex_prior_segment_baseline(const std::filesystem::path& path, const std::string& thread_id,
                                  const std::optional<std::string>& history_thread, const CodexThreadIndex& index);

struct ParentFailure {
    std::string message;
    bool curable = false; // later writes of the parent may cure it
};
// The parent's usage pairs up to the child's first session_meta time `child_ms`.
std::expected<std::vector<UsagePair>, ParentFailure>
resolve_codex_parent_checkpoints(const std::string& parent, std::int64_t child_ms, const CodexThreadIndex& index);

// How many leading token-count entries of a child replay its parent's events.
std::uint64_t count_replayed_codex_entries(const std::vector<CodexUsageEntry>& entries,
                                           const std::vector<UsagePair>& parent);

// True when a child page begins exactly at a cut of its parent page (nothing replayed).
bool passes_prior_segment_cut(const CodexRolloutSummary& summary, const CodexThreadIndex& index);

enum class ReplayLookup : std::uint8_t { Found, NotFound, LockFailed };
struct ReplayCountHit {
    ReplayLookup status = ReplayLookup::NotFound;
    std::uint64_t count = 0;
};
// The stored replay count of `path` when stored for the same time and size; `cache` is the
// locked cache, or null when its lock failed.
ReplayCountHit lookup_codex_replay_count(const CodexSyncCache* cache, const std::string& path, std::int64_t modified,
                                         std::uint64_t size);

// `model` of a turn_context payload, else `info.model`.
std::optional<std::string> codex_turn_context_model(const RolloutJson& payload);

// The per-file turn timing state; all times Unix milliseconds.
struct TurnTimingState {
    std::optional<std::int64_t> activity;                                 // A
    std::optional<std::int64_t> last_billable;                            // T
    std::optional<std::int64_t> request_start;                            // S
    std::optional<std::int64_t> model_output;                             // O
    std::optional<std::int64_t> tool_output;                              // X
    std::optional<std::pair<std::int64_t, CodexTokenUsage>> usage_record; // U
    std::optional<std::int64_t> item_start;                               // I
};

// Latency and time to first token of a billable token-count event at `time_ms` with last
// usage `last`; a non-billable event gives none and leaves the state alone.
std::optional<CodexTiming> codex_turn_timing(bool billable, TurnTimingState& state, std::optional<std::int64_t> time_ms,
                                             const std::optional<CodexTokenUsage>& last);

} // namespace quvix::clients::codex::usage
