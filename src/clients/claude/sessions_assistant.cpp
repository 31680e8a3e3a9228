// Assistant lines of a Claude Code session: text, thinking and tool calls, joined into one
// message per API message, with a title and detail per tool and a diff for file edits.

#include <algorithm>
#include <limits>

#include "clients/claude/sessions_reader.h"
#include "clients/shared/session_blocks.h"
#include "core/text/unicode.h"

namespace quvix::clients::claude {

namespace {

// A text that is not blank, taken as written.
std::optional<std::string> json_nonblank_str_field(const Json& input, std::string_view key) {
    const std::string* v = cl_string(input, key);
    if (!v || core::text::is_blank(*v)) return std::nullopt;
    return *v;
}

// Unlike the reader above, this keeps a blank text as it is, which matters for search patterns and
// edited text where white space counts. No string under the key gives an empty text.
std::string json_str_field_or_empty(const Json& input, std::string_view key) {
    const std::string* v = cl_string(input, key);
    return v ? *v : std::string();
}

// Only whole numbers count: 20 gives 20, while -1, 2.5 and "20" give none. A value held as
// unsigned is returned before the signed read, so one above the signed 64-bit range is not turned
// into a negative number.
std::optional<std::uint64_t> ca_non_negative(const Json& input, std::string_view key) {
    const Json* v = cl_member(input, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    std::int64_t n = v->get<std::int64_t>();
    return n < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
}

// Zero becomes none, so in ca_merge_meta a count of 0 on a later line cannot wipe out a count an
// earlier line gave.
std::optional<std::uint64_t> ca_positive(const Json& usage, std::string_view key) {
    auto n = ca_non_negative(usage, key);
    return n && *n > 0 ? n : std::nullopt;
}

std::uint32_t ca_line_count(std::string_view text) { return shared::count_text_lines(text); }

// The input as compact JSON, cut for the preview; the whole input is referred to in the
// file when it was cut.
void ca_set_input_preview(ToolCallBlock& block, const Json* input, std::size_t index, shared::LinePosition position) {
    // A missing input and a JSON null both give an empty preview rather than "{}" or "null".
    std::string input_text = input && !input->is_null() ? to_json_compact(*input) : std::string();
    shared::TruncatedText preview =
        shared::truncate_lines_and_chars(input_text, shared::kNoLineLimit, shared::kInputPreviewChars);
    block.input_preview = std::move(preview.preview);
    block.input_total_len = preview.total_chars;
    // The reference names the input's place in the line's JSON: for the third content item it is
    // "/message/content/2/input". An input that fits gets no reference, as its preview is already
    // whole.
    if (preview.truncated)
        block.input_full = shared::jsonl_content_ref(position, "/message/content/" + std::to_string(index) + "/input");
}

// Only the first question of the list is used, however many were asked. The emptiness test has to
// come before [0], which must not be applied to a const array without elements.
std::optional<std::string> ca_first_question(const Json& input) {
    const Json* questions = cl_member(input, "questions");
    if (questions && questions->is_array() && !questions->empty() && (*questions)[0].is_object())
        if (const std::string* q = cl_string((*questions)[0], "question")) return *q;
    return std::nullopt;
}

// The title and detail of a call, by tool: one row per tool this reader knows.
void ca_set_title(ToolCallBlock& block, ToolKind classified, const std::string& name, const Json& input) {
    auto summary_of = [](const std::optional<std::string>& text) {
        return shared::first_line_summary(text.value_or(""));
    };
    // The classification is tested before the names, so an MCP call is titled here whatever its
    // name is. Branches that set no detail leave it as the new block had it.
    if (classified == ToolKind::Mcp) {
        auto parts = shared::split_mcp_tool_name(name);
        // A name that does not split into two parts is summarized whole, so the call still gets a
        // title.
        block.title = parts ? shared::dotted_summary(parts->first, parts->second) : shared::first_line_summary(name);
        block.detail = shared::first_text_item_summary(input);
    } else if (name == "Bash") {
        auto command = json_nonblank_str_field(input, "command");
        // Replaces the kind ca_tool_call took from the tool's name: for a shell call the command
        // itself decides it. This function therefore has to run after that assignment.
        block.kind = shared::classify_shell_command(command.value_or(""));
        block.title = summary_of(command);
        if (auto description = json_nonblank_str_field(input, "description"))
            block.detail = shared::first_line_summary(*description);
    } else if (name == "Read") {
        // Offset and limit are passed as none when absent, negative or not whole, which keeps "not
        // given" apart from 0.
        auto header = shared::build_tool_call_header(json_nonblank_str_field(input, "file_path").value_or(""),
                                                     ca_non_negative(input, "offset"), ca_non_negative(input, "limit"));
        block.title = std::move(header.title);
        block.detail = std::move(header.detail);
    } else if (name == "Grep") {
        // A blank path is no path: the glob names where the search looks.
        auto path = json_nonblank_str_field(input, "path");
        if (!path) path = json_nonblank_str_field(input, "glob");
        // The pattern may be blank, as spaces are a real thing to search for, while a blank path
        // or glob says nothing about the place.
        block.title = shared::summarize_search_target(json_str_field_or_empty(input, "pattern"), path);
        block.detail = json_nonblank_str_field(input, "output_mode");
    } else if (name == "Glob") {
        block.title = shared::summarize_search_target(json_str_field_or_empty(input, "pattern"),
                                                      json_nonblank_str_field(input, "path"));
    } else if (name == "Edit" || name == "MultiEdit" || name == "Write") {
        block.title = summary_of(json_nonblank_str_field(input, "file_path"));
    } else if (name == "NotebookEdit") {
        block.title = summary_of(json_nonblank_str_field(input, "notebook_path"));
    } else if (name == "Task" || name == "Agent") {
        auto title = json_nonblank_str_field(input, "description");
        // A blank description counts as missing too, and the prompt then supplies the title.
        if (!title) title = json_nonblank_str_field(input, "prompt");
        block.title = summary_of(title);
        block.detail = json_nonblank_str_field(input, "model");
    } else if (name == "AskUserQuestion") {
        block.title = summary_of(ca_first_question(input));
    } else if (name == "WebFetch" || name == "WebSearch" || name == "ToolSearch") {
        auto text = json_nonblank_str_field(input, name == "WebFetch" ? "url" : "query");
        if (name == "ToolSearch")
            block.title = summary_of(text);
        else
            block.title =
                shared::join_and_summarize(text ? std::vector<std::string>{*text} : std::vector<std::string>{});
    } else if (name == "TodoWrite") {
        const Json* todos = cl_member(input, "todos");
        block.title = std::to_string(todos && todos->is_array() ? todos->size() : 0) + " 项";
    } else if (classified == ToolKind::Agent) {
        // Reached by agent tools other than Task and Agent, which were handled by name above. With
        // no text item in the input, the tool's name stands in.
        auto first = shared::first_text_item_summary(input);
        block.title = first ? *first : shared::first_line_summary(name);
    } else {
        block.title = shared::first_line_summary(name);
        block.detail = shared::first_text_item_summary(input);
    }
}

// The lines an Edit, MultiEdit or Write call changes in its file.
std::optional<DiffFile> ca_file_change(const std::string& name, const Json& input) {
    // A change needs a file to belong to, so a missing or empty path gives none for all three
    // tools.
    const std::string* file_path = cl_string(input, "file_path");
    if (!file_path || file_path->empty()) return std::nullopt;
    if (name == "Edit") {
        shared::LineCounts c = shared::count_changed_lines(json_str_field_or_empty(input, "old_string"),
                                                           json_str_field_or_empty(input, "new_string"));
        return DiffFile{*file_path, DiffFileOp::Update, c.added, c.removed};
    }
    if (name == "MultiEdit") {
        const Json* edits = cl_member(input, "edits");
        if (!edits || !edits->is_array()) return std::nullopt;
        // Summed in 64 bits and capped on return, so a huge sum stops at 4,294,967,295 instead of
        // wrapping round to a small number. Each edit is counted on its own: a line changed by two
        // edits goes into the sums twice.
        std::uint64_t added = 0, removed = 0;
        for (const Json& e : *edits) {
            shared::LineCounts c = shared::count_changed_lines(json_str_field_or_empty(e, "old_string"),
                                                               json_str_field_or_empty(e, "new_string"));
            added += c.added;
            removed += c.removed;
        }
        return DiffFile{*file_path, DiffFileOp::Update,
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(added, UINT32_MAX)),
                        static_cast<std::uint32_t>(std::min<std::uint64_t>(removed, UINT32_MAX))};
    }
    // The input holds the new content alone, so its lines count as added and none as removed, even
    // where the call overwrote an existing file.
    if (name == "Write")
        return DiffFile{*file_path, DiffFileOp::Add, ca_line_count(json_str_field_or_empty(input, "content")), 0};
    return std::nullopt;
}

// Builds the block in the order its parts depend on each other: name and input, the kind from the
// name, the title (which may change the kind), and last the diff. `index` is the item's place in
// the content array and serves only the reference to the full input.
ToolCallBlock ca_tool_call(const Json& item, std::size_t index, shared::LinePosition position) {
    ToolCallBlock block;
    const std::string* id = cl_string(item, "id");
    block.id = id ? *id : std::string();
    const std::string* name_ptr = cl_string(item, "name");
    block.raw_name = name_ptr ? *name_ptr : "unknown";
    // Refers into the block, so raw_name must not be changed or moved away while the helpers below
    // use it.
    const std::string& name = block.raw_name;
    const Json* input_ptr = cl_member(item, "input");
    const Json empty = Json::object();
    const Json& input = input_ptr ? *input_ptr : empty;
    // Takes the pointer, not the empty object standing in for a missing input, which would be
    // previewed as "{}".
    ca_set_input_preview(block, input_ptr, index, position);

    shared::ToolClassification cls = shared::classify_tool_call(shared::ToolNameFlavor::Claude, name);
    block.kind = cls.kind;
    block.server = cls.server;
    ca_set_title(block, cls.kind, name, input);
    // One call touches one file, so the totals of the diff are that file's own counts.
    if (auto file = ca_file_change(name, input))
        block.diff = ToolCallDiff{{*file}, file->added, file->removed, std::nullopt};
    return block;
}

// Gives none unless the line has a model, a positive count or a stop reason. A line with zero
// counts, the model "<synthetic>" and no stop reason therefore has no meta.
std::optional<MessageMeta> ca_meta(const Json& message) {
    MessageMeta meta;
    bool any = false;
    if (const std::string* model = cl_string(message, "model"); model && !model->empty() && *model != "<synthetic>") {
        meta.model = *model;
        any = true;
    }
    if (const Json* usage = cl_member(message, "usage"); usage && usage->is_object()) {
        meta.input_tokens = ca_positive(*usage, "input_tokens");
        meta.output_tokens = ca_positive(*usage, "output_tokens");
        meta.cache_read_tokens = ca_positive(*usage, "cache_read_input_tokens");
        meta.cache_write_tokens = ca_positive(*usage, "cache_creation_input_tokens");
        any = any || meta.input_tokens || meta.output_tokens || meta.cache_read_tokens || meta.cache_write_tokens;
    }
    if (const std::string* stop = cl_string(message, "stop_reason")) {
        meta.stop_reason = *stop;
        any = true;
    }
    return any ? std::optional<MessageMeta>(std::move(meta)) : std::nullopt;
}

// Values of the later line replace the earlier ones and are not added up: 3 and then 250 output
// tokens leave 250, not 253. A field the later line lacks keeps its earlier value.
void ca_merge_meta(std::optional<MessageMeta>& into, std::optional<MessageMeta> line) {
    if (!line) return;
    if (!into) {
        into = std::move(line);
        return;
    }
    if (line->model) into->model = std::move(line->model);
    if (line->input_tokens) into->input_tokens = line->input_tokens;
    if (line->output_tokens) into->output_tokens = line->output_tokens;
    if (line->cache_read_tokens) into->cache_read_tokens = line->cache_read_tokens;
    if (line->cache_write_tokens) into->cache_write_tokens = line->cache_write_tokens;
    if (line->stop_reason) into->stop_reason = std::move(line->stop_reason);
}

} // namespace

// Turns the line's content into blocks first and only then decides whether they extend the last
// message or start a new one. Tool calls are noted by their place in the line and entered as
// pending at the end, once their place in the message is known.
void read_claude_assistant_line(ClaudeReaderState& state, std::string role, const Json& message,
                                const std::string* uuid, std::optional<std::uint64_t> thinking_ms,
                                std::optional<std::int64_t> ts, shared::LinePosition position) {
    std::vector<SessionBlock> blocks;
    std::vector<std::pair<std::size_t, std::string>> calls; // (block index in this line, call id)
    const Json* content = cl_member(message, "content");
    if (content && content->is_string()) {
        if (!core::text::is_blank(content->get_ref<const std::string&>()))
            blocks.emplace_back(TextBlock{content->get<std::string>(), std::nullopt});
    } else if (content && content->is_array()) {
        // The index counts skipped items too, since the references to cut texts are built from it
        // and have to match the array in the file.
        for (std::size_t i = 0; i < content->size(); ++i) {
            const Json& item = (*content)[i];
            if (!item.is_object()) continue;
            const std::string* type = cl_string(item, "type");
            if (!type) continue;
            if (*type == "text") {
                const std::string* text = cl_string(item, "text");
                if (text && !core::text::is_blank(*text)) blocks.emplace_back(TextBlock{*text, std::nullopt});
            } else if (*type == "thinking" || *type == "redacted_thinking") {
                const std::string* thinking = cl_string(item, "thinking");
                std::string text = thinking ? *thinking : std::string();
                bool redacted = *type == "redacted_thinking";
                // Blank thinking with a signature is shown as redacted; with neither text nor
                // signature the item is dropped. An item typed redacted_thinking is kept even
                // without text.
                if (!redacted && core::text::is_blank(text)) {
                    const std::string* signature = cl_string(item, "signature");
                    if (!signature || signature->empty()) continue;
                    redacted = true;
                }
                shared::TruncatedText cut =
                    shared::truncate_lines_and_chars(text, shared::kNoLineLimit, shared::kInputPreviewChars);
                ThinkingBlock block;
                block.text = std::move(cut.preview);
                block.redacted = redacted;
                // The line has one duration, so two thinking blocks in it both carry the full
                // value and must not be summed.
                block.duration_ms = thinking_ms;
                if (cut.truncated)
                    block.full =
                        shared::jsonl_content_ref(position, "/message/content/" + std::to_string(i) + "/thinking");
                blocks.emplace_back(std::move(block));
            } else if (*type == "tool_use" || *type == "server_tool_use") {
                ToolCallBlock call = ca_tool_call(item, i, position);
                // The size is read before the block is appended, which makes it the call's index.
                // A call without an id is shown but not entered as pending, as there is no key to
                // find it by.
                if (!call.id.empty()) calls.emplace_back(blocks.size(), call.id);
                blocks.emplace_back(std::move(call));
            }
        }
    }
    // A line with no block to show leaves the state as it was: no message is started and its usage
    // is not merged.
    if (blocks.empty()) return;
    std::optional<MessageMeta> meta = ca_meta(message);
    const std::string* api_id = cl_string(message, "id");
    std::size_t message_index = 0;
    std::size_t offset = 0;
    // Only the last message can be extended. The same API id coming back after another message
    // starts a new one, as does a change of role or a line without an id.
    if (!state.messages.empty() && api_id && state.messages.back().role == role &&
        state.messages.back().api_id == *api_id) {
        ClaudeReaderMessage& last = state.messages.back();
        offset = last.blocks.size();
        for (SessionBlock& b : blocks) last.blocks.push_back(std::move(b));
        ca_merge_meta(last.meta, std::move(meta));
        message_index = state.messages.size() - 1;
    } else {
        ClaudeReaderMessage m;
        // Time and uuid come from the line that starts the message; lines joined later bring only
        // blocks and meta.
        m.ts = ts;
        m.meta = std::move(meta);
        m.role = std::move(role);
        m.blocks = std::move(blocks);
        if (uuid) m.id = *uuid;
        if (api_id) m.api_id = *api_id;
        state.messages.push_back(std::move(m));
        message_index = state.messages.size() - 1;
    }
    // Taken after the append above, which may move the messages in memory.
    const ClaudeReaderMessage& target = state.messages[message_index];
    for (auto& [index, call_id] : calls) {
        const auto& call = std::get<ToolCallBlock>(target.blocks[offset + index]);
        // The index is shifted by the blocks the message already had: the second block of a line
        // joined to a message of two has index 2 + 1 = 3. `ts` is this line's time, not the
        // message's. Places are kept as indexes, which stay right as the lists grow, and a
        // repeated call id replaces the earlier entry.
        state.pending_calls[call_id] = ClaudePendingCall{ts, call.raw_name, message_index, offset + index, false};
    }
}

} // namespace quvix::clients::claude
