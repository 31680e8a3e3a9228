#pragma once
// What the TOML key-field editors share: their records, item-level operations on a TOML
// document (canonical text, lookup and assignment by key path), the user's edits to entries
// an editor does not manage, and the provider entries that are not in effect in the live file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "format/live_error.h"
#include "format/toml/toml_document.h"

namespace quvix::format::toml {

enum class ConflictPolicy : std::uint8_t { Refuse = 0, KeepMine = 1, KeepTheirs = 2 };

const core::codec::EnumCodec<ConflictPolicy>& conflict_policy_codec();

struct EditorSave {
    Json base;
    std::optional<Json> draft;
    ConflictPolicy on_conflict = ConflictPolicy::Refuse;
};

core::codec::ReadResult<EditorSave> read_editor_save(const Json& value);

struct InactiveEntry {
    std::vector<std::string> path;
    std::string value;
    bool operator==(const InactiveEntry&) const = default;
};

struct ProviderEditorView {
    Json settings = Json::object();
    std::vector<InactiveEntry> inactive;
};

Json write_provider_editor_view(const ProviderEditorView& view);

// {settings, inactive: [{path, value}]}: the JSON form of every client's editor view, whatever
// form its inactive values take. `inactive` is always written, empty or not.
template <class View> Json write_editor_view_json(const View& view) {
    using Entry = typename decltype(View::inactive)::value_type;
    static const core::codec::RecordCodec<Entry> entry_codec = [] {
        core::codec::RecordCodec<Entry> c("InactiveSetting");
        c.required("path", &Entry::path).required("value", &Entry::value);
        return c;
    }();
    static const core::codec::RecordCodec<View> view_codec = [] {
        core::codec::RecordCodec<View> c("ProviderEditorView");
        c.required("settings", &View::settings)
            .custom("inactive", core::codec::Presence::Required, nullptr, [](const View& v) -> std::optional<Json> {
                Json rows = Json::array();
                for (const auto& entry : v.inactive) rows.push_back(entry_codec.write(entry));
                return rows;
            });
        return c;
    }();
    return view_codec.write(view);
}

struct UnmanagedEntry {
    std::vector<std::string> path;
    toml::Item item;
};

struct EditorEdit {
    std::vector<std::string> path;
    std::optional<std::string> base_text;
    std::optional<toml::Item> item; // none: remove the entry
};

struct EditorMerge {
    std::vector<EditorEdit> edits;
    ConflictPolicy on_conflict = ConflictPolicy::Refuse;
    Json settings;
};

// The TOML text under `config` of provider settings, or "".
std::string provider_config_text(const Json& settings);

// Parses an editor's TOML text; a syntax error becomes the localised error `error_key`.
Result<toml::Document> parse_editor_toml(std::string_view text, std::string_view error_key, std::string_view app_label,
                                         std::string_view source_label);

std::string toml_item_canonical_text(const toml::Item& item);
// Canonical texts compared; none (absent) equals only none.
bool toml_items_same(const toml::Item* a, const toml::Item* b);

const toml::Item* toml_item_at_path(const toml::Document& document, const std::vector<std::string>& path);
void set_toml_item_at_path(toml::Document& document, const std::vector<std::string>& path, toml::Item item);
// The item in a form that may stand inside an inline table: standard tables become inline
// tables (without the comments they held), arrays of tables arrays of inline tables.
toml::Item to_inline_item(toml::Item item);
// Removes the last key of the path from its parent table or inline table, when there is one.
void remove_toml_item_at_path(toml::Document& document, const std::vector<std::string>& path);

struct UnmanagedDiff {
    std::vector<EditorEdit> edits;
    ConflictPolicy on_conflict = ConflictPolicy::Refuse;
};

UnmanagedDiff diff_unmanaged_entries(const std::vector<UnmanagedEntry>& base, const std::vector<UnmanagedEntry>& edited,
                                     ConflictPolicy policy);

std::vector<InactiveEntry> inactive_entries(const std::vector<UnmanagedEntry>& entries, const toml::Document& live);

// The edit filter of the TOML editors: the edits to apply under the policy, or EditConflict
// naming the entries changed by someone else since the editor's view was built.
LiveResult<std::vector<EditorEdit>> check_editor_rows_toml(const std::string& path, const toml::Document& live,
                                                           const std::vector<EditorEdit>& edits, ConflictPolicy policy);

// The editor-edits step: filter, then store or remove each kept edit.
LiveResult<void> apply_toml_key_ops(const std::string& path, toml::Document& document,
                                    const std::vector<EditorEdit>& edits, ConflictPolicy policy);

} // namespace quvix::format::toml
