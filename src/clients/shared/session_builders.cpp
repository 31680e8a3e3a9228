#include "clients/shared/session_builders.h"

#include "clients/shared/session_blocks.h"

#include <set>

namespace quvix::clients::shared {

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
    auto cut = truncate_lines_and_chars(pending.input, kNoLineLimit, kInputPreviewChars);
    ToolCallBlock block;
    block.id = std::move(pending.id);
    block.raw_name = std::move(pending.raw_name);
    block.kind = pending.kind;
    block.title = std::move(pending.title);
    block.detail = std::move(pending.detail);
    block.server = std::move(pending.server);
    block.input_preview = std::move(cut.preview);
    block.input_total_len = cut.total_chars;
    if (cut.truncated) block.input_full = std::move(pending.input_full);
    block.diff = std::move(pending.diff);
    block.by_user = pending.by_user;
    return block;
}

ContentRef make_part_content_ref(const PartContentSource& source, std::string_view pointer) {
    if (const auto* file = std::get_if<PartFileSource>(&source))
        return FileContentRef{file->rel_path, std::string(pointer)};
    const auto& row = std::get<PartRowSource>(source);
    return SqliteContentRef{std::string(row.table), row.id, "data", row.pointer_prefix + std::string(pointer)};
}

FileContentRefFn file_content_ref_for(std::string rel_path) {
    return [rel_path = std::move(rel_path)](std::string pointer) -> ContentRef {
        return FileContentRef{rel_path, std::move(pointer)};
    };
}

std::vector<SessionListEntry> merge_database_and_file_sessions(std::vector<SessionListEntry> rows,
                                                               std::vector<SessionListEntry> files) {
    if (files.empty()) return rows;
    if (rows.empty()) return files;
    std::set<std::string> held;
    for (const auto& e : rows) held.insert(e.session_id);
    for (auto& e : files)
        if (!held.contains(e.session_id)) rows.push_back(std::move(e));
    return rows;
}

} // namespace quvix::clients::shared
