#pragma once
// Reading one Codex session log as text: plain JSONL files and their zstd-compressed form
// (".jsonl.zst"), which Codex writes when its session compression is on. A rewrite goes
// through the shared session file writer (clients/shared/session_files.h), which compresses
// a ".zst" log again and keeps its last-write time.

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

// zstd helpers; the compressor builds the tests' compressed fixtures (the program compresses
// through the shared session file writer).
Result<std::string> zstd_compress_text(std::string_view text, int level);
std::expected<std::string, IoError> zstd_decompress_bytes(std::string_view bytes);

} // namespace quvix::clients::codex::history
