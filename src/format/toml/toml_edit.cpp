/*
 * Edits to TOML entries are addressed by key path, compared as text and written into a parsed
 * document. Two views of the entries go through diff_unmanaged_entries, which records for each
 * changed path the text it started from and the item wanted. apply_toml_key_ops later checks those
 * records against the live document with check_editor_rows_toml, and only then stores or removes
 * items. Comparison everywhere rests on toml_item_canonical_text, so base texts must come from
 * that function too. The JSON codecs here are built once, on first use, and shared.
 */
#include "format/toml/toml_edit.h"

#include <fmt/format.h>

#include "core/text/unicode.h"

namespace quvix::format::toml {

using toml::Item;
using toml::Table;
using toml::Value;

const core::codec::EnumCodec<ConflictPolicy>& conflict_policy_codec() {
    static const core::codec::EnumCodec<ConflictPolicy> codec({
        {ConflictPolicy::Refuse, "refuse", {}},
        {ConflictPolicy::KeepMine, "keepMine", {}},
        {ConflictPolicy::KeepTheirs, "keepTheirs", {}},
    });
    return codec;
}

// A function-local static, so the codec is built on the first call and later calls share the same
// object.
static const core::codec::RecordCodec<EditorSave>& editor_save_codec() {
    static const core::codec::RecordCodec<EditorSave> codec = [] {
        core::codec::RecordCodec<EditorSave> c("EditorSave");
        c.required("base", &EditorSave::base);
        // The array form may stop after `base`: no draft, and the policy `refuse`.
        c.optional_defaulted("draft", &EditorSave::draft);
        // The policy goes through its own codec. A name that codec rejects returns its error
        // before on_conflict is assigned, while an absent field is set to Refuse by the last
        // lambda.
        c.custom(
            "onConflict", core::codec::Presence::Defaulted,
            [](EditorSave& r, const Json& v) -> std::optional<core::codec::ReadError> {
                auto p = conflict_policy_codec().read(v);
                if (!p) return p.error();
                r.on_conflict = *p;
                return std::nullopt;
            },
            [](const EditorSave& r) -> std::optional<Json> { return conflict_policy_codec().write(r.on_conflict); },
            [](EditorSave& r) { r.on_conflict = ConflictPolicy::Refuse; }, {}, true);
        return c;
    }();
    return codec;
}

// After a successful read, draft is either empty or holds a non-null value, so callers need one
// test only. A read error passes through unchanged.
core::codec::ReadResult<EditorSave> read_editor_save(const Json& value) {
    auto save = editor_save_codec().read(value);
    // A present null draft means no draft.
    if (save && save->draft && save->draft->is_null()) save->draft.reset();
    return save;
}

Json write_provider_editor_view(const ProviderEditorView& view) { return write_editor_view_json(view); }

// Settings that are no object, a missing key and a non-string value all give the same empty text
// as an empty config, so a caller cannot tell them apart.
std::string provider_config_text(const Json& settings) {
    if (!settings.is_object()) return {};
    auto it = settings.find("config");
    if (it == settings.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

Result<toml::Document> parse_editor_toml(std::string_view text, std::string_view error_key, std::string_view app_label,
                                         std::string_view source_label) {
    toml::TomlSyntaxError error;
    auto doc = toml::Document::parse(text, &error);
    if (doc) return std::move(*doc);
    std::string message = fmt::format("{} at line {}, column {}", error.message, error.line, error.column);
    return AppError::localized(
        error_key, fmt::format("{} 配置不是合法的 TOML（{}）：{}", app_label, source_label, message),
        fmt::format("The {} configuration is not valid TOML ({}): {}", app_label, source_label, message));
}

// Every Unicode white space character, as around any other text compared here: a comment
// ending in an ideographic space is the same comment.
static std::string trim(const std::string& text) { return std::string(core::text::trim_white_space(text)); }

// Renders a copy of the item as the only entry of a scratch document, so the caller's item keeps
// its decoration. Only the outermost decoration is cleared: comments deeper inside a table still
// count. Scalars keep their source spelling, so 16 and 0x10 give different texts although the
// number is the same.
std::string toml_item_canonical_text(const Item& item) {
    if (item.is_none()) return {};
    Item copy = item;
    if (copy.is_value()) copy.value->decor.clear();
    if (copy.is_table()) copy.table->decor.clear();
    if (copy.is_array_of_tables())
        for (auto& t : copy.array->tables) t.decor.clear();
    toml::Document doc;
    doc.root().set("v", std::move(copy));
    return trim(doc.render());
}

// A null pointer and an item of kind None both count as absent. Absent against absent is true,
// absent against any real item is false, and neither case renders anything.
bool toml_items_same(const Item* a, const Item* b) {
    bool absent_a = !a || a->is_none();
    bool absent_b = !b || b->is_none();
    if (absent_a || absent_b) return absent_a == absent_b;
    return toml_item_canonical_text(*a) == toml_item_canonical_text(*b);
}

// Each segment but the last must lead to a standard or inline table; an array of tables on the way
// ends the lookup with null. The result points into the document, so it must not be used after an
// edit that moves or removes the entry.
const Item* toml_item_at_path(const toml::Document& document, const std::vector<std::string>& path) {
    if (path.empty()) return nullptr;
    const Table* table = &document.root();
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const Item* item = table->get(path[i]);
        if (!item) return nullptr;
        table = item->table_like();
        if (!table) return nullptr;
    }
    const Item* item = table->get(path.back());
    return item && !item->is_none() ? item : nullptr;
}

// Turns standard tables (and everything under them) into inline tables, in place, for a place
// where only inline tables can stand. Comments cannot live inside an inline table, so
// decoration is dropped. The walk keeps its own stack: the table may nest deeper than the
// call stack would allow.
static void make_inline(Table& top) {
    std::vector<Table*> work{&top};
    while (!work.empty()) {
        // The reference is to the table itself, not to the stack slot, so it stays good after the
        // pop.
        Table& t = *work.back();
        work.pop_back();
        t.is_inline = true;
        t.dotted = false;
        t.implicit = false;
        t.position.reset();
        t.decor.clear();
        t.header_key.clear();
        t.header_eol.clear();
        t.inline_trailing.reset();
        t.remnants.clear();
        t.header_remnants.clear();
        // Entries are rebuilt without their line records, whose prefixes, line ends and positions
        // belong to standard lines. Entries of kind None are dropped.
        std::vector<toml::Entry> kept;
        kept.reserve(t.entries.size());
        std::vector<std::size_t> converted;
        for (auto& e : t.entries) {
            Item item;
            if (e.item.is_value()) {
                item = std::move(e.item);
            } else if (e.item.is_table()) {
                item = Item(Value::inline_table(std::move(*e.item.table)));
                // This is the index in kept, not in the old entries: with a None entry followed by
                // a table, the table is noted as 0.
                converted.push_back(kept.size());
            } else if (e.item.is_array_of_tables()) {
                std::vector<Value> elements;
                for (auto& element : e.item.array->tables) elements.push_back(Value::inline_table(std::move(element)));
                item = Item(Value::array(std::move(elements)));
                converted.push_back(kept.size());
            } else {
                continue;
            }
            item.value->decor.clear();
            kept.push_back(toml::Entry{std::move(e.key), std::move(item), {}});
        }
        t.entries = std::move(kept);
        // Dropped entries shift the positions of later ones, so the lookup index must start again
        // from nothing.
        t.index.clear();
        t.indexed = 0;
        // Only values converted here are walked further. Their array elements are all inline
        // tables, so table is set; an array that was already a value may hold scalars, whose table
        // is null.
        for (std::size_t i : converted) {
            Value& v = *t.entries[i].item.value;
            if (v.kind == toml::ValueKind::InlineTable) work.push_back(v.table.get());
            for (Value& element : v.elements) work.push_back(element.table.get());
        }
    }
}

Item to_inline_item(Item item) {
    if (item.is_value()) {
        // Inside an inline table a comment or line break in the decoration would break the line. A
        // suffix of " # note" therefore clears both sides, while plain spaces are kept.
        auto multiline = [](const std::optional<std::string>& s) {
            return s && s->find_first_of("#\n") != std::string::npos;
        };
        if (multiline(item.value->decor.prefix) || multiline(item.value->decor.suffix)) item.value->decor.clear();
        return item;
    }
    if (item.is_table()) {
        Value v = Value::inline_table(std::move(*item.table));
        make_inline(*v.table);
        return Item(std::move(v));
    }
    if (item.is_array_of_tables()) {
        std::vector<Value> elements;
        for (auto& t : item.array->tables) {
            elements.push_back(Value::inline_table(std::move(t)));
            make_inline(*elements.back().table);
        }
        return Item(Value::array(std::move(elements)));
    }
    return item;
}

// Missing parents are created: path a, b, c in an empty document makes tables a and a.b, then
// stores c. A parent that exists but is not table-like is replaced by a fresh table. An empty path
// does nothing.
void set_toml_item_at_path(toml::Document& document, const std::vector<std::string>& path, Item item) {
    if (path.empty()) return;
    Table* table = &document.root();
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        Item* existing = table->get(path[i]);
        Table* next = existing ? existing->table_like() : nullptr;
        if (!next) {
            Table fresh;
            // A new parent takes the form of its host, since a standard table cannot stand inside
            // an inline one.
            Item created = table->is_inline ? Item(Value::inline_table(std::move(fresh))) : Item(std::move(fresh));
            next = table->set(path[i], std::move(created)).item.table_like();
        }
        table = next;
    }
    // Must come before the comparison of kinds below, because a table turns into a value here and
    // may then take over the old value's decoration.
    if (table->is_inline) item = to_inline_item(std::move(item));
    toml::Entry* existing = table->find(path.back());
    if (existing) {
        // Value for value keeps the old spacing and trailing comment. Any other change of item
        // first releases the old lines, while the entry still holds the item they belong to.
        if (existing->item.is_value() && item.is_value())
            item.value->decor = existing->item.value->decor;
        else
            toml::release_lines(*existing, *table);
        existing->item = std::move(item);
    } else {
        // The failed find above shows the key is new. Appending directly is allowed because the
        // index is extended lazily, and the missing line record marks the entry as new.
        table->entries.push_back(toml::Entry{path.back(), std::move(item), std::nullopt});
    }
}

// Unlike the setter, this creates nothing: a missing or non-table parent ends the call. Parent
// tables stay even when their last key goes.
void remove_toml_item_at_path(toml::Document& document, const std::vector<std::string>& path) {
    if (path.empty()) return;
    Table* table = &document.root();
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        Item* existing = table->get(path[i]);
        table = existing ? existing->table_like() : nullptr;
        if (!table) return;
    }
    table->remove(path.back());
}

// Edits come out in order of first appearance, base paths before those found only in edited. When
// a path occurs twice in one list, its first item counts.
UnmanagedDiff diff_unmanaged_entries(const std::vector<UnmanagedEntry>& base, const std::vector<UnmanagedEntry>& edited,
                                     ConflictPolicy policy) {
    std::vector<std::vector<std::string>> paths;
    auto add_path = [&](const std::vector<std::string>& p) {
        for (const auto& known : paths)
            if (known == p) return;
        paths.push_back(p);
    };
    for (const auto& e : base) add_path(e.path);
    for (const auto& e : edited) add_path(e.path);
    auto first = [](const std::vector<UnmanagedEntry>& entries, const std::vector<std::string>& p) -> const Item* {
        for (const auto& e : entries)
            if (e.path == p) return &e.item;
        return nullptr;
    };
    UnmanagedDiff diff;
    diff.on_conflict = policy;
    for (const auto& p : paths) {
        const Item* b = first(base, p);
        const Item* e = first(edited, p);
        if (!b && !e) continue;
        if (b && e && toml_item_canonical_text(*b) == toml_item_canonical_text(*e)) continue;
        EditorEdit edit;
        edit.path = p;
        // No base_text means the entry was absent at the start; no item means it is to be removed.
        if (b) edit.base_text = toml_item_canonical_text(*b);
        if (e) edit.item = *e;
        diff.edits.push_back(std::move(edit));
    }
    return diff;
}

// An entry missing from the live document counts as not in effect, like one with a different text.
// Its value is rendered under its full path, so the text is a TOML fragment with its parents, not
// a bare value.
std::vector<InactiveEntry> inactive_entries(const std::vector<UnmanagedEntry>& entries, const toml::Document& live) {
    std::vector<InactiveEntry> out;
    for (const auto& entry : entries) {
        if (toml_items_same(toml_item_at_path(live, entry.path), &entry.item)) continue;
        toml::Document doc;
        set_toml_item_at_path(doc, entry.path, entry.item);
        out.push_back(InactiveEntry{entry.path, doc.render()});
    }
    return out;
}

// Used only to name entries in the conflict error; segments are joined as they are, without
// quoting.
static std::string join_path(const std::vector<std::string>& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (i) out.push_back('.');
        out += path[i];
    }
    return out;
}

LiveResult<std::vector<EditorEdit>> check_editor_rows_toml(const std::string& path, const toml::Document& live,
                                                           const std::vector<EditorEdit>& edits,
                                                           ConflictPolicy policy) {
    std::vector<EditorEdit> kept;
    std::vector<std::string> conflicts;
    for (const auto& edit : edits) {
        const Item* current = toml_item_at_path(live, edit.path);
        std::optional<std::string> current_text;
        if (current) current_text = toml_item_canonical_text(*current);
        std::optional<std::string> edited_text;
        if (edit.item && !edit.item->is_none()) edited_text = toml_item_canonical_text(*edit.item);
        // An edit conflicts only if the live text matches neither its starting point nor its goal.
        // With base 1 and goal 3, a live 2 conflicts, but a live 1 or 3 does not. Absence takes
        // part as an empty optional, so removing an entry that is already gone is no conflict.
        bool conflict = current_text != edit.base_text && current_text != edited_text;
        if (conflict) conflicts.push_back(join_path(edit.path));
        if (conflict && policy == ConflictPolicy::KeepTheirs) continue;
        kept.push_back(edit);
    }
    // Checked after the loop so that the error names all conflicting entries at once. Under
    // KeepMine the conflicting edits simply stay in the result.
    if (policy == ConflictPolicy::Refuse && !conflicts.empty())
        return std::unexpected(LiveError::edit_conflict(path, std::move(conflicts)));
    return kept;
}

LiveResult<void> apply_toml_key_ops(const std::string& path, toml::Document& document,
                                    const std::vector<EditorEdit>& edits, ConflictPolicy policy) {
    // The filter runs over the whole list before the first change, so a refused save leaves the
    // document untouched.
    auto kept = check_editor_rows_toml(path, document, edits, policy);
    if (!kept) return std::unexpected(std::move(kept).error());
    for (auto& edit : *kept) {
        if (edit.item && !edit.item->is_none())
            set_toml_item_at_path(document, edit.path, *edit.item);
        else
            remove_toml_item_at_path(document, edit.path);
    }
    return {};
}

} // namespace quvix::format::toml
