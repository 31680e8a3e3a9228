#pragma once
// Reading and writing the clients' TOML and JSON files without disturbing the user's
// formatting, key paths into them, and the patch records every projection builds.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "format/jsonc_document.h"
#include "format/live_error.h"
#include "format/toml/toml_document.h"

namespace quvix::format {

using KeyPath = std::vector<std::string>;
using Bytes = std::string;

// (line, column) of a byte offset: lines count line feeds, columns count characters.
std::pair<std::size_t, std::size_t> line_column_at(std::string_view text, std::size_t offset);

// The bytes as UTF-8 text, or Parse at the first invalid byte.
LiveResult<std::string> decode_live_text(const std::string& path, const Bytes& bytes);

// ---- TOML --------------------------------------------------------------------------------

LiveResult<toml::Document> parse_toml_document(const std::string& path, const std::optional<Bytes>& bytes);
// The document's text. The result is read back before it is returned, so a document that an
// edit left unreadable fails with Parse instead of reaching the disk.
LiveResult<Bytes> render_toml_document(const std::string& path, const toml::Document& document);

LiveResult<toml::Table*> toml_table_at_path(const std::string& path, toml::Document& document, const KeyPath& keys);
LiveResult<toml::Table*> toml_table_at_path_create(const std::string& path, toml::Document& document,
                                                   const KeyPath& keys);
bool toml_values_equal(const toml::Value& a, const toml::Value& b);
std::optional<bool> read_requires_openai_auth(const toml::Table& table);

struct TomlPatch {
    using KeyPredicate = std::function<bool(std::string_view key)>;
    std::vector<std::pair<KeyPath, KeyPredicate>> remove_matching;
    std::vector<KeyPath> remove;
    std::vector<std::pair<KeyPath, toml::Item>> set;
    std::vector<std::pair<KeyPath, toml::Item>> set_default;
    std::vector<std::pair<KeyPath, std::vector<toml::Value>>> remove_if_equal;
};

LiveResult<void> apply_toml_patch(const std::string& path, toml::Document& document, const TomlPatch& patch);

// ---- JSON --------------------------------------------------------------------------------

struct JsonFormat {
    std::string indent = "  ";
    bool trailing_newline = false;
    bool crlf = false;
    bool bom = false;
    bool operator==(const JsonFormat&) const = default;
};

struct JsonDocument {
    Json value = Json::object();
    JsonFormat format;
    // The text as read, when the document is edited in place: rendering then spells anew only
    // the members whose values changed, and every other byte stays. None: the whole value is
    // written in `format`.
    std::shared_ptr<const jsonc::JsoncDocument> text;
};

LiveResult<JsonDocument> parse_json_document(const std::string& path, const std::optional<Bytes>& bytes);
// The same reading, keeping the text for an edit in place. `comments` says what the file's
// client reads: a file it would refuse is refused here too, with the position.
LiveResult<JsonDocument> parse_json_document_in_place(const std::string& path, const std::optional<Bytes>& bytes,
                                                      jsonc::JsonComments comments);
LiveResult<Bytes> render_json_document(const std::string& path, const JsonDocument& document);

LiveResult<const Json*> json_object_at_path(const std::string& path, const Json& value, const KeyPath& keys);
LiveResult<Json*> json_object_at_path_create(const std::string& path, Json& value, const KeyPath& keys);
const Json* json_value_at_path(const Json& value, const KeyPath& keys);

struct JsonPatch {
    using KeyPredicate = std::function<bool(std::string_view key)>;
    using ValuePredicate = std::function<bool(const Json& value)>;
    std::vector<std::pair<KeyPath, KeyPredicate>> remove_matching;
    std::vector<KeyPath> remove;
    std::vector<std::pair<KeyPath, Json>> set;
    std::vector<std::pair<KeyPath, Json>> set_default;
    std::vector<std::pair<KeyPath, std::vector<Json>>> remove_if_equal;
    std::vector<std::pair<KeyPath, ValuePredicate>> remove_if;
};

LiveResult<void> apply_json_patch_at_path(const std::string& path, Json& value, const JsonPatch& patch);
// Among the keys of the object that holds `written`, in the document's order, the first that
// `accepts` takes other than the key being written itself: the alias a writer must clear or
// carry over so that two spellings of one setting do not both stay. None when the path names
// the root, the holder is missing or no object, or no other key is accepted.
std::optional<std::string> json_first_sibling_key(const Json& value, const KeyPath& written,
                                                  const JsonPatch::KeyPredicate& accepts);

// ---- transforms --------------------------------------------------------------------------

// Turns a file's current bytes (none: absent) into its planned bytes (none: delete). It may
// run more than once per operation, so it must depend only on its inputs and captures.
using LiveTransform =
    std::function<LiveResult<std::optional<Bytes>>(const std::string& path, const std::optional<Bytes>& current)>;
using TomlStep = std::function<LiveResult<void>(const std::string& path, toml::Document& document)>;

LiveTransform toml_steps_transform(std::vector<TomlStep> steps);
LiveTransform toml_patch_transform(TomlPatch patch);
LiveTransform json_patch_transform(JsonPatch patch);

} // namespace quvix::format
