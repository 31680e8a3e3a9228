/*
 * Turns one session log into the messages the app shows. load_claude_session_messages takes the
 * file line by line, and cr_line sends each admitted and parsed line to a handler by its type. The
 * handlers share ClaudeReaderState: they append to its messages or change one already there, so a
 * message is final only once cr_settled_count has passed it. Settled messages can go to an early
 * taker while the reading goes on. At the end the whole list is converted again, the early ones
 * with it, so the returned messages do not depend on what was offered.
 */
#include "clients/claude/sessions_reader.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "clients/claude/sessions.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_budget.h"
#include "clients/shared/session_builders.h"
#include "clients/shared/session_read.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude {

namespace fs = std::filesystem;

namespace {

// Takes the number in whichever form the parser stored it. The unsigned test comes first because
// an unsigned value also counts as an integer, and one above the signed range would not survive
// the signed read. A negative number gives none; 1500.9 gives 1500.
std::optional<std::uint64_t> cr_thinking_ms(const Json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        std::int64_t n = value->get<std::int64_t>();
        return n < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
    }
    double d = value->get<double>();
    if (std::isnan(d) || d < 0) return std::nullopt;
    // As a double this literal is 2 to the 64th, one past the largest value that fits. Converting
    // such a double to the integer type is undefined, so it is clamped before the cast.
    if (d >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(d);
}

// Shows a compaction summary as one event. The text comes from a string content or from the text
// items of an array, joined by newlines; a blank summary leaves the messages as they are.
void cr_compact_summary(ClaudeReaderState& state, const Json& message, std::optional<std::int64_t> ts,
                        shared::LinePosition position) {
    std::string text;
    const Json* content = cl_member(message, "content");
    if (content && content->is_string()) {
        text = content->get<std::string>();
    } else if (content && content->is_array()) {
        bool first = true;
        for (const Json& item : *content) {
            const std::string* type = cl_string(item, "type");
            const std::string* t = cl_string(item, "text");
            if (!type || *type != "text" || !t) continue;
            if (!first) text += '\n';
            text += *t;
            first = false;
        }
    }
    std::string_view trimmed = core::text::trim_white_space(text);
    if (trimmed.empty()) return;
    // The cut goes by characters alone, with no limit on lines. The trimmed view points into text,
    // which therefore has to stay alive and unchanged up to here.
    shared::TruncatedText cut =
        shared::truncate_lines_and_chars(trimmed, shared::kNoLineLimit, shared::kInputPreviewChars);
    EventBlock block;
    block.kind = SessionEventKind::Compaction;
    block.text = std::move(cut.preview);
    // The reference names the whole content value, string or array, and is set only when the
    // preview lost something.
    if (cut.truncated) block.full = shared::jsonl_content_ref(position, "/message/content");
    if (!state.messages.empty()) {
        ClaudeReaderMessage& last = state.messages.back();
        if (last.blocks.size() == 1) {
            const auto* event = std::get_if<EventBlock>(&last.blocks.front());
            if (event && event->kind == SessionEventKind::Compaction) {
                // A boundary line may have pushed its own compaction event just before. The
                // summary takes that event's place, so one compaction does not show twice; the
                // message keeps its earlier time, and the time of this line is dropped.
                last.blocks.front() = std::move(block);
                return;
            }
        }
    }
    push_claude_message(state, "system", ts, std::nullopt, {std::move(block)});
}

// Handles three subtypes; a system line of another subtype, or without one, adds nothing.
void cr_system_line(ClaudeReaderState& state, const Json& line, std::optional<std::int64_t> ts,
                    shared::LinePosition position) {
    const std::string* subtype = cl_string(line, "subtype");
    if (!subtype) return;
    if (*subtype == "local_command") {
        const std::string* content = cl_string(line, "content");
        if (!content) return;
        std::vector<TextPiece> pieces;
        pieces.push_back({*content, shared::jsonl_content_ref(position, "/content")});
        // The text goes through the same builder as a user line, so command tags in it become a
        // slash command event and command output is marked injected.
        build_claude_user_message(state, std::move(pieces), {}, {}, cl_string(line, "uuid"), ts);
    } else if (*subtype == "compact_boundary") {
        const std::string* content = cl_string(line, "content");
        std::string_view text = content ? core::text::trim_white_space(*content) : std::string_view();
        // When a compact summary is the next line to add something, it finds this event as the
        // last message and replaces it.
        push_claude_event_message(state, ts, SessionEventKind::Compaction,
                                  text.empty() ? "Conversation compacted" : std::string(text), std::nullopt);
    } else if (*subtype == "stop_hook_summary") {
        const Json* errors = cl_member(line, "hookErrors");
        if (!errors || !errors->is_array()) return;
        std::string joined;
        for (const Json& e : *errors) {
            // An entry that is not a string is shown as its JSON text instead of being lost. Blank
            // strings are skipped, so the joined text has no empty lines from them.
            std::string text = e.is_string()
                                   ? std::string(core::text::trim_white_space(e.get_ref<const std::string&>()))
                                   : to_json_compact(e);
            if (text.empty()) continue;
            if (!joined.empty()) joined += '\n';
            joined += text;
        }
        if (!joined.empty())
            push_claude_event_message(state, ts, SessionEventKind::Hook, std::move(joined), std::nullopt);
    }
}

void cr_pr_link(ClaudeReaderState& state, const Json& line, std::optional<std::int64_t> ts) {
    const std::string* url = cl_string(line, "prUrl");
    if (!url || core::text::is_blank(*url)) return;
    // The insert answers whether the URL is new, so repeated lines for one pull request give one
    // message. URLs are compared as written, without trimming.
    if (!state.seen_pr_urls.insert(*url).second) return;
    // The number may come as a JSON number or as a string: 12 and "12" both give "PR #12". Without
    // a usable number the title stays "PR".
    std::string title = "PR";
    const Json* number = cl_member(line, "prNumber");
    if (number && number->is_number())
        title = "PR #" + to_json_compact(*number);
    else if (number && number->is_string() && !number->get_ref<const std::string&>().empty())
        title = "PR #" + number->get<std::string>();
    push_claude_event_message(state, ts, SessionEventKind::PrLink, std::move(title), *url);
}

// Sidechain and meta lines are left out before anything else is looked at. The order of the type
// tests matters too: a missing type is taken by the first branch, which makes it valid to
// dereference type in the later ones.
void cr_line(ClaudeReaderState& state, const Json& line, shared::LinePosition position) {
    if (cl_is_true(line, "isSidechain") || cl_is_true(line, "isMeta")) return;
    std::optional<std::int64_t> ts;
    if (const Json* stamp = cl_member(line, "timestamp")) ts = shared::json_timestamp_to_millis(*stamp);
    const std::string* type = cl_string(line, "type");
    if (!type || *type == "user" || *type == "assistant") {
        const Json* message = cl_member(line, "message");
        if (!message || !message->is_object()) return;
        std::string role;
        // The message's own role wins over the line's type. A line with neither becomes "unknown"
        // and goes to the assistant reader, as does every role other than "user".
        if (const std::string* r = cl_string(*message, "role"))
            role = *r;
        else if (type)
            role = *type;
        else
            role = "unknown";
        if (cl_is_true(line, "isCompactSummary")) {
            cr_compact_summary(state, *message, ts, position);
        } else if (role == "user") {
            const Json* result = cl_member(line, "toolUseResult");
            // Only an object is passed on as the structured result; a toolUseResult of another
            // kind, such as a string, counts as absent.
            read_claude_user_line(state, *message, result && result->is_object() ? result : nullptr,
                                  cl_string(line, "uuid"), ts, position);
        } else {
            read_claude_assistant_line(state, std::move(role), *message, cl_string(line, "uuid"),
                                       cr_thinking_ms(cl_member(line, "thinkingDurationMs")), ts, position);
        }
    } else if (*type == "system") {
        cr_system_line(state, line, ts, position);
    } else if (*type == "pr-link") {
        cr_pr_link(state, line, ts);
    }
}

// A call whose result still changes its block: a file edit's diff, a sub-agent's model.
bool cr_result_completes(const ClaudePendingCall& call) {
    if (call.answered) return false;
    const std::string& name = call.tool_name;
    // These names have to match the ones cu_complete_call acts on. A tool handled there but
    // missing here could have its message offered early, before the diff or the model is filled
    // in.
    return name == "Edit" || name == "Write" || name == "MultiEdit" || name == "Task" || name == "Agent";
}

// Reader messages before this index change no more as far as the lines read so far tell: the
// last one may still take the next line of its API message, and an edit or sub-agent call
// waits for its result to complete it.
std::size_t cr_settled_count(const ClaudeReaderState& state) {
    // The test for an empty list keeps size() - 1 from wrapping round to a huge count. With six
    // messages and an unanswered Edit in message 2 the answer is 2: messages 0 and 1 are settled,
    // 2 to 5 are held back.
    std::size_t settled = state.messages.empty() ? 0 : state.messages.size() - 1;
    for (const auto& entry : state.pending_calls)
        if (cr_result_completes(entry.second)) settled = std::min(settled, entry.second.message_index);
    return settled;
}

// None for a message with nothing to show.
std::optional<SessionMessage> cr_session_message(ClaudeReaderMessage m) {
    // The message comes by value because the callers differ: cr_offer gives a copy and keeps the
    // original for the final list, while the end of the loading moves its messages in.
    SessionMessage message = new_session_message_from_parts(std::move(m.role), m.ts, std::move(m.blocks));
    message.id = std::move(m.id);
    message.meta = std::move(m.meta);
    message.injected = m.injected;
    if (message.blocks.empty() && core::text::is_blank(message.content)) return std::nullopt;
    return message;
}

// What has to last from one early offer to the next. The labeller is kept here so that it sees the
// messages of all batches in order, as one run.
struct ClaudeEarly {
    EarlyMessages* taker = nullptr;
    std::size_t offered = 0; // reader messages already converted for the taker
    shared::UserTurnLabeller labeller;
    EarlyOfferPace pace;
};

// Converts the messages that have settled since the last offer and hands them over. The offer is
// made even when the batch is empty, so the taker still learns how far the reading is; its answer
// false asks for a stop.
bool cr_offer(const ClaudeReaderState& state, ClaudeEarly& early, double read_fraction) {
    const std::size_t settled = cr_settled_count(state);
    std::vector<SessionMessage> out;
    for (; early.offered < settled; ++early.offered) {
        auto message = cr_session_message(state.messages[early.offered]);
        // A message with nothing to show still moves the offered count on, so it is not looked at
        // again.
        if (!message) continue;
        early.labeller.label(*message);
        out.push_back(std::move(*message));
    }
    // The size is read here because the next line moves the batch away.
    early.pace.offered(out.size());
    return early.taker->offer(std::move(out), read_fraction);
}

// The text of the reader's messages, each counted once it has settled (the last one and those
// whose calls wait for a result can still grow, and are counted as they stand).
struct ShownTextCount {
    std::size_t settled = 0; // messages counted for good
    std::uint64_t settled_bytes = 0;
    // Settled messages are added once and for good, the open ones are summed afresh at each call.
    // With 100 messages of which 99 are settled, a call after the first counts only the last
    // again. The open part starts where the settled part ends, so no message is counted twice.
    std::uint64_t count(const ClaudeReaderState& state) {
        const std::size_t now = cr_settled_count(state);
        for (; settled < now; ++settled) settled_bytes += message_bytes(state.messages[settled]);
        std::uint64_t open = 0;
        for (std::size_t i = settled; i < state.messages.size(); ++i) open += message_bytes(state.messages[i]);
        return settled_bytes + open;
    }
    static std::uint64_t message_bytes(const ClaudeReaderMessage& m) {
        // Shown twice: in its blocks and in the message's plain text made of them.
        std::uint64_t bytes = 64;
        // The fixed part makes a message without text count too. A message whose blocks hold 3
        // bytes counts 64 + 6 = 70.
        for (const auto& block : m.blocks) bytes += 2 * shared::session_block_text_bytes(block);
        return bytes;
    }
};

} // namespace

// The pointer leads into the object and is good only while that JSON value lives unchanged. A
// member that is present but null is returned as a null value, not as a missing one.
const Json* cl_member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* cl_string(const Json& object, std::string_view key) {
    const Json* v = cl_member(object, key);
    return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Only a real JSON true counts; 1 or "true" does not.
bool cl_is_true(const Json& object, std::string_view key) {
    const Json* v = cl_member(object, key);
    return v && v->is_boolean() && v->get<bool>();
}

// The meta, api_id and injected fields keep their defaults; a caller that needs them sets them on
// state.messages.back() afterwards. Appending may move the stored messages, so pointers to them
// break here, which is why pending calls hold indexes.
void push_claude_message(ClaudeReaderState& state, std::string role, std::optional<std::int64_t> ts,
                         std::optional<std::string> id, std::vector<SessionBlock> blocks) {
    ClaudeReaderMessage message;
    message.ts = ts;
    message.role = std::move(role);
    message.blocks = std::move(blocks);
    message.id = std::move(id);
    state.messages.push_back(std::move(message));
}

void push_claude_event_message(ClaudeReaderState& state, std::optional<std::int64_t> ts, SessionEventKind kind,
                               std::string text, std::optional<std::string> url) {
    EventBlock block;
    block.kind = kind;
    block.text = std::move(text);
    block.url = std::move(url);
    push_claude_message(state, "system", ts, std::nullopt, {std::move(block)});
}

// Fails only when the file cannot be opened or the early taker refuses an offer.
std::expected<std::vector<SessionMessage>, std::string> load_claude_session_messages(const fs::path& path,
                                                                                     EarlyMessages* early_taker) {
    // Claude Code writes its logs plain: the bytes are read as they lie, whatever the name.
    auto reader = shared::new_buffered_line_reader(path);
    if (!reader) {
        // The system's own words after the prefix, not the error kind and path around them.
        const auto* io = std::get_if<IoError>(&reader.error().cause());
        return std::unexpected("Failed to open session file: " +
                               (io != nullptr ? io->text() : shared::session_error_text(reader.error())));
    }
    ClaudeReaderState state;
    // The side directory lies next to the log under the same name without its extension:
    // "/p/abc.jsonl" gives "/p/abc".
    state.sidecar_dir = path.parent_path() / path.stem();
    ClaudeEarly early;
    early.taker = early_taker;
    std::error_code size_ec;
    // The size serves only the fraction told to the taker. If it cannot be read the total is 0,
    // and the fraction is then reported as 0.
    const auto file_size = early_taker ? fs::file_size(path, size_ec) : 0;
    const double total_bytes = size_ec ? 0.0 : static_cast<double>(file_size);
    // The text the messages hold, counted as they settle: past the bound of what a session
    // shows, the reading stops and the rest of the file is left out, said so at the end.
    ShownTextCount shown;
    std::uint64_t counted_at = 0;
    std::optional<std::uint64_t> left_out_from;
    while (true) {
        auto next = shared::read_line_bytes(*reader);
        // A read error ends the reading: what was read so far is the session.
        if (!next || !*next) break;
        const shared::LineBytes& line = **next;
        // Counted every quarter mebibyte of the file, not at every line.
        if (line.position.offset - counted_at >= (256U << 10)) {
            counted_at = line.position.offset;
            if (shown.count(state) > shared::kMaxShownSessionTextBytes) {
                // The current line is not read any more, so the part left out starts at its first
                // byte.
                left_out_from = line.position.offset;
                break;
            }
        }
        if (early.taker && early.pace.due()) {
            const double read = static_cast<double>(line.position.offset);
            // Two different endings: a taker that wants no more is dropped and the loading goes on
            // to its full result, while a refused offer ends the loading with an error.
            if (!early.taker->wants_more())
                early.taker = nullptr;
            else if (!cr_offer(state, early, total_bytes > 0 ? read / total_bytes : 0.0))
                return std::unexpected(std::string(kEarlyMessagesStopped));
        }
        // Skipped only after the checks above, so that a long run of such lines still moves the
        // text count and the early offers along.
        if (line.oversized || line.bytes.empty()) continue;
        // The share stays in scope to the end of the loop body, so it covers both the parsing and
        // the handling of the line.
        auto share = shared::admit_session_value(line.bytes);
        if (!share) continue;
        auto parsed = read_claude_log_line(line.bytes);
        if (!parsed) continue;
        cr_line(state, *parsed, line.position);
    }
    std::vector<SessionMessage> messages;
    messages.reserve(state.messages.size() + 1);
    // Moves the text out of the reader's messages, so counting and offering have to be over by
    // now.
    for (ClaudeReaderMessage& m : state.messages)
        if (auto message = cr_session_message(std::move(m))) messages.push_back(std::move(*message));
    // Labels are given before the notice is added, so the notice gets none and shifts none.
    shared::assign_user_turn_labels(messages);
    if (left_out_from) {
        // The end is the larger of the reader's offset and the present file size; if the size
        // cannot be read, the offset alone. Reading stopped at 900 in a file of 5000 bytes gives
        // 4100 bytes left out.
        std::uint64_t end = reader->offset();
        std::error_code ec;
        if (const auto size = fs::file_size(path, ec); !ec) end = std::max<std::uint64_t>(end, size);
        messages.push_back(shared::session_left_out_notice(end - *left_out_from));
    }
    return messages;
}

} // namespace quvix::clients::claude
