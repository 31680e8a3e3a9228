/*
 * Works out how a rollout relates to earlier files of its thread or to the thread it was forked
 * from, so that usage carried over can be told from new usage, and times single turns. One loader
 * turns a file into timed usage pairs and highest totals; the baseline for a continued page and
 * the pair list of a fork's parent are both built on it. The replay count then matches a child's
 * entries against that parent list. The prior-segment check does not use the loader: it reads the
 * parent's bytes again up to the recorded cut. The checkpoint cache is locked just for lookup and
 * store, not while a file is parsed.
 */
#include "clients/codex/usage/lineage.h"

#include <algorithm>

#include "clients/shared/session_budget.h"
#include "clients/shared/session_files.h"
#include "core/text/unicode.h"
#include "database/session_ledger.h"

namespace quvix::clients::codex::usage {

namespace {

// 64 MiB, the largest end_byte_offset passes_prior_segment_cut accepts, which bounds how much of a
// parent it reads.
constexpr std::uint64_t kMaxCutBytes = 67'108'864;

// Null both for a missing key and for a value that is not an object, so lookups can be nested
// without checking types first. The pointer leads into the given object and dies with it.
const RolloutJson* ln_member(const RolloutJson& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* ln_text(const RolloutJson& object, const char* key) {
    const RolloutJson* v = ln_member(object, key);
    return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::optional<std::int64_t> ln_time(const RolloutJson& line) {
    const std::string* ts = ln_text(line, "timestamp");
    return ts ? database::parse_rfc3339_millis(*ts) : std::nullopt;
}

// Takes integers of zero or more, whether the parser holds them as signed or unsigned. Null, -1,
// 2.0 and "5" all give nullopt.
std::optional<std::uint64_t> ln_unsigned(const RolloutJson* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return std::nullopt;
}

// The payload.info object of a token_count event line, or null.
const RolloutJson* ln_token_count_info(const RolloutJson& line) {
    const std::string* type = ln_text(line, "type");
    if (type == nullptr || *type != "event_msg") return nullptr;
    const RolloutJson* payload = ln_member(line, "payload");
    if (payload == nullptr) return nullptr;
    const std::string* kind = ln_text(*payload, "type");
    if (kind == nullptr || *kind != "token_count") return nullptr;
    const RolloutJson* info = ln_member(*payload, "info");
    return info != nullptr && !info->is_null() ? info : nullptr;
}

std::string ln_file_name(const std::filesystem::path& p) {
    return shared::session_log_file_name(core::text::path_to_utf8(p));
}

} // namespace

// Cached by path and file identity, so an unchanged file is parsed once and later callers share
// the same result. Two threads that miss together may both parse the file; the later store
// replaces the earlier one. A read error part way fails the whole load and caches nothing, whereas
// a line that is not a JSON object is merely skipped.
std::expected<SharedCheckpoints, std::string> load_codex_segment_checkpoints(const std::filesystem::path& path) {
    const std::string key = core::text::path_to_utf8(path);
    const auto before = read_file_identity(path);
    if (before) {
        CodexSyncCache& cache = codex_sync_cache();
        std::lock_guard lock(cache.mutex);
        auto it = cache.checkpoints.find(key);
        if (it != cache.checkpoints.end() && it->second.first == *before) return it->second.second;
    }
    auto file = shared::open_session_file(path);
    if (!file) return std::unexpected("无法打开父 rollout " + key + ": " + file.error().display());
    auto reader = shared::new_session_file_reader(path, std::move(*file));
    if (!reader) return std::unexpected("无法读取父 rollout " + key + ": " + reader.error().display());
    auto out = std::make_shared<CodexSegmentCheckpoints>();
    for (;;) {
        auto line = reader->next_line();
        if (!line) return std::unexpected("无法读取父 rollout " + key + ": " + line.error().text());
        if (!*line) break;
        if (!shared::session_value_fits((*line)->text)) continue;
        RolloutJson json = RolloutJson::parse((*line)->text, nullptr, false);
        if (json.is_discarded() || !json.is_object()) continue;
        const auto time = ln_time(json);
        // Taken from any timed object line, not just token counts:
        // resolve_codex_parent_checkpoints needs to know how far the file was written, even if its
        // last usage came much earlier.
        if (time && (!out->latest_ms || *time > *out->latest_ms)) out->latest_ms = time;
        const RolloutJson* info = ln_token_count_info(json);
        if (info == nullptr) continue;
        auto pair = parse_token_count_info(*info);
        if (!pair) continue;
        // Without a time the pair cannot be placed before or after a fork, so it is left out of
        // the checkpoints and the maxima; the flag makes resolve_codex_parent_checkpoints reject
        // the parent.
        if (!time) {
            out->missing_timestamp = true;
            continue;
        }
        out->checkpoints.emplace_back(*pair, *time);
        if (auto total = parse_codex_token_usage(ln_member(*info, "total_token_usage"))) {
            // The maximum is kept per field, so the result may mix lines: input 900 with output
            // 50, then input 400 with output 80, gives 900 and 80.
            CodexTokenUsage& m = out->max_totals;
            m.input = std::max(m.input, total->input);
            m.cached = std::max(m.cached, total->cached);
            m.cache_write = std::max(m.cache_write, total->cache_write);
            m.output = std::max(m.output, total->output);
            out->has_max = true;
        }
    }
    if (before) {
        CodexSyncCache& cache = codex_sync_cache();
        std::lock_guard lock(cache.mutex);
        // Stored under the identity read before the file was opened. If the file changed during
        // the parse, the next lookup finds a different identity and parses again.
        cache.checkpoints[key] = {*before, out};
    }
    return out;
}

// Gives the highest totals of an earlier segment, looked for in the page's own thread first and
// then in the history thread. Finding none is a plain nullopt when there is no history thread, but
// an error when one is named, since the page then claims a predecessor.
std::expected<std::optional<CodexTokenUsage>, std::string>
find_codex_prior_segment_baseline(const std::filesystem::path& path, const std::string& thread_id,
                                  const std::optional<std::string>& history_thread, const CodexThreadIndex& index) {
    const std::string own_name = ln_file_name(path);
    const auto walk = [&](const std::string& uuid) -> std::expected<std::optional<CodexTokenUsage>, std::string> {
        const auto* files = index.find(uuid);
        if (files == nullptr) return std::nullopt;
        for (auto it = files->rbegin(); it != files->rend(); ++it) {
            // Segments are ordered by file name. The strict comparison also leaves out the page
            // itself, and walking from the back meets the last listed predecessor first; one
            // without totals is passed over for the one before it.
            if (!(ln_file_name(*it) < own_name)) continue;
            auto loaded = load_codex_segment_checkpoints(*it);
            if (!loaded)
                return std::unexpected("无法读取续写页前序分段 " + core::text::path_to_utf8(*it) + ": " +
                                       loaded.error());
            if ((*loaded)->has_max) return (*loaded)->max_totals;
        }
        return std::nullopt;
    };
    auto found = walk(thread_id);
    // An error and a hit both end the search here; only a walk that succeeded but found nothing
    // goes on to the history thread.
    if (!found || *found) return found;
    if (!history_thread) return std::nullopt;
    if (*history_thread != thread_id) {
        found = walk(*history_thread);
        if (!found || *found) return found;
    }
    return std::unexpected("找不到续写页 history_base 对应的前序分段文件 (meta: " + thread_id + ")");
}

// Collects the parent's usage pairs up to and including the fork time. Files with the same UUID in
// their name count as copies of one segment and contribute once. The flag in ParentFailure is
// false when the parent is not found or cannot be read, and true when it was read but its content
// does not settle the question.
std::expected<std::vector<UsagePair>, ParentFailure>
resolve_codex_parent_checkpoints(const std::string& parent, std::int64_t child_ms, const CodexThreadIndex& index) {
    const auto* files = index.find(parent);
    if (files == nullptr || files->empty()) return std::unexpected(ParentFailure{"找不到父 rollout: " + parent, false});
    struct Group {
        SharedCheckpoints first;
        std::optional<std::int64_t> latest;
    };
    std::vector<std::pair<std::string, Group>> groups;
    bool missing_timestamp = false;
    const auto upto_fork = [&](const CodexSegmentCheckpoints& c) {
        std::vector<std::pair<UsagePair, std::int64_t>> out;
        for (const auto& cp : c.checkpoints)
            if (cp.second <= child_ms) out.push_back(cp);
        return out;
    };
    for (const auto& path : *files) {
        auto loaded = load_codex_segment_checkpoints(path);
        if (!loaded) return std::unexpected(ParentFailure{loaded.error(), false});
        const SharedCheckpoints& cps = *loaded;
        missing_timestamp = missing_timestamp || cps->missing_timestamp;
        // A file whose name yields no UUID is keyed by its full path and so forms a group of its
        // own.
        const std::string own = codex_file_uuid(path).value_or(core::text::path_to_utf8(path));
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == own; });
        if (group == groups.end()) {
            groups.push_back({own, Group{cps, cps->latest_ms}});
            continue;
        }
        // Copies may differ after the fork, for example when one is longer, because later pairs
        // are not used. Any difference up to the fork leaves no way to choose between them.
        if (upto_fork(*group->second.first) != upto_fork(*cps))
            return std::unexpected(ParentFailure{"父 rollout UUID " + parent + " 对应多个内容不一致的文件", true});
        // A group reaches only as far as its shortest copy, and a copy with no time at all leaves
        // the group without one. Copies ending at 900 and 1000 give 900, which is too early for a
        // child forked at 950 unless another group reaches further.
        if (!cps->latest_ms || (group->second.latest && *cps->latest_ms < *group->second.latest))
            group->second.latest = cps->latest_ms;
    }
    if (missing_timestamp)
        return std::unexpected(ParentFailure{"父 rollout " + parent + " 的 token_count 缺少有效 timestamp", true});
    std::optional<std::int64_t> latest;
    for (const auto& g : groups)
        if (g.second.latest && (!latest || *g.second.latest > *latest)) latest = g.second.latest;
    // Until some group reaches the fork time, pairs that belong before the fork may still be
    // unwritten, and a short list would make replayed entries look new.
    if (!latest || *latest < child_ms)
        return std::unexpected(ParentFailure{"父 rollout " + parent + " 尚未写到 child fork 时刻", true});
    std::vector<UsagePair> pairs;
    for (const auto& g : groups)
        for (const auto& cp : g.second.first->checkpoints)
            if (cp.second <= child_ms) pairs.push_back(cp.first);
    return pairs;
}

// Counts the leading entries found in the parent list in the same order. The parent may hold extra
// pairs in between, but the first entry without a match ends the count: parent A, B, C, D and
// entries A, C, X, D give 2.
std::uint64_t count_replayed_codex_entries(const std::vector<CodexUsageEntry>& entries,
                                           const std::vector<UsagePair>& parent) {
    std::uint64_t count = 0;
    std::size_t at = 0;
    for (const auto& entry : entries) {
        auto match = std::find(parent.begin() + static_cast<std::ptrdiff_t>(at), parent.end(), entry.pair);
        if (match == parent.end()) break;
        ++count;
        at = static_cast<std::size_t>(match - parent.begin()) + 1;
    }
    return count;
}

// Tells whether a child continues its parent exactly at the cut its history_base names, with its
// own entries all later than its meta time. The cut must agree in bytes, in ordinals and in token
// totals; any doubt gives false.
bool passes_prior_segment_cut(const CodexRolloutSummary& summary, const CodexThreadIndex& index) {
    if (summary.lineage.kind != CodexLineage::Kind::Child) return false;
    const std::string& parent = summary.lineage.parent;
    const RolloutJson& base = summary.history_base;
    if (!base.is_object()) return false;
    const std::string* base_thread = ln_text(base, "thread_id");
    // Both sides are compared in the parsed UUID form; text that does not parse is compared as it
    // stands.
    if (base_thread == nullptr || parse_codex_uuid(*base_thread).value_or(*base_thread) != parent) return false;
    const auto end_offset = ln_unsigned(ln_member(base, "end_byte_offset"));
    const auto end_ordinal = ln_unsigned(ln_member(base, "end_ordinal_exclusive"));
    if (!end_offset || *end_offset < 1 || *end_offset > kMaxCutBytes || !end_ordinal || *end_ordinal == 0) return false;

    if (!summary.meta_ms || summary.entries.empty()) return false;
    const auto later_and_complete = [&](const CodexUsageEntry& e) {
        if (!e.pair.last || !e.pair.last->input || !e.pair.last->output || !e.timestamp) return false;
        auto t = database::parse_rfc3339_millis(*e.timestamp);
        return t && *t > *summary.meta_ms;
    };
    if (!std::all_of(summary.entries.begin(), summary.entries.end(), later_and_complete) ||
        !std::all_of(summary.record_entries.begin(), summary.record_entries.end(), later_and_complete))
        return false;
    const UsagePair& first = summary.entries.front().pair;
    if (!first.total || !first.last) return false;
    const auto diff = [](const std::optional<std::uint64_t>& t,
                         const std::optional<std::uint64_t>& l) -> std::optional<std::uint64_t> {
        if (!t || !l || *t < *l) return std::nullopt;
        return *t - *l;
    };
    // The totals just before the child's first request: a first total of 1500 input with 300 for
    // that request means 1200 carried over. A field that is missing, or a total below its last
    // value, makes the baseline unusable.
    UsageFieldSet baseline{diff(first.total->input, first.last->input), diff(first.total->cached, first.last->cached),
                           diff(first.total->output, first.last->output),
                           diff(first.total->reasoning, first.last->reasoning),
                           diff(first.total->total, first.last->total)};
    if (!baseline.input || !baseline.cached || !baseline.output || !baseline.reasoning || !baseline.total) return false;

    const auto* files = index.find(parent);
    if (files == nullptr) return false;
    for (const auto& path : *files) {
        if (codex_file_uuid(path) != parent) continue;
        const auto before = read_file_identity(path);
        auto file = shared::open_session_file(path);
        if (!before || !file) continue;
        auto reader = shared::new_session_file_reader(path, std::move(*file));
        if (!reader) continue;
        bool ok = true;
        bool first_line = true;
        std::uint64_t next_ordinal = 0;
        std::optional<UsageFieldSet> last_total;
        // Reads whole lines until the cut. An incomplete line, a missing ordinal or a gap in the
        // numbering rejects this file, and the next candidate is tried.
        while (ok && reader->consumed() < *end_offset) {
            auto line = reader->next_line();
            if (!line || !*line || !(*line)->complete) {
                ok = false;
                break;
            }
            RolloutJson json = RolloutJson::parse((*line)->text, nullptr, false);
            const auto ordinal = json.is_object() ? ln_unsigned(ln_member(json, "ordinal")) : std::nullopt;
            if (!ordinal) {
                ok = false;
                break;
            }
            if (first_line) {
                const std::string* type = ln_text(json, "type");
                const RolloutJson* payload = ln_member(json, "payload");
                const std::string* id = payload ? ln_text(*payload, "id") : nullptr;
                // A parent that itself continues another segment starts numbering at that
                // segment's exclusive end; otherwise its first ordinal must be 0.
                std::uint64_t start = 0;
                if (payload != nullptr)
                    if (const RolloutJson* hb = ln_member(*payload, "history_base"))
                        start = ln_unsigned(ln_member(*hb, "end_ordinal_exclusive")).value_or(0);
                ok = type != nullptr && *type == "session_meta" && id != nullptr &&
                     parse_codex_uuid(*id).value_or(*id) == parent && *ordinal == start;
                first_line = false;
            } else {
                ok = *ordinal == next_ordinal;
            }
            next_ordinal = *ordinal + 1;
            if (const RolloutJson* info = ln_token_count_info(json))
                last_total = parse_token_usage_fields(ln_member(*info, "total_token_usage"));
        }
        // The cut must fall on a line end, so a line running past it fails. Since the end ordinal
        // is exclusive, a last line numbered 41 needs an end of 42.
        if (!ok || reader->consumed() != *end_offset || next_ordinal != *end_ordinal) continue;
        // A file changed during the read may have mixed old and new bytes, so its result is
        // dropped.
        if (read_file_identity(path) != before) continue;
        if (last_total == baseline) return true;
    }
    return false;
}

// A count holds only for the modification time and size it was stored with. A null cache is
// reported as LockFailed, apart from a plain miss.
ReplayCountHit lookup_codex_replay_count(const CodexSyncCache* cache, const std::string& path, std::int64_t modified,
                                         std::uint64_t size) {
    if (cache == nullptr) return {ReplayLookup::LockFailed, 0};
    auto it = cache->replay_counts.find(path);
    if (it == cache->replay_counts.end() || it->second.modified != modified || it->second.size != size)
        return {ReplayLookup::NotFound, 0};
    return {ReplayLookup::Found, it->second.count};
}

std::optional<std::string> codex_turn_context_model(const RolloutJson& payload) {
    if (const std::string* model = ln_text(payload, "model")) return *model;
    if (const RolloutJson* info = ln_member(payload, "info"))
        if (const std::string* model = ln_text(*info, "model")) return *model;
    return std::nullopt;
}

// Measures one billable turn and clears the per-request marks for the next. A call that is not
// billable returns before touching the state, so marks gathered so far stay for the billable one.
std::optional<CodexTiming> codex_turn_timing(bool billable, TurnTimingState& state, std::optional<std::int64_t> time_ms,
                                             const std::optional<CodexTokenUsage>& last) {
    if (!billable) return std::nullopt;
    const auto start = state.request_start ? state.request_start : state.activity;
    std::optional<std::int64_t> record_time;
    if (state.usage_record) {
        const CodexTokenUsage& u = state.usage_record->second;
        // The recorded usage time is used only if its input, cached and output counts match this
        // event, or the event carries none to compare; otherwise it belongs to another request.
        if (!last || (u.input == last->input && u.cached == last->cached && u.output == last->output))
            record_time = state.usage_record->first;
    }
    std::optional<std::int64_t> end = time_ms;
    // An event within 100 ms of the tool output is taken to reflect the tool's finish, so the
    // model output time ends the turn instead. With tool output at 5000, an event at 5040 uses the
    // model output time and one at 5200 uses 5200.
    if (state.tool_output) end = time_ms && *time_ms - *state.tool_output > 100 ? time_ms : state.model_output;
    const auto item = state.item_start;

    // Start and end were copied above because the state moves on here; read afterwards, the
    // activity fallback could be this event's own time. The marks are cleared before the checks
    // below, so a rejected turn leaves nothing for the next.
    if (time_ms) state.activity = state.activity ? std::max(*state.activity, *time_ms) : *time_ms;
    state.last_billable = time_ms;
    state.request_start.reset();
    state.model_output.reset();
    state.tool_output.reset();
    state.usage_record.reset();
    state.item_start.reset();

    if (!start || (!end && !record_time)) return std::nullopt;
    const std::int64_t latency = (record_time ? *record_time : *end) - *start;
    // Latencies under 100 ms or over one hour are discarded as implausible, which also drops
    // negative ones from times out of order.
    if (latency < 100 || latency > 3'600'000) return std::nullopt;
    CodexTiming timing{latency, std::nullopt};
    // The first-token time is kept only inside the turn: start 1000, item 1800 and end 4000 give a
    // latency of 3000 and a first token at 800. An item outside that span drops this value but
    // keeps the latency.
    if (item && *item - *start > 0 && *item - *start <= latency) timing.first_token_ms = *item - *start;
    return timing;
}

} // namespace quvix::clients::codex::usage
