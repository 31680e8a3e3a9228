/*
 * Applies a key-field editor's saved edits to a live JSON file without silently losing changes
 * made there since the view was built. Each edit is compared with the live value, the policy
 * decides what happens to conflicting ones, and the kept edits become a patch. The live transform
 * runs these steps on the parsed document, adds the projection and renders the result to bytes.
 */
#include "clients/shared/editor_rows.h"

namespace quvix::clients::shared {

namespace {

std::string editor_rows_join_path(const format::KeyPath& path) {
    if (path.empty()) return "<root>";
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out.push_back('.');
        out += path[i];
    }
    return out;
}

} // namespace

Json write_json_editor_view(const JsonEditorView& view) { return format::toml::write_editor_view_json(view); }

std::optional<std::string> claude_editor_edit_conflict(const JsonEditorEdit& edit, const std::optional<Json>& current) {
    // With base 1 and value 2, a live 1 is untouched and a live 2 is already as wanted; a live 3
    // is a conflict. An absent value takes part as an empty optional, so a key removed meanwhile
    // conflicts unless the edit also removes it or started without it.
    if (current == edit.value || current == edit.base) return std::nullopt;
    return editor_rows_join_path(edit.path);
}

format::LiveResult<std::vector<JsonEditorEdit>> check_editor_rows_json(format::toml::ConflictPolicy policy,
                                                                       const std::string& path,
                                                                       const std::vector<JsonEditorEdit>& edits,
                                                                       const Json& live, const LiveValueView& view) {
    std::vector<JsonEditorEdit> kept;
    std::vector<std::string> conflicts;
    for (const auto& edit : edits) {
        const Json* found = format::json_value_at_path(live, edit.path);
        std::optional<Json> current;
        // The view is called even when nothing was found, with a null pointer, and its answer
        // replaces the live value in the test.
        if (view)
            current = view(edit.path, found);
        else if (found)
            current = *found;
        auto conflict = claude_editor_edit_conflict(edit, current);
        if (conflict) conflicts.push_back(std::move(*conflict));
        // Moving the text out above leaves the optional engaged, so this test still sees the
        // conflict. Only KeepTheirs drops the edit; otherwise it stays in the list.
        if (conflict && policy == format::toml::ConflictPolicy::KeepTheirs) continue;
        kept.push_back(edit);
    }
    // Refusal waits until the loop has ended, so that the error can name all conflicting paths at
    // once.
    if (policy == format::toml::ConflictPolicy::Refuse && !conflicts.empty())
        return std::unexpected(format::LiveError::edit_conflict(path, std::move(conflicts)));
    return kept;
}

// Sets and removes go to separate lists; the edits' order survives within each list, not between
// them.
format::JsonPatch editor_rows_to_json_patch(const std::vector<JsonEditorEdit>& edits) {
    format::JsonPatch patch;
    for (const auto& edit : edits) {
        if (edit.value)
            patch.set.push_back({edit.path, *edit.value});
        else
            patch.remove.push_back(edit.path);
    }
    return patch;
}

format::LiveTransform apply_json_live_patch(JsonLivePatch patch) {
    // The closure owns the patch, and conflicts are judged against the bytes it receives when it
    // is called.
    return [patch = std::move(patch)](
               const std::string& path,
               const std::optional<format::Bytes>& current) -> format::LiveResult<std::optional<format::Bytes>> {
        auto doc = format::parse_json_document_in_place(path, current, format::jsonc::JsonComments::None);
        if (!doc) return std::unexpected(std::move(doc).error());
        if (!patch.edits.empty()) {
            auto kept = check_editor_rows_json(patch.on_conflict, path, patch.edits, doc->value);
            if (!kept) return std::unexpected(std::move(kept).error());
            auto r = format::apply_json_patch_at_path(path, doc->value, editor_rows_to_json_patch(*kept));
            if (!r) return std::unexpected(std::move(r).error());
        }
        // The projection is applied after the edits to the same document, so it wins where both
        // set one path.
        if (patch.projection) {
            auto r = format::apply_json_patch_at_path(path, doc->value, *patch.projection);
            if (!r) return std::unexpected(std::move(r).error());
        }
        auto bytes = format::render_json_document(path, *doc);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        return std::optional<format::Bytes>(std::move(*bytes));
    };
}

} // namespace quvix::clients::shared
