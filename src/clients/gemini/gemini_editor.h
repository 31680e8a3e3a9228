#pragma once
// The Gemini key-field editor: the provider shown the way switching to it would leave Gemini
// CLI's `.env` and settings.json, and a save split into the provider-owned parts (stored in the
// provider) and the user's other changes (edits of the two live files under the save's policy).

#include <optional>
#include <string>
#include <vector>

#include "clients/gemini/gemini_projection.h"
#include "clients/shared/editor_rows.h"
#include "core/codec/json.h"
#include "core/result.h"
#include "format/toml/toml_edit.h"

namespace quvix::clients::gemini {

struct GeminiEditorMerge {
    std::vector<DotenvEditorEdit> env_edits;
    std::vector<shared::JsonEditorEdit> settings_edits;
    format::toml::ConflictPolicy on_conflict = format::toml::ConflictPolicy::Refuse;
    Json settings; // the provider settings to store
};

Json json_env_object(const Json& settings);
Json json_config_object(const Json& settings);
// settings.json without the owned values; an empty object when nothing is left.
Json gemini_common_settings(const Json& settings_json);
// Appends one edit per differing leaf; objects on both sides are compared member by member.
void diff_json_objects_into_rows(const format::KeyPath& prefix, const Json& base, const Json& edited,
                                 std::vector<shared::JsonEditorEdit>& out);

// `category` "official" shows the Google sign-in; the write's wider test is not used here.
Result<shared::JsonEditorView> build_gemini_editor_view(const GeminiLiveContext& ctx, const Json& settings,
                                                        const std::optional<std::string>& category);

Result<GeminiEditorMerge> merge_gemini_editor_settings(const Json* stored, const Json& edited, const Json& base,
                                                       format::toml::ConflictPolicy policy);

// `provider`: the saved provider when it is the app's current one (else none); `switch_flag`:
// the save added it and it becomes current.
Result<void> write_gemini_editor_live(const GeminiLiveContext& ctx, const GeminiEditorMerge& merge,
                                      const Provider* provider, bool switch_flag);

} // namespace quvix::clients::gemini
