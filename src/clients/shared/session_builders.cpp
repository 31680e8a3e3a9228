#include "clients/shared/session_builders.h"

#include "clients/shared/session_blocks.h"

#include <set>

namespace quvix::clients::shared {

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
