#pragma once
// Antigravity's conversation transcripts read into the request log: one row per finished
// planner step with token counts, its model taken from the user's model selection or from
// the conversation's own database, with the generation's latency and time to first output.
// A transcript is read whole whenever it or its conversation database changed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"

#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::clients::agy {

struct AgyStepTiming {
    std::int64_t latency_ms = 0;
    std::int64_t first_token_ms = 0;
};
struct AgyStepGeneration {
    std::string model;
    std::optional<AgyStepTiming> timing;
};

// The conversation database beside a transcript (`<root>/conversations/<id>.db`), canonical;
// none when it does not exist; an error text when the transcript is not where a brain
// directory keeps it or the database lies outside the Antigravity root.
std::expected<std::optional<std::filesystem::path>, std::string>
resolve_agy_conversation_db(const std::filesystem::path& transcript);
// "<db mtime ns>:<db size>:<wal mtime ns>:<wal size>", or "none" without a database.
std::string agy_conversation_db_fingerprint(const std::filesystem::path& transcript);
// Model and timing per step index from the conversation database, read-only; a locked
// database fails at once.
std::expected<std::map<std::uint64_t, AgyStepGeneration>, std::string>
read_agy_step_generations(const std::filesystem::path& transcript, const std::vector<std::uint64_t>& steps);

struct AgyCursorValues {
    std::string key;
    std::int64_t modified = 0;
    std::int64_t size = 0;
    std::string fingerprint;
};
struct AgyTranscriptCounts {
    std::uint32_t imported = 0;
    std::uint32_t skipped = 0;
};
// The order key of one transcript step: its `step_index` when that is a JSON integer of no
// sign, else the largest 64-bit value. Steps are sorted by it, stably.
std::uint64_t agy_transcript_step_key(const Json& step);
Result<AgyTranscriptCounts> import_agy_transcript(database::DatabaseHandle& db, const std::string& conversation_id,
                                                  const std::vector<Json>& steps,
                                                  const std::filesystem::path& transcript,
                                                  const AgyCursorValues& cursor);

Result<database::SessionSyncResult> import_agy_session_usage(database::DatabaseHandle& db);

} // namespace quvix::clients::agy
