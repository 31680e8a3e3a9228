#pragma once
// One Claude Code session log read into what its rows are made of: each model response's
// usage, timing and cost, read from the file's cursor on and worked out on the reading
// thread, so that the one writing thread only binds them. Nothing here touches the database.
// Part of the Claude usage import (session_usage.cpp), for its own files alone.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/log/logging.h"
#include "core/result.h"
#include "database/request_cost.h"
#include "database/session_ledger.h"
#include "database/session_rows.h"

namespace quvix::clients::claude::session_usage_detail {

using database::ModelPrices;
using database::SyncCursor;
using database::TokenCounts;

inline auto claude_usage_log() { return core::log::log_target("quvix_lib::services::session_usage"); }

struct ResponseTimingResult {
    std::int64_t latency_ms = 0;
    std::optional<std::int64_t> first_token_ms;
};

// A row's five cost texts, as the row writer binds them.
using CostTexts = database::SessionRowCosts;

struct ClaudeResponseUsage {
    std::string message_id;
    std::string model;
    std::optional<std::string> stop_reason;
    // The line's time in whole seconds, when it has one that reads as a time.
    std::optional<std::int64_t> timestamp_secs;
    std::optional<std::string> session_id;
    TokenCounts counts;
    // What its row is made of, worked out by the reading thread once the whole file is read
    // (the timing needs every line), so that the one writing thread only binds it.
    struct Ready {
        std::string request_id;
        ResponseTimingResult timing;
        std::int64_t created_at = 0;
        std::optional<CostTexts> cost; // absent when the reader did not know the model's prices
    };
    std::optional<Ready> ready;
};

// What one file's lines give its writer: each response's usage under its id, in the order the
// file first names them.
struct ClaudeFileScan {
    std::vector<std::pair<std::string, ClaudeResponseUsage>> usages;
    std::optional<std::string> session_id;
};

// The prices of the models looked up so far; a model without prices is priced at nothing.
using PriceCache = std::unordered_map<std::string, std::optional<ModelPrices>>;

// What one file contributed to the run.
struct FileOutcome {
    std::uint32_t imported = 0;
    std::uint32_t skipped = 0;
    bool deferred = false;
    std::optional<std::string> read_error;
    std::optional<std::string> pinned_marker; // "截断" or "重写"
    std::size_t oversized_values = 0;         // lines past the session value budget, passed over
};

// What reading one file gave, before anything is written.
struct FileRead {
    std::string key;
    std::int64_t mtime = 0;
    bool unchanged = false;
    FileOutcome outcome;
    ClaudeFileScan scan;
    std::int64_t offset = 0;
    std::string window;
    // The window's fingerprint, for the cursor: worked out by the reading thread, as a digest
    // per file costs the one writing thread more than the cursor's own write.
    std::uint32_t window_fingerprint = 0;
    // A file rewritten or truncated from outside: the cursor goes to its end.
    std::optional<std::pair<std::int64_t, std::uint32_t>> pin;
};

// The cost texts of a response priced with `prices`; all "0" without them.
CostTexts claude_cost_texts_of(const ClaudeResponseUsage& usage, const std::optional<ModelPrices>& prices);

// True when the file's time is not newer than its cursor's: the same test the reader makes
// first, without opening anything.
bool claude_usage_unchanged(const std::filesystem::path& path, const SyncCursor* cursor);

// Reads the new part of one file; touches no database, so files are read side by side.
// `known_prices` (may be null) price the responses of the models they hold.
Result<FileRead> claude_usage_read_file(const std::filesystem::path& path, const SyncCursor* cursor,
                                        const PriceCache* known_prices);

// Whether a response used any tokens: one that did not gives no row.
inline bool claude_usage_has_tokens(const ClaudeResponseUsage& usage) {
    return usage.counts.input != 0 || usage.counts.output != 0 || usage.counts.cache_read != 0 ||
           usage.counts.cache_creation != 0;
}

} // namespace quvix::clients::claude::session_usage_detail
