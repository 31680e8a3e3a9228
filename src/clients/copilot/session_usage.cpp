/*
 * Imports token usage from the CLI's events.jsonl logs, one per session folder, into the database.
 * Unchanged logs are skipped by their saved cursor; a changed log is read again from its start,
 * line by line. cp_feed_line keeps the session's current model as it goes, and cp_usage_record
 * turns usage events into records credited to that model's provider. The records of a file are
 * then written together with its new cursor. Lines must be fed in file order, since a usage event
 * relies on the model events before it.
 */
#include "clients/copilot/session_usage.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "clients/copilot/copilot_files.h"
#include "clients/shared/session_files.h"
#include "core/log/logging.h"
#include "core/text/unicode.h"
#include "database/dao/providers.h"
#include "database/session_rows.h"

namespace quvix::clients::copilot {

namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;
using CpJson = nlohmann::json;

// Bytes taken per read; a line that spans several reads is put together in `pending`.
constexpr std::size_t kCpReadBuffer = 8192;

// One usage event after parsing, held in memory until the whole log is read. Times are in
// milliseconds here; the creation time becomes seconds when the row is written.
struct CpRecord {
    std::string request_id;
    std::string provider_id;
    std::string model;
    database::TokenCounts counts;
    std::int64_t created_ms = 0;
    std::int64_t latency_ms = 0;
    std::optional<std::int64_t> first_token_ms;
};

// A non-negative integer, held at the largest 32-bit value; none for anything else.
std::optional<std::uint32_t> cp_count(const CpJson& value) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // Larger counts are clamped, not wrapped: 5000000000 becomes 4294967295.
        return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(v);
    }
    // nlohmann stores a parsed integer without a minus sign as unsigned, so parsed text normally
    // gets here only with a negative number, which yields none. Fractions such as 12.5 match
    // neither branch.
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return v > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                             : static_cast<std::uint32_t>(v);
    }
    return std::nullopt;
}

// Returns a pointer into the given object, valid only while that object lives and isn't changed.
// Asking a non-object gives null instead of throwing, so lookups can be chained over malformed
// events. A key whose value is JSON null still gives a non-null pointer.
const CpJson* cp_member(const CpJson& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* cp_text(const CpJson& object, const char* key) {
    const CpJson* value = cp_member(object, key);
    return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// The count of one token type: the first matching entry of the detail list when its count is
// usable, else the flat member, else 0. Reports whether the detail list gave it.
std::uint32_t cp_token(const CpJson& usage, const char* type, const char* flat, bool& from_details) {
    from_details = false;
    const CpJson* copilot = cp_member(usage, "copilotUsage");
    const CpJson* details = copilot ? cp_member(*copilot, "tokenDetails") : nullptr;
    if (details != nullptr && details->is_array()) {
        // Only the first entry of the wanted type counts. If its count is missing or unusable the
        // search stops and the flat member is tried, so a later duplicate is never used.
        for (const CpJson& entry : *details) {
            const std::string* kind = cp_text(entry, "tokenType");
            if (kind == nullptr || *kind != type) continue;
            if (const CpJson* count = cp_member(entry, "tokenCount"))
                if (auto v = cp_count(*count)) {
                    from_details = true;
                    return *v;
                }
            break;
        }
    }
    if (const CpJson* value = cp_member(usage, flat))
        if (auto v = cp_count(*value)) return *v;
    return 0;
}

// Blank after every kind of white space is trimmed.
bool cp_is_blank(std::string_view text) { return core::text::is_blank(text); }

// Rounds to the nearest millisecond, so 12.5 gives 13 and 0.4 gives 0. Zero, negative and missing
// values give none.
std::optional<std::int64_t> cp_first_token(const CpJson& usage) {
    const CpJson* value = cp_member(usage, "timeToFirstTokenMs");
    if (value == nullptr || !value->is_number()) return std::nullopt;
    const double ms = value->get<double>();
    // Written as a negated comparison so that NaN is turned away too; `ms <= 0` would let it
    // through.
    if (!(ms > 0)) return std::nullopt;
    const double rounded = std::round(ms);
    // The limit is 2^63 as a double. Casting a value that large to a signed 64-bit integer is
    // undefined, so it is held at the maximum instead.
    if (rounded >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(rounded);
}

// State carried from line to line of one log. The provider ids are borrowed from the caller, must
// outlive the session, and are read without a null check, so the pointer has to be set before a
// usage event is fed.
struct CpSession {
    std::string id;
    // Stays empty until an event names a model.
    std::string current_model;
    const std::unordered_set<std::string>* provider_ids = nullptr;
};

// Gives none for an event without a usage object, with all counts zero, without a usable id or
// sequence, or without a valid timestamp. A missing model or duration doesn't drop the record:
// they become "unknown" and 0.
std::optional<CpRecord> cp_usage_record(const CpJson& event, const CpSession& session) {
    const CpJson* data = cp_member(event, "data");
    const CpJson* usage = data ? cp_member(*data, "usage") : nullptr;
    if (usage == nullptr || !usage->is_object()) return std::nullopt;

    CpRecord record;
    bool cache_read_detail = false, cache_write_detail = false, input_detail = false, output_detail = false;
    // The cache counts are read before the input count is corrected, because the correction
    // subtracts them.
    record.counts.cache_read = cp_token(*usage, "cache_read", "cacheReadTokens", cache_read_detail);
    record.counts.cache_creation = cp_token(*usage, "cache_write", "cacheWriteTokens", cache_write_detail);
    record.counts.input = cp_token(*usage, "input", "inputTokens", input_detail);
    record.counts.output = cp_token(*usage, "output", "outputTokens", output_detail);
    // The flat input count includes the cached tokens; the detail list gives them apart.
    if (!input_detail) {
        // A flat input of 1000 with 300 read and 100 written to the cache leaves 600. The min
        // keeps the unsigned value from wrapping: an input of 200 with 300 read from the cache
        // becomes 0.
        record.counts.input -= std::min(record.counts.input, record.counts.cache_read);
        record.counts.input -= std::min(record.counts.input, record.counts.cache_creation);
    }
    // Checked after the correction, so a request served wholly from the cache still counts through
    // its cache tokens.
    if (record.counts.input == 0 && record.counts.output == 0 && record.counts.cache_read == 0 &&
        record.counts.cache_creation == 0)
        return std::nullopt;

    const std::string* model = cp_text(*usage, "model");
    record.model = model != nullptr && !cp_is_blank(*model) ? *model : "unknown";

    std::string record_id;
    if (const std::string* id = cp_text(event, "id"); id != nullptr && !id->empty()) {
        record_id = *id;
    } else {
        const CpJson* accounting = cp_member(*usage, "accounting");
        const CpJson* sequence = accounting ? cp_member(*accounting, "sequence") : nullptr;
        // The sign is tested only for signed storage, so an unsigned value above the signed 64-bit
        // range isn't misread as negative.
        if (sequence == nullptr || !sequence->is_number_integer() ||
            (!sequence->is_number_unsigned() && sequence->get<std::int64_t>() < 0))
            return std::nullopt;
        record_id = "seq" + (sequence->is_number_unsigned() ? std::to_string(sequence->get<std::uint64_t>())
                                                            : std::to_string(sequence->get<std::int64_t>()));
    }
    const std::string* timestamp = cp_text(event, "timestamp");
    const auto created = timestamp ? database::parse_rfc3339_millis(*timestamp) : std::nullopt;
    if (!created) return std::nullopt;
    record.created_ms = *created;
    record.first_token_ms = cp_first_token(*usage);
    if (const CpJson* duration = cp_member(*usage, "duration"); duration != nullptr && duration->is_number_integer()) {
        if (duration->is_number_unsigned()) {
            const auto v = duration->get<std::uint64_t>();
            record.latency_ms = v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                    ? std::numeric_limits<std::int64_t>::max()
                                    : static_cast<std::int64_t>(v);
        } else {
            // A negative duration becomes 0. Fractional durations don't enter this block and also
            // leave 0.
            record.latency_ms = std::max<std::int64_t>(duration->get<std::int64_t>(), 0);
        }
    }

    // The fallback id is used when no model is known, when the model has no prefix, or when the
    // prefix isn't a stored provider. With a provider "acme" stored, "acme/m1" is credited to
    // "acme"; without it, to the fallback.
    record.provider_id = "_copilot_session";
    if (!session.current_model.empty()) {
        const std::string prefix = copilot_provider_prefix_of_model(session.current_model);
        if (!prefix.empty() && session.provider_ids->contains(prefix)) record.provider_id = prefix;
    }
    // The session id keeps equal event ids of different sessions apart, and the "seq" mark
    // separates sequence numbers from real ids. Sequence 7 of session s1 gives "copilot:s1:seq7".
    // The result must stay the same on every read, because changed logs are imported again from
    // their start.
    record.request_id = "copilot:" + session.id + ":" + record_id;
    return record;
}

// Applies one complete line to the session. Model events change only what later usage events are
// credited to; a model event without a model text keeps the previous one. Lines that aren't JSON
// objects or have no type are passed over, so one damaged line doesn't stop the file.
void cp_feed_line(std::string_view line, CpSession& session, std::vector<CpRecord>& records) {
    // A line past the session value budgets is no event; the parse's share ends with it.
    const auto share = shared::admit_session_value(line, line.size());
    if (!share) return;
    // Parsing with exceptions turned off makes bad JSON a discarded value, which the next check
    // catches.
    CpJson event = CpJson::parse(line, nullptr, false);
    if (event.is_discarded() || !event.is_object()) return;
    const std::string* type = cp_text(event, "type");
    if (type == nullptr) return;
    const CpJson* data = cp_member(event, "data");
    if (*type == "session.start" || *type == "session.resume") {
        if (const std::string* model = data ? cp_text(*data, "selectedModel") : nullptr) session.current_model = *model;
    } else if (*type == "session.model_change") {
        if (const std::string* model = data ? cp_text(*data, "newModel") : nullptr) session.current_model = *model;
    } else if (*type == "session.usage_record") {
        if (auto record = cp_usage_record(event, session)) records.push_back(std::move(*record));
    }
}

// A usage record is known by its id in the client's ledger.
constexpr database::SessionRowSource kCopilotRows{.app_type = "copilot",
                                                  .data_source = "copilot_session",
                                                  .dedup = database::SessionRowDedup::ledger,
                                                  .cost_multiplier = "1",
                                                  .input_token_semantics = 2};

// Any failure while adding rows or saving the cursor returns before the commit. The cursor goes
// through the same writer as the rows, so a file is marked as read only along with its records.
Result<SessionSyncResult> cp_write_records(database::DatabaseHandle& db, database::SessionRowPrices& prices,
                                           const std::vector<CpRecord>& records, const std::string& session_id,
                                           const std::string& key, std::int64_t mtime, std::int64_t consumed) {
    auto writer = TRY(database::SessionRowWriter::begin(db, kCopilotRows, prices));
    for (const CpRecord& record : records) {
        database::SessionRow row;
        row.request_id = record.request_id;
        row.provider_id = record.provider_id;
        row.model = record.model;
        row.counts = record.counts;
        row.latency_ms = record.latency_ms;
        row.first_token_ms = record.first_token_ms;
        row.session_id = session_id;
        // Whole seconds, with the rest cut off: 1999 ms becomes 1.
        row.created_at = record.created_ms / 1000;
        (void)TRY(writer.add(row));
    }
    TRY_VOID(writer.save_cursor({.key = key, .last_modified = mtime, .last_line_offset = consumed}));
    return writer.commit();
}

// Reads the log in blocks and cuts it into lines. `consumed` counts the bytes of finished lines,
// newline included and skipped lines too, and becomes the cursor's offset. A log of 1000 bytes
// whose last 40 have no newline yet stores 960, which differs from its size, so the next pass
// reads it again.
Result<SessionSyncResult> cp_import_file(database::DatabaseHandle& db, database::SessionRowPrices& prices,
                                         const fs::path& log, const std::string& session_id, const std::string& key,
                                         std::int64_t mtime, const std::unordered_set<std::string>& provider_ids) {
    std::ifstream file(log, std::ios::binary);
    if (!file) return std::unexpected(app_error_io(log, IoError::from_errno(errno)));
    CpSession session{session_id, {}, &provider_ids};
    std::vector<CpRecord> records;
    std::int64_t consumed = 0;
    // Only newly read bytes are searched for the line feed, so a long line costs its length
    // once; a line longer than any record is passed over without being held.
    std::string pending;
    // A long line's buffer and parse count against the pass's memory budget.
    shared::SessionMemoryShare pending_share;
    std::size_t searched = 0;
    std::int64_t skipped_bytes = 0;
    bool oversized = false;
    (void)shared::take_session_value_skips();
    char buffer[kCpReadBuffer];
    for (;;) {
        file.read(buffer, sizeof buffer);
        const auto got = file.gcount();
        if (file.bad()) return std::unexpected(app_error_io(log, IoError::from_errno(errno)));
        if (got > 0) {
            shared::hold_session_long_line(pending, pending.size() + static_cast<std::size_t>(got), pending_share);
            pending.append(buffer, static_cast<std::size_t>(got));
            std::size_t start = 0;
            // Offsets below `searched` are known to hold no newline. Once a line is found, `start`
            // moves past that mark and takes over as the lower bound.
            for (std::size_t lf; (lf = pending.find('\n', std::max(start, searched))) != std::string::npos;
                 start = lf + 1) {
                // For a line of 20 bytes this adds 21. For an oversized line, skipped_bytes adds
                // the part already thrown away, so the total still matches the position in the
                // file.
                consumed += static_cast<std::int64_t>(lf - start + 1) + skipped_bytes;
                if (!oversized && lf - start <= shared::kMaxSessionLineBytes)
                    cp_feed_line(std::string_view(pending).substr(start, lf - start), session, records);
                oversized = false;
                skipped_bytes = 0;
            }
            // Keeps just the unfinished tail, which has been searched completely.
            pending.erase(0, start);
            searched = pending.size();
            if (!oversized) shared::drop_session_long_line(pending, pending_share);
            if (pending.size() > shared::kMaxSessionLineBytes) {
                // The flag outlives the cleared buffer: what follows up to the next newline is the
                // rest of the same line and must not be parsed as a line of its own.
                oversized = true;
                skipped_bytes += static_cast<std::int64_t>(pending.size());
                pending.clear();
                searched = 0;
            }
        }
        if (file.eof() || got == 0) break;
    }
    // A last line without its newline is still being written: it is read next time.
    pending_share.release();

    SessionSyncResult outcome;
    // Lines past the parse budget are reported in the outcome, but the rest of the file is still
    // imported and its cursor saved.
    if (const std::size_t skipped = shared::take_session_value_skips(); skipped > 0)
        outcome.errors.push_back(fmt::format("GitHub Copilot CLI session {}: {} 行超出会话解析预算，已跳过 ({} "
                                             "line(s) past the session parse budget skipped)",
                                             path_display(log.native()), skipped, skipped));
    const SessionSyncResult written = TRY(cp_write_records(db, prices, records, session_id, key, mtime, consumed));
    outcome.imported = written.imported;
    outcome.skipped = written.skipped;
    outcome.files_scanned = 1;
    return outcome;
}

} // namespace

// Gives the text before the first slash: "acme/m1" gives "acme", "a/b/c" gives "a", and a name
// without a slash gives an empty string.
std::string copilot_provider_prefix_of_model(std::string_view model) {
    const auto slash = model.find('/');
    return slash == std::string_view::npos ? std::string() : std::string(model.substr(0, slash));
}

// Walks the session folders directly under state_dir. A folder that can't be opened gives an empty
// result, not an error, as when the CLI has never run. Prices are shared by all files of the pass.
Result<SessionSyncResult> import_copilot_session_usage(database::DatabaseHandle& db, const fs::path& state_dir) {
    SessionSyncResult result;
    // The database is asked first: a broken one is reported also when there is nothing to read.
    const database::SyncCursorMap cursors = TRY(database::load_sync_cursors(db));
    std::unordered_set<std::string> provider_ids;
    for (auto& [id, provider] : TRY(database::dao::query_providers_of_app(db, "copilot"))) provider_ids.insert(id);
    std::error_code ec;
    fs::directory_iterator it(state_dir, ec);
    if (ec) return result;
    database::SessionRowPrices prices;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path log = it->path() / "events.jsonl";
        const auto status = fs::status(log, ec);
        if (ec || !fs::is_regular_file(status)) continue;
        const auto modified = fs::last_write_time(log, ec);
        if (ec) continue;
        const auto size = fs::file_size(log, ec);
        if (ec) continue;
        const std::int64_t mtime = database::modified_nanos(modified);
        const std::string key = "copilot:v1:" + path_display(log.native());
        // Both time and offset must match. The offset alone would miss a rewrite of equal length,
        // and the time alone would hide an unfinished last line.
        if (auto found = cursors.find(key); found != cursors.end() && found->second.last_modified == mtime &&
                                            found->second.last_line_offset == static_cast<std::int64_t>(size))
            continue;
        const std::string session_id = path_display(it->path().filename().native());
        auto outcome = cp_import_file(db, prices, log, session_id, key, mtime, provider_ids);
        // A failing log is noted and the walk goes on, so one unreadable session doesn't hold back
        // the others.
        if (outcome)
            database::merge_sync_counts(result, *outcome);
        else
            result.errors.push_back("GitHub Copilot CLI session " + path_display(log.native()) + ": " +
                                    outcome.error().display());
    }
    return result;
}

Result<SessionSyncResult> import_copilot_session_usage(database::DatabaseHandle& db) {
    return import_copilot_session_usage(db, copilot::get_copilot_session_state_dir());
}

} // namespace quvix::clients::copilot
