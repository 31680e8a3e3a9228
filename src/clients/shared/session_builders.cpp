/*
 * Turns what the session readers have parsed into the records they return: content references,
 * tool-call blocks, merged session lists and the notice that ends a cut session. A tool call takes
 * two steps: a pending call is created around borrowed input, the reader may fill its optional
 * fields, and the build step consumes it and cuts the preview. No state is kept between calls.
 */
#include "clients/shared/session_builders.h"

#include "clients/shared/session_blocks.h"

#include <set>
#include <type_traits>

namespace quvix::clients::shared {

ContentRef make_part_content_ref(const PartContentSource& source, std::string_view pointer) {
    if (const auto* file = std::get_if<PartFileSource>(&source))
        return FileContentRef{file->rel_path, std::string(pointer)};
    // Only the row alternative is left here. No separator is added: prefix "/a" and pointer "/b"
    // give "/a/b".
    const auto& row = std::get<PartRowSource>(source);
    return SqliteContentRef{std::string(row.table), row.id, "data", row.pointer_prefix + std::string(pointer)};
}

FileContentRefFn file_content_ref_for(std::string rel_path) {
    // The closure owns the path, so it may outlive the caller, and copies it into each reference
    // because it can be called repeatedly.
    return [rel_path = std::move(rel_path)](std::string pointer) -> ContentRef {
        return FileContentRef{rel_path, std::move(pointer)};
    };
}

PendingToolCall new_pending_tool_call(std::string id, std::string_view raw_name, ToolKind kind, std::string title,
                                      std::string_view input) {
    PendingToolCall call;
    call.id = std::move(id);
    call.raw_name = std::string(raw_name);
    call.title = std::move(title);
    call.input = input;
    call.kind = kind;
    return call;
}

ToolCallBlock build_tool_call_from_pending(PendingToolCall pending) {
    ToolCallBlock block;
    block.id = std::move(pending.id);
    block.raw_name = std::move(pending.raw_name);
    block.kind = pending.kind;
    block.title = std::move(pending.title);
    block.detail = std::move(pending.detail);
    block.server = std::move(pending.server);
    block.diff = std::move(pending.diff);
    block.by_user = pending.by_user;
    TruncatedText preview = truncate_lines_and_chars(pending.input, kNoLineLimit, kInputPreviewChars);
    block.input_preview = std::move(preview.preview);
    block.input_total_len = preview.total_chars;
    // An input that was not cut already stands whole in the preview, so its reference is dropped
    // with the pending call.
    if (preview.truncated) block.input_full = std::move(pending.input_full);
    return block;
}

std::vector<SessionListEntry> merge_database_and_file_sessions(std::vector<SessionListEntry> rows,
                                                               std::vector<SessionListEntry> files) {
    if (files.empty()) return rows;
    if (rows.empty()) return files;
    // Holds copies of the ids, as `rows` may reallocate while it grows below. Ids from `files` are
    // not added: rows a, b and files b, c, c give a, b, c, c.
    std::set<std::string> held;
    for (const auto& e : rows) held.insert(e.session_id);
    for (auto& e : files)
        if (!held.contains(e.session_id)) rows.push_back(std::move(e));
    return rows;
}

SessionMessage session_left_out_notice(std::uint64_t bytes_left_out) {
    EventBlock block;
    block.kind = SessionEventKind::Info;
    block.text = std::string(kSessionLeftOutPrefix) + std::to_string(bytes_left_out);
    return new_session_message_from_parts("system", std::nullopt, {std::move(block)});
}

// Sizes are in bytes, not characters. A tool call's diff and server are not counted, and a block
// type without a branch here counts as 0, so a new one adds nothing to the total until it gets its
// own.
std::size_t session_block_text_bytes(const SessionBlock& block) {
    const auto opt = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
    return std::visit(
        [&](const auto& b) -> std::size_t {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, TextBlock>)
                return b.text.size();
            else if constexpr (std::is_same_v<B, ThinkingBlock>)
                return b.text.size() + opt(b.summary);
            else if constexpr (std::is_same_v<B, ToolCallBlock>)
                return b.id.size() + b.raw_name.size() + b.title.size() + opt(b.detail) + b.input_preview.size();
            else if constexpr (std::is_same_v<B, ToolResultBlock>)
                return b.call_id.size() + b.preview.size() + opt(b.saved_path);
            else if constexpr (std::is_same_v<B, EventBlock>)
                return opt(b.text) + opt(b.url);
            else
                return 0;
        },
        block);
}

} // namespace quvix::clients::shared
