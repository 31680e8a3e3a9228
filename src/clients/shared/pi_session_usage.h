#pragma once
// Pi and Oh My Pi session files (one JSON Lines file per session: a header, then one line per
// conversation entry) read into the request log. One importer serves both clients; what
// differs lives in `PiSessionUsageConfig`. Files are resumed after their previous end only
// while the fingerprint of the old tail still matches; every entry is checked against the
// dedup ledger by request id and by semantic id, so reading a file again from the start never
// counts anything twice.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "database/database.h"
#include "database/session_ledger.h"

namespace quvix::clients::shared::pi_family {

// The session files of a client, sorted by path, or why they cannot be listed.
using PiSessionFileList = std::expected<std::vector<std::filesystem::path>, std::string>;

struct PiSessionUsageConfig {
    std::optional<std::string_view> child_cutoff_key;
    std::string_view app_type;
    std::string_view data_source;
    std::string_view provider_id;
    std::string_view id_prefix;
    std::string_view hash_domain;
    std::string_view display_name;
    PiSessionFileList (*list_session_files)() = nullptr;
    bool count_model_usage = false;
    bool skip_title_lines = false;
    bool native_pi = false;
};

inline constexpr std::uint64_t kPiMaxFileBytes = 134'217'728;
inline constexpr std::int64_t kPiMaxLines = 500'001;

// Lists the client's session files and imports them; fails only when they cannot be listed.
Result<database::SessionSyncResult> import_pi_session_usage(database::DatabaseHandle& db,
                                                            const PiSessionUsageConfig& config);
// Imports the given files (sorted by path); never fails as a whole.
database::SessionSyncResult import_pi_session_files(database::DatabaseHandle& db, const PiSessionUsageConfig& config,
                                                    const std::vector<std::filesystem::path>& files);

// First four bytes, big-endian, of SHA-256 over "pi-session-tail-v1" and the tail, each
// length-prefixed.
std::uint32_t pi_tail_fingerprint(std::string_view tail);

// The cursor's packed form of a file's state: bit 63 and bit 61 set, bit 62 = native Pi,
// bit 60 = ends with a line feed, bits 32-59 the size, bits 0-31 the tail fingerprint.
std::int64_t pack_pi_file_state(bool native_pi, bool ends_with_newline, std::uint64_t size, std::uint32_t fingerprint);

} // namespace quvix::clients::shared::pi_family
