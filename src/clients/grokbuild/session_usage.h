#pragma once
// Grok Build's session-update logs (`updates.jsonl` per session, below `sessions` and
// `archived_sessions`) read into the request log by byte offset: one row per model and
// completed turn. Turns younger than a minute wait for a later run, turns the application's
// own proxy may already have logged are left out, and the cost the tool reported itself is
// preferred to the locally computed one.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::clients::grokbuild {

struct GrokModelUsage {
    std::uint64_t input = 0, output = 0, cache_read = 0;
    std::uint64_t api_duration_ms = 0;
    std::uint64_t model_calls = 0;
    std::uint64_t cost_ticks = 0; // 10^-10 USD; 0 = none reported
    bool partial = false;
    bool operator==(const GrokModelUsage&) const = default;
};

GrokModelUsage read_grok_model_usage(const Json& usage);

// One line of a session file read with a bound: a line longer than the limit (its line feed
// counted) is consumed and only counted, never gathered, so one huge line cannot take the
// memory of the whole file.
struct LineRead {
    enum class Kind : std::uint8_t { Line, End, Oversized, Error } kind = Kind::End;
    std::string bytes;        // the line, its "\n" included when it has one
    std::uint64_t length = 0; // bytes consumed for the line
};
LineRead read_line_bounded(std::istream& in, std::size_t limit);

inline constexpr int kGrokMaxDepth = 16;
// Appends every file named exactly `updates.jsonl` below `folder` (at `depth`); links are
// not followed and folders deeper than 16 levels are not listed.
void collect_grok_update_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& out);

// `now_secs` stands for the clock when given (tests); otherwise the current time.
Result<database::SessionSyncResult> import_grokbuild_session_usage(database::DatabaseHandle& db,
                                                                   const std::vector<std::filesystem::path>& roots,
                                                                   std::optional<std::int64_t> now_secs = {});
Result<database::SessionSyncResult> import_grokbuild_session_usage(database::DatabaseHandle& db);

} // namespace quvix::clients::grokbuild
