/*
 * Reads a rollout log line by line and turns it into a list of session messages, with all running
 * knowledge held in one CodexRolloutState. Each line is sniffed for its kind and dispatched, and
 * its handler appends messages, registers tool calls or records the model and usage of a turn.
 * Item completions are tied to waiting calls by id first and by command text or category after
 * that; what fits no call becomes blocks of its own. When the log ends, open calls are closed,
 * deferred items and a pending model change are written out, and the final passes add metadata and
 * plain text. If a taker is given, messages that should no longer change are copied out to it
 * during the reading.
 */
#include "clients/codex/sessions/rollout_state.h"

#include <algorithm>
#include <limits>

#include "clients/codex/sessions/command_texts.h"
#include "clients/codex/sessions/payload_records.h"
#include "clients/codex/sessions/rollout_texts.h"
#include "clients/shared/session_blocks.h"
#include "clients/shared/session_builders.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex::sessions {

namespace {

bool rollout_state_only_thinking(const SessionMessage& message) {
    // std::all_of answers true for an empty range, so without this check a message with no blocks
    // would count as thinking only and attract later blocks.
    if (message.blocks.empty()) return false;
    return std::all_of(message.blocks.begin(), message.blocks.end(),
                       [](const SessionBlock& b) { return std::holds_alternative<ThinkingBlock>(b); });
}

EventBlock rollout_state_event(SessionEventKind kind, std::optional<std::string> text) {
    EventBlock block;
    block.kind = kind;
    block.text = std::move(text);
    return block;
}

// The blocks an item completion shows when no call claims it.
std::vector<SessionBlock> rollout_state_standalone_blocks(const CompletedItem& item) {
    std::vector<SessionBlock> blocks;
    if (const auto* command = std::get_if<CommandItem>(&item)) {
        blocks.emplace_back(shared::build_tool_call_from_pending(pending_call_from_command_item(*command)));
        blocks.emplace_back(finish_pending_tool_result(pending_result_from_command_item(*command, command->id)));
    } else if (const auto* change = std::get_if<FileChangeItem>(&item)) {
        // The empty check matters because all_of is true for no files: a change without files is
        // an Edit. Two added files give Write, while one added and one updated file give Edit.
        bool all_added =
            !change->files.empty() && std::all_of(change->files.begin(), change->files.end(),
                                                  [](const DiffFile& f) { return f.op == DiffFileOp::Add; });
        ToolCallBlock call =
            codex_tool_call_block(change->id, "FileChange", all_added ? ToolKind::Write : ToolKind::Edit,
                                  summarize_changed_files(change->files), "");
        call.diff = ToolCallDiff{change->files, change->added, change->removed, change->diff_full};
        blocks.emplace_back(std::move(call));
        // The result takes only id and status; what changed is carried by the diff on the call
        // block.
        blocks.emplace_back(finish_pending_tool_result(new_pending_tool_result(change->id, change->status)));
    } else if (const auto* mcp = std::get_if<McpCallItem>(&item)) {
        ToolCallBlock call = codex_tool_call_block(mcp->id, mcp->tool, ToolKind::Mcp,
                                                   shared::dotted_summary(mcp->server, mcp->tool), mcp->input);
        call.server = mcp->server;
        call.detail = mcp->detail;
        blocks.emplace_back(std::move(call));
        PendingToolResult result = new_pending_tool_result(mcp->id, mcp->status);
        result.output = mcp->output;
        result.output_full = mcp->output_full;
        result.images = mcp->images;
        result.duration_ms = mcp->duration_ms;
        blocks.emplace_back(finish_pending_tool_result(std::move(result)));
    } else if (const auto* view = std::get_if<ImageViewItem>(&item)) {
        // A viewed image becomes a lone image block, without the call and result pair that the
        // other kinds produce.
        blocks.emplace_back(ImageBlock{image_ref_for_local_file(view->path)});
    } else if (const auto* search = std::get_if<WebSearchItem>(&item)) {
        blocks.emplace_back(codex_tool_call_block(search->id, "web_search", ToolKind::Web, search->title,
                                                  search->action_json.value_or("")));
        // The search item is given a fixed Success status here, since no status is read from it.
        blocks.emplace_back(finish_pending_tool_result(new_pending_tool_result(search->id, ToolStatus::Success)));
    }
    return blocks;
}

// Finds the place for one finished item in a fixed order: a waiting call with the same id, a call
// already completed under that id, a waiting call that fits by content or category, the deferred
// list, and at last blocks of its own. Items matched to a waiting call are only stored on it; they
// are there when complete_codex_pending_call receives that call.
void rollout_state_handle_item_completed(CodexRolloutState& state, std::string_view line,
                                         shared::LinePosition position) {
    auto parsed = parse_codex_line<ItemCompletedPayload>(line);
    if (!parsed) return;
    const Json* item = &parsed->payload.item;
    if (!item->is_object()) return;
    std::optional<std::int64_t> ts = parsed->timestamp;
    std::string type = json_string_member(*item, "type").value_or("");
    if (type == "WebSearch") {
        // Overwritten by each such item, so it holds the id of the newest one, or nothing if that
        // item had no id.
        state.last_web_search_id = json_string_member(*item, "id");
        return;
    }
    if (type == "ContextCompaction") {
        // No text is known at this point. The marker stays open, and a "compacted" line that
        // follows directly can still put its summary into it.
        push_compaction_marker(state, ts, std::nullopt);
        return;
    }
    if (type == "AgentMessage") {
        auto id = json_string_member(*item, "id");
        auto phase = json_string_member(*item, "phase");
        // The phase is kept by message id and joined to the message later by
        // rollout_state_apply_phase, so it does not matter whether this line or the message line
        // comes first.
        if (id && phase) state.agent_phases[*id] = *phase;
        return;
    }
    auto record = convert_completed_item(*item, position);
    if (!record) return;
    const std::string item_id = completed_item_id(*record);
    if (auto it = state.pending_calls.find(item_id); it != state.pending_calls.end()) {
        it->second.completions.push_back(std::move(*record));
        return;
    }
    // The call already has its result, so the item must not appear a second time. A command may
    // still fill gaps in that result; other kinds are dropped. An empty id is kept out because it
    // identifies nothing.
    if (!item_id.empty() && state.completed_calls.count(item_id)) {
        if (const auto* command = std::get_if<CommandItem>(&*record))
            apply_late_command_result(state, item_id, *command);
        return;
    }
    // From here on the id is unknown to the state, so the owner is searched for by what the item
    // is.
    std::optional<std::string> call_id;
    bool ambiguous = false;
    if (const auto* command = std::get_if<CommandItem>(&*record)) {
        CommandMatch match = match_command_completion(state, *command);
        if (match.answer == CommandMatch::Answer::Found) call_id = match.call_id;
        ambiguous = match.answer == CommandMatch::Answer::Ambiguous;
    } else if (std::holds_alternative<FileChangeItem>(*record)) {
        // A waiting patch call is preferred over a script call, even if the script call was
        // registered later; the script call is asked only when no patch call waits.
        call_id = latest_pending_call_of_category(state, CodexCallCategory::Patch);
        if (!call_id) call_id = latest_pending_call_of_category(state, CodexCallCategory::ScriptExec);
    } else if (std::holds_alternative<McpCallItem>(*record) || std::holds_alternative<WebSearchItem>(*record)) {
        call_id = latest_pending_call_of_category(state, CodexCallCategory::ScriptExec);
    } else if (std::holds_alternative<ImageViewItem>(*record)) {
        // An image view goes to the newest registered id whatever its category, so that id may
        // belong to a call that is no longer waiting.
        if (!state.pending_order.empty()) call_id = state.pending_order.back();
    }
    if (call_id) {
        // An id taken from pending_order need not be in pending_calls any more. In that case the
        // item is shown by itself instead of being lost.
        if (auto it = state.pending_calls.find(*call_id); it != state.pending_calls.end())
            it->second.completions.push_back(std::move(*record));
        else
            push_standalone_item(state, *record, ts);
        return;
    }
    if (ambiguous) {
        // Several calls could own this command, so it is held back until flush_deferred_items
        // runs. Only the CommandItem branch sets ambiguous, which is why std::get cannot throw
        // here.
        state.deferred_command_items.push_back(std::get<CommandItem>(std::move(*record)));
        return;
    }
    push_standalone_item(state, *record, ts);
}

// Closes every waiting call as aborted, then writes the deferred commands, and the Aborted event
// last, so the event stands after everything the turn left open.
void rollout_state_handle_turn_aborted(CodexRolloutState& state, const TypedRolloutLine<EventPayload>& line) {
    const auto& reason = line.payload.reason;
    std::string text = "interrupted";
    // A string reason is used as it is and any other JSON value is shown in compact form. Without
    // a reason the text stays "interrupted".
    if (reason && reason->is_string())
        text = reason->get<std::string>();
    else if (reason)
        text = to_json_compact(*reason);
    // The loop walks its own list, so changes made to state.pending_order during completion cannot
    // disturb it. The clear is needed because a moved-from vector has no guaranteed content.
    std::vector<std::string> order = std::move(state.pending_order);
    state.pending_order.clear();
    for (const std::string& call_id : order) {
        auto it = state.pending_calls.find(call_id);
        // An id is skipped if its call is gone already, which also covers an id listed twice: the
        // first visit erases the entry and the second finds nothing.
        if (it == state.pending_calls.end()) continue;
        CodexPendingCall call = std::move(it->second);
        state.pending_calls.erase(it);
        complete_codex_pending_call(state, call_id, std::move(call), std::nullopt, line.timestamp, std::nullopt, true);
    }
    flush_deferred_items(state, line.timestamp);
    push_codex_message(state, "system", line.timestamp, std::nullopt,
                       {rollout_state_event(SessionEventKind::Aborted, std::move(text))}, false);
}

void rollout_state_handle_event(CodexRolloutState& state, std::string_view payload_type, std::string_view text,
                                shared::LinePosition position) {
    if (payload_type == "item_completed") {
        rollout_state_handle_item_completed(state, text, position);
        return;
    }
    // Other event kinds leave before the typed parse, so they cost no more than the sniffing of
    // the line.
    if (payload_type != "task_started" && payload_type != "task_complete" && payload_type != "turn_aborted" &&
        payload_type != "token_count" && payload_type != "thread_settings_applied")
        return;
    auto line = parse_codex_line<EventPayload>(text);
    if (!line) return;
    const EventPayload& payload = line->payload;
    if (payload_type == "task_started") {
        if (payload.turn_id) begin_codex_turn(state, *payload.turn_id);
    } else if (payload_type == "task_complete") {
        // Flushing here gives the deferred commands this line's timestamp and the turn that is
        // still current. Left to the next turn's start, they would get no timestamp.
        flush_deferred_items(state, line->timestamp);
    } else if (payload_type == "thread_settings_applied") {
        if (payload.thread_settings && payload.thread_settings->model)
            note_codex_model(state, *payload.thread_settings->model, line->timestamp);
    } else if (payload_type == "token_count") {
        // Counts are summed only until the first usage record is seen, because records state the
        // usage of a turn directly and adding counts on top would inflate it. Counts outside a
        // turn have nowhere to go.
        if (state.usage_records_seen || !state.current_turn) return;
        if (!payload.info || !payload.info->last_token_usage) return;
        const TokenUsage& add = *payload.info->last_token_usage;
        TokenUsage& sum = state.turn_usage[*state.current_turn];
        // A total past the counter's range stays at its end instead of wrapping to a small count.
        auto add_to = [](std::uint64_t& total, std::uint64_t more) {
            // The room left is computed by subtraction, which cannot wrap. With total at 5 below
            // the maximum and more = 10, 10 > 5 holds and the total becomes the maximum; with more
            // = 3 the plain sum is stored.
            total = more > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                             : total + more;
        };
        add_to(sum.input_tokens, add.input_tokens);
        add_to(sum.cached_input_tokens, add.cached_input_tokens);
        add_to(sum.cache_write_input_tokens, add.cache_write_input_tokens);
        add_to(sum.output_tokens, add.output_tokens);
        add_to(sum.reasoning_output_tokens, add.reasoning_output_tokens);
    } else {
        // Only "turn_aborted" gets here, thanks to the filter at the top. A kind added to that
        // filter needs its own branch, or it would be handled as an abort.
        rollout_state_handle_turn_aborted(state, *line);
    }
}

// The cheap sniff picks the branch, and each branch then parses the line into the payload type it
// needs. A line that cannot be sniffed or parsed, or has an unknown type, changes nothing.
void rollout_state_dispatch(CodexRolloutState& state, std::string_view text, shared::LinePosition position) {
    auto kinds = sniff_line_kinds(text);
    if (!kinds) return;
    const std::string& type = kinds->type;
    if (type == "event_msg") {
        if (kinds->payload_type) rollout_state_handle_event(state, *kinds->payload_type, text, position);
    } else if (type == "response_item") {
        // Unlike an event, a response item without a payload type is still passed on, with an
        // empty type.
        convert_codex_response_item(state, kinds->payload_type.value_or(""), text, position);
    } else if (type == "compacted") {
        auto line = parse_codex_line<CompactedPayload>(text);
        if (!line) return;
        std::optional<EventBlock> block;
        const auto& message = line->payload.message;
        if (message && !core::text::is_blank(*message)) {
            shared::TruncatedText cut =
                shared::truncate_lines_and_chars(*message, shared::kNoLineLimit, shared::kInputPreviewChars);
            EventBlock event = rollout_state_event(SessionEventKind::Compaction, std::move(cut.preview));
            // The reference to the whole message is added only when the preview was cut; otherwise
            // the preview already holds everything.
            if (cut.truncated) event.full = shared::jsonl_content_ref(position, "/payload/message");
            block = std::move(event);
        }
        // A blank or absent summary still leaves a marker, only without text.
        push_compaction_marker(state, line->timestamp, std::move(block));
    } else if (type == "turn_context") {
        auto line = parse_codex_line<TurnContextPayload>(text);
        if (!line) return;
        // The turn must begin before the model is stored. begin_codex_turn first gives a new turn
        // the model known so far, and the lines below then replace it with the one stated here.
        if (const auto& turn = line->payload.turn_id) begin_codex_turn(state, *turn);
        if (const auto& model = line->payload.model) {
            if (state.current_turn) state.turn_models[*state.current_turn] = *model;
            // The model is set directly, not through note_codex_model, so a different model in a
            // turn context produces no ModelChange event.
            state.current_model = *model;
        }
    } else if (type == "token_usage_record") {
        auto line = parse_codex_line<UsageRecordPayload>(text);
        if (!line) return;
        // Set even when the record turns out to hold no usage, and never reset: from now on
        // token_count events are ignored for all turns.
        state.usage_records_seen = true;
        std::optional<std::string> turn = line->payload.turn_id;
        if (!turn) turn = state.current_turn;
        const auto& usage = line->payload.turn_token_usage;
        // Assigned, not added, so the last record of a turn wins. If two counts had summed to 150
        // input tokens and the record says 160, the turn has 160, not 310.
        if (turn && usage) state.turn_usage[*turn] = *usage;
    }
}

// Index of the last assistant message with a text, per turn: the turn's reply, which carries
// the turn's model and usage.
std::unordered_map<std::string, std::size_t> rollout_state_last_replies(const CodexRolloutState& state) {
    std::unordered_map<std::string, std::size_t> last_reply;
    for (std::size_t i = 0; i < state.messages.size(); ++i) {
        const SessionMessage& m = state.messages[i];
        if (m.role != "assistant" || !m.turn_id) continue;
        bool has_text = std::any_of(m.blocks.begin(), m.blocks.end(),
                                    [](const SessionBlock& b) { return std::holds_alternative<TextBlock>(b); });
        // Indexes rise, so a later reply overwrites an earlier one. With texts of the same turn at
        // 3 and 7, the map ends with 7 and message 3 gets no turn metadata.
        if (has_text) last_reply[*m.turn_id] = i;
    }
    return last_reply;
}

void rollout_state_apply_turn_meta(const CodexRolloutState& state, const std::string& turn, SessionMessage& m) {
    auto model = state.turn_models.find(turn);
    auto usage = state.turn_usage.find(turn);
    // Returning before the meta is created keeps it absent when nothing is known about the turn.
    if (model == state.turn_models.end() && usage == state.turn_usage.end()) return;
    if (!m.meta) m.meta = MessageMeta{};
    // When only usage is known, the model is cleared, not left at an earlier value.
    m.meta->model = model == state.turn_models.end() ? std::nullopt : std::optional<std::string>(model->second);
    if (usage != state.turn_usage.end()) {
        const TokenUsage& u = usage->second;
        // Zero cache and reasoning counts are shown as absent, while input and output counts are
        // kept even at 0.
        auto nonzero = [](std::uint64_t v) { return v ? std::optional<std::uint64_t>(v) : std::nullopt; };
        m.meta->input_tokens = u.input_tokens;
        m.meta->output_tokens = u.output_tokens;
        m.meta->cache_read_tokens = nonzero(u.cached_input_tokens);
        m.meta->cache_write_tokens = nonzero(u.cache_write_input_tokens);
        m.meta->reasoning_tokens = nonzero(u.reasoning_output_tokens);
    }
}

void rollout_state_apply_phase(const CodexRolloutState& state, SessionMessage& m) {
    if (m.role != "assistant" || !m.id) return;
    auto phase = state.agent_phases.find(*m.id);
    if (phase == state.agent_phases.end()) return;
    if (!m.meta) m.meta = MessageMeta{};
    // A stop reason that is already there wins over the phase.
    if (!m.meta->stop_reason) m.meta->stop_reason = phase->second;
}

// Must run once no more blocks are added, since content is derived from the blocks as they stand,
// and the last reply of a turn is known only when all messages are there.
void rollout_state_final_passes(CodexRolloutState& state) {
    for (auto& [turn, index] : rollout_state_last_replies(state))
        rollout_state_apply_turn_meta(state, turn, state.messages[index]);
    if (!state.agent_phases.empty())
        for (SessionMessage& m : state.messages) rollout_state_apply_phase(state, m);
    for (SessionMessage& m : state.messages) m.content = shared::message_plain_text(m.blocks);
}

// Messages before this index change no more as far as the lines read so far tell: the last one
// may still take more blocks, a call waiting for its output is completed in place, a
// compaction marker takes the summary that follows it, and the current turn's reply takes the
// turn's usage when the pass at the end runs.
// Messages below `offered` were handed out already and are not looked at again.
std::size_t rollout_state_settled_count(const CodexRolloutState& state, std::size_t offered) {
    // The last message is held back from the start: of 5 messages at most 4 are settled. Each
    // check below can only lower that number, so a call waiting in message 2 leaves messages 0 and
    // 1.
    std::size_t settled = state.messages.empty() ? 0 : state.messages.size() - 1;
    for (const auto& entry : state.pending_calls) settled = std::min(settled, entry.second.message_index);
    if (state.last_compaction_message) settled = std::min(settled, *state.last_compaction_message);
    if (state.current_turn) {
        // The decrement happens in the test, so with 5 messages and offered = 2 the loop visits 4,
        // 3 and 2 and stops without wrapping below zero.
        for (std::size_t i = state.messages.size(); i-- > offered;) {
            const SessionMessage& m = state.messages[i];
            if (m.turn_id != state.current_turn) continue;
            if (m.role == "assistant" && std::any_of(m.blocks.begin(), m.blocks.end(), [](const SessionBlock& b) {
                    return std::holds_alternative<TextBlock>(b);
                })) {
                // Only the newest text reply of the current turn is a candidate for the turn's
                // usage, so the search ends at it. Earlier replies of the turn do not hold the
                // limit down.
                settled = std::min(settled, i);
                break;
            }
        }
    }
    return settled;
}

// State of the early handover: a null taker means nobody takes messages, and offered is the index
// of the first message not handed out yet. It only grows, so no message is offered twice.
struct CodexEarly {
    EarlyMessages* taker = nullptr;
    std::size_t offered = 0;
    EarlyOfferPace pace;
};

// The settled messages not offered yet, finished as the pass at the end would finish them
// with what is known now.
bool rollout_state_offer(const CodexRolloutState& state, CodexEarly& early, double read_fraction) {
    const std::size_t settled = rollout_state_settled_count(state, early.offered);
    std::vector<SessionMessage> out;
    if (settled > early.offered) {
        const auto last_reply = rollout_state_last_replies(state);
        out.reserve(settled - early.offered);
        for (; early.offered < settled; ++early.offered) {
            // A copy is finished and handed out. The state keeps its own message, because the
            // complete list is still returned at the end.
            SessionMessage m = state.messages[early.offered];
            if (m.turn_id)
                if (auto reply = last_reply.find(*m.turn_id);
                    reply != last_reply.end() && reply->second == early.offered)
                    rollout_state_apply_turn_meta(state, *m.turn_id, m);
            rollout_state_apply_phase(state, m);
            m.content = shared::message_plain_text(m.blocks);
            out.push_back(std::move(m));
        }
    }
    // The pace and the taker are told even when no message is ready, so the taker still learns how
    // far the reading is. A false answer from it makes the loader stop with an error.
    early.pace.offered(out.size());
    return early.taker->offer(std::move(out), read_fraction);
}

} // namespace

// Every new message passes through here, which keeps three things in step: a pending model change
// is written before the message, an open compaction marker is closed, and the current turn is
// stamped on it. The returned index stays valid because messages are only appended.
std::size_t push_codex_message(CodexRolloutState& state, std::string role, std::optional<std::int64_t> ts,
                               std::optional<std::string> id, std::vector<SessionBlock> blocks, bool injected) {
    flush_model_change(state);
    state.last_compaction_message.reset();
    SessionMessage message;
    message.role = std::move(role);
    message.ts = ts;
    message.id = std::move(id);
    message.turn_id = state.current_turn;
    message.injected = injected;
    message.blocks = std::move(blocks);
    state.messages.push_back(std::move(message));
    return state.messages.size() - 1;
}

std::pair<std::size_t, std::size_t> append_assistant_blocks(CodexRolloutState& state, std::optional<std::int64_t> ts,
                                                            std::optional<std::string> id,
                                                            std::vector<SessionBlock> blocks) {
    // Done before looking at the last message: a written model change becomes the last message
    // itself, so the blocks then open a new assistant message after it.
    flush_model_change(state);
    if (!state.messages.empty()) {
        SessionMessage& last = state.messages.back();
        if (last.role == "assistant" && rollout_state_only_thinking(last) && last.turn_id == state.current_turn) {
            // The old size is the position of the first added block. A message with one thinking
            // block that takes a tool call answers block index 1, and it accepts no further blocks
            // afterwards, as it is no longer thinking only.
            std::size_t before = last.blocks.size();
            for (SessionBlock& b : blocks) last.blocks.push_back(std::move(b));
            if (ts) last.ts = ts;
            if (id) last.id = std::move(id);
            state.last_compaction_message.reset();
            return {state.messages.size() - 1, before};
        }
    }
    return {push_codex_message(state, "assistant", ts, std::move(id), std::move(blocks), false), 0};
}

// Merges the two signals of one compaction. While the marker is still the last message, a second
// signal adds no message; it only supplies a text if the marker has none. An item completion
// followed by a "compacted" line with a summary thus gives one marker with that summary, and so
// does the reverse order.
void push_compaction_marker(CodexRolloutState& state, std::optional<std::int64_t> ts, std::optional<EventBlock> block) {
    if (state.last_compaction_message) {
        SessionMessage& marker = state.messages[*state.last_compaction_message];
        if (block && !marker.blocks.empty()) {
            auto* first = std::get_if<EventBlock>(&marker.blocks.front());
            if (first && !first->text) marker.blocks.front() = std::move(*block);
        }
        return;
    }
    EventBlock event = block ? std::move(*block) : rollout_state_event(SessionEventKind::Compaction, std::nullopt);
    std::size_t index = push_codex_message(state, "system", ts, std::nullopt, {std::move(event)}, false);
    // Must follow the push, because push_codex_message resets this index.
    state.last_compaction_message = index;
}

void flush_model_change(CodexRolloutState& state) {
    if (!state.pending_model_change) return;
    auto change = std::move(*state.pending_model_change);
    // The reset has to come before the push. push_codex_message calls this function again, and
    // with the change still set the two would call each other without end.
    state.pending_model_change.reset();
    push_codex_message(state, "system", change.second, std::nullopt,
                       {rollout_state_event(SessionEventKind::ModelChange, std::move(change.first))}, false);
}

// Only queues the change; the event is written just before the next message or when a turn begins.
// The first model ever seen is a starting point, not a change.
void note_codex_model(CodexRolloutState& state, const std::string& model, std::optional<std::int64_t> ts) {
    if (!state.current_model) {
        state.current_model = model;
        return;
    }
    if (*state.current_model == model) return;
    // A newer change replaces one still waiting: going from a to b to c with no message between
    // leaves a single event for c.
    state.pending_model_change = std::make_pair(model, ts);
    state.current_model = model;
}

void begin_codex_turn(CodexRolloutState& state, const std::string& turn_id) {
    // A turn may be announced more than once, by "task_started" and by "turn_context". The repeat
    // must not flush the deferred commands, whose turn is still running.
    if (state.current_turn == turn_id) {
        flush_model_change(state);
        return;
    }
    // Runs while current_turn is still the old turn, so the deferred commands are stamped with the
    // turn they came from.
    flush_deferred_items(state, std::nullopt);
    // The new turn inherits the known model, but a model already recorded for that id is kept.
    if (state.current_model && !state.turn_models.count(turn_id)) state.turn_models[turn_id] = *state.current_model;
    state.current_turn = turn_id;
    flush_model_change(state);
}

void flush_deferred_items(CodexRolloutState& state, std::optional<std::int64_t> ts) {
    std::vector<CommandItem> deferred = std::move(state.deferred_command_items);
    state.deferred_command_items.clear();
    for (CommandItem& item : deferred) push_standalone_item(state, CompletedItem(std::move(item)), ts);
}

void register_pending_call(CodexRolloutState& state, std::optional<std::int64_t> ts, std::optional<std::string> id,
                           std::string call_id, ToolCallBlock block, CodexCallCategory category,
                           std::vector<std::string> commands) {
    // The append comes first because it decides where the block lands, and the call needs both
    // indexes so that its output can be filled in at that place. Indexes are stored, not pointers,
    // since the message list reallocates as it grows.
    auto [message_index, block_index] = append_assistant_blocks(state, ts, std::move(id), {std::move(block)});
    state.pending_order.push_back(call_id);
    CodexPendingCall call;
    call.commands = std::move(commands);
    call.message_index = message_index;
    call.block_index = block_index;
    call.category = category;
    // The id is moved only here, after its copy went into pending_order. An id registered again
    // replaces the earlier entry.
    state.pending_calls[std::move(call_id)] = std::move(call);
}

void register_local_shell_call(CodexRolloutState& state, const ActionPayload& payload, std::optional<std::int64_t> ts,
                               shared::LinePosition position) {
    Json action = payload.action.value_or(Json());
    std::string command;
    if (action.is_object())
        if (const Json* c = json_member(action, "command")) command = unwrap_shell_command(*c);
    std::string input = to_json_compact(action);
    // The call id falls back to the item id, and to an empty string if both are absent.
    std::string call_id = payload.call_id.value_or(payload.id.value_or(""));
    ToolCallBlock block = codex_tool_call_block(call_id, "local_shell", shared::classify_shell_command(command),
                                                shared::first_line_summary(command), input,
                                                shared::jsonl_content_ref(position, "/payload/action"));
    if (action.is_object()) block.detail = json_string_member(action, "working_directory");
    std::vector<std::string> commands;
    // An unknown command leaves the list empty, which makes the call one of the bare candidates in
    // match_command_completion.
    if (!command.empty()) commands.push_back(command);
    register_pending_call(state, ts, payload.id, std::move(call_id), std::move(block), CodexCallCategory::Shell,
                          std::move(commands));
}

// Splits the joined text at its first newline: the first line becomes the event title, after the
// author if there is one, and the rest a text block. Author "scout" with "Done" and "All tests
// pass" on two lines gives the title "scout: Done" and the text "All tests pass".
void push_agent_message(CodexRolloutState& state, const AgentMessagePayload& payload, std::optional<std::int64_t> ts) {
    std::string joined = payload.content ? join_item_texts(*payload.content, "\n") : std::string();
    std::string_view text = core::text::trim_white_space(joined);
    std::size_t nl = text.find('\n');
    std::string_view first = core::text::trim_white_space(text.substr(0, nl));
    std::string_view rest =
        nl == std::string_view::npos ? std::string_view() : core::text::trim_white_space(text.substr(nl + 1));
    const auto& author = payload.author;
    std::string title = author && !author->empty() ? *author + ": " + std::string(first) : std::string(first);
    std::vector<SessionBlock> blocks;
    blocks.emplace_back(rollout_state_event(SessionEventKind::SubAgent, std::move(title)));
    if (!rest.empty()) blocks.emplace_back(TextBlock{std::string(rest), std::nullopt});
    push_codex_message(state, "system", ts, payload.id, std::move(blocks), false);
}

std::optional<std::string> latest_pending_call_of_category(const CodexRolloutState& state, CodexCallCategory category) {
    // Walks from the newest registration back, and skips ids whose call is no longer waiting.
    for (auto it = state.pending_order.rbegin(); it != state.pending_order.rend(); ++it) {
        auto found = state.pending_calls.find(*it);
        if (found != state.pending_calls.end() && found->second.category == category) return *it;
    }
    return std::nullopt;
}

// Tries the command texts first, then falls back to calls whose commands are unknown. One such
// call is taken as the owner, two or more are Ambiguous and make the caller defer the item, and
// none gives NoCandidate, which lets it stand alone.
CommandMatch match_command_completion(const CodexRolloutState& state, const CommandItem& item) {
    std::vector<const std::string*> candidates;
    for (auto it = state.pending_order.rbegin(); it != state.pending_order.rend(); ++it) {
        auto found = state.pending_calls.find(*it);
        if (found == state.pending_calls.end()) continue;
        if (found->second.category == CodexCallCategory::ScriptExec ||
            found->second.category == CodexCallCategory::Shell)
            candidates.push_back(&*it);
    }
    // Candidates are ordered newest first, so when two calls ran the same command the later one
    // gets the completion.
    for (const std::string* id : candidates)
        for (const std::string& command : state.pending_calls.at(*id).commands)
            if (texts_match_normalized(command, item.command)) return {CommandMatch::Answer::Found, *id};
    std::vector<const std::string*> bare;
    for (const std::string* id : candidates)
        if (state.pending_calls.at(*id).commands.empty()) bare.push_back(id);
    if (bare.size() == 1) return {CommandMatch::Answer::Found, *bare.front()};
    return {bare.empty() ? CommandMatch::Answer::NoCandidate : CommandMatch::Answer::Ambiguous, {}};
}

// Searches backwards for the newest result of the call and changes only that one. Exit code and
// duration are filled in where missing, never overwritten.
void apply_late_command_result(CodexRolloutState& state, const std::string& call_id, const CommandItem& item) {
    for (auto m = state.messages.rbegin(); m != state.messages.rend(); ++m) {
        for (SessionBlock& b : m->blocks) {
            auto* result = std::get_if<ToolResultBlock>(&b);
            if (!result || result->call_id != call_id) continue;
            if (!result->exit_code) result->exit_code = item.exit_code;
            if (!result->duration_ms) result->duration_ms = item.duration_ms;
            // The status can only get worse: an Error or Interrupted result stays as it is. A
            // Success result that now gets exit code 2 becomes Error, even if the item itself
            // reports Success.
            if (result->status == ToolStatus::Success) {
                if (item.status == ToolStatus::Error || item.status == ToolStatus::Interrupted)
                    result->status = item.status;
                else if (result->exit_code && *result->exit_code != 0)
                    result->status = ToolStatus::Error;
            }
            return;
        }
    }
}

void push_standalone_item(CodexRolloutState& state, const CompletedItem& item, std::optional<std::int64_t> ts) {
    std::vector<SessionBlock> blocks = rollout_state_standalone_blocks(item);
    const std::string& id = completed_item_id(item);
    // Call and result are appended together, so they share one message and nothing is left
    // waiting.
    append_assistant_blocks(state, ts, id, std::move(blocks));
}

TextBlock new_system_text_block(std::string_view text, std::optional<ContentRef> full) {
    // Blank text is kept uncut and without a reference.
    if (core::text::is_blank(text)) return TextBlock{std::string(text), std::nullopt};
    shared::TruncatedText cut =
        shared::truncate_lines_and_chars(text, shared::kOutputPreviewLines, shared::kOutputPreviewChars);
    // The reference is always given: the page may open the whole developer message.
    return TextBlock{std::move(cut.preview), std::move(full)};
}

std::expected<std::vector<SessionMessage>, std::string> load_codex_session_messages(const std::filesystem::path& path,
                                                                                    EarlyMessages* early_taker) {
    // A compressed log is read as the text it holds.
    auto source = shared::open_session_file_reader(path);
    if (!source) return std::unexpected("Failed to open session file: " + shared::session_error_text(source.error()));
    shared::LineReader reader = shared::new_buffered_line_reader(std::move(*source));
    CodexRolloutState state;
    CodexEarly early;
    early.taker = early_taker;
    // The share read is known for a plain log only: a compressed one counts decompressed bytes.
    std::error_code size_ec;
    const auto file_size =
        early_taker && !shared::is_jsonl_zst_path(path) ? std::filesystem::file_size(path, size_ec) : 0;
    // If the size is unknown or could not be read, the total is 0 and the taker is told a fraction
    // of 0.0, which also avoids a division by zero.
    const double total_bytes = size_ec ? 0.0 : static_cast<double>(file_size);
    while (true) {
        auto next = shared::read_line_bytes(reader);
        if (!next) return std::unexpected("Failed to read session file: " + shared::session_error_text(next.error()));
        // An empty optional is the normal end of the input, unlike the error handled above it.
        if (!*next) break;
        const shared::LineBytes& line = **next;
        // The offer comes before this line is dispatched, so it reflects the lines read before it.
        if (early.taker && early.pace.due()) {
            const double read = static_cast<double>(line.position.offset);
            // A taker that wants no more is dropped and the reading goes on to the full result. A
            // refused offer instead ends the load with the kEarlyMessagesStopped error.
            if (!early.taker->wants_more())
                early.taker = nullptr;
            else if (!rollout_state_offer(state, early, total_bytes > 0 ? read / total_bytes : 0.0))
                return std::unexpected(std::string(kEarlyMessagesStopped));
        }
        // An oversized line is passed over whole, and the log continues with the next one.
        if (line.oversized) continue;
        std::string_view text = line.bytes;
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
        if (text.empty()) continue;
        rollout_state_dispatch(state, text, line.position);
    }
    // Calls still without output at the end of the log are completed in the order they were
    // registered, without output or timestamp and not marked as aborted.
    std::vector<std::string> order = std::move(state.pending_order);
    state.pending_order.clear();
    for (const std::string& call_id : order) {
        auto it = state.pending_calls.find(call_id);
        if (it == state.pending_calls.end()) continue;
        CodexPendingCall call = std::move(it->second);
        state.pending_calls.erase(it);
        complete_codex_pending_call(state, call_id, std::move(call), std::nullopt, std::nullopt, std::nullopt, false);
    }
    flush_deferred_items(state, std::nullopt);
    // A model change noted after the last message has no later message to trigger it, so it is
    // written here. This must precede the final passes, which give every message its content.
    flush_model_change(state);
    rollout_state_final_passes(state);
    // The explicit move is needed because a member of a local object is not moved implicitly on
    // return; without it the whole list would be copied.
    return std::move(state.messages);
}

} // namespace quvix::clients::codex::sessions
