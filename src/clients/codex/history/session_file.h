#pragma once
// Reading and writing one Codex session log as text: plain JSONL files and their
// zstd-compressed form (".jsonl.zst"), which Codex writes when its session compression is
// on. A compressed file is decompressed on reading and compressed again on writing, so a
// rewrite never changes how a file is stored.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quvix::clients::codex::history {

// The extension is "jsonl", or the file name ends with ".jsonl.zst".
bool is_jsonl_session_path(const std::filesystem::path& path);

// The file's text, decompressed when it is a ".zst" file. Text that is not UTF-8 is a
// failure, since rewriting it as text could not keep its bytes. Failure: I/O naming the path.
Result<std::string> read_session_file_text(const std::filesystem::path& path);

// Replaces the file atomically with `text` (zstd level 3 for a ".zst" file) and then puts
// the previous last-write time back, so Codex's own ordering by time does not change.
// Failure: I/O naming the path; the file is then untouched.
Result<void> write_session_file_text(const std::filesystem::path& path, std::string_view text);

// zstd helpers, also used by tests to build compressed fixtures.
Result<std::string> zstd_compress_text(std::string_view text, int level);
std::expected<std::string, IoError> zstd_decompress_bytes(std::string_view bytes);

} // namespace quvix::clients::codex::history
