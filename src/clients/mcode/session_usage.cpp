/*
 * Copies token usage from mcode's SQLite database into the request log, then adds timings in a
 * second pass. The public entry opens the source read-only, starts a row writer, runs both passes
 * through it and commits at the end. Two cursors, stored under the source's key and that key with
 * a suffix, remember how far each pass got. The second pass must follow the first, because it
 * fills rows the first has handed to the writer and stops at the last imported id.
 */
#include "clients/mcode/session_usage.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "clients/mcode/sessions.h"
#include "core/text/unicode.h"
#include "database/session_rows.h"
#include "database/sqlite.h"

namespace quvix::clients::mcode {

namespace {

namespace fs = std::filesystem;
using database::SessionSyncResult;
using database::Statement;

// Ten minutes in milliseconds, the time during which a usage row without a duration can hold back
// the timing cursor.
constexpr std::int64_t kSettleMs = 600'000;

// Wall-clock time since the Unix epoch, which makes it comparable with the millisecond stamps in
// mcode's usage rows.
std::int64_t mc_now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

AppError mc_db_error(const database::SqlError& e) { return database::db_error(e); }

// mcode's own amount in its shortest exact decimal form, never with an exponent.
std::string mc_decimal_text(double value) {
    // Comparing with zero also catches negative zero, which would otherwise be printed as "-0".
    if (value == 0) return "0";
    // Fixed notation can be long: the largest double has 309 digits before the point, and the
    // smallest needs over 320 after it. Both fit in 512 characters.
    char buffer[512];
    auto res = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (res.ec != std::errc()) return "0";
    return std::string(buffer, res.ptr);
}

// Rounds to the nearest integer, halves away from zero, and saturates at the ends of the 64-bit
// range. The bound is 2^63, the first double too large for the type; casting it or anything beyond
// would be undefined behaviour. Callers pass finite values, since NaN would slip past both
// comparisons.
std::int64_t mc_round_ms(double value) {
    const double rounded = std::round(value);
    if (rounded >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

// Blank after every kind of white space is trimmed (a model of U+3000 alone names none).
bool mc_blank(std::string_view text) { return core::text::is_blank(text); }

Result<std::uint32_t> mc_count(const Statement& stmt, int column) {
    auto value = stmt.integer(column);
    if (!value) return std::unexpected(mc_db_error(value.error()));
    // A negative count or one above 4294967295 fails the import instead of being clamped, so a
    // corrupt row does not enter the log as a plausible number.
    if (*value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected(AppError::database("mcode token count out of range: " + std::to_string(*value)));
    return static_cast<std::uint32_t>(*value);
}

// One usage row in decoded form. `model` and `cost` are optional because mcode may leave them
// NULL, and both have fallbacks later; the remaining columns must be readable.
struct McUsageRow {
    std::int64_t id = 0;
    std::string session_id;
    std::optional<std::string> model;
    std::int64_t ts = 0;
    database::TokenCounts counts; // output holds output plus reasoning
    std::optional<double> cost;
};

// Columns are read by position, so this order must match the SELECT in the import pass. The first
// column that cannot be read ends the function with its error.
Result<McUsageRow> mc_read_usage(const Statement& stmt) {
    McUsageRow row;
    auto id = stmt.integer(0);
    if (!id) return std::unexpected(mc_db_error(id.error()));
    row.id = *id;
    auto session = stmt.text(1);
    if (!session) return std::unexpected(mc_db_error(session.error()));
    row.session_id = std::move(*session);
    auto model = stmt.optional_text(2);
    if (!model) return std::unexpected(mc_db_error(model.error()));
    row.model = std::move(*model);
    auto ts = stmt.integer(3);
    if (!ts) return std::unexpected(mc_db_error(ts.error()));
    row.ts = *ts;
    row.counts.input = TRY(mc_count(stmt, 4));
    const std::uint32_t output = TRY(mc_count(stmt, 5));
    const std::uint32_t reasoning = TRY(mc_count(stmt, 6));
    // The sum is taken in 64 bits so that it cannot wrap, then capped at the 32-bit maximum. For
    // example 4294967290 output plus 10 reasoning tokens gives 4294967300, which is stored as
    // 4294967295.
    const std::uint64_t sum = std::uint64_t{output} + reasoning;
    row.counts.output = sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                                        : static_cast<std::uint32_t>(sum);
    row.counts.cache_read = TRY(mc_count(stmt, 7));
    row.counts.cache_creation = TRY(mc_count(stmt, 8));
    // NULL leaves the cost absent, which is different from 0: a zero is taken as mcode's own
    // amount, while an absent cost is worked out from prices.
    if (!stmt.is_null(9)) {
        auto cost = stmt.real(9);
        if (!cost) return std::unexpected(mc_db_error(cost.error()));
        row.cost = *cost;
    }
    return row;
}

// The model lookups of one run; each falls away when its statement cannot be prepared.
struct McModelLookups {
    // Finds a model by session and exact time, one query per usage row that names no model.
    std::optional<Statement> history;
    std::optional<Statement> messages;
    // Cache of time to model for each session asked about, so the JSON array of a session is
    // expanded once per run and not once per usage row.
    std::unordered_map<std::string, std::map<std::int64_t, std::string>> by_session;

    // Returns the first non-blank text model among the history rows with exactly this time. A bind
    // or step error counts as nothing found, so the caller goes on to the next source instead of
    // failing the import.
    std::optional<std::string> from_history(const std::string& session_id, std::int64_t ts) {
        if (!history) return std::nullopt;
        // SQLite refuses new bindings on a statement that is still being stepped, and an earlier
        // call may have returned halfway through its rows.
        history->reset();
        if (!history->bind(1, session_id) || !history->bind(2, ts)) return std::nullopt;
        for (;;) {
            auto row = history->step();
            if (!row || !*row) return std::nullopt;
            if (history->column_type(0) != 3 /* SQLITE_TEXT */) continue;
            std::string model = history->text_or_empty(0);
            if (!mc_blank(model)) return model;
        }
    }

    const std::map<std::int64_t, std::string>& session_models(const std::string& session_id) {
        // The empty map is inserted before the query runs. A session with no messages, or one
        // whose query failed, is therefore remembered as it stands and not queried again.
        auto [it, fresh] = by_session.try_emplace(session_id);
        if (!fresh || !messages) return it->second;
        messages->reset();
        if (!messages->bind(1, session_id)) return it->second;
        for (;;) {
            auto row = messages->step();
            // An error ends the loop like the last row does, and the models gathered so far remain
            // usable.
            if (!row || !*row) break;
            const auto stamp = messages->value(0);
            double at = 0;
            if (const auto* i = std::get_if<std::int64_t>(&stamp))
                at = static_cast<double>(*i);
            else if (const auto* d = std::get_if<double>(&stamp))
                at = *d;
            else
                continue;
            // Infinite times and models that are not text are passed over, without giving up the
            // rest of the session.
            if (!std::isfinite(at) || messages->column_type(1) != 3 /* SQLITE_TEXT */) continue;
            std::string model = messages->text_or_empty(1);
            if (mc_blank(model)) continue;
            // An integer stamp is used directly, since a trip through double could change values
            // above 2^53. A fractional one is cut, so 1500.9 becomes the key 1500.
            const std::int64_t key =
                std::holds_alternative<std::int64_t>(stamp) ? std::get<std::int64_t>(stamp) : mc_round_toward_zero(at);
            // The first message at a given time wins; later ones with the same key are ignored.
            it->second.try_emplace(key, std::move(model));
        }
        return it->second;
    }

    // Truncates instead of rounding, with the same saturation at 2^63 as the rounding helper. The
    // caller has already ruled out NaN.
    static std::int64_t mc_round_toward_zero(double value) {
        if (value >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
        if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(value);
    }
};

// Tries the sources in order of directness: the usage row, the history row at the same time, the
// session's message array at the same time, then the literal "unknown". The later lookups cost
// queries and run when the earlier ones gave nothing.
std::string mc_resolve_model(const McUsageRow& row, McModelLookups& lookups) {
    if (row.model) {
        const auto slash = row.model->find('/');
        // Only the part up to the first slash is dropped, so "a/b/c" becomes "b/c" and a name
        // without a slash stays whole.
        return slash == std::string::npos ? *row.model : row.model->substr(slash + 1);
    }
    if (auto found = lookups.from_history(row.session_id, row.ts)) return *found;
    const auto& models = lookups.session_models(row.session_id);
    if (auto it = models.find(row.ts); it != models.end()) return it->second;
    return "unknown";
}

// mcode's own amount when it gave one, else the model's price; either stands as the total alone.
database::SessionRowCosts mc_costs(database::SessionRowWriter& writer, const McUsageRow& row,
                                   const std::string& model) {
    database::SessionRowCosts costs;
    // A negative, infinite or NaN amount is treated like a missing one and replaced by the
    // calculated price.
    if (row.cost && std::isfinite(*row.cost) && *row.cost >= 0)
        costs.total = mc_decimal_text(*row.cost);
    else
        costs.total = writer.costs(model, row.counts, database::CostDecimal::from_int(1)).total;
    return costs;
}

// A cursor of this importer holds the last id read; the rest of its row stays as it was.
Result<std::int64_t> mc_read_cursor(database::SessionRowWriter& writer, const std::string& key) {
    const std::optional<database::SyncCursor> cursor = TRY(writer.cursor(key));
    // No cursor yet means 0, and the queries ask for ids above the cursor, so a first run starts
    // at id 1.
    return cursor ? cursor->last_line_offset : 0;
}

Result<void> upsert_mcode_cursor(database::SessionRowWriter& writer, const std::string& key, std::int64_t id) {
    // The stored row is read first because saving takes a complete row: fields not copied over
    // here would be written with their defaults.
    const std::optional<database::SyncCursor> before = TRY(writer.cursor(key));
    database::SessionCursorRow row{.key = key, .last_line_offset = id};
    if (before) {
        row.last_modified = before->last_modified;
        row.last_byte_offset = before->last_byte_offset;
        row.last_tail_fingerprint = before->last_tail_fingerprint;
        row.parser_state = before->parser_state;
    }
    return writer.save_cursor(row);
}

std::optional<double> mc_finite(const database::SqlValue& value) {
    // Integers and finite reals both become a double; NULL, text, blobs and infinities become no
    // value, so a missing JSON field simply means no duration.
    if (const auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    if (const auto* d = std::get_if<double>(&value); d != nullptr && std::isfinite(*d)) return *d;
    return std::nullopt;
}

// Looks up a duration for each imported usage row that the timing cursor has not passed. A match
// needs the same session, input and output counts, a message created no earlier than the usage row
// and, when the row has one, the same turn. The earliest such message is taken. `upper` is the
// last imported id, which keeps the pass away from usage rows that are not in the log yet.
Result<void> backfill_mcode_request_timing(database::SessionRowWriter& writer, database::Connection& source,
                                           const std::string& import_key, std::int64_t upper) {
    auto usage = source.prepare("SELECT id, session_id, turn_id, ts, input_tokens, output_tokens\n"
                                "             FROM local_runtime_token_usage WHERE id > ?1 AND id <= ?2 ORDER BY id");
    auto durations =
        source.prepare("SELECT json_extract(data_json, '$.usage.request_duration_ms'),\n"
                       "                    json_extract(data_json, '$.usage.decode_duration_ms')\n"
                       "             FROM local_runtime_message_rows\n"
                       "             WHERE session_id = ?1 AND role = 'assistant' AND (?2 IS NULL OR turn_id = ?2)\n"
                       "               AND created_at_ms >= ?3\n"
                       "               AND json_extract(data_json, '$.usage.input_tokens') = ?4\n"
                       "               AND json_extract(data_json, '$.usage.output_tokens') = ?5\n"
                       "             ORDER BY created_at_ms LIMIT 1");
    // An mcode build without these tables keeps no timings.
    if (!usage || !durations) return {};
    // A separate key lets timings lag behind the import: new usage is logged at once while older
    // rows still wait for their durations.
    const std::string timing_key = import_key + "#timing";
    std::int64_t cursor = TRY(mc_read_cursor(writer, timing_key));
    // Computed once before the loop, so all rows of this pass are judged against the same moment.
    const std::int64_t settle_limit = mc_now_ms() - kSettleMs;
    if (!usage->bind(1, cursor) || !usage->bind(2, upper))
        return std::unexpected(AppError::database("mcode timing query could not be bound"));
    bool all_settled = true;
    for (;;) {
        auto row = usage->step();
        if (!row) return std::unexpected(mc_db_error(row.error()));
        if (!*row) break;
        auto id = usage->integer(0);
        auto session = usage->text(1);
        auto turn = usage->optional_text(2);
        auto ts = usage->integer(3);
        auto input = usage->integer(4);
        auto output = usage->integer(5);
        // Checks the six reads in column order and returns the first error among them; the
        // dereferences below rely on this.
        for (const database::SqlError* e :
             {id ? nullptr : &id.error(), session ? nullptr : &session.error(), turn ? nullptr : &turn.error(),
              ts ? nullptr : &ts.error(), input ? nullptr : &input.error(), output ? nullptr : &output.error()})
            if (e != nullptr) return std::unexpected(mc_db_error(*e));

        durations->reset();
        if (auto bound = durations->bind_all(*session, *turn, *ts, *input, *output); !bound)
            return std::unexpected(mc_db_error(bound.error()));
        auto match = durations->step();
        if (!match) return std::unexpected(mc_db_error(match.error()));
        std::optional<std::int64_t> latency;
        std::optional<std::int64_t> first_token;
        if (*match) {
            const auto request = mc_finite(durations->value(0));
            const auto decode = mc_finite(durations->value(1));
            // A request duration of zero or less gives no latency, and then no first-token time
            // either.
            if (request && *request > 0) {
                latency = mc_round_ms(*request);
                // Time to first output is the request minus the decoding: 5000 ms with 3500 ms of
                // decoding gives 1500 ms. A decode time longer than the request is ignored, and
                // the latency is still kept.
                if (decode && *decode >= 0 && *decode <= *request) first_token = mc_round_ms(*request - *decode);
            }
        }
        if (latency) {
            const std::string request_id = "mcode:" + *session + ":" + std::to_string(*id);
            // The timings go to rows of this batch too: the writer inserts its held rows first.
            TRY_VOID(writer.fill_timing(request_id, *latency, first_token));
        }
        // A row without durations may still get them; one older than ten minutes will not.
        const bool settled = latency.has_value() || *ts < settle_limit;
        if (!settled) all_settled = false;
        // The cursor moves through an unbroken run of settled rows. If 11 and 13 are settled but
        // 12 is not, it stops at 11, and the next run looks at 12 and 13 again.
        if (all_settled) cursor = *id;
    }
    return upsert_mcode_cursor(writer, timing_key, cursor);
}

// Imports usage rows in id order and then starts the timing pass with the same writer. Without the
// usage table it fails, while the two model lookups are optional and are left empty if their
// tables or columns are absent.
Result<void> mc_import_rows(database::SessionRowWriter& writer, database::Connection& source, const std::string& key) {
    const std::int64_t start = TRY(mc_read_cursor(writer, key));
    auto usage = source.prepare("SELECT id, session_id, model, ts, input_tokens,\n"
                                "                output_tokens, reasoning_tokens, cache_read_tokens, "
                                "cache_write_tokens, cost_usd\n"
                                "         FROM local_runtime_token_usage WHERE id > ?1 ORDER BY id");
    if (!usage) return std::unexpected(mc_db_error(usage.error()));
    McModelLookups lookups;
    if (auto history = source.prepare("SELECT json_extract(data_json, '$.model') FROM local_runtime_pi_history_rows\n"
                                      "                     WHERE session_id = ?1 AND created_at_ms = ?2 AND role = "
                                      "'assistant'"))
        lookups.history = std::move(*history);
    if (auto messages = source.prepare(
            "SELECT json_extract(message.value, '$.timestamp'),\n"
            "                            json_extract(message.value, '$.model')\n"
            "                     FROM local_runtime_messages, json_each(pi_history_json) AS message\n"
            "                     WHERE session_id = ?1 AND json_extract(message.value, '$.role') = 'assistant'"))
        lookups.messages = std::move(*messages);

    if (auto bound = usage->bind(1, start); !bound) return std::unexpected(mc_db_error(bound.error()));
    // Starting from the old position means a run without new rows saves the same cursor again.
    std::int64_t cursor = start;
    for (;;) {
        auto step = usage->step();
        if (!step) return std::unexpected(mc_db_error(step.error()));
        if (!*step) break;
        const McUsageRow row = TRY(mc_read_usage(*usage));
        const std::string model = mc_resolve_model(row, lookups);
        database::SessionRow entry;
        // The timing pass rebuilds this id from session and row id to find the log row, so both
        // places must keep the same format.
        entry.request_id = "mcode:" + row.session_id + ":" + std::to_string(row.id);
        entry.provider_id = "_mcode_session";
        entry.model = model;
        entry.counts = row.counts;
        entry.cost = mc_costs(writer, row, model);
        entry.session_id = row.session_id;
        // mcode's stamps are in milliseconds and the log takes whole seconds: 1700000000999
        // becomes 1700000000.
        entry.created_at = row.ts / 1000;
        (void)TRY(writer.add(entry));
        // Advances after the row has been added, so the saved cursor covers rows that went to the
        // writer.
        cursor = row.id;
    }
    TRY_VOID(upsert_mcode_cursor(writer, key, cursor));
    return backfill_mcode_request_timing(writer, source, key, cursor);
}

// A row is known by its request id in the log.
constexpr database::SessionRowSource kMcodeRows{.app_type = "mcode",
                                                .data_source = "mcode_session",
                                                .dedup = database::SessionRowDedup::logged,
                                                .cost_multiplier = "1",
                                                .input_token_semantics = 2};

} // namespace

// The session reader's database: one place names where MCode keeps its runtime state.
fs::path get_mcode_runtime_db_path() { return mcode_runtime_state_db_path(); }

// A missing database is an empty result and not an error, because mcode may simply not be
// installed. A failure after `begin` returns before `commit` is reached.
Result<SessionSyncResult> import_mcode_session_usage(database::DatabaseHandle& db, const fs::path& runtime_db) {
    std::error_code ec;
    (void)fs::status(runtime_db, ec);
    if (ec || !fs::exists(runtime_db, ec)) return SessionSyncResult{};
    auto source = database::Connection::open(runtime_db, database::OpenMode::ReadOnly);
    if (!source) return std::unexpected(mc_db_error(source.error()));
    // The path is part of the cursor key, so two data directories keep separate positions even
    // though both count their ids from low numbers.
    const std::string key = "mcode:" + path_display(runtime_db.native());

    database::SessionRowPrices prices;
    auto writer = TRY(database::SessionRowWriter::begin(db, kMcodeRows, prices));
    TRY_VOID(mc_import_rows(writer, *source, key));
    SessionSyncResult result = TRY(writer.commit());
    result.files_scanned = 1;
    return result;
}

Result<SessionSyncResult> import_mcode_session_usage(database::DatabaseHandle& db) {
    return import_mcode_session_usage(db, get_mcode_runtime_db_path());
}

} // namespace quvix::clients::mcode
