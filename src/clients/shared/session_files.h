#pragma once
// Session log files as several clients write them: JSON Lines, plain or zstd-compressed
// (".jsonl.zst"), read line by line through one large buffer so that a gigabyte of logs is
// read once and never held whole. Also the small text checks the importers share (session
// ids, time stamps that are texts or numbers).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace quvix::clients {

// True when the extension is "jsonl" or the file name ends in ".jsonl.zst".
bool is_jsonl_session_path(const std::filesystem::path& path);
// True when the file name ends in ".jsonl.zst" (a name of exactly those ten characters counts).
bool is_jsonl_zst_path(const std::filesystem::path& path);
// A compressed session path without its final ".zst"; any other path unchanged.
std::filesystem::path uncompressed_session_path(const std::filesystem::path& path);
// The text after the last "/" or "\", without the final ".zst" of a ".jsonl.zst" name.
std::string session_file_name(std::string_view path);
// `paths` without every compressed path whose plain twin is also listed; order kept.
std::vector<std::filesystem::path> drop_compressed_twins(std::vector<std::filesystem::path> paths);

// Unix milliseconds of a time stamp: an RFC 3339 text, or a number of seconds (up to
// 1,000,000,000,000) or milliseconds (above). Fractions are cut, NaN counts as 0 and numbers
// beyond 64 bits are clamped. Anything else, or a text that is no date, gives nothing.
std::optional<std::int64_t> json_timestamp_to_millis(const nlohmann::json& value);

// 1 to 256 ASCII letters, digits, "-", "." or "_", starting and ending with a letter or digit:
// safe to use as a file name and in a request id.
bool is_valid_session_id(std::string_view text);

// A line longer than this is not held in memory: its bytes are skipped and it is reported
// as oversized. No client writes a usage record anywhere near it.
inline constexpr std::size_t kMaxSessionLineBytes = 64U << 20;
inline constexpr std::size_t kSessionReaderBuffer = 1U << 20;

struct SessionLine {
    // Without the line feed; a "\r" before it is kept. Valid until the next read.
    std::string_view text;
    // False for the last bytes of a file that lack their line feed (a writer mid-line).
    bool complete = true;
    // The line was longer than the bound; `text` is empty, its bytes were skipped.
    bool oversized = false;
};

// Opens a session file for reading. A directory, a pipe or any other non-regular file is
// refused before it is opened: opening a pipe would wait for a writer forever.
Result<std::ifstream> open_session_file(const std::filesystem::path& path);

class SessionFileReader {
public:
    SessionFileReader(const SessionFileReader&) = delete;
    SessionFileReader& operator=(const SessionFileReader&) = delete;
    SessionFileReader(SessionFileReader&&) noexcept;
    SessionFileReader& operator=(SessionFileReader&&) noexcept;
    ~SessionFileReader();

    // The next line, nothing at the end, or the I/O error (a broken zstd frame included).
    std::expected<std::optional<SessionLine>, IoError> next_line();
    // Moves past `count` bytes of the (decoded) content without returning them.
    std::expected<void, IoError> skip(std::uint64_t count);
    // Bytes of (decoded) content consumed so far, line feeds included.
    std::uint64_t consumed() const { return m_consumed; }

private:
    struct Decoder;
    SessionFileReader(std::ifstream file, std::unique_ptr<Decoder> decoder);
    friend Result<SessionFileReader> new_session_file_reader(const std::filesystem::path& path, std::ifstream file);

    // Refills the buffer; false at the end of the content.
    std::expected<bool, IoError> fill();

    std::ifstream m_file;
    std::unique_ptr<Decoder> m_decoder;
    std::vector<char> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    std::string m_line;
    std::uint64_t m_consumed = 0;
    bool m_eof = false;
};

// A line reader over `file` (opened on `path`, positioned where reading starts) with a
// 1 MiB buffer, decoding zstd when `path` is a compressed session file. A decoder that
// cannot be set up is an I/O error.
Result<SessionFileReader> new_session_file_reader(const std::filesystem::path& path, std::ifstream file);

} // namespace quvix::clients
