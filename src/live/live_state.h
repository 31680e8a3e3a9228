#pragma once
// The live engine's journal, `live-state.json` in the engine directory: per target, what the
// engine owns inside that client's files (`written`) and the operation that is planned but
// not yet finished (`pending`).
//
// Invariants:
//  1. A target has at most one pending operation.
//  2. Every load-change-save of the file happens under the journal lock, which is never held
//     while a client file is written.
//  3. The file is replaced in one step; a damaged file is set aside (renamed), never
//     overwritten in place.
//  4. Keys this program does not know survive in the records that keep them (the root, an
//     app entry, `Written`, `PendingTarget`).

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::live {

struct Written {
    std::vector<std::string> tables;
    Json extras = Json::object();
    bool operator==(const Written&) const = default;
};

struct PendingTarget {
    std::optional<std::string> pointer;
    std::optional<Written> written;
    Json extras = Json::object();
    bool operator==(const PendingTarget&) const = default;
};

struct PendingFile {
    std::string path;
    std::optional<std::string> pre;
    std::optional<std::string> planned;
    std::optional<std::string> staged;
    bool operator==(const PendingFile&) const = default;
};

struct Pending {
    std::string op;
    std::vector<PendingFile> files;
    PendingTarget target;
    bool published = false;
    bool operator==(const Pending&) const = default;
};

struct AppLiveState {
    std::optional<Written> written;
    std::optional<Pending> pending;
    Json extras = Json::object();
    bool empty() const { return !written && !pending && (extras.is_null() || extras.empty()); }
    bool operator==(const AppLiveState&) const = default;
};

struct LiveState {
    std::uint32_t version = 1;
    std::map<std::string, AppLiveState> apps; // ordered by key, as written
    Json extras = Json::object();
    bool operator==(const LiveState&) const = default;
};

inline constexpr const char* kLiveStateFileName = "live-state.json";

std::filesystem::path live_state_path(const std::filesystem::path& dir);

Result<LiveState> load_live_state(const std::filesystem::path& dir);
// Reads the journal's text: a declared key given twice fails, an undeclared one keeps its
// first place and its last value, and the error carries its line and column.
std::expected<LiveState, JsonError> read_live_state_text(std::string_view text);

Result<std::vector<std::string>> list_pending_live_targets(const std::filesystem::path& dir);
Result<std::optional<Pending>> load_pending_operation(const std::filesystem::path& dir, const std::string& target);
Result<std::optional<Written>> load_written_record(const std::filesystem::path& dir, const std::string& target);

PendingTarget new_live_apply_context(std::optional<std::string> provider_id);

// Replaces the target's pending record (none clears it) and saves.
Result<void> update_live_state(const std::filesystem::path& dir, const std::string& target,
                               const std::optional<Pending>& pending);
// The commit's journal step: the target's written record becomes the one the operation
// reached, when it names one; either way the journal is loaded, swept of empty entries and
// saved.
Result<void> record_live_written_state(const std::filesystem::path& dir, const std::string& target,
                                       const PendingTarget& reached);
// Drops the named keys from the target's entry (those this program keeps as unknown
// members) and saves, under the journal lock; the journal is saved even when none was there.
Result<void> remove_live_entry_keys(const std::filesystem::path& dir, const std::string& target,
                                    const std::vector<std::string>& keys);

} // namespace quvix::live

namespace quvix::core::codec {

template <> struct Codec<live::Written> {
    static ReadResult<live::Written> read(const Json& v);
    static Json write(const live::Written& r);
};
template <> struct Codec<live::PendingTarget> {
    static ReadResult<live::PendingTarget> read(const Json& v);
    static Json write(const live::PendingTarget& r);
};
template <> struct Codec<live::PendingFile> {
    static ReadResult<live::PendingFile> read(const Json& v);
    static Json write(const live::PendingFile& r);
};
template <> struct Codec<live::Pending> {
    static ReadResult<live::Pending> read(const Json& v);
    static Json write(const live::Pending& r);
};
template <> struct Codec<live::AppLiveState> {
    static ReadResult<live::AppLiveState> read(const Json& v);
    static Json write(const live::AppLiveState& r);
};
template <> struct Codec<live::LiveState> {
    static ReadResult<live::LiveState> read(const Json& v);
    static Json write(const live::LiveState& r);
};

} // namespace quvix::core::codec
