/*
 * Turns a client file's raw bytes into an editable TOML or JSON document, applies patch records to
 * it and turns it back into bytes. A transform at the end of the file runs that path in one go:
 * parse, apply the steps or the patch, render, stopping at the first error. Both patch functions
 * work by key path: one walker finds or creates the object that holds the last key, and the
 * removals, sets and defaults then act on that object. The order of those groups matters, because
 * a path that is also being set is spared by the removals so that it keeps its place. What has to
 * survive from the old text travels with the document, as decor on TOML items and as JsonFormat or
 * a kept syntax tree for JSON.
 */
#include "format/live_document.h"

#include "core/text/unicode.h"

#include "format/parse_budget.h"
#include "format/toml/toml_edit.h"

#include <algorithm>

namespace quvix::format {

using toml::Item;
using toml::Table;
using toml::Value;

std::pair<std::size_t, std::size_t> line_column_at(std::string_view text, std::size_t offset) {
    // An offset past the end is clamped, so text.size() or more gives the position just after the
    // last character.
    offset = std::min(offset, text.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    std::size_t column = 1;
    for (std::size_t i = line_start; i < offset; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++column;
    return {line, column};
}

LiveResult<std::string> decode_live_text(const std::string& path, const Bytes& bytes) {
    if (auto bad = core::text::first_invalid_utf8(bytes)) {
        // Everything before the first invalid byte is valid UTF-8, so the column count up to it is
        // reliable.
        auto [line, column] = line_column_at(bytes, *bad);
        return std::unexpected(LiveError::parse(path, line, column, "不是 UTF-8 文本"));
    }
    return bytes;
}

// ---- TOML --------------------------------------------------------------------------------

LiveResult<toml::Document> parse_toml_document(const std::string& path, const std::optional<Bytes>& bytes) {
    // An absent file is an empty document and not an error, which lets a patch create the file.
    if (!bytes) return toml::Document();
    // The bytes are checked where they are, not copied first: the document keeps its own copy.
    if (auto bad = core::text::first_invalid_utf8(*bytes)) {
        auto [line, column] = line_column_at(*bytes, *bad);
        return std::unexpected(LiveError::parse(path, line, column, "不是 UTF-8 文本"));
    }
    toml::TomlSyntaxError error;
    auto doc = toml::Document::parse(*bytes, &error);
    if (!doc) return std::unexpected(LiveError::parse(path, error.line, error.column, error.message));
    return std::move(*doc);
}

LiveResult<Bytes> render_toml_document(const std::string& path, const toml::Document& document) {
    std::string text = document.render();
    // Reading the text back costs a full parse, so it is skipped when the document itself vouches
    // for its text.
    if (document.rendered_text_known_valid()) return text;
    toml::TomlSyntaxError error;
    if (!toml::is_valid_toml(text, &error))
        return std::unexpected(LiveError::parse(path, error.line, error.column, error.message));
    return text;
}

// Follows the keys down from `table` and returns a pointer into the document, or null when a key
// is missing and `create` is false. No keys gives the table itself. Once one table has been
// created everything below it is new as well, so a shape error can arise only before the first
// creation and leaves no half-built path behind.
static LiveResult<Table*> walk_tables(const std::string& path, Table* table, const KeyPath& keys, bool create) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Item* item = table->get(keys[i]);
        if (!item) {
            if (!create) return static_cast<Table*>(nullptr);
            Table fresh;
            // TOML allows no [header] table inside an inline table, so the kind of the new table
            // follows its parent.
            if (table->is_inline) {
                item = &table->set(keys[i], Item(Value::inline_table(std::move(fresh)))).item;
            } else {
                // This table exists just because a path runs through it, so it is marked implicit
                // and not as one whose header was written.
                fresh.implicit = true;
                item = &table->set(keys[i], Item(std::move(fresh))).item;
            }
        }
        Table* next = item->table_like();
        // The error names the path up to and including the key that is in the way: for a.b.c with
        // b holding a number, i is 1 and the path is a.b.
        if (!next)
            return std::unexpected(
                LiveError::shape(path, KeyPath(keys.begin(), keys.begin() + static_cast<long>(i) + 1), "表"));
        table = next;
    }
    return table;
}

LiveResult<Table*> toml_table_at_path(const std::string& path, toml::Document& document, const KeyPath& keys) {
    return walk_tables(path, &document.root(), keys, false);
}

LiveResult<Table*> toml_table_at_path_create(const std::string& path, toml::Document& document, const KeyPath& keys) {
    return walk_tables(path, &document.root(), keys, true);
}

// Compares the rendered forms, on copies because the decor has to be cleared first. The outermost
// decor is dropped, so a comment beside the value does not matter, but 1 and 1.0 render
// differently and are unequal.
bool toml_values_equal(const Value& a, const Value& b) {
    Value x = a, y = b;
    x.decor.clear();
    y.decor.clear();
    return toml::render_value(x) == toml::render_value(y);
}

std::optional<bool> read_requires_openai_auth(const Table& table) {
    const Item* item = table.get("requires_openai_auth");
    // A missing key or a table gives none, which callers can tell apart from a written false.
    if (!item || !item->is_value()) return std::nullopt;
    return item->value->as_bool();
}

// Matches whole paths, not prefixes. With a.b being set, a removal of a is not spared: it deletes
// a with all its members, and the set then creates a again holding just b.
static bool contains_path(const std::vector<KeyPath>& paths, const KeyPath& p) {
    return std::find(paths.begin(), paths.end(), p) != paths.end();
}

static LiveResult<void> root_path_refused(const std::string& path) {
    return std::unexpected(LiveError::io(path, IoError::custom("patch paths must name a key, not the document root")));
}

// Applies the groups in a fixed order: remove_matching, remove, set, set_default, remove_if_equal.
// Empty paths are refused before anything changes, but a shape error met later returns with the
// earlier records already applied, so after a failure the document must be dropped. Each record
// walks from the root again, so no table pointer is held across changes.
LiveResult<void> apply_toml_patch(const std::string& path, toml::Document& document, const TomlPatch& patch) {
    std::vector<KeyPath> set_paths;
    for (const auto& [keys, item] : patch.set) {
        if (keys.empty()) return root_path_refused(path);
        set_paths.push_back(keys);
    }
    for (const auto& keys : patch.remove)
        if (keys.empty()) return root_path_refused(path);
    for (const auto& [keys, item] : patch.set_default)
        if (keys.empty()) return root_path_refused(path);
    // The paths in remove_matching are left out of this check because they name a table rather
    // than a key, and there an empty path means the root.
    for (const auto& [keys, values] : patch.remove_if_equal)
        if (keys.empty()) return root_path_refused(path);

    // A patch that only replaces values already written in the file edits the text itself
    // when it can (see Document::replace_values_in_text); anything else edits the tree.
    if (patch.remove_matching.empty() && patch.remove.empty() && patch.set_default.empty() &&
        patch.remove_if_equal.empty() && document.rendered_text_known_valid()) {
        std::vector<toml::Document::ValueEdit> edits;
        for (const auto& [keys, item] : patch.set) {
            // Stopping early leaves `edits` shorter than `patch.set`, and the size test below then
            // sends the whole patch to the tree.
            if (!item.is_value()) break;
            // The edits hold pointers into the patch, which outlives the call; nothing is copied.
            edits.push_back({&keys, item.value.get()});
        }
        // When the text edit is declined, the code below applies the whole patch from the start,
        // so it relies on a declined edit having changed nothing.
        if (edits.size() == patch.set.size() && document.replace_values_in_text(edits)) return {};
    }

    // Needs at least one key, which the checks above ensure for the groups that use it.
    auto parent_of = [](const KeyPath& keys) { return KeyPath(keys.begin(), keys.end() - 1); };

    for (const auto& [table_path, predicate] : patch.remove_matching) {
        auto table = toml_table_at_path(path, document, table_path);
        if (!table) return std::unexpected(std::move(table).error());
        if (!*table) continue;
        // In one pass: removing the keys one by one would take time growing with the square
        // of the table's size.
        (*table)->remove_if([&](const toml::Entry& e) {
            if (!predicate(e.key)) return false;
            // Keys about to be set are kept so that the set finds the old entry and reuses its
            // place and decor. If the predicate takes both a and b and the patch sets a, b goes
            // now and a is replaced in place later.
            KeyPath full = table_path;
            full.push_back(e.key);
            return !contains_path(set_paths, full);
        });
    }
    for (const auto& keys : patch.remove) {
        if (contains_path(set_paths, keys)) continue;
        auto table = toml_table_at_path(path, document, parent_of(keys));
        if (!table) return std::unexpected(std::move(table).error());
        // A missing parent table means the key is already gone.
        if (*table) (*table)->remove(keys.back());
    }
    for (const auto& [keys, item] : patch.set) {
        auto table = toml_table_at_path_create(path, document, parent_of(keys));
        if (!table) return std::unexpected(std::move(table).error());
        Table* parent = *table;
        // Only inline tables can stand inside an inline table.
        Item value = parent->is_inline ? toml::to_inline_item(item) : item;
        toml::Entry* existing = parent->find(keys.back());
        // A new key goes to the end of its table. If the same path is set twice, the second record
        // finds the first one's entry and replaces it, so the last one wins.
        if (!existing) {
            parent->entries.push_back(toml::Entry{keys.back(), std::move(value), std::nullopt});
            continue;
        }
        // A value that replaces a value takes over its decor, so the spacing and comments around
        // it stay.
        if (existing->item.is_value() && value.is_value()) {
            value.value->decor = existing->item.value->decor;
        } else if (existing->item.is_table() && value.is_table()) {
            // A table that replaces a table keeps its place in the file and the way its header was
            // written. `old` refers into the entry, so these copies must be made before the
            // assignment below overwrites it. When a value replaces a table or the reverse,
            // nothing is carried over.
            const Table& old = *existing->item.table;
            value.table->decor = old.decor;
            value.table->position = old.position;
            value.table->header_key = old.header_key;
            value.table->header_eol = old.header_eol;
        }
        existing->item = std::move(value);
    }
    for (const auto& [keys, item] : patch.set_default) {
        auto table = toml_table_at_path_create(path, document, parent_of(keys));
        if (!table) return std::unexpected(std::move(table).error());
        // Defaults run after the sets, so a key set just above counts as present. Of two defaults
        // for one path the first wins.
        if ((*table)->find(keys.back())) continue;
        (*table)->entries.push_back(
            toml::Entry{keys.back(), (*table)->is_inline ? toml::to_inline_item(item) : item, std::nullopt});
    }
    // Runs last and therefore also sees the defaults: a default just written is taken out again if
    // its value is on the list. Paths in `set` are exempt.
    for (const auto& [keys, values] : patch.remove_if_equal) {
        if (contains_path(set_paths, keys)) continue;
        auto table = toml_table_at_path(path, document, parent_of(keys));
        if (!table) return std::unexpected(std::move(table).error());
        if (!*table) continue;
        const Item* current = (*table)->get(keys.back());
        // Just values are compared; a table under this key stays.
        if (!current || !current->is_value()) continue;
        for (const auto& v : values) {
            if (toml_values_equal(*current->value, v)) {
                (*table)->remove(keys.back());
                // The removal destroys the entry that `current` points into, so the loop must not
                // go on comparing.
                break;
            }
        }
    }
    return {};
}

// ---- JSON --------------------------------------------------------------------------------

static std::string detect_indent(std::string_view text) {
    // Looks for the first line that has content and is indented purely with spaces or purely with
    // tabs. In "{\n    \"a\": 1\n}" the first line has no indent and is passed over, and the
    // second gives four spaces.
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        std::size_t n = 0;
        while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
        std::string_view indent = line.substr(0, n);
        std::string_view rest = line.substr(n);
        // In a CRLF file a blank line still holds its "\r", which must not count as content.
        bool has_content = !rest.empty() && rest != "\r";
        bool uniform = !indent.empty() && (indent.find_first_not_of(' ') == std::string_view::npos ||
                                           indent.find_first_not_of('\t') == std::string_view::npos);
        if (has_content && uniform) return std::string(indent);
        pos = end + 1;
    }
    // Text on a single line, or without a usable indent, gets two spaces.
    return "  ";
}

// `in_place` selects the mode: none reads strict JSON and keeps the value and its format, while a
// comment policy also keeps the syntax tree for editing the text.
static LiveResult<JsonDocument> read_json_document(const std::string& path, const std::optional<Bytes>& bytes,
                                                   std::optional<jsonc::JsonComments> in_place) {
    JsonDocument doc;
    if (!bytes) return doc;
    auto decoded = decode_live_text(path, *bytes);
    if (!decoded) return std::unexpected(std::move(decoded).error());
    // This view points into `decoded`, which has to stay alive until the function returns.
    std::string_view text = *decoded;
    // The mark is taken off before parsing and remembered so that rendering can put it back.
    // Positions reported from here on are counted in the text after it.
    if (text.starts_with("\xEF\xBB\xBF")) {
        doc.format.bom = true;
        text.remove_prefix(3);
    }
    // A blank file reads as an empty object. No tree is kept for it, even for an edit in place, so
    // rendering writes it in the default format.
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return doc;
    // An edit in place keeps the text's tree and both of its values beside the value here.
    auto admitted = admit_parse(text, ParsedFormat::Json, in_place ? 4 : 1);
    // The refusal concerns the text as a whole, so it is reported at its start.
    if (!admitted) return std::unexpected(LiveError::parse(path, 1, 1, admitted.error()));
    auto value = in_place ? jsonc::parse_json_allowing(text, *in_place) : parse_json(text);
    if (!value)
        return std::unexpected(LiveError::parse(path, value.error().line, value.error().column, value.error().text()));
    if (!value->is_object()) return std::unexpected(LiveError::shape(path, {}, "对象"));
    doc.value = std::move(*value);
    doc.format.indent = detect_indent(text);
    doc.format.trailing_newline = text.ends_with('\n');
    // A single CRLF anywhere makes the whole file count as CRLF when it is written out anew.
    doc.format.crlf = text.find("\r\n") != std::string_view::npos;
    if (in_place) {
        // The client's reader took the text; the editor's own reader must take it too (only a
        // block comment left open at the very end passes the first and not the second).
        auto kept = jsonc::parse_jsonc_document(text);
        if (!kept) {
            // The end of the text is where an open comment comes to light, so the error is placed
            // there.
            auto [line, column] = line_column_at(text, text.size());
            return std::unexpected(LiveError::parse(path, line, column, kept.error().display()));
        }
        doc.text = std::make_shared<const jsonc::JsoncDocument>(std::move(*kept));
    }
    return doc;
}

LiveResult<JsonDocument> parse_json_document(const std::string& path, const std::optional<Bytes>& bytes) {
    return read_json_document(path, bytes, std::nullopt);
}

LiveResult<JsonDocument> parse_json_document_in_place(const std::string& path, const std::optional<Bytes>& bytes,
                                                      jsonc::JsonComments comments) {
    return read_json_document(path, bytes, comments);
}

LiveResult<Bytes> render_json_document(const std::string& path, const JsonDocument& document) {
    if (document.text) {
        // The kept document is shared and const, so the edit works on a copy and the same
        // JsonDocument can be rendered again. Of the format fields just `bom` matters on this
        // path, since the tree carries its own line ends and indentation.
        jsonc::JsoncDocument edited = *document.text;
        auto changed = jsonc::edit_jsonc_document_root(edited, document.value);
        if (!changed) return std::unexpected(LiveError::io(path, IoError::custom(changed.error().display())));
        auto text = jsonc::serialize_jsonc_checked(edited);
        if (!text) return std::unexpected(LiveError::io(path, IoError::custom(text.error().display())));
        if (document.format.bom) text->insert(0, "\xEF\xBB\xBF");
        return std::move(*text);
    }
    std::string text;
    try {
        // Falls back to two spaces for an empty indent, because indent[0] below needs a character
        // to read.
        const std::string& indent = document.format.indent.empty() ? std::string("  ") : document.format.indent;
        // The indent is passed as a width and one fill character, which suits the uniform indents
        // detect_indent returns: a single tab becomes width 1 with '\t'. Non-ASCII text is written
        // as it is, and the strict handler throws on invalid UTF-8, which the catch turns into an
        // error.
        text = document.value.dump(static_cast<int>(indent.size()), indent[0], false,
                                   nlohmann::ordered_json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return std::unexpected(LiveError::io(path, IoError::custom(e.what())));
    }
    // Added before the CRLF step so that the final line end is converted too.
    if (document.format.trailing_newline) text.push_back('\n');
    if (document.format.crlf) {
        std::string crlf;
        crlf.reserve(text.size() + text.size() / 16);
        // Line feeds inside JSON strings are written as escapes, so each raw '\n' here is a line
        // end of the layout.
        for (char c : text) {
            if (c == '\n') crlf.push_back('\r');
            crlf.push_back(c);
        }
        text = std::move(crlf);
    }
    if (document.format.bom) text.insert(0, "\xEF\xBB\xBF");
    return text;
}

// The JSON counterpart of walk_tables, except that the root is checked too, since a Json value can
// be of any kind. A null in the middle of the path counts as a wrong shape, not as missing, even
// when creating.
static LiveResult<Json*> walk_objects(const std::string& path, Json* value, const KeyPath& keys, bool create) {
    if (!value->is_object()) return std::unexpected(LiveError::shape(path, {}, "对象"));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto it = value->find(keys[i]);
        if (it == value->end()) {
            if (!create) return static_cast<Json*>(nullptr);
            (*value)[keys[i]] = Json::object();
            // Inserting a member can move the object's storage, so the iterator is looked up
            // again.
            it = value->find(keys[i]);
        }
        if (!it->is_object())
            return std::unexpected(
                LiveError::shape(path, KeyPath(keys.begin(), keys.begin() + static_cast<long>(i) + 1), "对象"));
        value = &*it;
    }
    return value;
}

LiveResult<const Json*> json_object_at_path(const std::string& path, const Json& value, const KeyPath& keys) {
    // The cast is sound because with `create` false the walk writes nothing.
    auto r = walk_objects(path, const_cast<Json*>(&value), keys, false);
    if (!r) return std::unexpected(std::move(r).error());
    return static_cast<const Json*>(*r);
}

LiveResult<Json*> json_object_at_path_create(const std::string& path, Json& value, const KeyPath& keys) {
    return walk_objects(path, &value, keys, true);
}

// Unlike the walkers it reports no error: a missing key and a step through a non-object both give
// null. A JSON null stored at the path gives a pointer to that value, and an empty path gives the
// root.
const Json* json_value_at_path(const Json& value, const KeyPath& keys) {
    const Json* current = &value;
    for (const auto& key : keys) {
        if (!current->is_object()) return nullptr;
        auto it = current->find(key);
        if (it == current->end()) return nullptr;
        current = &*it;
    }
    return current;
}

// Works in the same group order as apply_toml_patch, with remove_if last, and has the same failure
// rule: empty paths are refused before any change, while a later shape error leaves the earlier
// records applied.
LiveResult<void> apply_json_patch_at_path(const std::string& path, Json& value, const JsonPatch& patch) {
    std::vector<KeyPath> set_paths;
    for (const auto& [keys, v] : patch.set) set_paths.push_back(keys);
    bool empty_path = std::any_of(set_paths.begin(), set_paths.end(), [](const KeyPath& k) { return k.empty(); });
    for (const auto& k : patch.remove) empty_path |= k.empty();
    for (const auto& [k, v] : patch.set_default) empty_path |= k.empty();
    for (const auto& [k, v] : patch.remove_if_equal) empty_path |= k.empty();
    for (const auto& [k, v] : patch.remove_if) empty_path |= k.empty();
    if (empty_path) return root_path_refused(path);

    auto parent_of = [](const KeyPath& keys) { return KeyPath(keys.begin(), keys.end() - 1); };
    auto parent = [&](const KeyPath& keys) { return json_object_at_path(path, value, parent_of(keys)); };

    for (const auto& [table_path, predicate] : patch.remove_matching) {
        auto obj = json_object_at_path(path, value, table_path);
        if (!obj) return std::unexpected(std::move(obj).error());
        if (!*obj) continue;
        Json* target = const_cast<Json*>(*obj);
        // One pass that keeps the survivors: erasing keys one by one would shift the rest of
        // the object each time, which grows with the square of a large object.
        auto& slots = static_cast<Json::object_t::Container&>(*target->get_ptr<Json::object_t*>());
        Json kept = Json::object();
        auto& kept_slots = static_cast<Json::object_t::Container&>(*kept.get_ptr<Json::object_t*>());
        kept_slots.reserve(slots.size());
        // One path buffer serves all members: each key is pushed for the lookup and popped again
        // afterwards.
        KeyPath full = table_path;
        for (auto& [key, member] : slots) {
            full.push_back(key);
            // Survivors are moved over in their old order. A key that is about to be set survives
            // as well, so the set overwrites it where it stands instead of appending it at the
            // end.
            if (!predicate(key) || contains_path(set_paths, full)) kept_slots.emplace_back(key, std::move(member));
            full.pop_back();
        }
        *target = std::move(kept);
    }
    for (const auto& keys : patch.remove) {
        if (contains_path(set_paths, keys)) continue;
        auto obj = parent(keys);
        if (!obj) return std::unexpected(std::move(obj).error());
        // The pointer is const just because of the lookup's signature; the object belongs to the
        // mutable `value`. Erasing a key that is not there does nothing.
        if (*obj) const_cast<Json*>(*obj)->erase(keys.back());
    }
    for (const auto& [keys, v] : patch.set) {
        auto obj = json_object_at_path_create(path, value, parent_of(keys));
        if (!obj) return std::unexpected(std::move(obj).error());
        (**obj)[keys.back()] = v;
    }
    for (const auto& [keys, v] : patch.set_default) {
        auto obj = json_object_at_path_create(path, value, parent_of(keys));
        if (!obj) return std::unexpected(std::move(obj).error());
        if (!(*obj)->contains(keys.back())) (**obj)[keys.back()] = v;
    }
    for (const auto& [keys, values] : patch.remove_if_equal) {
        if (contains_path(set_paths, keys)) continue;
        auto obj = parent(keys);
        if (!obj) return std::unexpected(std::move(obj).error());
        if (!*obj) continue;
        auto it = (*obj)->find(keys.back());
        if (it == (*obj)->end()) continue;
        // Json's own equality compares numbers by value, so a listed 1 also matches a stored 1.0,
        // which toml_values_equal would tell apart.
        if (std::find(values.begin(), values.end(), *it) != values.end()) const_cast<Json*>(*obj)->erase(keys.back());
    }
    // The predicate sees the value as the earlier groups left it, defaults included.
    for (const auto& [keys, predicate] : patch.remove_if) {
        if (contains_path(set_paths, keys)) continue;
        auto obj = parent(keys);
        if (!obj) return std::unexpected(std::move(obj).error());
        if (!*obj) continue;
        auto it = (*obj)->find(keys.back());
        if (it != (*obj)->end() && predicate(*it)) const_cast<Json*>(*obj)->erase(keys.back());
    }
    return {};
}

std::optional<std::string> json_first_sibling_key(const Json& value, const KeyPath& written,
                                                  const JsonPatch::KeyPredicate& accepts) {
    if (written.empty()) return std::nullopt;
    const Json* holder = json_value_at_path(value, KeyPath(written.begin(), written.end() - 1));
    if (!holder || !holder->is_object()) return std::nullopt;
    // The holder's path is the written path's, so a full path differs exactly when the last
    // key does (compared byte for byte).
    for (auto it = holder->begin(); it != holder->end(); ++it)
        if (it.key() != written.back() && accepts(it.key())) return it.key();
    return std::nullopt;
}

// ---- transforms --------------------------------------------------------------------------

LiveTransform toml_steps_transform(std::vector<TomlStep> steps) {
    // The steps belong to the closure and each run parses its own document, so repeated runs do
    // not affect one another provided the steps keep no state. The first failing step ends the run
    // and the half-edited document is discarded.
    return [steps = std::move(steps)](const std::string& path,
                                      const std::optional<Bytes>& current) -> LiveResult<std::optional<Bytes>> {
        auto doc = parse_toml_document(path, current);
        if (!doc) return std::unexpected(std::move(doc).error());
        for (const auto& step : steps) {
            auto r = step(path, *doc);
            if (!r) return std::unexpected(std::move(r).error());
        }
        auto bytes = render_toml_document(path, *doc);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        // The result holds bytes even when `current` was absent, so this transform never asks for
        // the file to be deleted.
        return std::optional<Bytes>(std::move(*bytes));
    };
}

LiveTransform toml_patch_transform(TomlPatch patch) {
    return toml_steps_transform({[patch = std::move(patch)](const std::string& path, toml::Document& doc) {
        return apply_toml_patch(path, doc, patch);
    }});
}

LiveTransform json_patch_transform(JsonPatch patch) {
    return [patch = std::move(patch)](const std::string& path,
                                      const std::optional<Bytes>& current) -> LiveResult<std::optional<Bytes>> {
        // Reads strict JSON without keeping the text, so a file with comments is refused and the
        // whole value is written anew in the detected format.
        auto doc = parse_json_document(path, current);
        if (!doc) return std::unexpected(std::move(doc).error());
        auto r = apply_json_patch_at_path(path, doc->value, patch);
        if (!r) return std::unexpected(std::move(r).error());
        // An "enterpriseConfig" object that is empty after the patch is dropped, whether the patch
        // emptied it or it was empty in the file. One with members, or a value of another kind,
        // stays.
        auto it = doc->value.find("enterpriseConfig");
        if (it != doc->value.end() && it->is_object() && it->empty()) doc->value.erase("enterpriseConfig");
        auto bytes = render_json_document(path, *doc);
        if (!bytes) return std::unexpected(std::move(bytes).error());
        return std::optional<Bytes>(std::move(*bytes));
    };
}

} // namespace quvix::format
