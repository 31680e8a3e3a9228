#pragma once
// The Claude key-field editor: the provider shown merged into the live settings.json the way
// switching to it would write it, and a save split into what the provider owns (stored in the
// provider) and the user's other changes (edits of the live file under the save's policy).

#include <optional>
#include <vector>

#include "clients/claude/claude_projection.h"
#include "clients/shared/editor_rows.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "format/toml/toml_edit.h"

namespace quvix::clients::claude {

struct ClaudeEditorMerge {
    std::vector<shared::JsonEditorEdit> edits;
    Json settings; // the provider settings to store
};

enum class ClaudeLiveMode : std::uint8_t {
    Apply = 0,     // the provider is current: projection and edits, no pointer change
    Switch = 1,    // the provider becomes current: projection and edits
    EditsOnly = 2, // "apply" without projection and without provider
};

struct ClaudeLiveModeRecord {
    const Provider* provider = nullptr;
    const Provider* stored = nullptr; // the stored version before the save, when there was one
    ClaudeLiveMode mode = ClaudeLiveMode::EditsOnly;
};

// `current`: the app's current provider, whose owned keys the projection replaces.
Result<shared::JsonEditorView> build_claude_editor_view(const ClaudeLiveContext& ctx, const Provider* current,
                                                        const Json& settings);

Result<ClaudeEditorMerge> merge_claude_editor_settings(const Json* stored, const Json& edited,
                                                       const format::toml::EditorSave& save);

Json rebuild_claude_provider_settings(const Json& stored, ClaudeSettingsSplit split);

Result<void> write_claude_live_for_provider(const ClaudeLiveContext& ctx,
                                            const std::vector<shared::JsonEditorEdit>& edits,
                                            format::toml::ConflictPolicy policy, const ClaudeLiveModeRecord& mode);

} // namespace quvix::clients::claude
