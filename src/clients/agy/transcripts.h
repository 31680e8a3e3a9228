#pragma once
// Where Antigravity keeps its conversations: `brain` directories, one folder per conversation,
// each with a JSON Lines transcript of its steps. Listing never follows a symbolic link out
// of its brain directory.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"

#include "core/result.h"

namespace quvix::clients::agy {

struct AgyBrainRoot {
    std::filesystem::path brain;
    std::optional<std::filesystem::path> account_dir; // the key profile folder it belongs to
};

// The command-line client's, the editor's, then each key profile's, in that order.
std::vector<AgyBrainRoot> agy_session_locations();
// Non-empty, only ASCII letters, digits and "-".
bool is_safe_session_id(std::string_view name);
// (conversation id, transcript path) of every conversation under `brain`.
std::vector<std::pair<std::string, std::filesystem::path>> list_agy_transcripts(const std::filesystem::path& brain);
// The steps read so far by step index, and the bytes read; false stops the reading.
using AgyStepsProgress = std::function<bool(const std::map<std::uint64_t, Json>& steps, std::uint64_t read_bytes)>;
// The steps of a transcript in step order, a later line replacing an earlier one with the
// same `step_index`; fails with "Cannot read Antigravity transcript: <error>". `progress`, when
// given, sees the steps after every line; its false ends the reading with kAgyStepsStopped.
inline constexpr std::string_view kAgyStepsStopped = "transcript reading stopped";
std::expected<std::vector<Json>, std::string> read_agy_transcript_steps(const std::filesystem::path& path,
                                                                        const AgyStepsProgress& progress = {});

} // namespace quvix::clients::agy
