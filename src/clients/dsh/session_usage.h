#pragma once
// DeepSeek Harness session logs (plain JSON Lines, or zstd frames appended while a session
// runs) read incrementally into the request log: each response with token usage becomes one
// row, its latency measured from the start of its step, which may have been read in an
// earlier run.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::clients::dsh {

// What one read of a log gives: the decoded bytes from the start offset, and after each
// piece (a line block or a zstd frame) the decoded length so far with the file offset just
// past that piece.
struct DshLogChunk {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::int64_t>> boundaries;
    bool starts_at_frame = true; // false when a compressed log's offset is not on a frame
};

// Reads a log from `start`: whole lines of a plain log, whole frames of a ".zstd" log.
Result<DshLogChunk> read_dsh_log_chunk(const std::filesystem::path& log, std::int64_t start);

Result<database::SessionSyncResult> import_dsh_session_usage(database::DatabaseHandle& db,
                                                             const std::filesystem::path& sessions_dir);
// The same for the `sessions` folder of DeepSeek Harness's home.
Result<database::SessionSyncResult> import_dsh_session_usage(database::DatabaseHandle& db);

} // namespace quvix::clients::dsh
