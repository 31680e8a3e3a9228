/*
 * Reads the Kimi Code TOML configuration as JSON and writes JSON changes back without rewriting
 * the rest of the document. Reading parses the file and walks the tree into JSON. Writing renders
 * the wanted JSON as plain TOML, parses that into a scratch document, and copies only the entries
 * that differ between the caller's before and after into the document parsed from the file as it
 * now stands. The result is then written in one atomic step, so an error on the way leaves the
 * file as it was. Neither function takes the configuration lock; a caller runs its work inside the
 * lock function for that.
 */
#include "clients/kimi/config_document.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "clients/shared/guarded_rewrite.h"
#include "config/atomic_write.h"
#include "format/toml/toml_document.h"
#include "format/toml/toml_edit.h"

namespace quvix::clients::kimi {

namespace fs = std::filesystem;
namespace toml = format::toml;

namespace {

detail::KimiConfigLockState& kimi_doc_lock_state() { return detail::kimi_config_lock_state(); }

// One fixed text for both reading and writing; the parser's own message is not passed on.
AppError kimi_doc_invalid_toml() { return AppError::config("Invalid Kimi Code TOML configuration"); }

// ---- TOML tree to JSON ----------------------------------------------------------------------
// The reader refuses text nested deeper than toml::kMaxNesting, so these walks are bounded;
// the depth check keeps them so for a tree built some other way.

Json kimi_doc_table_json(const toml::Table& table, int depth);

// Integers and floats become JSON numbers when the parsed value converts; otherwise the text as
// written is kept as a JSON string, so the entry is not lost.
Json kimi_doc_value_json(const toml::Value& value, int depth) {
    switch (value.kind) {
    case toml::ValueKind::String:
        return value.as_string().value_or(std::string());
    case toml::ValueKind::Integer:
        if (auto n = value.as_integer()) return *n;
        return value.repr;
    case toml::ValueKind::Float:
        if (auto f = value.as_float()) return *f;
        return value.repr;
    case toml::ValueKind::Boolean:
        return value.as_bool().value_or(false);
    case toml::ValueKind::Datetime:
        // JSON has no date-time; the text as written stands for it.
        return value.repr;
    case toml::ValueKind::Array: {
        Json out = Json::array();
        // At the limit the walk stops with an empty array instead of an error, as the table walk
        // below does with an empty object. The writers further down refuse such depth instead.
        if (depth >= toml::kMaxNesting) return out;
        for (const auto& element : value.elements) out.push_back(kimi_doc_value_json(element, depth + 1));
        return out;
    }
    case toml::ValueKind::InlineTable:
        return value.table ? kimi_doc_table_json(*value.table, depth + 1) : Json::object();
    }
    return nullptr;
}

Json kimi_doc_item_json(const toml::Item& item, int depth) {
    switch (item.kind) {
    case toml::Item::Kind::Value:
        return kimi_doc_value_json(*item.value, depth);
    case toml::Item::Kind::Table:
        return kimi_doc_table_json(*item.table, depth + 1);
    case toml::Item::Kind::ArrayOfTables: {
        Json out = Json::array();
        // An array of tables becomes an ordinary JSON array of objects, the same shape an inline
        // array of inline tables gives, so JSON no longer tells which spelling the file used.
        for (const auto& table : item.array->tables) out.push_back(kimi_doc_table_json(table, depth + 1));
        return out;
    }
    case toml::Item::Kind::None:
        break;
    }
    return nullptr;
}

Json kimi_doc_table_json(const toml::Table& table, int depth) {
    Json out = Json::object();
    if (depth >= toml::kMaxNesting) return out;
    for (const auto& entry : table.entries) {
        // An entry without an item is left out; passed on, it would become a JSON null, which the
        // TOML writer below refuses.
        if (entry.item.is_none()) continue;
        out[entry.key] = kimi_doc_item_json(entry.item, depth);
    }
    return out;
}

// ---- JSON to plain TOML text ----------------------------------------------------------------

bool kimi_doc_is_table_array(const Json& value) {
    // True only for a non-empty array whose elements are all objects. An empty one has no
    // [[header]] to stand for it and is written as key = [], and a mixed one such as [1, {"a": 2}]
    // stays inline as [1, { a = 2 }].
    if (!value.is_array() || value.empty()) return false;
    for (const auto& element : value)
        if (!element.is_object()) return false;
    return true;
}

Result<std::string> kimi_doc_scalar_text(const Json& value, int depth);

// Used for objects that sit inside an array or another inline value, where a [header] cannot
// stand; everything goes on one line.
Result<std::string> kimi_doc_inline_table_text(const Json& object, int depth) {
    if (depth >= toml::kMaxNesting) return AppError::config("TOML nesting is too deep");
    if (object.empty()) return std::string("{}");
    std::string out = "{ ";
    bool first = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += toml::key_repr(it.key());
        out += " = ";
        out += TRY(kimi_doc_scalar_text(it.value(), depth + 1));
    }
    out += " }";
    return out;
}

std::string kimi_doc_float_text(double number) {
    // These two come first because their text has neither a point nor an exponent and would
    // otherwise get ".0" appended.
    if (std::isnan(number)) return "nan";
    if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
    std::string text = fmt::format("{}", number);
    // Keeps the value a float when read again: the text 3 would parse as an integer, so it becomes
    // 3.0, while 0.5 and 1e+20 stay as they are.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

Result<std::string> kimi_doc_scalar_text(const Json& value, int depth) {
    if (depth >= toml::kMaxNesting) return AppError::config("TOML nesting is too deep");
    switch (value.type()) {
    case Json::value_t::string:
        return toml::quote_basic_string(value.get_ref<const std::string&>());
    case Json::value_t::boolean:
        return std::string(value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
        return fmt::format("{}", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
        const auto n = value.get<std::uint64_t>();
        // TOML integers are held as signed 64-bit here: 9223372036854775807 passes,
        // 9223372036854775808 fails the whole rendering rather than wrapping to a negative number.
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return AppError::config("out-of-range value for i64 type");
        return fmt::format("{}", n);
    }
    case Json::value_t::number_float:
        return kimi_doc_float_text(value.get<double>());
    case Json::value_t::array: {
        std::string out = "[";
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            out += TRY(kimi_doc_scalar_text(element, depth + 1));
        }
        out += "]";
        return out;
    }
    case Json::value_t::object:
        return kimi_doc_inline_table_text(value, depth);
    default:
        // JSON null ends up here, since TOML has no null; one null anywhere in the input fails the
        // rendering.
        return AppError::config("unsupported None value");
    }
}

std::string kimi_doc_header(const std::vector<std::string>& path) {
    std::string out;
    for (const auto& part : path) {
        if (!out.empty()) out += '.';
        // Each part is spelled on its own, so the only bare dots between parts are the separators
        // added here, and a dot inside a provider's name does not split the header.
        out += toml::key_repr(part);
    }
    return out;
}

// Writes a table in two passes. Plain keys must come first, because a key line after a [header]
// belongs to that header's table. {"providers": {"x": {"type": "k"}}, "default_model": "m"} gives
// default_model = "m", then [providers], then [providers.x] with type = "k" below it, with a blank
// line before each header. The path holds the keys from the root to the current table and is
// restored after each child.
Result<void> kimi_doc_emit_table(std::string& out, std::vector<std::string>& path, const Json& table, int depth) {
    if (depth >= toml::kMaxNesting) return AppError::config("TOML nesting is too deep");
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->is_object() || kimi_doc_is_table_array(*it)) continue;
        out += toml::key_repr(it.key());
        out += " = ";
        out += TRY(kimi_doc_scalar_text(*it, depth + 1));
        out += '\n';
    }
    for (auto it = table.begin(); it != table.end(); ++it) {
        if (it->is_object()) {
            path.push_back(it.key());
            if (!out.empty()) out += '\n';
            out += "[" + kimi_doc_header(path) + "]\n";
            TRY_VOID(kimi_doc_emit_table(out, path, *it, depth + 1));
            path.pop_back();
        } else if (kimi_doc_is_table_array(*it)) {
            path.push_back(it.key());
            // Every element repeats the same header, since in TOML each [[name]] line starts the
            // next element; the path is therefore pushed once for the whole array.
            for (const auto& element : *it) {
                if (!out.empty()) out += '\n';
                out += "[[" + kimi_doc_header(path) + "]]\n";
                TRY_VOID(kimi_doc_emit_table(out, path, element, depth + 1));
            }
            path.pop_back();
        }
    }
    return ok();
}

// ---- patching the document ------------------------------------------------------------------

// An item copied from the scratch document carries that document's line records and header
// positions, which mean nothing in the target: without them it renders as new, in the default
// spelling, at its place in the tree.
void kimi_doc_forget_layout(toml::Item& item) {
    // The tree is walked with two work lists instead of recursion. They hold pointers into the
    // item, which stay valid because the walk only clears layout fields and never adds or removes
    // entries or elements.
    std::vector<toml::Table*> tables;
    std::vector<toml::Value*> values;
    auto take_item = [&](toml::Item& it) {
        if (it.is_table()) tables.push_back(it.table.get());
        if (it.is_value()) values.push_back(it.value.get());
        if (it.is_array_of_tables())
            for (auto& t : it.array->tables) tables.push_back(&t);
    };
    take_item(item);
    while (!tables.empty() || !values.empty()) {
        if (!values.empty()) {
            toml::Value* v = values.back();
            values.pop_back();
            v->decor.clear();
            for (auto& element : v->elements) values.push_back(&element);
            if (v->table) tables.push_back(v->table.get());
            continue;
        }
        toml::Table* t = tables.back();
        tables.pop_back();
        t->position.reset();
        t->decor.clear();
        t->header_key.clear();
        t->header_eol.clear();
        t->remnants.clear();
        t->header_remnants.clear();
        for (auto& entry : t->entries) {
            entry.line.reset();
            take_item(entry.item);
        }
    }
}

// Puts a copy of the scratch item under `key` of `host`: in place of an existing entry, or
// after the existing ones.
void kimi_doc_put(toml::Table& host, const std::string& key, const toml::Item& source) {
    toml::Item item = source;
    kimi_doc_forget_layout(item);
    // An inline table has no room for [header] tables, so the copy is turned into its inline form
    // before it goes into such a host.
    if (host.is_inline) item = format::toml::to_inline_item(std::move(item));
    if (toml::Entry* existing = host.find(key)) {
        toml::Table* old_table = existing->item.is_table() ? existing->item.table.get() : nullptr;
        // A value replacing a value takes over the old decor, so only the value itself changes on
        // its line. As in the next branch, this must be copied before the old item is overwritten
        // below.
        if (existing->item.is_value() && item.is_value()) {
            item.value->decor = existing->item.value->decor;
        } else if (item.is_table() && old_table && old_table->position && !old_table->dotted && !old_table->implicit) {
            // A rewritten entry keeps its header where it stood, as the user spelled it, with
            // the comments before and after it; only the lines below the header are new.
            item.table->position = old_table->position;
            item.table->decor = old_table->decor;
            item.table->header_key = old_table->header_key;
            item.table->header_eol = old_table->header_eol;
        } else {
            // Here no layout can be carried over, for example when a table replaces a plain value,
            // or when the old table had no header of its own. It runs while the old entry is still
            // in place.
            toml::release_lines(*existing, host);
        }
        existing->item = std::move(item);
        return;
    }
    host.entries.push_back(toml::Entry{key, std::move(item), std::nullopt});
}

// Null means the key is missing or does not hold an object; the patching below treats both as "no
// such section". The pointer lives as long as root does.
const Json* kimi_doc_object_at(const Json& root, const char* key) {
    if (!root.is_object()) return nullptr;
    auto it = root.find(key);
    if (it == root.end() || !it->is_object()) return nullptr;
    return &*it;
}

// Applies the difference between before and after to one top-level section. With before {a: 1, b:
// 2, c: 3} and after {a: 1, b: 5, d: 4}, c is removed, a is not touched, b is replaced and d is
// added. An entry e that is in the file but in neither of them stays, so what others added to the
// file since it was read survives.
Result<void> kimi_doc_patch_table(toml::Document& document, const toml::Document& scratch, const char* key,
                                  const Json& before, const Json& after) {
    const Json* b = kimi_doc_object_at(before, key);
    const Json* a = kimi_doc_object_at(after, key);
    if (!b && !a) return ok();
    // An unchanged section is not even looked up, so its text in the file stays exactly as it is.
    if (b && a && *b == *a) return ok();
    toml::Table& root = document.root();
    if (!root.get(key) || root.get(key)->is_none()) root.set(key, toml::Item(toml::Table{}));
    toml::Table* host = root.get(key)->table_like();
    // The file may hold something else under this key, such as a plain string; that is an error
    // rather than something to overwrite.
    if (!host) return AppError::config("Invalid Kimi Code table");
    if (b) {
        // Only names known from before are removed, and only if after lacks them. When after has
        // no such section at all, every name from before goes.
        host->remove_if(
            [&](const toml::Entry& entry) { return b->contains(entry.key) && (!a || !a->contains(entry.key)); });
    }
    // A table known only through the headers of its entries would vanish with the last of
    // them; the key stays in the file as an empty table.
    if (host->empty() && host->implicit && !host->dotted) host->implicit = false;
    if (!a) return ok();
    const toml::Item* scratch_item = scratch.root().get(key);
    const toml::Table* scratch_table = scratch_item ? scratch_item->table_like() : nullptr;
    for (auto it = a->begin(); it != a->end(); ++it) {
        if (b) {
            auto old = b->find(it.key());
            // Compared with the caller's before, not with the file: an entry the caller did not
            // change keeps the file's current value and spelling.
            if (old != b->end() && *old == it.value()) continue;
        }
        const toml::Item* source = scratch_table ? scratch_table->get(it.key()) : nullptr;
        if (!source) continue; // the plain writer wrote every member of `after`; defensive only
        kimi_doc_put(*host, it.key(), *source);
    }
    return ok();
}

} // namespace

// Runs the work with the shared mutex held. The read and write functions here do not lock, so
// reading, changing and writing belong inside one call; otherwise two callers could each work from
// the same old state.
Result<void> with_kimi_config_lock(const std::function<Result<void>()>& work) {
    auto& lock_state = kimi_doc_lock_state();
    std::lock_guard lock(lock_state.mutex);
    // Tested under the mutex, because the flag is set by the callback below while the mutex is
    // still held. This function never clears it, so while it is set, further work is refused
    // before it starts.
    if (lock_state.poisoned) return AppError::message("poisoned lock: another task failed inside");
    return shared::run_guarded_rewrite(work, [&] { lock_state.poisoned = true; });
}

namespace detail {
KimiConfigLockState& kimi_config_lock_state() {
    static KimiConfigLockState state;
    return state;
}
} // namespace detail

Result<Json> read_kimi_config_json(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A missing file reads as an empty configuration. This test stands before the one for ec
    // because the library may report the missing path through ec as well, which would turn a first
    // run into an error.
    if (status.type() == fs::file_type::not_found) return Json::object();
    if (ec) return app_error_io(path, IoError::from_error_code(ec));
    if (status.type() == fs::file_type::directory) return app_error_io(path, IoError::from_errno(EISDIR));
    const std::string text = TRY(config::read_utf8_file(path));
    auto document = toml::Document::parse(text, nullptr);
    if (!document) return kimi_doc_invalid_toml();
    Json value = kimi_doc_table_json(document->root(), 0);
    // Refuses shapes that callers could not index by name: [[models]], for example, arrives as a
    // JSON array and fails here. A missing section is accepted and is not added.
    for (const char* key : {"providers", "models"}) {
        auto it = value.find(key);
        if (it != value.end() && !it->is_object())
            return AppError::config("Kimi Code providers and models must be objects");
    }
    return value;
}

Result<std::string> kimi_json_to_toml_text(const Json& root) {
    if (!root.is_object()) return AppError::config("the document root must be a table");
    std::string out;
    std::vector<std::string> path;
    // The text built so far is dropped when any member fails, so callers get the whole document or
    // an error.
    TRY_VOID(kimi_doc_emit_table(out, path, root, 0));
    return out;
}

// The arguments are the caller's JSON before and after its change; only their difference reaches
// the file. The file is read again here, so the patch lands on its current text, not on the text
// that before came from.
Result<void> write_kimi_config_toml(const fs::path& path, const Json& before, const Json& after) {
    // Only a missing file is empty text: a file that cannot be read now (access taken away,
    // bytes that are not UTF-8) would otherwise be replaced by the managed tables alone.
    std::string current;
    {
        std::error_code ec;
        const auto status = fs::status(path, ec);
        if (status.type() != fs::file_type::not_found) {
            if (ec) return app_error_io(path, IoError::from_error_code(ec));
            current = TRY(config::read_utf8_file(path));
        }
    }
    auto document = toml::Document::parse(current, nullptr);
    if (!document) return kimi_doc_invalid_toml();

    const std::string plain = TRY(kimi_json_to_toml_text(after));
    toml::TomlSyntaxError error;
    // Parsing the plain text turns the JSON values into TOML items that can be copied into the
    // target. The scratch document itself is never written out.
    auto scratch = toml::Document::parse(plain, &error);
    if (!scratch) return AppError::config(error.message);

    // Top-level keys outside these three sections and default_model are left as the file has them,
    // even if after differs there.
    for (const char* key : {"providers", "models", "services"})
        TRY_VOID(kimi_doc_patch_table(*document, *scratch, key, before, after));

    auto model_of = [](const Json& root) -> const Json* {
        if (!root.is_object()) return nullptr;
        auto it = root.find("default_model");
        return it == root.end() ? nullptr : &*it;
    };
    const Json* old_default = model_of(before);
    const Json* new_default = model_of(after);
    // Changed means present on one side only, or present on both with different values; the
    // pointers are compared with null first, so neither is followed when missing.
    const bool default_changed = (old_default == nullptr) != (new_default == nullptr) ||
                                 (old_default && new_default && *old_default != *new_default);
    if (default_changed) {
        if (const toml::Item* source = scratch->root().get("default_model"))
            kimi_doc_put(document->root(), "default_model", *source);
    }
    // The file holds API keys: it stays readable by its owner alone.
    return config::write_file_atomic(path, document->render(), config::FileAccess::owner_only);
}

} // namespace quvix::clients::kimi
