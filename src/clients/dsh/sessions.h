#pragma once
// DeepSeek Harness sessions as the session manager reads them: each session is a folder two
// levels below `sessions` in DeepSeek Harness's home, holding numbered segment files
// ("session.v<N>.jsonl", or ".jsonl.zstd" for a sequence of zstd frames); the highest number
// is the session. Nothing here writes: DeepSeek Harness sessions are never deleted.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/early_messages.h"
#include "records/session.h"

namespace quvix::clients::dsh {

// One segment, compressed or not, and the session decoded from it, may be this large at most.
inline constexpr std::uint64_t kDshSessionMaxBytes = 134'217'728;
// The root and each folder below it are looked at up to this many entries; a session folder
// is read whole for its newest segment.
inline constexpr std::size_t kDshScanMaxEntries = 100'000;
namespace detail {
// The limit in force (kDshScanMaxEntries but in tests).
std::atomic<std::size_t>& dsh_scan_max_entries();
} // namespace detail

// `sessions` in DeepSeek Harness's home.
std::vector<std::filesystem::path> dsh_session_roots();

// N of "session.v<N>.jsonl" or "session.v<N>.jsonl.zstd" (an optional "+" before N).
std::optional<std::uint64_t> parse_session_segment_version(const std::filesystem::path& path);
// The segment with the highest version in `dir` (files only, no links); between equal
// versions the greater path.
std::optional<std::filesystem::path> newest_dsh_segment(const std::filesystem::path& dir);
// The newest segment of every session folder, in the order found.
std::vector<std::filesystem::path> find_dsh_session_segments();

// The decoded session text, under the size caps. A compressed segment whose last frame is
// still being written is read up to its last whole frame.
std::expected<std::string, std::string> read_dsh_session_bytes(const std::filesystem::path& path);

// One entry per session folder; never fails and never marks the scan.
std::vector<SessionListEntry> scan_dsh_sessions();
// With `early`, the first messages are offered to it while the rest of the segment is read.
std::expected<std::vector<SessionMessage>, std::string> load_dsh_session_messages(const std::filesystem::path& source,
                                                                                  EarlyMessages* early = nullptr);

} // namespace quvix::clients::dsh
