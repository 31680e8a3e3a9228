/*
 * Imports token usage and costs from Grok Build's `updates.jsonl` logs into the database, one row
 * for each model of a turn. The files under the session roots are collected first; each is then
 * read on from its saved cursor, line by line, into batches of turns. A batch goes through one row
 * writer, which saves the cursor before it commits. Files no newer than their cursor are left
 * alone, and a turn younger than 60 seconds ends the read until a later run. A failing file is
 * noted in the result and the next one is still read.
 */
#include "clients/grokbuild/session_usage.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <fstream>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "clients/grokbuild/sessions.h"
#include "clients/shared/json_depth.h"
#include "clients/shared/session_files.h"
#include "core/log/logging.h"
#include "core/text/time.h"
#include "core/text/unicode.h"
#include "database/session_rows.h"
#include "platform/fs.h"

namespace quvix::clients::grokbuild {

namespace {

namespace fs = std::filesystem;
using database::CostDecimal;
using database::SessionSyncResult;

// The longest line kept in memory, 8 MiB with its newline; a longer one is stepped over.
constexpr std::size_t kGrokLineLimit = 8'388'608;
// The age a turn must have to be imported: at 59 seconds it waits, at 60 it goes in.
constexpr std::int64_t kGrokDeferSecs = 60;

auto gu_log() { return core::log::log_target("quvix_lib::services::session_usage_grokbuild"); }

// Null for a non-object as well as for a missing key, so it can be used on JSON of unknown shape.
// The pointer leads into `object` and lasts no longer than it does.
const Json* gu_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing key, a text, a fraction such as 1.5 and a negative number give 0. The unsigned case is
// read on its own because its values can exceed the signed range.
std::uint64_t gu_count(const Json& usage, std::string_view key) {
    const Json* v = gu_member(usage, key);
    if (!v || !v->is_number_integer()) return 0;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    const auto n = v->get<std::int64_t>();
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

std::optional<std::int64_t> gu_timestamp_secs(const Json& value) {
    if (value.is_string()) {
        auto instant = core::text::parse_rfc3339(value.get_ref<const std::string&>());
        if (!instant) return std::nullopt;
        // Rounds down before 1970 too, where a plain cast would round toward zero.
        return std::chrono::floor<std::chrono::seconds>(*instant).time_since_epoch().count();
    }
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // Larger numbers are taken as milliseconds: 1700000000 stays as it is, while 1700000000000
        // becomes 1700000000. The bound itself still counts as seconds.
        if (v <= 100'000'000'000ULL) return static_cast<std::int64_t>(v);
        return static_cast<std::int64_t>(v / 1000);
    }
    // Negative integers get here, as the JSON parser stores the others unsigned; they are taken as
    // seconds.
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

struct GrokRecord {
    std::int64_t timestamp = 0; // seconds
    std::string prompt_id;
    std::vector<std::pair<std::string, GrokModelUsage>> models; // sorted by name
};

// Picks out the update lines that carry usage. Other lines give nullopt, which the caller passes
// over without an error.
std::optional<GrokRecord> gu_usage_record(const Json& line) {
    const Json* method = gu_member(line, "method");
    if (!method || !method->is_string() || method->get_ref<const std::string&>() != "_x.ai/session/update")
        return std::nullopt;
    const Json* params = gu_member(line, "params");
    const Json* update = params && params->is_object() ? gu_member(*params, "update") : nullptr;
    if (!update || !update->is_object()) return std::nullopt;
    // A `sessionUpdate` that is missing or not a text is let through; only another text rules the
    // line out.
    if (const Json* kind = gu_member(*update, "sessionUpdate");
        kind && kind->is_string() && kind->get_ref<const std::string&>() != "turn_completed")
        return std::nullopt;
    const Json* usage = gu_member(*update, "usage");
    if (!usage || !usage->is_object()) return std::nullopt;
    const Json* ts = gu_member(line, "timestamp");
    // A turn without a readable time is dropped, since both the 60-second wait and the row's
    // creation time depend on it.
    auto seconds = ts ? gu_timestamp_secs(*ts) : std::nullopt;
    if (!seconds) return std::nullopt;
    GrokRecord record;
    record.timestamp = *seconds;
    if (const Json* prompt = gu_member(*update, "prompt_id"); prompt && prompt->is_string())
        record.prompt_id = prompt->get<std::string>();
    const Json* partial = gu_member(*usage, "costIsPartial");
    const bool usage_partial = partial && partial->is_boolean() && partial->get<bool>();
    // Without a breakdown by model the turn's totals go under "unknown", a name for which gu_costs
    // gives no missing-price warning.
    const Json* per_model = gu_member(*usage, "modelUsage");
    if (per_model && per_model->is_object() && !per_model->empty()) {
        for (const auto& [name, value] : per_model->items())
            record.models.emplace_back(name, read_grok_model_usage(value));
    } else {
        record.models.emplace_back("unknown", read_grok_model_usage(*usage));
    }
    // A partial mark on the whole usage holds for each of its models; a model can also carry a
    // mark of its own.
    for (auto& [name, model] : record.models) model.partial = usage_partial || model.partial;
    // Fixes the order in which a turn's rows are written, whatever order the JSON object gives.
    std::sort(record.models.begin(), record.models.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return record;
}

// Amounts as 20-place fixed-point integers, for the comparison of reported and local totals.
__int128 gu_units(std::string_view s) {
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    __int128 units = 0;
    // -1 until a point is seen, then the number of digits after it. "1.5" gives 15 with one place,
    // and the loop at the end adds the other 19 zeros of a 20-place amount. The digits are not
    // checked, so the text must be a plain decimal number.
    int places = -1;
    for (char c : s) {
        if (c == '.') {
            places = 0;
            continue;
        }
        units = units * 10 + (c - '0');
        if (places >= 0) ++places;
    }
    for (int p = std::max(places, 0); p < CostDecimal::kScale; ++p) units *= 10;
    return negative ? -units : units;
}

__int128 gu_units(const CostDecimal& d) { return gu_units(d.to_string()); }

// Puts the point ten places from the right, so 12345678901 ticks are 1.2345678901. Working on the
// digits keeps floating-point rounding out of the amount.
CostDecimal gu_ticks_to_usd(std::uint64_t ticks) {
    std::string digits = std::to_string(ticks);
    // Short numbers are padded to eleven digits, which leaves one before the point: 5 becomes
    // 00000000005 and then 0.0000000005.
    if (digits.size() <= 10) digits.insert(0, 11 - digits.size(), '0');
    digits.insert(digits.size() - 10, ".");
    return CostDecimal::parse(digits).value_or(CostDecimal{});
}

struct GrokCosts {
    std::string input = "0", output = "0", cache_read = "0", cache_creation = "0", total = "0";
    // A warning for the caller to log once the row is stored or changed.
    std::optional<std::string> message;
};

// Chooses between the cost from local prices and the one the log reports. With a local price the
// parts come from it, and a complete reported cost replaces only the total, so the parts need not
// add up to it. Without a local price the parts stay "0" and the reported cost, if there is one,
// becomes the total.
GrokCosts gu_costs(database::SessionRowWriter& writer, const std::string& model, const GrokModelUsage& usage,
                   const std::string& request_id) {
    GrokCosts out;
    // Zero ticks mean that no cost was reported, since a missing count reads as 0 too.
    const std::optional<CostDecimal> reported =
        usage.cost_ticks != 0 ? std::optional<CostDecimal>(gu_ticks_to_usd(usage.cost_ticks)) : std::nullopt;
    // Holds a count above 4294967295 at that value, where a bare cast would wrap round to a
    // smaller one.
    const auto clamp32 = [](std::uint64_t n) {
        return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
    };
    const database::TokenCounts counts{clamp32(usage.input), clamp32(usage.output), clamp32(usage.cache_read), 0, 0};
    if (auto local = writer.costs_if_priced(model, counts, CostDecimal::from_int(1))) {
        out.input = local->input;
        out.output = local->output;
        out.cache_read = local->cache_read;
        out.cache_creation = local->cache_creation;
        out.total = local->total;
        // A partial cost is only a lower bound, so it neither replaces the local total nor is
        // compared with it.
        if (reported && !usage.partial) {
            const __int128 rep = gu_units(*reported);
            // The larger of one percent of the reported cost and 0.000001. A reported 0.50 allows
            // 0.005, so a local 0.51 gives the warning and 0.504 does not; the row's total is the
            // reported one in both cases.
            const __int128 threshold = std::max<__int128>(rep / 100, gu_units(*CostDecimal::parse("0.000001")));
            __int128 diff = gu_units(local->total) - rep;
            if (diff < 0) diff = -diff;
            if (diff > threshold)
                out.message = "本地定价与 CLI 自报成本偏差超阈值，total 已以自报为准，请更新本地定价: model=" + model +
                              " local=" + local->total + " reported=" + reported->to_string() +
                              " request_id=" + request_id;
            out.total = reported->to_string();
        }
        return out;
    }
    // With no local price even a partial cost is used, and the message then says that it is a
    // lower bound.
    if (reported) {
        out.total = reported->to_string();
        if (model != "unknown")
            out.message = std::string("模型定价未找到，采用 CLI 自报成本入账") +
                          (usage.partial ? "（上游标记为部分费用，实际为下界）" : "") + ": model=" + model +
                          " total=" + out.total + " request_id=" + request_id;
    } else if (model != "unknown") {
        out.message = "模型定价未找到且无自报成本，成本记 0: model=" + model + " request_id=" + request_id;
    }
    return out;
}

// A row is known by its request id in the log; one seen again takes the file's counts, latency
// and model when they changed. A row that cannot be written is passed over alone.
constexpr database::SessionRowSource kGrokRows{.app_type = "grokbuild",
                                               .data_source = "grok_session",
                                               .dedup = database::SessionRowDedup::logged,
                                               .input_token_semantics = 1,
                                               .refresh_known = true,
                                               .on_failure = database::SessionRowFailure::skip_row,
                                               .insert_failure = "插入 Grok Build 会话日志失败: "};

// A turn read from the file, with the key its rows are written under.
struct GrokTurn {
    GrokRecord record;
    // Worked out when the line is read, as it may depend on the line's place in the file.
    std::string row_key;
};
// Counts turns, not rows: a turn with several models adds several rows to its batch.
constexpr std::size_t kGrokTurnsPerBatch = 512;

// One batch's rows through the writer, with the warnings of the rows that went in.
class GrokFileRows {
  public:
    // The writer is held by reference and must outlive this object.
    explicit GrokFileRows(database::SessionRowWriter& writer) : m_writer(writer) {}

    // Adds one model's row or brings a known one up to date. A failure is logged and the row
    // skipped, so nothing is returned and the batch goes on.
    void write(const std::string& session_id, const std::string& key, const std::string& model,
               const GrokModelUsage& usage, std::int64_t created_at) {
        const auto clamp32 = [](std::uint64_t n) {
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
        };
        database::SessionRow row;
        // A later read recognises the row by this id: session `s1`, key `p7` and model `m` give
        // "grok_session:s1:p7:m". With other parts or another order, rows already stored would
        // look new.
        row.request_id = "grok_session:" + session_id + ":" + key + ":" + model;
        row.provider_id = "_grok_session";
        row.model = model;
        row.counts = {clamp32(usage.input), clamp32(usage.output), clamp32(usage.cache_read), 0, 0};
        GrokCosts cost = gu_costs(m_writer, model, usage, row.request_id);
        row.cost = database::SessionRowCosts{cost.input, cost.output, cost.cache_read, cost.cache_creation, cost.total};
        // Held at the signed maximum, since a larger value would turn negative in the cast.
        row.latency_ms = static_cast<std::int64_t>(
            std::min<std::uint64_t>(usage.api_duration_ms, std::numeric_limits<std::int64_t>::max()));
        row.session_id = session_id;
        row.created_at = created_at;
        auto added = m_writer.add(row);
        if (!added) {
            fail(row.request_id, added.error());
            return;
        }
        // A known row is already stored, so its warning need not wait for settle. It is given only
        // when the refresh changed something; otherwise each new read of the turn would repeat it.
        if (*added == database::SessionRowOutcome::known) {
            auto refreshed = refresh(row);
            if (!refreshed) {
                fail(row.request_id, refreshed.error());
                return;
            }
            if (!*refreshed) return;
            if (cost.message) gu_log()->warn("[GROK-SYNC] {}", *cost.message);
            return;
        }
        // A held row warns once it is in.
        if (*added == database::SessionRowOutcome::imported && cost.message)
            m_pending.emplace_back(row.request_id, std::move(*cost.message));
    }

    // Inserts the held rows and gives the warnings of those that went in and of those that failed.
    Result<void> settle() {
        // The flush comes first, because only after it is it known which held rows failed.
        TRY_VOID(m_writer.flush());
        const auto& failed = m_writer.failed_rows();
        std::unordered_set<std::string> failed_ids;
        // The index stays where the last call left it in the writer's list of failures, so a
        // second call would not report the same failure again.
        for (; m_failed_seen < failed.size(); ++m_failed_seen) {
            const database::SessionRowFailed& row = failed[m_failed_seen];
            gu_log()->warn("[GROK-SYNC] 插入失败 ({}): {}", row.request_id, row.error.display());
            failed_ids.insert(row.request_id);
        }
        for (const auto& [request_id, message] : m_pending)
            if (!failed_ids.contains(request_id)) gu_log()->warn("[GROK-SYNC] {}", message);
        m_pending.clear();
        return {};
    }

  private:
    // The known row takes the new values when its counts, latency or model differ.
    Result<bool> refresh(const database::SessionRow& row) {
        const std::optional<database::StoredSessionRow> stored = TRY(m_writer.stored(row.request_id));
        // The cost is not compared, so a change in local prices alone leaves a stored row as it
        // is.
        if (!stored || (row.counts.input == stored->counts.input && row.counts.output == stored->counts.output &&
                        row.counts.cache_read == stored->counts.cache_read && row.latency_ms == stored->latency_ms &&
                        row.model == stored->model)) {
            m_writer.skip();
            return false;
        }
        // The cost goes in together with the counts it was worked out from, so the two stay in
        // step.
        return m_writer.update(
            row.request_id, {.model = row.model, .counts = row.counts, .cost = row.cost, .latency_ms = row.latency_ms});
    }

    // For a row whose add or refresh returned an error; failures that show up at the flush are
    // logged by settle.
    void fail(const std::string& request_id, const AppError& error) {
        gu_log()->warn("[GROK-SYNC] 插入失败 ({}): {}", request_id, error.display());
        m_writer.skip();
    }

    database::SessionRowWriter& m_writer;
    // Request id and warning of rows still held by the writer, kept until settle knows whether
    // they went in.
    std::vector<std::pair<std::string, std::string>> m_pending;
    std::size_t m_failed_seen = 0;
};

std::int64_t gu_now_secs() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Holds the result at the ends of the range, since a log can carry extreme timestamps and signed
// overflow is undefined. Now minus the lowest possible time gives the maximum, which reads as a
// very old turn.
std::int64_t gu_saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    // The sign of `b` tells the direction: taking away a negative number can only overflow
    // upwards.
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return out;
}

// Where a read of the file begins: at the cursor's byte offset, or (an older cursor) after
// the number of turns it counted.
struct GrokReadStart {
    std::int64_t offset = 0;
    std::int64_t turns_to_skip = 0;
};

// Without a cursor both fields stay 0 and the file is read from its first byte. A byte offset wins
// over a turn count, and negative stored values are taken as 0.
GrokReadStart gu_read_start(const database::SyncCursor* cursor) {
    GrokReadStart start;
    if (cursor && cursor->last_byte_offset) {
        start.offset = std::max<std::int64_t>(*cursor->last_byte_offset, 0);
    } else if (cursor) {
        start.turns_to_skip = std::max<std::int64_t>(cursor->last_line_offset, 0);
    }
    return start;
}

// Refuses a pipe or a folder named like a log: opening a pipe would wait forever.
Result<std::ifstream> gu_open_at(const fs::path& path, std::int64_t start) {
    auto opened = shared::open_session_file(path);
    if (!opened) return std::unexpected(AppError::config("无法打开文件: " + opened.error().display()));
    std::ifstream file = std::move(*opened);
    if (start > 0) {
        file.seekg(start);
        if (!file) return std::unexpected(AppError::config("无法定位会话日志: seek failed"));
    }
    return file;
}

// The turn a complete line records, if it is one.
std::optional<GrokRecord> gu_turn_of_line(const std::string& bytes) {
    const std::string_view trimmed = core::text::trim_white_space(bytes);
    if (trimmed.empty() || !core::text::is_valid_utf8(bytes) || !shared::json_nesting_within(trimmed))
        return std::nullopt;
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    const Json line = Json::parse(trimmed, nullptr, false);
    if (line.is_discarded()) return std::nullopt;
    return gu_usage_record(line);
}

// The prompt's own id; without one, the line's offset in a resumed read, else its turn number.
std::string gu_row_key(const GrokRecord& record, std::int64_t start, std::int64_t line_start, std::int64_t ordinal) {
    // A prompt id gives the same key wherever the read began. Without one, a resumed read does not
    // know how many turns came before it and uses the byte position: a line at 4096 gives
    // "off4096", while the first turn of a full read gives "idx0".
    if (!record.prompt_id.empty()) return record.prompt_id;
    if (start > 0) return "off" + std::to_string(line_start);
    return "idx" + std::to_string(ordinal);
}

// One batch of turns through the writer, the cursor saved with it; the batch is emptied.
Result<void> gu_write_turns(database::DatabaseHandle& db, database::SessionRowPrices& prices, const std::string& key,
                            const std::string& session_id, std::vector<GrokTurn>& turns, SessionSyncResult& counts,
                            std::int64_t cursor_modified, std::int64_t cursor_offset) {
    // An error in a later step returns before the commit at the end, so the batch is not committed
    // in part.
    auto writer = TRY(database::SessionRowWriter::begin(db, kGrokRows, prices));
    GrokFileRows rows(writer);
    for (const GrokTurn& turn : turns) {
        // Asked once for each turn, as the answer depends on its time and not on the model. Rows
        // of a turn near an active takeover are counted as skipped instead of written.
        const bool proxy_active = TRY(writer.grok_takeover_active_near(turn.record.timestamp));
        for (const auto& [model, usage] : turn.record.models) {
            // A model without tokens leaves no row and is not counted as skipped either.
            if (usage.input == 0 && usage.output == 0 && usage.cache_read == 0) continue;
            if (proxy_active) {
                writer.skip();
                continue;
            }
            rows.write(session_id, turn.row_key, model, usage, turn.record.timestamp);
        }
    }
    turns.clear();
    // Settled before the cursor is saved, so a failed flush returns before the position moves past
    // these turns.
    TRY_VOID(rows.settle());
    // Also reached with an empty batch, so a file without new turns still gets its new time and
    // offset.
    TRY_VOID(writer.save_cursor(
        {.key = key, .last_modified = cursor_modified, .last_line_offset = 0, .last_byte_offset = cursor_offset}));
    database::merge_sync_counts(counts, TRY(writer.commit()));
    return {};
}

// Reads one file on from its cursor and returns its counts. On an error, batches committed earlier
// stay, with the cursor that was saved with the last of them. `fixed_now` takes the place of the
// clock when it is given.
Result<SessionSyncResult> gu_import_file(database::DatabaseHandle& db, database::SessionRowPrices& prices,
                                         const fs::path& path, const database::SyncCursor* cursor,
                                         std::optional<std::int64_t> fixed_now) {
    SessionSyncResult counts;
    const std::string key = core::text::path_to_utf8(path);
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    // The size is asked for only when the time was read, because a successful second call would
    // clear the first one's error.
    const auto length = ec ? 0 : fs::file_size(path, ec);
    if (ec) return std::unexpected(AppError::config("无法读取文件元数据: " + ec.message()));
    const std::int64_t modified = database::modified_nanos(time);
    // Equal times count as nothing new, and the file is not even opened.
    if (cursor && cursor->last_modified >= modified) return counts;
    const std::int64_t previous_modified = cursor ? cursor->last_modified : 0;
    const auto [start, to_skip] = gu_read_start(cursor);
    // The file is shorter than the position already reached, say 4000 bytes with the cursor at
    // 9000. The cursor moves to 4000, and later reads go on from there instead of importing the
    // earlier part again.
    if (static_cast<std::int64_t>(length) < start) {
        gu_log()->warn("[GROK-SYNC] 文件被截断，游标钉至 EOF、不重放旧区间: {}", key);
        TRY_VOID(database::save_byte_cursor(db, key, modified, static_cast<std::int64_t>(length)));
        return counts;
    }
    std::ifstream file = TRY(gu_open_at(path, start));
    const std::int64_t now = fixed_now ? *fixed_now : gu_now_secs();
    // The session takes its name from the folder that holds the log, not from the log's contents.
    const std::string parent = core::text::path_to_utf8(path.parent_path().filename());
    const std::string session_id = core::text::is_valid_utf8(parent) ? parent : "unknown";

    // The turns are read with the database free and written a batch at a time, each batch with
    // the cursor after its last line: as of the file's time once the file is read to its end,
    // as of the time before (read again from there next time) while it is not.
    std::vector<GrokTurn> turns;
    std::int64_t offset = start;
    std::int64_t ordinal = 0;
    for (;;) {
        LineRead got = read_line_bounded(file, kGrokLineLimit);
        if (got.kind == LineRead::Kind::End) break;
        if (got.kind == LineRead::Kind::Error) {
            gu_log()->warn("[GROK-SYNC] 读取中断 {} @{}: read failed", key, offset);
            break;
        }
        if (got.kind == LineRead::Kind::Oversized) {
            // The bytes were dropped but their number is known, so later offsets still match the
            // file.
            offset += static_cast<std::int64_t>(got.length);
            continue;
        }
        // The offset has not moved past this line yet, so the next read begins with it. A result
        // of kind Line has at least one byte, which makes back() valid.
        if (got.bytes.back() != '\n') break; // the writer is still on it
        const std::int64_t line_start = offset;
        offset += static_cast<std::int64_t>(got.bytes.size());
        auto record = gu_turn_of_line(got.bytes);
        // Lines that are not turns move the offset but not the ordinal, which counts turns alone.
        if (!record) continue;
        const std::int64_t this_ordinal = ordinal++;
        // For an older cursor that counted 3 turns, ordinals 0, 1 and 2 are passed over and 3 is
        // the first one taken.
        if (this_ordinal + 1 <= to_skip) continue;
        // With now at 1000 and a turn at 950 the age is 50, so the read stops here; a time in the
        // future gives a negative age and waits too. The cursor is put at the start of this line
        // with the earlier file time, so the next run opens the file again even if it has not
        // changed since.
        if (gu_saturating_sub(now, record->timestamp) < kGrokDeferSecs) {
            database::bump(counts.deferred_files);
            TRY_VOID(gu_write_turns(db, prices, key, session_id, turns, counts, previous_modified, line_start));
            return counts;
        }
        std::string row_key = gu_row_key(*record, start, line_start, this_ordinal);
        turns.push_back({std::move(*record), std::move(row_key)});
        // The earlier file time is saved with a full batch, so a run that ends after it takes the
        // file up again from this offset.
        if (turns.size() >= kGrokTurnsPerBatch)
            TRY_VOID(gu_write_turns(db, prices, key, session_id, turns, counts, previous_modified, offset));
    }
    TRY_VOID(gu_write_turns(db, prices, key, session_id, turns, counts, modified, offset));
    return counts;
}

} // namespace

// Reads up to and including the next newline, keeping at most `limit` bytes. `length` counts the
// bytes taken from the stream whether kept or not, which is what the caller needs to move its
// offset.
LineRead read_line_bounded(std::istream& in, std::size_t limit) {
    LineRead out;
    std::streambuf* sb = in.rdbuf();
    bool oversized = false;
    for (;;) {
        int c = 0;
        // The buffer is read directly, past the stream's own guard: a file buffer whose read
        // fails throws instead of setting the stream's state, and that is this read's error.
        try {
            c = sb->sbumpc();
        } catch (const std::exception&) {
            out.kind = LineRead::Kind::Error;
            return out;
        }
        if (c == std::char_traits<char>::eof()) break;
        ++out.length;
        if (!oversized) {
            out.bytes.push_back(static_cast<char>(c));
            // The newline counts towards the limit: with a limit of 4, "abc" and its newline are a
            // line, while "abcd" and its newline are oversized. The memory is given back at once,
            // but reading goes on to the newline so that the next call starts on a new line.
            if (out.bytes.size() > limit) {
                oversized = true;
                out.bytes.clear();
                out.bytes.shrink_to_fit();
            }
        }
        if (c == '\n') break;
    }
    // The order of these tests matters: an oversized read has a length as well. A last line
    // without a newline is still a Line, told from End by its length.
    if (in.bad()) {
        out.kind = LineRead::Kind::Error;
    } else if (oversized) {
        out.kind = LineRead::Kind::Oversized;
    } else if (out.length == 0) {
        out.kind = LineRead::Kind::End;
    } else {
        out.kind = LineRead::Kind::Line;
    }
    return out;
}

// Serves both a single model's entry and the turn's whole usage, which are read by the same keys.
// Anything but an object gives a default record.
GrokModelUsage read_grok_model_usage(const Json& usage) {
    GrokModelUsage out;
    if (!usage.is_object()) return out;
    out.input = gu_count(usage, "inputTokens");
    out.output = gu_count(usage, "outputTokens");
    out.cache_read = gu_count(usage, "cachedReadTokens");
    out.api_duration_ms = gu_count(usage, "apiDurationMs");
    out.model_calls = gu_count(usage, "modelCalls");
    out.cost_ticks = gu_count(usage, "costUsdTicks");
    const Json* partial = gu_member(usage, "costIsPartial");
    out.partial = partial && partial->is_boolean() && partial->get<bool>();
    return out;
}

// Walks the folders below a root, which is depth 0, and collects the logs by file name. Links are
// left out, so one that points back to a parent folder cannot send the walk round in circles.
void collect_grok_update_files(const fs::path& folder, int depth, std::vector<fs::path>& out) {
    if (depth > kGrokMaxDepth) {
        gu_log()->warn("Grok session directory traversal exceeded max depth {} at {}", kGrokMaxDepth,
                       core::text::path_to_utf8(folder));
        return;
    }
    std::error_code ec;
    // The forms with an error code are used, so a folder that cannot be opened or read further
    // ends its own walk and the others go on.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        const auto status = platform::entry_status(it->path(), kind_ec);
        if (kind_ec) continue;
        // A junction reads as a folder to the standard library on Windows; it is a link all
        // the same, and is not followed either.
        if (platform::is_link(status) || (fs::is_directory(status) && platform::is_directory_link(it->path()))) {
            gu_log()->info("[GROK-SYNC] 跳过符号链接（不跟随）: {}", core::text::path_to_utf8(it->path()));
            continue;
        }
        if (fs::is_directory(status)) {
            collect_grok_update_files(it->path(), depth + 1, out);
        } else if (it->path().filename() == "updates.jsonl") {
            out.push_back(it->path());
        }
    }
}

Result<SessionSyncResult> import_grokbuild_session_usage(database::DatabaseHandle& db,
                                                         const std::vector<fs::path>& roots,
                                                         std::optional<std::int64_t> now_secs) {
    std::vector<fs::path> files;
    for (const auto& root : roots) collect_grok_update_files(root, 0, files);
    SessionSyncResult result;
    // Counted from the list, so files that turn out to need no reading, or that fail, are
    // included.
    database::bump(result.files_scanned, files.size());
    // The database is asked also when there is nothing to read: a broken one is reported.
    const database::SyncCursorMap cursors = TRY(database::load_sync_cursors(db));
    // One price store for the whole run, handed to the writer of each batch.
    database::SessionRowPrices prices;
    for (const auto& path : files) {
        const std::string key = core::text::path_to_utf8(path);
        auto found = cursors.find(key);
        auto outcome = gu_import_file(db, prices, path, found == cursors.end() ? nullptr : &found->second, now_secs);
        // A failure in one file becomes an entry in the result's errors, whereas failing to load
        // the cursors ends the whole import.
        if (!outcome) {
            const std::string text = "Grok Build 会话文件解析失败 " + key + ": " + outcome.error().display();
            gu_log()->warn("[GROK-SYNC] {}", text);
            result.errors.push_back(text);
            continue;
        }
        // The files were counted above, so the file's own figure is cleared before the counts are
        // merged.
        outcome->files_scanned = 0;
        database::merge_sync_counts(result, *outcome);
    }
    if (result.imported != 0)
        gu_log()->info("[GROK-SYNC] 同步完成: 导入 {} 条, 跳过 {} 条, 扫描 {} 个文件, 延后 {} 个文件", result.imported,
                       result.skipped, result.files_scanned, result.deferred_files);
    return result;
}

// The form that the module calls; it looks up the session roots anew for each run.
Result<SessionSyncResult> import_grokbuild_session_usage(database::DatabaseHandle& db) {
    return import_grokbuild_session_usage(db, grokbuild::grok_session_roots());
}

} // namespace quvix::clients::grokbuild
