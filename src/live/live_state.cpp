/*
 * Converts the journal's records to and from JSON through one table of fields per record type, and
 * carries out each change as a load, an edit and a save. The writers go through update_entry,
 * which holds one process-wide mutex from the load to the save, so two of them cannot overwrite
 * each other's change. The query functions load the file afresh and hand out copies, as nothing is
 * cached between calls. An absent journal loads as an empty state; one that does not parse is
 * first renamed and then treated the same way.
 */
#include "live/live_state.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include <fmt/format.h>

#include "config/atomic_write.h"
#include "config/paths.h"
#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "platform/fs.h"

namespace quvix::core::codec {

using namespace quvix::live;

static const RecordCodec<Written>& written_codec() {
    // Built by the lambda on the first call; C++ makes the initialization of a local static
    // thread-safe, and later calls share the same const table. The codec functions below follow
    // the same pattern. The strings are the keys on disk, so they must stay as they are even when
    // a member is renamed.
    static const RecordCodec<Written> c = [] {
        RecordCodec<Written> r("Written");
        r.defaulted("tables", &Written::tables, {}, Omit::IfEmpty);
        r.extras(&Written::extras);
        return r;
    }();
    return c;
}

static const RecordCodec<PendingTarget>& pending_target_codec() {
    static const RecordCodec<PendingTarget> c = [] {
        RecordCodec<PendingTarget> r("PendingTarget");
        r.optional("pointer", &PendingTarget::pointer, Omit::IfNone);
        r.optional("written", &PendingTarget::written, Omit::IfNone);
        r.extras(&PendingTarget::extras);
        return r;
    }();
    return c;
}

static const RecordCodec<PendingFile>& pending_file_codec() {
    static const RecordCodec<PendingFile> c = [] {
        // This record and Pending register no extras member, unlike the others here, so a key that
        // is not listed has no place to be kept in them.
        RecordCodec<PendingFile> r("PendingFile");
        r.required("path", &PendingFile::path);
        r.optional("pre", &PendingFile::pre);
        r.defaulted("planned", &PendingFile::planned, std::optional<std::string>());
        r.defaulted("staged", &PendingFile::staged, std::optional<std::string>());
        return r;
    }();
    return c;
}

static const RecordCodec<Pending>& pending_codec() {
    static const RecordCodec<Pending> c = [] {
        RecordCodec<Pending> r("Pending");
        r.required("op", &Pending::op);
        r.required("files", &Pending::files);
        r.defaulted("target", &Pending::target, PendingTarget{});
        // Omitted from the JSON while false, so a record without this key means an operation that
        // is not published yet.
        r.defaulted("published", &Pending::published, false, Omit::IfFalse);
        return r;
    }();
    return c;
}

static const RecordCodec<AppLiveState>& app_live_state_codec() {
    static const RecordCodec<AppLiveState> c = [] {
        RecordCodec<AppLiveState> r("AppLiveState");
        r.optional("written", &AppLiveState::written, Omit::IfNone);
        r.optional("pending", &AppLiveState::pending, Omit::IfNone);
        r.extras(&AppLiveState::extras);
        return r;
    }();
    return c;
}

static const RecordCodec<LiveState>& live_state_codec() {
    static const RecordCodec<LiveState> c = [] {
        RecordCodec<LiveState> r("LiveState");
        r.defaulted("version", &LiveState::version, std::uint32_t{1});
        r.defaulted("apps", &LiveState::apps, {});
        r.extras(&LiveState::extras);
        return r;
    }();
    return c;
}

ReadResult<Written> Codec<Written>::read(const Json& v) { return written_codec().read(v); }
Json Codec<Written>::write(const Written& r) { return written_codec().write(r); }
ReadResult<PendingTarget> Codec<PendingTarget>::read(const Json& v) { return pending_target_codec().read(v); }
Json Codec<PendingTarget>::write(const PendingTarget& r) { return pending_target_codec().write(r); }
ReadResult<PendingFile> Codec<PendingFile>::read(const Json& v) { return pending_file_codec().read(v); }
Json Codec<PendingFile>::write(const PendingFile& r) { return pending_file_codec().write(r); }
ReadResult<Pending> Codec<Pending>::read(const Json& v) { return pending_codec().read(v); }
Json Codec<Pending>::write(const Pending& r) { return pending_codec().write(r); }
ReadResult<AppLiveState> Codec<AppLiveState>::read(const Json& v) { return app_live_state_codec().read(v); }
Json Codec<AppLiveState>::write(const AppLiveState& r) { return app_live_state_codec().write(r); }
ReadResult<LiveState> Codec<LiveState>::read(const Json& v) { return live_state_codec().read(v); }
Json Codec<LiveState>::write(const LiveState& r) { return live_state_codec().write(r); }

} // namespace quvix::core::codec

namespace quvix::live {

namespace fs = std::filesystem;

namespace {

std::mutex& journal_mutex() {
    static std::mutex m;
    return m;
}

// Gives the current time in UTC as sixteen characters, such as 20240131T235959Z. The form has no
// colons or spaces, so it can be part of a file name, and such names sort by time.
std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

// The whole file, none when it does not exist.
Result<std::optional<std::string>> read_journal_bytes(const fs::path& path) {
    return config::read_file_if_exists_bounded(path);
}

Result<LiveState> load_unlocked(const fs::path& dir) {
    fs::path path = live_state_path(dir);
    auto bytes = TRY(read_journal_bytes(path));
    if (!bytes) return LiveState{};
    auto state = read_live_state_text(*bytes);
    if (state) return std::move(*state);
    const std::string error = state.error().text();
    fs::path aside = dir / core::text::path_from_text((std::string(kLiveStateFileName) + ".corrupt-" + utc_stamp()));
    core::log::live_logger("quvix_lib::mode::state")
        ->warn("live-state.json 无法解析（{}），已移到 {} 并从空状态开始", error, config::path_to_text(aside));
    // The rename has to succeed before an empty state is returned. Otherwise the next save would
    // replace the damaged file and its content would be lost, so a failed rename ends in an I/O
    // error and leaves the file where it is.
    std::error_code ec;
    fs::rename(path, aside, ec);
    if (ec) return app_error_io(config::path_to_text(path), IoError::from_error_code(ec));
    return LiveState{};
}

// Every save is synced before it is renamed into place, so a power loss never leaves a
// half-written journal (which would be set aside and take every target's records with it).
// The journal's folder is synced only when `durable`: the caller is about to act on the
// record and needs it to survive a power loss first. Other saves may be lost with the
// folder's last changes; what they leave behind is settled or swept at the next start.
Result<void> save_unlocked(const fs::path& dir, const LiveState& state, bool durable) {
    std::string text;
    try {
        // The strict handler makes dump throw on a string that is not valid UTF-8, and the catch
        // turns that into an ordinary error. Since this happens before a temporary file is
        // created, the journal on disk stays as it was.
        text = core::codec::Codec<LiveState>::write(state).dump(2, ' ', false,
                                                                nlohmann::ordered_json::error_handler_t::strict);
    } catch (const std::exception&) {
        return AppError::json_serialize(JsonError{"path contains invalid UTF-8 characters"});
    }
    fs::path path = live_state_path(dir);
    // The journal names the staged copies of credential files: owner-only from the open.
    auto staged = TRY(config::create_temp_file_with_content(path, text, true, config::FileAccess::owner_only));
    TRY_VOID(config::commit_temp_file(config::StagedFile{staged.temp_path, staged.target_path, false}));
    if (durable) TRY_VOID(platform::sync_dir(staged.target_path.parent_path()));
    return {};
}

// A published record must be on the disk before the caller replaces a client file, and so
// must every later change of it (a re-planned file): recovery finishes exactly what it says.
template <class Change> Result<void> update_entry(const fs::path& dir, const std::string& target, Change change) {
    std::lock_guard lock(journal_mutex());
    LiveState state = TRY(load_unlocked(dir));
    // An unknown target gets a fresh entry here. If the change leaves it empty, the sweep below
    // takes it out again, so clearing something that was not there adds nothing to the file.
    AppLiveState& entry = state.apps[target];
    change(entry);
    // Worked out before the sweep, because the sweep may erase this very entry and leave the
    // reference dangling. It looks at the state after the change: publishing gives true, while
    // clearing the pending record gives false.
    const bool durable = entry.pending && entry.pending->published;
    // The sweep covers every target, not just the changed one. Erasing from a map invalidates the
    // erased iterator, so the loop goes on from the one erase returns.
    for (auto it = state.apps.begin(); it != state.apps.end();) {
        if (it->second.empty())
            it = state.apps.erase(it);
        else
            ++it;
    }
    return save_unlocked(dir, state, durable);
}

} // namespace

fs::path live_state_path(const fs::path& dir) { return dir / kLiveStateFileName; }

Result<LiveState> load_live_state(const fs::path& dir) { return load_unlocked(dir); }

std::expected<LiveState, JsonError> read_live_state_text(std::string_view text) {
    return core::codec::read_text_as<LiveState>(text);
}

Result<std::vector<std::string>> list_pending_live_targets(const fs::path& dir) {
    std::lock_guard lock(journal_mutex());
    LiveState state = TRY(load_unlocked(dir));
    std::vector<std::string> keys;
    // The map is ordered, so the keys come out in ascending order whatever the order in which the
    // operations were recorded.
    for (const auto& [key, app] : state.apps)
        if (app.pending) keys.push_back(key);
    return keys;
}

Result<std::optional<Pending>> load_pending_operation(const fs::path& dir, const std::string& target) {
    std::lock_guard lock(journal_mutex());
    LiveState state = TRY(load_unlocked(dir));
    auto it = state.apps.find(target);
    // A target without an entry and an entry without a pending operation give the same answer,
    // none; an error means that the journal itself could not be loaded.
    if (it == state.apps.end()) return std::optional<Pending>();
    return it->second.pending;
}

Result<std::optional<Written>> load_written_record(const fs::path& dir, const std::string& target) {
    std::lock_guard lock(journal_mutex());
    LiveState state = TRY(load_unlocked(dir));
    auto it = state.apps.find(target);
    if (it == state.apps.end()) return std::optional<Written>();
    return it->second.written;
}

Result<void> remove_live_entry_keys(const fs::path& dir, const std::string& target,
                                    const std::vector<std::string>& keys) {
    return update_entry(dir, target, [&](AppLiveState& entry) {
        // Erasing by key throws on a JSON value that is not an object, for example null. Such
        // extras hold no named keys, so there is nothing to drop; a key that is absent from an
        // object is simply passed over.
        if (!entry.extras.is_object()) return;
        for (const auto& key : keys) entry.extras.erase(key);
    });
}

PendingTarget new_live_apply_context(std::optional<std::string> provider_id) {
    PendingTarget target;
    target.pointer = std::move(provider_id);
    return target;
}

Result<void> update_live_state(const fs::path& dir, const std::string& target, const std::optional<Pending>& pending) {
    // The whole record is replaced, not merged, so the caller has to pass the complete operation
    // each time. Capturing by reference is fine because update_entry runs the change before it
    // returns.
    return update_entry(dir, target, [&](AppLiveState& app) { app.pending = pending; });
}

Result<void> record_live_written_state(const fs::path& dir, const std::string& target, const PendingTarget& reached) {
    return update_entry(dir, target, [&](AppLiveState& app) {
        // An operation that names no written record leaves the earlier one in place; it does not
        // clear it.
        if (reached.written) app.written = *reached.written;
    });
}

} // namespace quvix::live
