// Tool outputs of a rollout and the completion of pending calls: the call's block learns
// from the item completions that arrived for it (the real command, the files a patch
// changed, the MCP tool a script called), and a "tool" message with the results follows.

#include <algorithm>

#include "clients/codex/sessions/command_texts.h"
#include "clients/codex/sessions/payload_records.h"
#include "clients/codex/sessions/rollout_state.h"
#include "clients/shared/session_blocks.h"
#include "core/text/unicode.h"

namespace quvix::clients::codex::sessions {

namespace {

std::uint32_t tool_output_add(std::uint32_t a, std::uint32_t b) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, UINT32_MAX));
}

CodexToolOutput tool_output_parse_output(const Json* output, shared::LinePosition position) {
    CodexToolOutput out;
    if (!output) return out;
    if (output->is_string()) {
        const std::string& text = output->get_ref<const std::string&>();
        if (auto legacy = parse_legacy_output(text)) {
            out.body = std::move(legacy->output);
            out.exit_code = legacy->exit_code;
            out.duration_ms = legacy->duration_ms;
        } else {
            ExecOutput exec = parse_exec_output(text);
            out.body = std::move(exec.output);
            out.exit_code = exec.exit_code;
            out.duration_ms = exec.duration_ms;
            out.failed = exec.script_failed;
        }
        out.full = shared::jsonl_content_ref(position, "/payload/output");
        return out;
    }
    if (!output->is_array()) return out;
    std::vector<std::size_t> pieces;
    for (std::size_t i = 0; i < output->size(); ++i) {
        // An item written by place counts as one written by name, as the payload reader takes both.
        const Json& item = (*output)[i];
        if (!item.is_object() && !item.is_array()) continue;
        auto type = content_item_string(item, "type");
        std::string base = "/payload/output/" + std::to_string(i);
        // An image item without a URL is read like any other item: its text, if any, still counts.
        auto url = content_item_string(item, "image_url");
        if (type && (*type == "image" || *type == "input_image") && url) {
            if (auto image = image_ref_for_url(
                    *url, shared::jsonl_content_ref(position, base + "/" + content_item_step(item, "image_url"))))
                out.images.push_back(std::move(*image));
            continue;
        }
        auto text = content_item_string(item, "text");
        if (!text) continue;
        ExecOutput exec = parse_exec_output(*text);
        if (!out.exit_code) out.exit_code = exec.exit_code;
        if (!out.duration_ms) out.duration_ms = exec.duration_ms;
        out.failed = out.failed || exec.script_failed;
        if (!exec.output.empty()) {
            out.body += exec.output;
            pieces.push_back(i);
        }
    }
    out.full =
        shared::jsonl_content_ref(position, pieces.size() == 1 ? "/payload/output/" + std::to_string(pieces[0]) + "/" +
                                                                     content_item_step((*output)[pieces[0]], "text")
                                                               : std::string("/payload/output"));
    return out;
}

bool tool_output_bad(ToolStatus s) { return s == ToolStatus::Error || s == ToolStatus::Interrupted; }

ToolKind tool_output_patch_kind(const std::vector<DiffFile>& files) {
    bool all_added = !files.empty() &&
                     std::all_of(files.begin(), files.end(), [](const DiffFile& f) { return f.op == DiffFileOp::Add; });
    return all_added ? ToolKind::Write : ToolKind::Edit;
}

void tool_output_set_diff(ToolCallBlock& block, const FileChangeItem& change) {
    ToolCallDiff diff;
    diff.files = change.files;
    for (const DiffFile& f : change.files) {
        diff.added = tool_output_add(diff.added, f.added);
        diff.removed = tool_output_add(diff.removed, f.removed);
    }
    diff.full = change.diff_full ? change.diff_full : (block.diff ? block.diff->full : std::nullopt);
    block.diff = std::move(diff);
    block.kind = tool_output_patch_kind(change.files);
}

// What the item completions that arrived for a call told about it.
struct CallCompletions {
    std::vector<CommandItem> commands;
    std::optional<FileChangeItem> change;
    std::optional<McpCallItem> mcp;
    std::vector<std::string> image_paths;
    std::optional<WebSearchItem> search;
};

// A second file change of one call adds its files; the totals are counted again and the
// first change's full diff no longer covers them.
void merge_file_change(FileChangeItem& into, FileChangeItem& more) {
    for (DiffFile& file : more.files) into.files.push_back(std::move(file));
    into.added = 0;
    into.removed = 0;
    for (const DiffFile& file : into.files) {
        into.added = tool_output_add(into.added, file.added);
        into.removed = tool_output_add(into.removed, file.removed);
    }
    into.diff_full.reset();
}

CallCompletions gather_call_completions(std::vector<CompletedItem>& completions) {
    CallCompletions done;
    for (CompletedItem& item : completions) {
        if (auto* c = std::get_if<CommandItem>(&item)) {
            done.commands.push_back(std::move(*c));
        } else if (auto* f = std::get_if<FileChangeItem>(&item)) {
            if (!done.change)
                done.change = std::move(*f);
            else
                merge_file_change(*done.change, *f);
        } else if (auto* m = std::get_if<McpCallItem>(&item)) {
            done.mcp = std::move(*m);
        } else if (auto* v = std::get_if<ImageViewItem>(&item)) {
            done.image_paths.push_back(std::move(v->path));
        } else if (auto* w = std::get_if<WebSearchItem>(&item)) {
            done.search = std::move(*w);
        }
    }
    return done;
}

// A shell call without a command of its own takes the first deferred command whose output
// excerpt appears in the call's output.
void claim_deferred_command(CodexRolloutState& state, const std::string& body, std::vector<CommandItem>& commands) {
    auto& deferred = state.deferred_command_items;
    auto claimed = std::find_if(deferred.begin(), deferred.end(), [&](const CommandItem& c) {
        return !c.output_excerpt.empty() && body.find(c.output_excerpt) != std::string::npos;
    });
    if (claimed != deferred.end()) {
        commands.push_back(std::move(*claimed));
        deferred.erase(claimed);
    }
}

ToolCallBlock* find_call_block(CodexRolloutState& state, const CodexPendingCall& call) {
    if (call.message_index >= state.messages.size()) return nullptr;
    auto& blocks = state.messages[call.message_index].blocks;
    if (call.block_index >= blocks.size()) return nullptr;
    return std::get_if<ToolCallBlock>(&blocks[call.block_index]);
}

void update_call_block(ToolCallBlock& block, CodexCallCategory category, bool shell_like, const CallCompletions& done) {
    if (category == CodexCallCategory::Patch && done.change) {
        tool_output_set_diff(block, *done.change);
    } else if (shell_like) {
        const auto& commands = done.commands;
        if (commands.size() == 1) {
            block.kind = commands[0].kind;
            block.title = shared::first_line_summary(commands[0].command);
            if (commands[0].cwd) block.detail = commands[0].cwd;
        } else if (commands.size() > 1) {
            // expanded into one block per command, after the rejection check
        } else if (done.change) {
            tool_output_set_diff(block, *done.change);
            block.title = summarize_changed_files(done.change->files);
        } else if (done.mcp) {
            block.kind = ToolKind::Mcp;
            block.title = shared::dotted_summary(done.mcp->server, done.mcp->tool);
            block.server = done.mcp->server;
            block.detail = done.mcp->detail;
        } else if (done.search && !done.search->title.empty()) {
            block.kind = ToolKind::Web;
            block.title = done.search->title;
        }
    }
}

// A rejected patch changed nothing: its diff keeps the files but counts no lines.
void zero_rejected_diff(ToolCallBlock& block) {
    if (!block.diff) return;
    block.diff->added = 0;
    block.diff->removed = 0;
    for (DiffFile& f : block.diff->files) f.added = f.removed = 0;
}

std::vector<std::string> command_result_ids(const std::string& call_id, std::size_t count) {
    std::vector<std::string> ids;
    for (std::size_t n = 0; n < count; ++n) ids.push_back(call_id + "#" + std::to_string(n + 1));
    return ids;
}

// A call that ran several commands becomes one block per command in place of its own
// block; answers the ids of the blocks, in order.
std::vector<std::string> expand_command_blocks(CodexRolloutState& state, const CodexPendingCall& call,
                                               const std::string& call_id, const std::vector<CommandItem>& commands) {
    auto& blocks = state.messages[call.message_index].blocks;
    ToolCallBlock registered = std::get<ToolCallBlock>(blocks[call.block_index]);
    std::vector<SessionBlock> expanded;
    std::vector<std::string> ids;
    for (std::size_t n = 0; n < commands.size(); ++n) {
        ToolCallBlock copy = registered;
        copy.id = call_id + "#" + std::to_string(n + 1);
        copy.kind = commands[n].kind;
        copy.title = shared::first_line_summary(commands[n].command);
        if (commands[n].cwd) copy.detail = commands[n].cwd;
        ids.push_back(copy.id);
        expanded.emplace_back(std::move(copy));
    }
    auto at = blocks.begin() + static_cast<std::ptrdiff_t>(call.block_index);
    at = blocks.erase(at);
    blocks.insert(at, std::make_move_iterator(expanded.begin()), std::make_move_iterator(expanded.end()));
    return ids;
}

// The result of a call that never got its output: the last command's own result when it
// finished, else interrupted.
PendingToolResult interrupted_call_result(const std::string& id, const CommandItem* last_command) {
    if (!last_command) return new_pending_tool_result(id, ToolStatus::Interrupted);
    PendingToolResult last = pending_result_from_command_item(*last_command, id);
    if (last.status != ToolStatus::Success && last.status != ToolStatus::Error) last.status = ToolStatus::Interrupted;
    return last;
}

PendingToolResult finished_call_result(const std::string& id, const CodexToolOutput& output,
                                       const CommandItem* last_command, const CallCompletions& done, bool rejected) {
    const CommandItem* e = last_command;
    const auto& change = done.change;
    const auto& mcp = done.mcp;
    std::optional<std::int32_t> exit_code = e && e->exit_code ? e->exit_code : output.exit_code;
    ToolStatus status = ToolStatus::Success;
    std::optional<ToolStatus> folded =
        change ? std::optional(change->status) : (mcp ? std::optional(mcp->status) : std::nullopt);
    if (rejected)
        status = ToolStatus::Error;
    else if (folded && tool_output_bad(*folded))
        status = *folded;
    else if (e && tool_output_bad(e->status))
        status = e->status;
    else if (output.failed || (exit_code && *exit_code != 0))
        status = ToolStatus::Error;
    PendingToolResult last = new_pending_tool_result(id, status);
    last.output =
        shared::truncate_lines_and_chars(output.body, shared::kOutputPreviewLines, shared::kOutputPreviewChars);
    last.output_full = output.full;
    last.exit_code = exit_code;
    last.duration_ms = e && e->duration_ms
                           ? e->duration_ms
                           : (output.duration_ms ? output.duration_ms : (mcp ? mcp->duration_ms : std::nullopt));
    if (!output.images.empty()) {
        last.images = output.images;
    } else {
        if (mcp) last.images = mcp->images;
        for (const std::string& path : done.image_paths) last.images.push_back(image_ref_for_local_file(path));
    }
    return last;
}

} // namespace

void record_codex_tool_output(CodexRolloutState& state, std::string_view line, shared::LinePosition position) {
    auto parsed = parse_codex_line<OutputPayload>(line);
    if (!parsed) return;
    const OutputPayload& payload = parsed->payload;
    std::string call_id = payload.call_id.value_or("");
    std::optional<std::string> message_id = payload.id;
    CodexToolOutput output = tool_output_parse_output(payload.output ? &*payload.output : nullptr, position);

    if (auto it = state.pending_calls.find(call_id); it != state.pending_calls.end()) {
        CodexPendingCall call = std::move(it->second);
        state.pending_calls.erase(it);
        state.pending_order.erase(std::remove(state.pending_order.begin(), state.pending_order.end(), call_id),
                                  state.pending_order.end());
        complete_codex_pending_call(state, call_id, std::move(call), std::move(output), parsed->timestamp,
                                    std::move(message_id), false);
        return;
    }
    bool error = output.failed || (output.exit_code && *output.exit_code != 0);
    PendingToolResult result = new_pending_tool_result(call_id, error ? ToolStatus::Error : ToolStatus::Success);
    result.output =
        shared::truncate_lines_and_chars(output.body, shared::kOutputPreviewLines, shared::kOutputPreviewChars);
    result.output_full = std::move(output.full);
    result.images = std::move(output.images);
    result.exit_code = output.exit_code;
    result.duration_ms = output.duration_ms;
    push_codex_message(state, "tool", parsed->timestamp, std::move(message_id),
                       {finish_pending_tool_result(std::move(result))}, false);
}

void complete_codex_pending_call(CodexRolloutState& state, const std::string& call_id, CodexPendingCall call,
                                 std::optional<CodexToolOutput> output, std::optional<std::int64_t> ts,
                                 std::optional<std::string> message_id, bool aborted) {
    state.completed_calls.insert(call_id);
    const bool shell_like = call.category == CodexCallCategory::ScriptExec || call.category == CodexCallCategory::Shell;
    const bool rejected = call.category == CodexCallCategory::Patch && output && is_patch_rejection(output->body);

    CallCompletions done = gather_call_completions(call.completions);
    if (shell_like && output && done.commands.empty()) claim_deferred_command(state, output->body, done.commands);

    std::vector<std::string> result_ids{call_id};
    if (ToolCallBlock* block = find_call_block(state, call)) {
        update_call_block(*block, call.category, shell_like, done);
        if (rejected) zero_rejected_diff(*block);
        if (shell_like && done.commands.size() > 1)
            result_ids = expand_command_blocks(state, call, call_id, done.commands);
    } else if (shell_like && done.commands.size() > 1) {
        result_ids = command_result_ids(call_id, done.commands.size());
    }

    if (!output && !aborted) return;
    std::vector<SessionBlock> results;
    for (std::size_t n = 0; n + 1 < result_ids.size(); ++n)
        results.emplace_back(
            finish_pending_tool_result(pending_result_from_command_item(done.commands[n], result_ids[n])));

    const CommandItem* e = shell_like && !done.commands.empty() ? &done.commands.back() : nullptr;
    PendingToolResult last = output ? finished_call_result(result_ids.back(), *output, e, done, rejected)
                                    : interrupted_call_result(result_ids.back(), e);
    results.emplace_back(finish_pending_tool_result(std::move(last)));
    push_codex_message(state, "tool", ts, std::move(message_id), std::move(results), false);
}

} // namespace quvix::clients::codex::sessions
