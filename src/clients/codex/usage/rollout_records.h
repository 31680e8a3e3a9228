#pragma once
// What the Codex usage importer, its rollout parser and the thread lineage share: the usage
// values of a rollout line, the entries a parse yields, the lineage of a thread, the index of
// rollout files by thread, the identity of a file, and the process-wide cache that keeps
// deferrals, segment checkpoints and fork replay counts from one run to the next.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "database/codex_usage_purge.h"

namespace quvix::clients::codex::usage {

using RolloutJson = nlohmann::json;

// A usage object's four values: input, cached, cache write, output.
struct CodexTokenUsage {
    std::uint64_t input = 0, cached = 0, cache_write = 0, output = 0;
    bool operator==(const CodexTokenUsage&) const = default;
};

// One of `total_token_usage` / `last_token_usage`: five optional values.
struct UsageFieldSet {
    std::optional<std::uint64_t> input, cached, output, reasoning, total;
    bool operator==(const UsageFieldSet&) const = default;
};

// (total set, last set) of a token-count event.
struct UsagePair {
    std::optional<UsageFieldSet> total, last;
    bool operator==(const UsagePair&) const = default;
};

// Present when `value` is an object with at least one counted member (cache writes alone do
// not count).
std::optional<CodexTokenUsage> parse_codex_token_usage(const RolloutJson* value);
std::optional<UsageFieldSet> parse_token_usage_fields(const RolloutJson* value);
// None when both sets are absent.
std::optional<UsagePair> parse_token_count_info(const RolloutJson& info);

struct CodexTiming {
    std::int64_t latency_ms = 0;
    std::optional<std::int64_t> first_token_ms;
    bool operator==(const CodexTiming&) const = default;
};

struct CodexUsageEntry {
    UsagePair pair;
    std::optional<CodexTiming> timing;
    std::string model;
    std::optional<std::string> key; // "usage:" + record key for a usage-record entry
    std::optional<std::string> timestamp;
    bool billable = false;
    std::uint32_t ordinal = 0;
    std::uint64_t line = 0;
    std::uint32_t input = 0, cache_read = 0, cache_creation = 0, output = 0;
};

struct CodexLineage {
    enum class Kind : std::uint8_t { Root, Child, Continuation, Invalid };
    Kind kind = Kind::Root;
    std::string parent;                      // Child: the parent thread id
    std::optional<std::string> history;      // Continuation: history_base.thread_id
    std::optional<std::string> child_parent; // Continuation of a child thread
    std::string message;                     // Invalid
};

// One rollout file reduced to what the importer needs.
struct CodexRolloutSummary {
    std::vector<CodexUsageEntry> entries;        // token-count entries, line order
    std::vector<CodexUsageEntry> record_entries; // usage-record entries
    std::optional<std::string> file_uuid;
    std::optional<std::string> thread_id; // of the first session_meta
    CodexLineage lineage;
    RolloutJson history_base; // null when absent
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    std::optional<std::int64_t> meta_ms; // the first session_meta's time
    bool saw_meta = false;
    bool billable = false;
};

// Lower-case hyphenated form of a UUID text (hyphenated, plain, braced or URN).
std::optional<std::string> parse_codex_uuid(std::string_view text);
// The UUID in the 36 characters before ".jsonl" (".zst" dropped first).
std::optional<std::string> codex_file_uuid(const std::filesystem::path& path);
// The thread UUID of a continuation page named "<thread uuid>_<page uuid>.jsonl".
std::optional<std::string> codex_page_thread_uuid(const std::filesystem::path& path);
// "rollout-…<uuid>.jsonl", ".zst" dropped.
using database::is_codex_rollout_file_name;

// Thread UUID to the candidate paths carrying it, sorted, without repeats.
struct CodexThreadIndex {
    std::unordered_map<std::string, std::vector<std::filesystem::path>> threads;
    const std::vector<std::filesystem::path>* find(const std::string& uuid) const;
};
CodexThreadIndex build_codex_thread_index(const std::vector<std::filesystem::path>& candidates);

struct FileIdentity {
    bool has_id = false;
    std::uint64_t volume = 0;
    std::array<std::uint64_t, 2> file_id{};
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    bool operator==(const FileIdentity& o) const {
        return size == o.size && modified == o.modified && has_id == o.has_id &&
               (!has_id || (volume == o.volume && file_id == o.file_id));
    }
};
// The identity of the file at `path` as it is now; none when it cannot be read.
std::optional<FileIdentity> read_file_identity(const std::filesystem::path& path);
// The identities of every file of one thread, sorted by path; none when any cannot be read.
std::optional<std::vector<FileIdentity>> collect_thread_file_identities(const CodexThreadIndex& index,
                                                                        const std::string& uuid);

// What a file's token-count events say, as the lineage routines need it.
struct CodexSegmentCheckpoints {
    std::vector<std::pair<UsagePair, std::int64_t>> checkpoints; // (pair, line time ms)
    CodexTokenUsage max_totals;
    bool has_max = false;
    std::optional<std::int64_t> latest_ms;
    bool missing_timestamp = false;
};
using SharedCheckpoints = std::shared_ptr<const CodexSegmentCheckpoints>;

struct CodexDeferral {
    std::int64_t modified = 0;
    std::uint64_t size = 0;
    struct ParentMissing {
        std::string parent;
        bool operator==(const ParentMissing&) const = default;
    };
    struct Message {
        std::string text;
        bool operator==(const Message&) const = default;
    };
    struct WaitingOnThread {
        std::optional<FileIdentity> own;
        std::string thread;
        std::string message;
        std::optional<std::vector<FileIdentity>> thread_files;
        bool operator==(const WaitingOnThread&) const = default;
    };
    std::variant<ParentMissing, Message, WaitingOnThread> kind;
    bool operator==(const CodexDeferral&) const = default;
};

// True when a deferred file, unchanged in time and size, should be read again.
bool codex_deferral_due(const CodexDeferral& deferral, const std::optional<FileIdentity>& own,
                        const CodexThreadIndex& index);

struct CodexReplayCount {
    std::int64_t modified = 0;
    std::uint64_t size = 0;
    std::uint64_t count = 0;
};

// Process-wide; every access holds `mutex`, and never while a file is read.
struct CodexSyncCache {
    std::mutex mutex;
    std::map<std::string, CodexDeferral> deferrals;
    std::map<std::string, std::pair<FileIdentity, SharedCheckpoints>> checkpoints;
    std::map<std::string, CodexReplayCount> replay_counts;
};
CodexSyncCache& codex_sync_cache();
void clear_codex_sync_cache();

} // namespace quvix::clients::codex::usage
