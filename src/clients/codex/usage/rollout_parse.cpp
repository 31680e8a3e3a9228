/*
 * Turns the lines of one rollout into a summary in a single forward pass, with everything learnt
 * so far held in one ParseState. A line within the budget first goes through a cheap text scan
 * that drives the turn clock; only if it names a relevant kind is it then parsed as JSON and
 * handled by type. The first session meta settles the lineage, settings and context lines set the
 * model in force, and a usage record waits for a token-count event to decide whether it counts.
 * Token-count events become entries, so each depends on the lines before it and the order of lines
 * must be kept.
 */
#include "clients/codex/usage/rollout_parse.h"
#include "clients/shared/session_json.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "clients/codex/usage/lineage.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_files.h"
#include "core/text/unicode.h"
#include "database/session_ledger.h"

namespace quvix::clients::codex::usage {

namespace {

// Classification looks no further than this into a line, so a long message costs no more to
// classify than a short one. A field that starts later is treated as absent.
constexpr std::size_t kHeadBytes = 512;

// Gives null for a non-object as well as for a missing key, which lets callers chain lookups
// without checking each level. A member holding JSON null still gives a pointer. The pointer
// refers into `object` and must not outlive it.
const RolloutJson* rollout_parse_member(const RolloutJson& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* rollout_parse_text(const RolloutJson& object, const char* key) {
    const RolloutJson* v = rollout_parse_member(object, key);
    return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A wrong type and an empty text both count as absent, so an empty id is never taken as a parent
// or thread.
std::optional<std::string> non_empty_json_string(const RolloutJson* value) {
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> parse_line_timestamp(const RolloutJson& line) {
    const std::string* ts = rollout_parse_text(line, "timestamp");
    return ts ? database::parse_rfc3339_millis(*ts) : std::nullopt;
}

std::optional<std::string> rate_limit_id(const RolloutJson& payload) {
    const RolloutJson* limits = rollout_parse_member(payload, "rate_limits");
    return limits ? non_empty_json_string(rollout_parse_member(*limits, "limit_id")) : std::nullopt;
}

// Parses the whole line, because the field may lie beyond the head window that classify works on.
// Broken JSON gives a discarded value, which is no object and so ends as none.
std::optional<std::int64_t> item_completed_started_at(std::string_view line) {
    RolloutJson json = RolloutJson::parse(line, nullptr, false);
    const RolloutJson* payload = rollout_parse_member(json, "payload");
    const RolloutJson* at = payload ? rollout_parse_member(*payload, "started_at_ms") : nullptr;
    if (at == nullptr) return std::nullopt;
    // The unsigned case comes first because is_number_integer is also true for unsigned numbers.
    // Without the bound, a value of 2^63 would turn negative in the signed result.
    if (at->is_number_unsigned()) {
        const auto v = at->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (at->is_number_integer()) return at->get<std::int64_t>();
    return std::nullopt;
}

// The two ways to fit 32 bits differ above 4294967295: this one keeps the low bits, so 4294967297
// becomes 1, while the clamp below gives 4294967295. Token-count entries use this one and
// usage-record entries the clamp.
std::uint32_t rollout_parse_low32(std::uint64_t v) { return static_cast<std::uint32_t>(v & 0xFFFF'FFFFULL); }
std::uint32_t rollout_parse_clamp32(std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

// What a line means for the turn clock. None leaves the clock alone; TurnStart also stands for an
// aborted turn, since both discard the request in progress.
enum class Activity : std::uint8_t { None, Plain, TurnStart, ItemStart, ModelOutput, ToolOutput, UsageRecord };

// A usage record held back until a token-count event tells whether it is needed. It carries the
// model in force when it was read, so a model named by that later event does not change it.
struct PendingRecord {
    std::string key;
    CodexTokenUsage usage;
    std::string model;
    std::optional<std::string> timestamp;
};

struct ParseState {
    CodexRolloutSummary summary;
    std::string model = "unknown";
    std::optional<PendingRecord> pending;
    // Field-by-field maximum of the running totals seen so far, or of the earlier page's baseline;
    // the amount that a later event with totals only is measured against.
    std::optional<CodexTokenUsage> previous_totals;
    // The last pair seen for each rate limit id. Events without an id share the empty key.
    std::map<std::optional<std::string>, UsagePair> by_limit;
    // The pair of the latest event under whatever limit, which catches a repeat that arrives under
    // another id.
    std::optional<UsagePair> previous_pair;
    TurnTimingState timing;
    bool continuation = false;
    // Number of billable entries so far, so the first billable entry gets 1.
    std::uint32_t ordinal = 0;
    // Set when no baseline can be had for a continuation page; the reading loop then ends without
    // an error.
    bool stop = false;
};

// Tells a line's kind from its first bytes, without a JSON parse except for a completed item. Sets
// `started_at` whenever it returns ItemStart, and update_timing relies on that.
Activity classify(std::string_view line, std::optional<std::int64_t>& started_at) {
    const std::string_view window = line.substr(0, std::min(line.size(), kHeadBytes));
    // Cutting at the payload keeps the outer "type" and the payload's own "type" apart. With no
    // payload marker in the window the payload is empty, so an event or response line then has no
    // kind and gives None.
    const auto marker = window.find("\"payload\":{");
    const std::string_view head = marker == std::string_view::npos ? window : window.substr(0, marker);
    const std::string_view payload = marker == std::string_view::npos ? std::string_view() : window.substr(marker + 11);
    const auto type = quick_json_string_field(head, "type");
    if (!type) return Activity::None;
    if (*type == "turn_context") return Activity::Plain;
    if (*type == "token_usage_record") return Activity::UsageRecord;
    const auto kind = quick_json_string_field(payload, "type");
    if (*type == "event_msg") {
        if (!kind) return Activity::None;
        if (*kind == "task_started" || *kind == "turn_aborted") return Activity::TurnStart;
        if (*kind != "item_completed") return Activity::None;
        // The search restarts after these 8 characters so that it finds the item's type and not
        // the payload's, which is "item_completed" here.
        const auto item = payload.find("\"item\":{");
        if (item == std::string_view::npos) return Activity::None;
        const auto item_type = quick_json_string_field(payload.substr(item + 8), "type");
        if (!item_type || (*item_type != "AgentMessage" && *item_type != "Reasoning")) return Activity::None;
        started_at = item_completed_started_at(line);
        return started_at ? Activity::ItemStart : Activity::None;
    }
    if (*type == "response_item") {
        if (!kind) return Activity::None;
        // The suffixes cover whole families of names: "function_call" is model output, while
        // "function_call_output" ends in "_output" and falls to the next test.
        if (*kind == "reasoning" || kind->ends_with("_call")) return Activity::ModelOutput;
        if (kind->ends_with("_output")) return Activity::ToolOutput;
        if (*kind == "message") {
            const auto role = quick_json_string_field(payload, "role");
            if (!role) return Activity::None;
            return *role == "assistant" ? Activity::ModelOutput : Activity::Plain;
        }
    }
    return Activity::None;
}

// Keeps the latest time, so a line with an earlier timestamp cannot move the slot back.
void max_into(std::optional<std::int64_t>& slot, std::int64_t t) { slot = slot ? std::max(*slot, t) : t; }

// Moves the turn clock on by one line. A token-count line classifies as None, so when
// handle_token_count asks for the timing, the state reflects only the lines before that event.
void update_timing(ParseState& st, std::string_view line) {
    std::optional<std::int64_t> started_at;
    const Activity kind = classify(line, started_at);
    if (kind == Activity::None) return;
    const std::string_view window = line.substr(0, std::min(line.size(), kHeadBytes));
    const auto marker = window.find("\"payload\":{");
    const auto ts =
        quick_json_string_field(marker == std::string_view::npos ? window : window.substr(0, marker), "timestamp");
    const auto t = ts ? database::parse_rfc3339_millis(*ts) : std::nullopt;
    // Without a readable timestamp the line is ignored altogether, even an ItemStart, which would
    // store its own start time and not this one.
    if (!t) return;
    TurnTimingState& s = st.timing;
    switch (kind) {
    case Activity::Plain:
        max_into(s.activity, *t);
        break;
    case Activity::ToolOutput:
        max_into(s.activity, *t);
        // Kept only once the model has produced something. As each accepted model output clears
        // it, a set value means that a tool finished after the latest output.
        if (s.model_output) s.tool_output = *t;
        break;
    case Activity::ModelOutput:
        if (!s.request_start) {
            // Output within 100 ms of the last billable event opens no request. With that event at
            // 10000, output at 10080 is passed over and output at 10101 opens a request.
            if (s.last_billable && *t - *s.last_billable <= 100) return;
            // The request is taken to start at the latest activity before its first output. If
            // there has been none this stays empty, and the next output tries again.
            s.request_start = s.activity;
        }
        s.model_output = *t;
        s.tool_output.reset();
        break;
    case Activity::UsageRecord: {
        RolloutJson json = RolloutJson::parse(line, nullptr, false);
        const RolloutJson* payload = rollout_parse_member(json, "payload");
        auto usage = payload ? parse_codex_token_usage(rollout_parse_member(*payload, "usage")) : std::nullopt;
        // A record whose usage can't be read clears the older one, so stale counts do not stay in
        // the state.
        if (usage)
            s.usage_record = std::make_pair(*t, *usage);
        else
            s.usage_record.reset();
        break;
    }
    case Activity::TurnStart:
        // A new or aborted turn drops all of the request's marks but keeps the last billable time,
        // which the 100 ms test above still needs.
        max_into(s.activity, *t);
        s.request_start.reset();
        s.model_output.reset();
        s.tool_output.reset();
        s.usage_record.reset();
        s.item_start.reset();
        break;
    case Activity::ItemStart:
        // Several items may complete before the next event; the earliest start wins, so 5000
        // followed by 4200 leaves 4200.
        s.item_start = s.item_start ? std::min(*s.item_start, *started_at) : *started_at;
        break;
    case Activity::None:
        break;
    }
}

// Whether `text` starts with the quoted name `name` (its quotes included): a comparison of
// a length known here, which the compiler makes without a call.
template <std::size_t N> bool rollout_quoted_at(std::string_view text, const char (&name)[N]) {
    // N includes the terminating zero, hence N - 1. The length test must come first, or memcmp
    // could read past the end of the line.
    return text.size() >= N - 1 && std::memcmp(text.data(), name, N - 1) == 0;
}

// Whether the line names a kind that needs the whole line read: "event_msg" with
// "token_count" or "thread_settings_applied", or else "session_meta", "turn_context" or
// "token_usage_record", each as a quoted text anywhere in the line. One pass over the line's
// quotes instead of one search per name: most lines are long conversation text.
bool needs_full_parse(std::string_view line) {
    // This is only a filter: a wrong yes costs one parse, since handle_line checks the real type
    // afterwards. Names quoted inside a JSON string do not match, because their closing quote is
    // preceded by a backslash.
    bool event = false, event_kind = false, other = false;
    for (std::size_t at = line.find('"'); at != std::string_view::npos; at = line.find('"', at + 1)) {
        // A quote as the last byte has no character after it for the switch to look at.
        if (at + 1 >= line.size()) break;
        const std::string_view rest = line.substr(at);
        switch (rest[1]) {
        case 'e':
            if (rollout_quoted_at(rest, "\"event_msg\"")) event = true;
            break;
        case 't':
            if (rollout_quoted_at(rest, "\"token_count\"") || rollout_quoted_at(rest, "\"thread_settings_applied\""))
                event_kind = true;
            else if (rollout_quoted_at(rest, "\"turn_context\"") || rollout_quoted_at(rest, "\"token_usage_record\""))
                other = true;
            break;
        case 's':
            if (rollout_quoted_at(rest, "\"session_meta\"")) other = true;
            break;
        default:
            break;
        }
    }
    // Once "event_msg" is seen only the event kinds count, so an event that merely mentions
    // "turn_context" is skipped.
    return event ? event_kind : other;
}

bool rollout_parse_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// Adds a released usage record to its own list, apart from the token-count entries and without
// taking an ordinal. `line` is that of the token-count event that released it, while the timestamp
// is the record's own.
void push_usage_record_entry(ParseState& st, const PendingRecord& record, std::uint64_t line) {
    const CodexTokenUsage& u = record.usage;
    // Cached counts alone make no entry, as they are later bounded by the input and would come out
    // as zero.
    if (u.input == 0 && u.output == 0) return;
    st.summary.billable = true;
    CodexUsageEntry entry;
    // The record's counts are shaped like an event's last usage. The total is their sum, held at
    // the 64-bit maximum when the addition would overflow.
    entry.pair.last = UsageFieldSet{u.input, u.cached, u.output, std::nullopt,
                                    u.input > std::numeric_limits<std::uint64_t>::max() - u.output
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : u.input + u.output};
    entry.model = record.model;
    entry.key = "usage:" + record.key;
    entry.timestamp = record.timestamp;
    entry.line = line;
    entry.input = rollout_parse_clamp32(u.input);
    // Cache reads are bounded by the input and cache writes by what remains, so the two never
    // exceed the input. Input 100, cached 80 and written 50 give 80 read and 20 created.
    entry.cache_read = std::min<std::uint32_t>(entry.input, rollout_parse_clamp32(u.cached));
    entry.cache_creation =
        std::min<std::uint32_t>(entry.input - entry.cache_read, rollout_parse_clamp32(u.cache_write));
    entry.output = rollout_parse_clamp32(u.output);
    st.summary.record_entries.push_back(std::move(entry));
}

// Turns one token-count event into an entry with the event's own counts. It prefers the event's
// last usage, else takes the growth of the running totals, and counts a repeated event as zero.
void handle_token_count(ParseState& st, const RolloutJson& line, const RolloutJson& payload, const RolloutJson& info,
                        const std::filesystem::path& path, const CodexThreadIndex& index) {
    // An info without either usage object changes nothing, and a pending record goes on waiting.
    const auto pair = parse_token_count_info(info);
    if (!pair) return;
    const std::string* named = rollout_parse_text(info, "model");
    if (named == nullptr) named = rollout_parse_text(info, "model_name");
    if (named == nullptr) named = rollout_parse_text(payload, "model");
    // A model named by the event stays in force for the events that follow.
    if (named != nullptr) st.model = normalize_codex_model_name(*named);
    const auto limit = rate_limit_id(payload);
    const auto total = parse_codex_token_usage(rollout_parse_member(info, "total_token_usage"));
    const auto last = parse_codex_token_usage(rollout_parse_member(info, "last_token_usage"));
    const std::uint64_t line_no = st.summary.lines;

    // The exchange empties the slot whatever follows. The record counts only if the event's last
    // usage is present and all zero; otherwise it is dropped, so that the same usage is not
    // counted from both sources.
    if (auto record = std::exchange(st.pending, std::nullopt)) {
        if (last && *last == CodexTokenUsage{}) push_usage_record_entry(st, *record, line_no);
    }

    bool repeat = false;
    // A pair can exist without countable usage, for example from an empty usage object. The model
    // and the pending record have been dealt with by now, but no entry is made.
    if (!total && !last) return;
    // Without running totals two equal events cannot be told from a repeat, so an event with only
    // last usage always counts.
    if (!total) {
        st.previous_pair = pair;
    } else {
        auto held = st.by_limit.find(limit);
        // An event repeats if its pair equals the last one under its own limit id or the one just
        // before it. So pairs P, Q, P under the ids a, b, a make the third event a repeat, though
        // Q came between.
        if (held != st.by_limit.end() && held->second == *pair)
            repeat = true;
        else
            repeat = st.previous_pair.has_value() && *st.previous_pair == *pair;
        st.by_limit[limit] = *pair;
        st.previous_pair = pair;
    }

    CodexTokenUsage delta;
    if (repeat) {
        // all zero
    } else if (last) {
        delta = *last;
    } else {
        // Only the first totals-only event of a continuation page, with no totals seen before it,
        // needs the earlier pages. Later events find previous_totals set.
        if (st.continuation && !st.previous_totals) {
            auto baseline = find_codex_prior_segment_baseline(path, st.summary.thread_id.value_or(""),
                                                              st.summary.lineage.history, index);
            if (!baseline) {
                // A missing baseline is no read error: the lineage turns Invalid with the reason,
                // the pass stops, and parse_codex_rollout still returns the summary gathered so
                // far.
                st.summary.lineage = CodexLineage{
                    CodexLineage::Kind::Invalid, {}, {}, {}, "续写页缺少有效的前序累计用量基线: " + baseline.error()};
                st.summary.billable = true;
                st.stop = true;
                return;
            }
            // The baseline applies only if the new total has reached it. With a baseline input of
            // 1000, a total of 1200 counts 200, while a total of 300 is taken as a fresh count of
            // 300.
            if (*baseline && total->input >= (*baseline)->input) st.previous_totals = **baseline;
        }
        // A total that went down gives zero instead of wrapping around to a huge unsigned number.
        const auto sub = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
        if (st.previous_totals) {
            const CodexTokenUsage& p = *st.previous_totals;
            delta = {sub(total->input, p.input), sub(total->cached, p.cached), sub(total->cache_write, p.cache_write),
                     sub(total->output, p.output)};
        } else {
            delta = *total;
        }
    }
    // Totals are noted even for repeats and for events counted by their last usage, so a later
    // totals-only event counts just the rest. Taking the maximum keeps a dip from being counted
    // again: input totals 500, 300, 650 give 500, 0, 150.
    if (total) {
        if (st.previous_totals) {
            CodexTokenUsage& p = *st.previous_totals;
            p = {std::max(p.input, total->input), std::max(p.cached, total->cached),
                 std::max(p.cache_write, total->cache_write), std::max(p.output, total->output)};
        } else {
            st.previous_totals = *total;
        }
    }

    // Repeats get an entry too, with zero counts, so the list still shows the event's pair in its
    // place for comparison with a parent's pairs.
    CodexUsageEntry entry;
    entry.pair = *pair;
    entry.model = st.model;
    if (const std::string* ts = rollout_parse_text(line, "timestamp")) entry.timestamp = *ts;
    entry.line = line_no;
    entry.input = rollout_parse_low32(delta.input);
    // Bounded as in push_usage_record_entry: input 100 with 120 cached gives 100 read and leaves
    // nothing for cache creation.
    entry.cache_read = std::min(entry.input, rollout_parse_low32(delta.cached));
    entry.cache_creation = std::min(entry.input - entry.cache_read, rollout_parse_low32(delta.cache_write));
    entry.output = rollout_parse_low32(delta.output);
    // The cache counts need no test of their own, since they are zero whenever the input is.
    entry.billable = entry.input != 0 || entry.output != 0;
    if (entry.billable) {
        st.summary.billable = true;
        // Stays at the maximum instead of wrapping to 0.
        if (st.ordinal != std::numeric_limits<std::uint32_t>::max()) ++st.ordinal;
        entry.ordinal = st.ordinal;
    }
    entry.timing = codex_turn_timing(entry.billable, st.timing, parse_line_timestamp(line), last);
    st.summary.entries.push_back(std::move(entry));
}

// Gives the form parse_codex_uuid returns where the text is a UUID, and the text itself otherwise,
// so that thread ids can be compared as strings.
std::optional<std::string> rollout_parse_thread_text(const RolloutJson* value) {
    auto text = non_empty_json_string(value);
    if (!text) return std::nullopt;
    return parse_codex_uuid(*text).value_or(*text);
}

// Decides the lineage in steps whose order matters: the parent ids first, then a file name that
// contradicts the meta, then whether this is a continuation page, and last the check of a
// remaining child's parent. Each later step may replace the earlier verdict.
void handle_session_meta(ParseState& st, const RolloutJson& line, const RolloutJson& payload,
                         const std::filesystem::path& path) {
    CodexRolloutSummary& s = st.summary;
    // Set before anything else, so handle_line passes over later session meta lines, such as those
    // replayed from a parent.
    s.saw_meta = true;
    s.meta_ms = parse_line_timestamp(line);
    const auto forked = non_empty_json_string(rollout_parse_member(payload, "forked_from_id"));
    std::optional<std::string> spawned;
    if (const RolloutJson* source = rollout_parse_member(payload, "source"))
        if (const RolloutJson* sub = rollout_parse_member(*source, "subagent"))
            if (const RolloutJson* spawn = rollout_parse_member(*sub, "thread_spawn"))
                spawned = non_empty_json_string(rollout_parse_member(*spawn, "parent_thread_id"));
    CodexLineage lineage;
    // Both fields may name the parent. If they disagree neither is picked.
    if (forked && spawned && *forked != *spawned) {
        lineage.kind = CodexLineage::Kind::Invalid;
        lineage.message = "forked_from_id (" + *forked + ") 与 thread_spawn.parent_thread_id (" + *spawned + ") 不一致";
    } else if (forked || spawned) {
        lineage.kind = CodexLineage::Kind::Child;
        lineage.parent = forked ? *forked : *spawned;
    }
    if (const RolloutJson* base = rollout_parse_member(payload, "history_base")) s.history_base = *base;
    // The first of these keys that holds a non-empty text wins.
    for (const char* key : {"id", "thread_id", "threadId"})
        if (auto id = rollout_parse_thread_text(rollout_parse_member(payload, key))) {
            s.thread_id = id;
            break;
        }
    // A page file's name ends in the thread's UUID, an underscore and a second UUID. Its file UUID
    // may thus differ from the meta's thread id without a conflict, provided the thread part
    // matches.
    const auto page_thread = codex_page_thread_uuid(path);
    // A file named after another thread than its meta says is inconsistent, whatever its ids
    // of a parent said.
    if (s.file_uuid && s.thread_id && *s.file_uuid != *s.thread_id && page_thread != s.thread_id) {
        lineage = CodexLineage{};
        lineage.kind = CodexLineage::Kind::Invalid;
        lineage.message = "文件名线程 ID (" + *s.file_uuid + ") 与 root meta ID (" + *s.thread_id + ") 不一致";
    }
    const RolloutJson* base = rollout_parse_member(payload, "history_base");
    const auto history = base ? rollout_parse_thread_text(rollout_parse_member(*base, "thread_id")) : std::nullopt;
    const std::string* mode = rollout_parse_text(payload, "history_mode");
    const bool paginated = mode != nullptr && *mode == "paginated";
    // A page of a long thread is judged as a page, by the totals of its thread's earlier
    // pages, whatever the meta said before.
    bool continuation = false;
    // With a matching page name, a history thread, paginated mode or a parent is enough to make a
    // continuation. Without one, the history must point to this very thread.
    if (page_thread && page_thread == s.thread_id)
        continuation = history || paginated || lineage.kind == CodexLineage::Kind::Child;
    else
        continuation = history && history == s.thread_id;
    if (continuation) {
        // Starts from an empty lineage, so an Invalid verdict and its message from the steps above
        // do not carry over. A child's parent is kept in child_parent.
        CodexLineage page;
        page.kind = CodexLineage::Kind::Continuation;
        page.history = history;
        if (lineage.kind == CodexLineage::Kind::Child)
            page.child_parent = parse_codex_uuid(lineage.parent).value_or(lineage.parent);
        lineage = std::move(page);
        // Allows handle_token_count to look for the earlier pages' baseline.
        st.continuation = true;
    }
    // Continuation pages no longer have this kind and skip the check. A parent must be a UUID
    // other than the file's own, else the lineage is Invalid.
    if (lineage.kind == CodexLineage::Kind::Child) {
        auto parsed = parse_codex_uuid(lineage.parent);
        if (!parsed) {
            lineage.kind = CodexLineage::Kind::Invalid;
            lineage.message = "显式 parent_thread_id 不是有效 UUID: " + lineage.parent;
        } else if (s.file_uuid && *parsed == *s.file_uuid) {
            lineage.kind = CodexLineage::Kind::Invalid;
            lineage.message = "parent_thread_id 与 root_thread_id 相同";
        } else {
            lineage.parent = *parsed;
        }
    }
    s.lineage = std::move(lineage);
}

void handle_line(ParseState& st, std::string_view text, const std::filesystem::path& path,
                 const CodexThreadIndex& index) {
    // A line past the session value budget is no record of the rollout.
    if (!shared::session_value_fits(text)) return;
    // Must come before the filter below: the response items that drive the turn clock usually
    // don't need a full parse and would never reach it otherwise.
    update_timing(st, text);
    if (!needs_full_parse(text)) return;
    RolloutJson line = RolloutJson::parse(text, nullptr, false);
    // The filter matches names anywhere in the line, so the parsed type decides from here on.
    if (line.is_discarded() || !line.is_object()) return;
    const std::string* type = rollout_parse_text(line, "type");
    if (type == nullptr) return;
    const RolloutJson* payload = rollout_parse_member(line, "payload");
    if (*type == "event_msg") {
        if (payload == nullptr) return;
        const std::string* kind = rollout_parse_text(*payload, "type");
        if (kind == nullptr) return;
        if (*kind == "thread_settings_applied") {
            const RolloutJson* settings = rollout_parse_member(*payload, "thread_settings");
            // A blank model name is ignored and the model in force stays.
            const std::string* m = settings ? rollout_parse_text(*settings, "model") : nullptr;
            if (m != nullptr)
                if (const std::string_view trimmed = core::text::trim_white_space(*m); !trimmed.empty())
                    st.model = normalize_codex_model_name(trimmed);
        } else if (*kind == "token_count") {
            const RolloutJson* info = rollout_parse_member(*payload, "info");
            // An event whose info is null leaves the totals, the model and a pending record
            // untouched.
            if (info != nullptr && !info->is_null()) handle_token_count(st, line, *payload, *info, path, index);
        }
    } else if (*type == "token_usage_record") {
        // A new record displaces one still waiting, which is then never counted. This happens even
        // if the new one is empty or unreadable.
        st.pending.reset();
        auto usage = payload ? parse_codex_token_usage(rollout_parse_member(*payload, "usage")) : std::nullopt;
        if (usage && *usage != CodexTokenUsage{}) {
            auto key = non_empty_json_string(rollout_parse_member(*payload, "response_id"));
            st.pending =
                PendingRecord{key ? *key : "line" + std::to_string(st.summary.lines), *usage, st.model, std::nullopt};
            if (const std::string* ts = rollout_parse_text(line, "timestamp")) st.pending->timestamp = *ts;
        }
    } else if (*type == "turn_context") {
        if (payload != nullptr)
            if (auto m = codex_turn_context_model(*payload)) st.model = normalize_codex_model_name(*m);
    } else if (*type == "session_meta") {
        // Only the first session meta with an object payload counts.
        if (!st.summary.saw_meta && payload != nullptr && payload->is_object())
            handle_session_meta(st, line, *payload, path);
    }
}

} // namespace

std::optional<std::string_view> quick_json_string_field(std::string_view text, std::string_view key) {
    std::string needle;
    needle.reserve(key.size() + 2);
    needle.push_back('"');
    needle.append(key);
    needle.push_back('"');
    // An occurrence not followed by a colon and a quoted text is passed over, so a key name that
    // appears as a value, as in "kind":"type", does not end the search.
    for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
        std::size_t i = at + needle.size();
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size() || text[i] != ':') continue;
        ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size() || text[i] != '"') continue;
        const auto end = text.find('"', i + 1);
        // A value cut off before its closing quote, as at the end of the head window, gives none
        // rather than a partial text. The returned view points into `text`.
        if (end == std::string_view::npos) return std::nullopt;
        return text.substr(i + 1, end - i - 1);
    }
    return std::nullopt;
}

// Cuts up to the last slash, then a dashed date, then a plain one. "openai/gpt-5-2025-08-07" and
// "gpt-5-20250807" both become "gpt-5", so usage of one model is not split by date. Only digits
// are checked, not whether they form a real date.
std::string normalize_codex_model_name(std::string_view model) {
    const auto slash = model.rfind('/');
    std::string_view name = slash == std::string_view::npos ? model : model.substr(slash + 1);
    const auto digits = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // More than 11 characters are required so that a name made of nothing but the date suffix is
    // not emptied.
    if (name.size() > 11) {
        const std::string_view tail = name.substr(name.size() - 11);
        if (tail[0] == '-' && digits(tail.substr(1, 4)) && tail[5] == '-' && digits(tail.substr(6, 2)) &&
            tail[8] == '-' && digits(tail.substr(9, 2)))
            name.remove_suffix(11);
    }
    // Ten characters are one for the name, a dash and eight digits, so something is left here too.
    if (name.size() >= 10) {
        const auto dash = name.rfind('-');
        if (dash != std::string_view::npos && name.size() - dash - 1 == 8 && digits(name.substr(dash + 1)))
            name = name.substr(0, dash);
    }
    return std::string(name);
}

// Reads until the end of the file, an unfinished last line or a stop set by a handler. A bad line
// is never an error; only opening, sizing or reading the file can fail.
Result<CodexRolloutSummary> parse_codex_rollout(const std::filesystem::path& path,
                                                const std::optional<std::string>& file_uuid,
                                                const CodexThreadIndex& index) {
    auto file = shared::open_session_file(path);
    if (!file) return std::unexpected(AppError::config("无法打开文件: " + file.error().display()));
    const bool compressed = shared::is_jsonl_zst_path(path);
    ParseState st;
    st.summary.file_uuid = file_uuid;
    // For a compressed file the size on disk is reported, taken before reading starts; for a plain
    // one it is what the reader consumed.
    if (compressed) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        if (ec) return std::unexpected(AppError::config("无法读取文件元数据: " + ec.message()));
        st.summary.bytes = size;
    }
    auto reader = shared::new_session_file_reader(path, std::move(*file));
    if (!reader) return std::unexpected(AppError::config("无法打开文件: " + reader.error().display()));
    while (!st.stop) {
        auto next = reader->next_line();
        if (!next) return std::unexpected(AppError::config("无法读取 Codex 日志: " + next.error().text()));
        if (!*next) break;
        const shared::SessionLine& line = **next;
        // A line longer than any record is passed over by its size, its bytes never held (as
        // the Claude Code importer does), and counted: the run's log gives the reason.
        if (line.oversized) shared::note_session_value_skipped();
        if (!line.complete) {
            // The writer is mid-line: a piece that is already whole JSON counts, any other
            // piece is read again once its line is finished.
            if (line.oversized || !RolloutJson::accept(line.text)) break;
        }
        // Blank, oversized and badly encoded lines are counted as well, so entry line numbers
        // match positions in the file. An unfinished line that ended the loop is not.
        ++st.summary.lines;
        // The same strict check as the text helpers', a block of bytes at a time.
        if (line.oversized || !shared::session_text_is_utf8(line.text) || rollout_parse_blank(line.text)) continue;
        handle_line(st, line.text, path, index);
    }
    if (!compressed) st.summary.bytes = reader->consumed();
    return std::move(st.summary);
}

} // namespace quvix::clients::codex::usage
