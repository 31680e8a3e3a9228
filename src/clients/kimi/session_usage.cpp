/*
 * Imports token usage from the logs at `<sessions>/<group>/<session>/agents/<agent>/wire.jsonl`
 * into the database. A log whose modification time and size match its stored cursor is skipped;
 * any other is read from the beginning. Every usable line feeds the parser before the first row is
 * written, so a message can get its model and timing from lines that come after it. Rows and
 * cursor of one log go through one writer and are committed together at the end. A log that fails
 * adds an error text to the result, and the remaining logs are still imported.
 */
#include "clients/kimi/session_usage.h"

#include <limits>
#include <optional>
#include <vector>

#include "clients/kimi/paths.h"
#include "clients/kimi/wire_parser.h"
#include "clients/shared/json_depth.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_files.h"
#include "core/text/unicode.h"
#include "database/session_rows.h"
#include "network/hmac.h"

namespace quvix::clients::kimi {

namespace {

namespace fs = std::filesystem;
using database::CostDecimal;
using database::SessionSyncResult;
using database::TokenCounts;

// One message's usage, held in memory until the whole log has been read. `meta` is a cut-down copy
// that owns its data, since the parsed line is gone by then.
struct KimiUsageEntry {
    std::string request_id;
    TokenCounts counts;
    Json meta;
    std::int64_t time_ms = 0;
};

const Json* ku_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Returns null for a missing member and for one that is not a string. The pointer leads into
// `object`, so it must not outlive the parsed line.
const std::string* ku_text(const Json& object, std::string_view key) {
    const Json* v = ku_member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Negative numbers, fractions and strings count as 0, and larger values stop at the 32-bit limit:
// 5000000000 becomes 4294967295.
std::uint32_t ku_count(const Json& usage, std::string_view key) {
    const Json* v = ku_member(usage, key);
    if (!v || !v->is_number_unsigned()) return 0;
    const auto n = v->get<std::uint64_t>();
    return n > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                         : static_cast<std::uint32_t>(n);
}

// Log times are outside data, and signed overflow would be undefined behaviour. An addition
// overflows only when both numbers have the same sign, so the sign of `b` tells which limit was
// passed.
std::int64_t ku_add_saturating(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(a, b, &out))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// The usage entry of a line, when it is one of the agent's usage lines.
std::optional<KimiUsageEntry> ku_usage_entry(const Json& line, bool main_agent) {
    const std::string* type = ku_text(line, "type");
    if (!type) return std::nullopt;
    // The sub-agent's meta is made here; the main agent's is looked at where it lies in the line.
    const Json none;
    // Declared outside the branch because `meta` may point at it until the entry is complete.
    Json made;
    const Json* meta = &none;
    const Json* usage = nullptr;
    // The main agent and sub-agents log usage in different shapes. The main agent's sits in the
    // `meta` of an assistant message, a sub-agent's in the `step.end` event of a loop line; other
    // lines yield no entry.
    if (main_agent) {
        if (*type != "agent.message.appended" && *type != "human.agent.message.appended") return std::nullopt;
        const Json* message = ku_member(line, "message");
        if (!message) return std::nullopt;
        const Json* inner = ku_member(*message, "message");
        const std::string* role = inner ? ku_text(*inner, "role") : nullptr;
        if (!role || *role != "assistant") return std::nullopt;
        if (const Json* m = ku_member(*message, "meta")) meta = m;
        usage = ku_member(*meta, "usage");
    } else {
        if (*type != "context.append_loop_event") return std::nullopt;
        const Json* event = ku_member(line, "event");
        const std::string* inner_type = event ? ku_text(*event, "type") : nullptr;
        if (!inner_type || *inner_type != "step.end") return std::nullopt;
        usage = ku_member(*event, "usage");
        const std::string* id = ku_text(*event, "messageId");
        // Brings the event into the main agent's form, so the code below handles both alike. The
        // fixed provider "subagent" ends up in the request id, as in "kimi:subagent:<message id>".
        made = Json::object();
        made["messageId"] = id ? Json(*id) : Json(nullptr);
        made["model"] = Json{{"provider", "subagent"}};
        meta = &made;
    }
    if (!usage || !usage->is_object()) return std::nullopt;
    const Json* time = ku_member(line, "time");
    // An entry without a readable time is dropped, because the row's creation time is derived from
    // it.
    auto time_ms = time ? kimi_time_ms(*time) : std::nullopt;
    if (!time_ms) return std::nullopt;
    KimiUsageEntry entry;
    entry.counts = {ku_count(*usage, "inputOther"), ku_count(*usage, "output"), ku_count(*usage, "inputCacheRead"),
                    ku_count(*usage, "inputCacheCreation"), 0};
    // A message that used no tokens gets no row.
    if (entry.counts.input == 0 && entry.counts.output == 0 && entry.counts.cache_read == 0 &&
        entry.counts.cache_creation == 0)
        return std::nullopt;
    const std::string* message_id = ku_text(*meta, "messageId");
    // Without a message id, the hash of the line's JSON takes its place. The same line gives the
    // same hash on the next import, so reading a log again finds the known row and does not add a
    // second one.
    const std::string id = message_id && !message_id->empty() ? *message_id : network::sha256_hex(line.dump());
    const Json* model = ku_member(*meta, "model");
    const std::string* provider = model ? ku_text(*model, "provider") : nullptr;
    entry.request_id = "kimi:" + (provider ? *provider : std::string("unknown")) + ":" + id;
    // Only what the rows are made from (the message id and the model's name) is kept: the
    // entries of a whole log are held until they are written, and a meta holds far more.
    entry.meta = Json::object();
    if (message_id) entry.meta["messageId"] = *message_id;
    if (model && model->is_object()) {
        entry.meta["model"] = Json::object();
        if (const std::string* name = ku_text(*model, "model")) entry.meta["model"]["model"] = *name;
    }
    entry.time_ms = *time_ms;
    return entry;
}

// What one pass over a log yields. `bytes` is the offset after the last complete line and becomes
// the cursor's offset.
struct KimiLogRead {
    KimiWireParser parser;
    std::vector<KimiUsageEntry> entries;
    std::int64_t bytes = 0;
    std::size_t passed_over = 0; // lines past the session value budget
};

Result<KimiLogRead> ku_read_log(const fs::path& path, bool main_agent, const std::string& agent) {
    std::ifstream file = TRY(shared::open_session_file(path));
    shared::SessionFileReader reader = TRY(shared::new_session_file_reader(path, std::move(file)));
    KimiLogRead read{main_agent ? kimi_wire_parser_new(std::nullopt) : kimi_wire_parser_new(agent), {}, 0, 0};
    // The skips are counted per thread: what this thread passes over from here is this log's.
    (void)shared::take_session_value_skips();
    for (;;) {
        auto next = reader.next_line();
        if (!next) return std::unexpected(AppError::io_context(core::text::path_to_text(path), next.error()));
        // A last line that is still being written ends the read and is not counted in `bytes`. If
        // 40 of 1000 bytes are such a line, the cursor holds 960, which differs from the file
        // size, so the next sync reads the log again.
        if (!*next || !(*next)->complete) break;
        const shared::SessionLine& line = **next;
        // Set before the line is judged, so skipped and malformed lines count as read. Otherwise a
        // log ending in such a line would never match its size and would be imported on every
        // sync.
        read.bytes = static_cast<std::int64_t>(reader.consumed());
        if (line.oversized || !shared::json_nesting_within(line.text)) continue;
        // Each line is parsed under its share of the process's memory budget, given back with
        // the parse; a line past the budgets is passed over and counted.
        const auto share = shared::admit_session_value(line.text);
        if (!share) continue;
        // With exceptions switched off, broken JSON comes back as a discarded value, and a bad
        // line costs only itself.
        Json parsed = Json::parse(line.text, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) continue;
        // The parser gets every parsed object, also those without usage, because it is later asked
        // for the model and timing of the messages.
        kimi_wire_feed(read.parser, parsed);
        if (auto entry = ku_usage_entry(parsed, main_agent)) read.entries.push_back(std::move(*entry));
    }
    read.passed_over = shared::take_session_value_skips();
    return read;
}

// A message is known by its id in the client's ledger; one seen again is refreshed when the
// log now knows its model or timing better.
constexpr database::SessionRowSource kKimiRows{.app_type = "kimi",
                                               .data_source = "kimi_session",
                                               .dedup = database::SessionRowDedup::ledger,
                                               .cost_multiplier = "1",
                                               .input_token_semantics = 2,
                                               .refresh_known = true,
                                               .insert_failure = "插入 Kimi 会话用量失败: ",
                                               .ledger_failure = "写入 Kimi 用量去重账本失败: "};

// Adds a new row, or improves the stored one when the message is already known. The parser must
// have seen the whole log by now; an entry written too early could miss its model or timing.
Result<void> ku_write_entry(database::SessionRowWriter& writer, const KimiWireParser& parser,
                            const KimiUsageEntry& entry, const std::string& session_id) {
    const std::string model = kimi_message_model(parser, entry.meta).value_or("unknown");
    const auto timing = kimi_message_timing(parser, entry.meta);
    const std::int64_t new_latency = timing ? timing->latency : 0;
    const std::optional<std::int64_t> new_first = timing ? timing->first_token : std::nullopt;
    database::SessionRow row;
    row.request_id = entry.request_id;
    row.provider_id = "_kimi_session";
    row.model = model;
    row.counts = entry.counts;
    row.latency_ms = new_latency;
    row.first_token_ms = new_first;
    row.session_id = session_id;
    std::int64_t created_ms = entry.time_ms;
    // The creation time is the earlier of the logged time and start plus latency. Logged at 10500
    // ms with start 8000 and latency 2000, it becomes 10000 ms, stored as second 10.
    if (timing && timing->start) created_ms = std::min(created_ms, ku_add_saturating(*timing->start, new_latency));
    row.created_at = created_ms / 1000;
    // Any outcome other than `known` needs no more work; the rest compares with the stored row.
    if (TRY(writer.add(row)) != database::SessionRowOutcome::known) return {};

    // A message may be known while no row can be loaded for it; there is then nothing to refresh,
    // so it is counted as skipped.
    const std::optional<database::StoredSessionRow> stored = TRY(writer.stored(entry.request_id));
    if (!stored) {
        writer.skip();
        return {};
    }
    // "unknown" never replaces a model name that was found earlier.
    const bool model_changed = model != stored->model && model != "unknown";
    // A new latency is taken if it comes with a first-token time, or if the stored row has none
    // either. Otherwise the stored pair is kept: stored 900 ms with first token 200 is not
    // replaced by 700 ms without one. A new latency of 0 or less means no timing.
    std::int64_t latency = 0;
    if (new_latency <= 0) {
        latency = stored->latency_ms;
    } else if (new_first) {
        latency = new_latency;
    } else if (stored->first_token_ms) {
        latency = stored->latency_ms;
    } else {
        latency = new_latency;
    }
    std::optional<std::int64_t> first = new_first ? new_first : stored->first_token_ms;
    // A first token cannot come after the end of the answer, so 500 ms against a latency of 300 ms
    // is dropped.
    if (first && *first > latency) first.reset();
    std::int64_t created_at = stored->created_at;
    // Calculated again with the latency chosen above, which may be the stored one, so that time
    // and latency agree. Without a known start the stored time remains.
    if (timing && timing->start)
        created_at = std::min(entry.time_ms, ku_add_saturating(*timing->start, latency)) / 1000;
    // A log that has grown is read again in full, so many of its entries arrive here unchanged;
    // they cost no update.
    if (!model_changed && latency == stored->latency_ms && first == stored->first_token_ms &&
        created_at == stored->created_at) {
        writer.skip();
        return {};
    }

    database::SessionRowUpdate update{.latency_ms = latency, .first_token_ms = first, .created_at = created_at};
    if (model_changed) {
        // Costs follow the model at the multiplier the row has (1 when it is no number).
        const CostDecimal multiplier = CostDecimal::parse(stored->cost_multiplier).value_or(CostDecimal::from_int(1));
        update.model = model;
        update.request_model = model;
        update.cost = writer.costs(model, entry.counts, multiplier);
    }
    (void)TRY(writer.update(entry.request_id, update));
    return {};
}

// The log is read completely before the writer begins, so a failed read touches no row. The cursor
// comes after the rows: an entry that fails returns before it is saved, and the log is tried again
// next time.
Result<SessionSyncResult> ku_import_log(database::DatabaseHandle& db, database::SessionRowPrices& prices,
                                        const fs::path& path, const std::string& key, std::int64_t modified,
                                        const std::string& session_id, const std::string& agent) {
    KimiLogRead read = TRY(ku_read_log(path, agent == "main", agent));
    auto writer = TRY(database::SessionRowWriter::begin(db, kKimiRows, prices));
    for (const auto& entry : read.entries) TRY_VOID(ku_write_entry(writer, read.parser, entry, session_id));
    TRY_VOID(writer.save_cursor({.key = key, .last_modified = modified, .last_line_offset = read.bytes}));
    SessionSyncResult counts = TRY(writer.commit());
    counts.files_scanned = 1;
    // Lines past the budget do not fail the import: the rows are already committed and the count
    // is only reported. As the cursor is saved too, a fully read log repeats the message only
    // after it changes.
    if (read.passed_over > 0) {
        const std::string count = std::to_string(read.passed_over);
        counts.errors.push_back("Kimi Code session " + core::text::path_to_utf8(path) + ": " + count +
                                " 行超出会话解析预算，已跳过 (" + count +
                                " line(s) past the session parse budget skipped)");
    }
    return counts;
}

// A directory that is missing or unreadable is treated as empty, and an error midway ends the
// listing quietly. A session without an `agents` folder therefore causes no error.
void ku_entries(const fs::path& dir, const auto& visit) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) visit(it->path());
}

} // namespace

// The error result is kept for a database whose cursors cannot be loaded. A missing sessions
// directory gives an empty result, and trouble with single logs goes into `errors`.
Result<SessionSyncResult> import_kimi_session_usage(database::DatabaseHandle& db, const fs::path& sessions) {
    SessionSyncResult result;
    // The database is asked first: a broken one is reported also when there is nothing to read.
    const database::SyncCursorMap cursors = TRY(database::load_sync_cursors(db));
    std::error_code missing;
    if (!fs::is_directory(sessions, missing)) return result;
    // One price object serves all logs of this run.
    database::SessionRowPrices prices;
    ku_entries(sessions, [&](const fs::path& group) {
        ku_entries(group, [&](const fs::path& session) {
            ku_entries(session / "agents", [&](const fs::path& agent_dir) {
                const fs::path log = agent_dir / "wire.jsonl";
                std::error_code ec;
                if (!fs::is_regular_file(fs::status(log, ec)) || ec) return;
                // Size and time are taken before the log is read. If it grows meanwhile, the
                // cursor keeps the older time, so the next sync sees a difference and picks up the
                // rest.
                const auto size = fs::file_size(log, ec);
                if (ec) return;
                const auto time = ec ? fs::file_time_type{} : fs::last_write_time(log, ec);
                const std::int64_t modified = ec ? 0 : database::modified_nanos(time);
                const std::string key = "kimi:" + core::text::path_to_utf8(log);
                auto found = cursors.find(key);
                // Both values must match; time alone would miss a log whose last line was
                // incomplete at the previous read.
                if (found != cursors.end() && found->second.last_modified == modified &&
                    found->second.last_line_offset == static_cast<std::int64_t>(size))
                    return;
                // The folder names carry meaning: the session's name becomes the session id, and
                // an agent folder called "main" selects the main agent's line format.
                auto outcome =
                    ku_import_log(db, prices, log, key, modified, core::text::path_to_text(session.filename()),
                                  core::text::path_to_text(agent_dir.filename()));
                if (!outcome) {
                    result.errors.push_back("Kimi Code session " + core::text::path_to_utf8(log) + ": " +
                                            outcome.error().display());
                    return;
                }
                database::merge_sync_counts(result, *outcome);
            });
        });
    });
    return result;
}

Result<SessionSyncResult> import_kimi_session_usage(database::DatabaseHandle& db) {
    return import_kimi_session_usage(db, kimi::get_kimi_code_home_dir() / "sessions");
}

} // namespace quvix::clients::kimi
