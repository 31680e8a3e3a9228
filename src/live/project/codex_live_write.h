#pragma once
// Writing the Codex key-field editor's edits alone into the live `config.toml`, and the small
// helpers the Codex writers share. (Writing a whole provider needs the provider catalogue.)

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "live/live_operation.h"
#include "live/patch/toml_edit.h"
#include "result.h"

namespace quvix::live::codex {

// The editor-edits transform of `config.toml`: parse, filter the edits under the policy,
// store or remove each kept edit, render.
LiveTransform toml_editor_edits_transform(std::vector<EditorEdit> edits, ConflictPolicy policy);

// Edits only: one "apply" operation on target "codex" that leaves the current provider as it
// is. No edits: nothing is written.
Result<void> write_codex_editor_edits(const LiveCommitServices& services, const std::filesystem::path& engine_dir,
                                      const std::string& config_path, const EditorMerge& merge);

// (digest of the content, text) of a planned file.
std::pair<std::optional<std::string>, std::optional<std::string>>
codex_planned_file_entry(const std::optional<Bytes>& content, std::optional<std::string> text);

} // namespace quvix::live::codex
