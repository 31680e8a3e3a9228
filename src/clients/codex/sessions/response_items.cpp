// The "response_item" lines of a rollout: what the model exchanged (messages, reasoning,
// tool calls, web searches). Tool calls are registered as pending; their outputs complete
// them in tool_outputs.cpp.

#include <algorithm>

#include "clients/codex/sessions/command_texts.h"
#include "clients/codex/sessions/payload_records.h"
#include "clients/codex/sessions/rollout_state.h"
#include "clients/codex/sessions/rollout_texts.h"
#include "clients/shared/session_blocks.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex::sessions {

namespace {

// Reads the type through content_item_string, so both the object and the positional form of an
// item work. An item without a type is not an image.
bool ci_is_image_item(const Json& item) {
    auto type = content_item_string(item, "type");
    return type && (*type == "image" || *type == "input_image");
}

// A string whose trimmed text is not empty, taken untrimmed.
std::optional<std::string> ci_nonblank(const Json& args, std::string_view key) {
    // The blank test is used to reject, not to trim: "  ls " comes back with its spaces, while "
    // " gives none.
    auto value = json_string_member(args, key);
    if (!value || core::text::is_blank(*value)) return std::nullopt;
    return value;
}

// The order of `keys` is the priority, and a blank value counts as missing: with "path" blank and
// "file_path" set to "a.txt", the result is "a.txt".
std::optional<std::string> ci_first_nonblank(const Json& args, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys)
        if (auto v = ci_nonblank(args, key)) return v;
    return std::nullopt;
}

// Takes whole numbers from 0 up. A missing key, a text, a fraction or -1 gives none, so callers
// need no range check of their own.
std::optional<std::uint64_t> ci_non_negative(const Json& args, std::string_view key) {
    const Json* v = json_member(args, key);
    if (!v || !v->is_number_integer()) return std::nullopt;
    // Unsigned values are taken directly, because one above the signed 64-bit maximum would not
    // survive the signed read below.
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    std::int64_t n = v->get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return static_cast<std::uint64_t>(n);
}

// Splits one user line into up to two messages: the context parts, and the visible texts and
// images. Texts are sorted one by one with sort_user_text_part, while images go straight to the
// visible blocks.
void ci_user_message(CodexRolloutState& state, const Json& content, std::optional<std::int64_t> ts,
                     const std::optional<std::string>& id, shared::LinePosition position) {
    std::vector<SessionBlock> blocks;
    std::vector<std::string> pending_texts;
    std::vector<SessionBlock> context;
    // Joins the visible texts gathered so far into one block. Running it before each image and
    // once at the end keeps the original order: "a", "b", image, "c" becomes the block "a\nb", the
    // image, then the block "c".
    auto flush_texts = [&] {
        if (pending_texts.empty()) return;
        std::string joined;
        for (std::size_t i = 0; i < pending_texts.size(); ++i) {
            if (i) joined += '\n';
            joined += pending_texts[i];
        }
        blocks.emplace_back(TextBlock{std::move(joined), std::nullopt});
        pending_texts.clear();
    };
    // Sends one text to where it belongs. Context and dropped texts do not flush, so visible texts
    // on either side of them still end up in the same block. For an IDE request the extracted
    // request is shown in place of the whole text.
    auto sort_text = [&](const std::string& text, std::string pointer) {
        SortedUserText sorted = sort_user_text_part(text);
        switch (sorted.sort) {
        case UserTextSort::Dropped:
            break;
        case UserTextSort::Visible:
            pending_texts.push_back(text);
            break;
        case UserTextSort::IdeRequest:
            pending_texts.push_back(std::move(sorted.request));
            break;
        case UserTextSort::Context:
            // The context block gets a reference to this very item, so its text can be found again
            // in the session file.
            context.emplace_back(shared::build_text_block(text, shared::jsonl_content_ref(position, pointer)));
            break;
        }
    };
    if (content.is_array()) {
        for (std::size_t i = 0; i < content.size(); ++i) {
            const Json& item = content[i];
            // Start of a JSON Pointer into the line. The text of the second item is at
            // "/payload/content/1/text" in the object form and at "/payload/content/1/1" in the
            // positional form; content_item_step supplies the last step.
            std::string base = "/payload/content/" + std::to_string(i) + "/";
            if (ci_is_image_item(item)) {
                auto url = content_item_string(item, "image_url");
                if (!url) continue;
                auto image = image_ref_for_url(
                    *url, shared::jsonl_content_ref(position, base + content_item_step(item, "image_url")));
                if (!image) continue;
                // Done after the URL has proved usable, so an image that is skipped does not split
                // the texts around it.
                flush_texts();
                blocks.emplace_back(ImageBlock{std::move(*image)});
            } else if (auto text = content_item_string(item, "text")) {
                sort_text(*text, base + content_item_step(item, "text"));
            }
        }
    } else if (content.is_string()) {
        sort_text(content.get<std::string>(), "/payload/content");
    }
    // Texts after the last image, or all texts of a message without images, are still pending here
    // and would be lost without this call.
    flush_texts();
    // Context goes first, so it stands ahead of the request it accompanies. Both messages carry
    // the line's id and time, and a side without blocks pushes no message.
    if (!context.empty()) push_codex_message(state, "user", ts, id, std::move(context), true);
    if (!blocks.empty()) push_codex_message(state, "user", ts, id, std::move(blocks), false);
}

// Converts a message by its role: "user" is split into parts, "assistant" is appended to the
// assistant's blocks, and anything else, a missing role included, becomes a system message. A line
// that does not parse, or has no content, adds nothing.
void ci_message(CodexRolloutState& state, std::string_view line, shared::LinePosition position) {
    auto parsed = parse_codex_line<MessagePayload>(line);
    if (!parsed) return;
    const MessagePayload& payload = parsed->payload;
    if (!payload.content) return;
    const Json* content = &*payload.content;
    const std::optional<std::string>& id = payload.id;
    std::string role = payload.role.value_or("");
    // Handled ahead of the blank test below, which looks at texts alone: a user message made of a
    // single image has no text and would be dropped there.
    if (role == "user") {
        ci_user_message(state, *content, parsed->timestamp, id, position);
        return;
    }
    std::string joined = join_item_texts(*content, "\n");
    if (core::text::is_blank(joined)) return;
    if (role == "assistant") {
        // The returned index tells which message received the block, and the phase has to be
        // stored on that one.
        auto [index, first] =
            append_assistant_blocks(state, parsed->timestamp, id, {TextBlock{std::move(joined), std::nullopt}});
        (void)first;
        if (const auto& phase = payload.phase) {
            SessionMessage& m = state.messages[index];
            // Metadata is created when missing, not replaced, so other values already set on the
            // message stay. A later phase for the same message overwrites stop_reason.
            if (!m.meta) m.meta = MessageMeta{};
            m.meta->stop_reason = *phase;
        }
        return;
    }
    TextBlock block = new_system_text_block(
        joined, shared::jsonl_content_ref(position, content_item_pointer(*content, "/payload/content")));
    push_codex_message(state, "system", parsed->timestamp, id, {std::move(block)}, true);
}

// Turns a reasoning line into a thinking block holding the summary and a shortened content. Items
// within either body are joined with an empty line between them.
void ci_reasoning(CodexRolloutState& state, std::string_view line, shared::LinePosition position) {
    auto parsed = parse_codex_line<ReasoningPayload>(line);
    if (!parsed) return;
    const ReasoningPayload& payload = parsed->payload;
    const Json* summary = payload.summary ? &*payload.summary : nullptr;
    const Json* content = payload.content ? &*payload.content : nullptr;
    std::string summary_text = summary ? join_item_texts(*summary, "\n\n") : std::string();
    std::string content_text = content ? join_item_texts(*content, "\n\n") : std::string();
    // Nothing readable in either body means the reasoning was withheld; the block is then kept as
    // a mere marker.
    bool redacted = core::text::is_blank(summary_text) && core::text::is_blank(content_text);
    // Collapses a run of redacted blocks into one: the new one is dropped when the last message is
    // the assistant's, belongs to the current turn and ends in a redacted thinking block. After a
    // text or tool call, or in a new turn, a fresh marker is added.
    if (redacted && !state.messages.empty()) {
        const SessionMessage& last = state.messages.back();
        if (last.role == "assistant" && last.turn_id == state.current_turn && !last.blocks.empty()) {
            const auto* thinking = std::get_if<ThinkingBlock>(&last.blocks.back());
            if (thinking && thinking->redacted) return;
        }
    }
    ThinkingBlock block;
    // The content is cut by characters and not by lines; the summary below is kept whole.
    shared::TruncatedText cut =
        shared::truncate_lines_and_chars(content_text, shared::kNoLineLimit, shared::kInputPreviewChars);
    block.text = std::move(cut.preview);
    if (!core::text::is_blank(summary_text)) block.summary = std::move(summary_text);
    block.redacted = redacted;
    // The reference to the full content is set when something was cut off, since otherwise the
    // block already holds all of it.
    if (content && cut.truncated)
        block.full = shared::jsonl_content_ref(position, content_item_pointer(*content, "/payload/content"));
    append_assistant_blocks(state, parsed->timestamp, payload.id, {std::move(block)});
}

// Adds the call and its finished result in one step. The call is not registered as pending, so no
// later output line is needed to complete it.
void ci_web_search_call(CodexRolloutState& state, std::string_view line) {
    auto parsed = parse_codex_line<ActionPayload>(line);
    if (!parsed) return;
    const ActionPayload& payload = parsed->payload;
    std::optional<std::string> last = std::move(state.last_web_search_id);
    // Moving from an optional leaves it engaged with a moved-from string, so the reset is needed.
    // The remembered id is used up here even when the payload has its own, and so cannot reach a
    // later search.
    state.last_web_search_id.reset();
    // The payload's id wins, then the remembered one, then one made from the message count: with
    // 12 messages so far, "ws_12".
    std::string call_id = payload.id.value_or(last.value_or("ws_" + std::to_string(state.messages.size())));
    const Json* action = payload.action ? &*payload.action : nullptr;
    std::string input = action ? to_json_compact(*action) : std::string();
    ToolStatus status = map_codex_item_status(payload.status);
    // A result is being written now, so a status that is neither an error nor an interruption,
    // such as one still in progress, is recorded as success.
    if (status != ToolStatus::Error && status != ToolStatus::Interrupted) status = ToolStatus::Success;
    std::string title = action ? summarize_web_search_action(*action) : std::string();
    std::vector<SessionBlock> blocks;
    blocks.emplace_back(codex_tool_call_block(call_id, "web_search", ToolKind::Web, std::move(title), input));
    blocks.emplace_back(finish_pending_tool_result(new_pending_tool_result(call_id, status)));
    append_assistant_blocks(state, parsed->timestamp, call_id, std::move(blocks));
}

// What the arguments of a function call reveal about it. The defaults describe a call without
// special handling; `commands` stays empty unless a shell command was found.
struct CallHeader {
    ToolKind kind = ToolKind::Other;
    std::string title;
    std::optional<std::string> detail;
    CodexCallCategory category = CodexCallCategory::Other;
    std::vector<std::string> commands;
};

// Picks title, detail and category by tool kind. Most kinds fall back to the tool's name when the
// expected argument is missing, so the title still says something.
CallHeader ci_function_header(const std::string& name, ToolKind kind, const std::optional<std::string>& server,
                              const Json& args) {
    CallHeader h;
    h.kind = kind;
    const Json empty = Json::object();
    // Arguments that are not an object, including the null left by unparsable text, are treated as
    // an empty object, so the branches below can look up keys without checking.
    const Json& a = args.is_object() ? args : empty;
    auto first_value = [&] { return shared::first_text_item_summary(a); };
    switch (kind) {
    case ToolKind::Shell:
        // Input to a running session is not a new command: it keeps the category Other and records
        // no commands. The title is the text sent, else the session, as in "session 7", else the
        // tool's name.
        if (name == "write_stdin") {
            if (auto chars = ci_nonblank(a, "chars"))
                h.title = shared::first_line_summary(*chars);
            else if (const Json* session = json_member(a, "session_id"); session && !session->is_null())
                h.title = "session " + to_json_compact(*session);
            else
                h.title = shared::first_line_summary(name);
            break;
        }
        {
            const Json* command = json_member(a, "cmd");
            if (!command) command = json_member(a, "command");
            std::string text = command ? unwrap_shell_command(*command) : std::string();
            h.title = shared::first_line_summary(text);
            h.detail = ci_nonblank(a, "workdir");
            h.category = CodexCallCategory::Shell;
            // The kind is refined from the command text and may differ from Shell, while the
            // category stays Shell. The text is moved into `commands` below, so title and kind
            // have to be taken first.
            h.kind = shared::classify_shell_command(text);
            if (!text.empty()) h.commands.push_back(std::move(text));
        }
        break;
    case ToolKind::Read:
    case ToolKind::Edit:
    case ToolKind::Write: {
        auto path = ci_first_nonblank(a, {"path", "file_path"});
        h.title = shared::first_line_summary(path ? *path : name);
        if (kind == ToolKind::Read) {
            // Line range of a read: offset 10 alone gives ":10", limit 20 alone gives ":1-20", and
            // both give the offset and the last line of the range. A limit of 0 gives no detail.
            // The first test rules out a missing limit, which makes `*limit` valid in the second.
            auto offset = ci_non_negative(a, "offset");
            auto limit = ci_non_negative(a, "limit");
            if (offset && !limit)
                h.detail = ":" + std::to_string(*offset);
            else if (offset && *limit != 0)
                h.detail =
                    ":" + std::to_string(*offset) + "-" + std::to_string(shared::last_line_of_range(*offset, *limit));
            else if (!offset && limit && *limit != 0)
                h.detail = ":1-" + std::to_string(*limit);
        }
        break;
    }
    case ToolKind::Web: {
        auto query = ci_first_nonblank(a, {"query", "url", "q"});
        h.title = shared::first_line_summary(query ? *query : name);
        break;
    }
    case ToolKind::Mcp:
        h.title = shared::dotted_summary(server.value_or("mcp"), name);
        h.detail = first_value();
        h.category = CodexCallCategory::Mcp;
        break;
    case ToolKind::Agent: {
        auto title = ci_first_nonblank(a, {"task_name", "description", "agent_type", "target", "name"});
        h.title = shared::first_line_summary(title ? *title : name);
        h.detail = ci_nonblank(a, "model");
        break;
    }
    // The title comes from the first entry of "questions", trying "title", "question" and "header"
    // in that order, then from a plain "question" argument, then from the name.
    case ToolKind::Ask: {
        std::optional<std::string> question;
        const Json* questions = json_member(a, "questions");
        if (questions && questions->is_array() && !questions->empty() && (*questions)[0].is_object()) {
            for (std::string_view key : {"title", "question", "header"})
                if ((question = json_string_member((*questions)[0], key))) break;
        }
        if (!question) question = ci_nonblank(a, "question");
        h.title = shared::first_line_summary(question ? *question : name);
        break;
    }
    case ToolKind::Todo: {
        const Json* list = json_member(a, "plan");
        if (!list) list = json_member(a, "todos");
        std::size_t count = list && list->is_array() ? list->size() : 0;
        h.title = std::to_string(count) + " 项";
        break;
    }
    default:
        h.title = shared::first_line_summary(name);
        h.detail = first_value();
        break;
    }
    return h;
}

// Registers a function call as pending under its call id, which its output line later refers to.
// Without a call id the item's id is used, then an empty text.
void ci_function_call(CodexRolloutState& state, std::string_view line, shared::LinePosition position) {
    auto parsed = parse_codex_line<FunctionCallPayload>(line);
    if (!parsed) return;
    const FunctionCallPayload& payload = parsed->payload;
    std::string name = payload.name.value_or("unknown");
    std::string call_id = payload.call_id.value_or(payload.id.value_or(""));
    std::string arguments = payload.arguments.value_or("");
    auto parsed_args = parse_json(arguments);
    // Arguments that are not valid JSON do not drop the call: the header is then built from the
    // name, and the block still receives the raw text.
    Json args = parsed_args ? std::move(*parsed_args) : Json();
    const auto& ns = payload.ns;
    shared::ToolClassification cls = shared::classify_tool_call(
        shared::ToolNameFlavor::Codex, name, ns ? std::optional<std::string_view>(*ns) : std::nullopt);
    CallHeader h = ci_function_header(name, cls.kind, cls.server, args);
    // Uses h.kind, not cls.kind, because the header may have refined a shell call by its command.
    ToolCallBlock block = codex_tool_call_block(call_id, name, h.kind, std::move(h.title), arguments,
                                                shared::jsonl_content_ref(position, "/payload/arguments"));
    block.detail = std::move(h.detail);
    block.server = cls.server;
    register_pending_call(state, parsed->timestamp, payload.id, std::move(call_id), std::move(block), h.category,
                          std::move(h.commands));
}

// Registers a custom tool call, whose input is free text instead of JSON arguments. The block
// starts with the tool's name as title and kind Other; the branches for patches, scripts and
// remaining tools then fill in what they know.
void ci_custom_tool_call(CodexRolloutState& state, std::string_view line, shared::LinePosition position) {
    auto parsed = parse_codex_line<CustomCallPayload>(line);
    if (!parsed) return;
    const CustomCallPayload& payload = parsed->payload;
    std::string name = payload.name.value_or("unknown");
    std::string input = payload.input.value_or("");
    std::string call_id = payload.call_id.value_or(payload.id.value_or(""));
    ToolCallBlock block = codex_tool_call_block(call_id, name, ToolKind::Other, shared::first_line_summary(name), input,
                                                shared::jsonl_content_ref(position, "/payload/input"));
    CodexCallCategory category = CodexCallCategory::Other;
    std::vector<std::string> commands;
    if (name == "apply_patch") {
        category = CodexCallCategory::Patch;
        std::vector<DiffFile> files = parse_apply_patch(input);
        ToolCallDiff diff;
        for (const DiffFile& f : files) {
            // Adds in 64 bits and caps the sum, so a huge patch stays at 4294967295 instead of
            // wrapping round to a small count.
            diff.added =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{diff.added} + f.added, UINT32_MAX));
            diff.removed = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::uint64_t{diff.removed} + f.removed, UINT32_MAX));
        }
        diff.full = shared::jsonl_content_ref(position, "/payload/input");
        // std::all_of is true for an empty range, so without the emptiness test a patch in which
        // no file was found would count as a pure write. One changed, deleted or moved file makes
        // the whole call an edit.
        bool all_added = !files.empty() && std::all_of(files.begin(), files.end(),
                                                       [](const DiffFile& f) { return f.op == DiffFileOp::Add; });
        block.kind = all_added ? ToolKind::Write : ToolKind::Edit;
        // The title has to be made before the list is moved into the diff on the next line.
        block.title = summarize_changed_files(files);
        diff.files = std::move(files);
        block.diff = std::move(diff);
    } else if (name == "exec") {
        category = CodexCallCategory::ScriptExec;
        CodeModeScript script = parse_code_mode_script(input);
        // Kind and title are worked out while the script is still whole; its commands are moved
        // out at the end of this branch.
        auto [kind, title] = summarize_code_mode_script(script, input);
        block.kind = kind;
        block.title = std::move(title);
        block.detail = script.workdir;
        if (script.mcp) block.server = script.mcp->first;
        commands = std::move(script.commands);
    } else {
        // Other tools are classified by name alone, as this payload has no namespace. They keep
        // the name as title and the category Other.
        shared::ToolClassification cls = shared::classify_tool_call(shared::ToolNameFlavor::Codex, name);
        block.kind = cls.kind;
        block.server = cls.server;
    }
    register_pending_call(state, parsed->timestamp, payload.id, std::move(call_id), std::move(block), category,
                          std::move(commands));
}

} // namespace

// Chooses the conversion by payload type and hands over the raw line, which is then parsed as the
// record for that type. A line that does not parse, or a type not listed here, adds nothing to the
// session.
void convert_codex_response_item(CodexRolloutState& state, std::string_view payload_type, std::string_view line,
                                 shared::LinePosition position) {
    if (payload_type == "message") {
        ci_message(state, line, position);
    } else if (payload_type == "reasoning") {
        ci_reasoning(state, line, position);
    } else if (payload_type == "compaction") {
        // The payload is any value; only the line's time is used.
        if (auto parsed = parse_codex_line<Json>(line)) push_compaction_marker(state, parsed->timestamp, std::nullopt);
    } else if (payload_type == "function_call") {
        ci_function_call(state, line, position);
    } else if (payload_type == "agent_message") {
        if (auto parsed = parse_codex_line<AgentMessagePayload>(line))
            push_agent_message(state, parsed->payload, parsed->timestamp);
    } else if (payload_type == "web_search_call") {
        ci_web_search_call(state, line);
    } else if (payload_type == "custom_tool_call") {
        ci_custom_tool_call(state, line, position);
    } else if (payload_type == "local_shell_call") {
        if (auto parsed = parse_codex_line<ActionPayload>(line))
            register_local_shell_call(state, parsed->payload, parsed->timestamp, position);
    } else if (payload_type == "function_call_output" || payload_type == "custom_tool_call_output") {
        // Both output types share one record and one handler, which finds the pending call
        // registered by the branches above; a call line therefore has to be converted before its
        // output.
        record_codex_tool_output(state, line, position);
    }
}

} // namespace quvix::clients::codex::sessions
