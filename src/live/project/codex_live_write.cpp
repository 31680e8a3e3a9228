#include "live/project/codex_live_write.h"

namespace quvix::live::codex {

LiveTransform toml_editor_edits_transform(std::vector<EditorEdit> edits, ConflictPolicy policy) {
    return toml_steps_transform({[edits = std::move(edits), policy](const std::string& path, toml::Document& doc) {
        return apply_toml_key_ops(path, doc, edits, policy);
    }});
}

Result<void> write_codex_editor_edits(const LiveCommitServices& services, const std::filesystem::path& engine_dir,
                                      const std::string& config_path, const EditorMerge& merge) {
    if (merge.edits.empty()) return {};
    auto operation = TRY(begin_live_operation(services, engine_dir, "codex"));
    std::vector<LiveFileSpec> files{{config_path, false, toml_editor_edits_transform(merge.edits, merge.on_conflict)}};
    TRY(run_live_operation(operation.dir(), operation.key(), "apply", files, new_live_apply_context(std::nullopt),
                           standard_commit(services, engine_dir, "codex")));
    return {};
}

std::pair<std::optional<std::string>, std::optional<std::string>>
codex_planned_file_entry(const std::optional<Bytes>& content, std::optional<std::string> text) {
    return {live_digest(content), std::move(text)};
}

} // namespace quvix::live::codex
