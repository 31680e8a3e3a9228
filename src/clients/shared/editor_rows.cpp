#include "clients/shared/editor_rows.h"

namespace quvix::live {

namespace {

std::string editor_rows_join_path(const KeyPath& path) {
    if (path.empty()) return "<root>";
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out.push_back('.');
        out += path[i];
    }
    return out;
}

} // namespace

Json write_json_editor_view(const JsonEditorView& view) {
    return write_editor_view_json(view);
}

std::optional<std::string> claude_editor_edit_conflict(const JsonEditorEdit& edit, const std::optional<Json>& current) {
    if (current == edit.value || current == edit.base) return std::nullopt;
    return editor_rows_join_path(edit.path);
}

LiveResult<std::vector<JsonEditorEdit>> check_editor_rows_json(ConflictPolicy policy, const std::string& path,
                                                               const std::vector<JsonEditorEdit>& edits,
                                                               const Json& live, const LiveValueView& view) {
    std::vector<JsonEditorEdit> kept;
    std::vector<std::string> conflicts;
    for (const auto& edit : edits) {
        const Json* found = json_value_at_path(live, edit.path);
        std::optional<Json> current;
        if (view)
            current = view(edit.path, found);
        else if (found)
            current = *found;
        auto conflict = claude_editor_edit_conflict(edit, current);
        if (conflict) conflicts.push_back(std::move(*conflict));
        if (conflict && policy == ConflictPolicy::KeepTheirs) continue;
        kept.push_back(edit);
    }
    if (policy == ConflictPolicy::Refuse && !conflicts.empty())
        return std::unexpected(LiveError::edit_conflict(path, std::move(conflicts)));
    return kept;
}

JsonPatch editor_rows_to_json_patch(const std::vector<JsonEditorEdit>& edits) {
    JsonPatch patch;
    for (const auto& edit : edits) {
        if (edit.value)
            patch.set.push_back({edit.path, *edit.value});
        else
            patch.remove.push_back(edit.path);
    }
    return patch;
}

LiveTransform apply_json_live_patch(JsonLivePatch patch) {
    return [patch = std::move(patch)](const std::string& path,
                                      const std::optional<Bytes>& current) -> LiveResult<std::optional<Bytes>> {
        auto doc = parse_json_document(path, current);
        if (!doc) return std::unexpected(std::move(doc).error());
        if (!patch.edits.empty()) {
            auto kept = check_editor_rows_json(patch.on_conflict, path, patch.edits, doc->value);
            if (!kept) return std::unexpected(std::move(kept).error());
            auto r = apply_json_patch_at_path(path, doc->value, editor_rows_to_json_patch(*kept));
            if (!r) return std::unexpected(std::move(r).error());
        }
        if (patch.projection) {
            auto r = apply_json_patch_at_path(path, doc->value, *patch.projection);
            if (!r) return std::unexpected(std::move(r).error());
        }
        auto bytes = render_json_document(path, *doc);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        return std::optional<Bytes>(std::move(*bytes));
    };
}

} // namespace quvix::live
