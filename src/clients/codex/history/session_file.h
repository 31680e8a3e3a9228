#pragma once
// Codex session logs are plain JSONL files or their zstd-compressed form (".jsonl.zst"), which
// Codex writes when its session compression is on. The migration finds, reads and rewrites them
// through the shared session file functions (clients/shared/session_files.h), the same ones the
// session list and the usage import use, so every reader takes the same files for logs; the
// writer compresses a ".zst" log again and keeps its last-write time.

#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::clients::codex::history {

// A compressed log's bytes, for the tests' fixtures (the program compresses through the
// shared session file writer).
Result<std::string> zstd_compress_text(std::string_view text, int level);

} // namespace quvix::clients::codex::history
