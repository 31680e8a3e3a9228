#pragma once
// Codex session storage as the settings page sees it: the session-compression feature switch
// in `config.toml` and the disk space of the session folders.

#include <cstdint>
#include <filesystem>

#include "core/result.h"
#include "live/live_operation.h"

namespace quvix::clients::codex {

Result<bool> read_codex_session_compression();

// Sets or removes `features.local_thread_store_compression` through the live engine (target
// "codex") and answers the switch as read back. Nothing is written when it already matches.
Result<bool> apply_codex_session_compression(const live::LiveCommitServices& services,
                                             const std::filesystem::path& engine_dir, bool enabled);

std::uint64_t codex_sessions_disk_usage();

} // namespace quvix::clients::codex
