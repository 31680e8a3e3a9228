#pragma once
// What every JSON key-field editor shares (Claude's settings.json, Gemini's settings.json):
// one edit of a setting the provider does not own, the test whether the live file changed
// under it since the editor's view was built, and the edits as a patch.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "format/live_document.h"
#include "format/toml/toml_edit.h"

namespace quvix::clients::shared {

struct JsonEditorEdit {
    format::KeyPath path;
    std::optional<Json> base;  // the value the editor started from; none: absent
    std::optional<Json> value; // the value saved; none: remove the key
    bool operator==(const JsonEditorEdit&) const = default;
};

// The view of a JSON key-field editor: the settings as writing them would leave the live
// file(s), and the edited entries that such a write would not carry there.
struct JsonInactiveEntry {
    format::KeyPath path;
    Json value;
    bool operator==(const JsonInactiveEntry&) const = default;
};

struct JsonEditorView {
    Json settings = Json::object();
    std::vector<JsonInactiveEntry> inactive;
};

// {"settings": ..., "inactive": [{"path": [...], "value": ...}, ...]}
Json write_json_editor_view(const JsonEditorView& view);

// None when the live value equals the edit's value or its base (absent equals absent);
// otherwise the path joined with "." ("<root>" for the empty path).
std::optional<std::string> claude_editor_edit_conflict(const JsonEditorEdit& edit, const std::optional<Json>& current);

// How the live value at an edit's path is seen before the test; Gemini hides the values the
// provider owns, so that they never conflict.
using LiveValueView = std::function<std::optional<Json>(const format::KeyPath& path, const Json* live)>;

// The edits to apply under the policy, or EditConflict naming every conflicting path.
format::LiveResult<std::vector<JsonEditorEdit>>
check_editor_rows_json(format::toml::ConflictPolicy policy, const std::string& path,
                       const std::vector<JsonEditorEdit>& edits, const Json& live, const LiveValueView& view = {});

// Each kept edit in order: with a value a `set`, without one a `remove`.
format::JsonPatch editor_rows_to_json_patch(const std::vector<JsonEditorEdit>& edits);

// The editor's part of a JSON live write: its edits and the save's policy.
struct JsonLivePatch {
    std::optional<format::JsonPatch> projection;
    std::vector<JsonEditorEdit> edits;
    format::toml::ConflictPolicy on_conflict = format::toml::ConflictPolicy::Refuse;
};

// Claude's settings transform: parse; the editor's kept edits; then the projection; render.
format::LiveTransform apply_json_live_patch(JsonLivePatch patch);

} // namespace quvix::clients::shared
