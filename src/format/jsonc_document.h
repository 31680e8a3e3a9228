#pragma once
// A JSON-with-comments document (the JSON5 grammar: comments, trailing commas, single
// quotes, bare keys, hexadecimal numbers ...) that changes only the parts of the text whose
// values change. The text is kept as a syntax tree holding every run of whitespace and
// comments; an edit replaces the intended content of the root object, and serialising
// refuses any output that would not read back as exactly that content.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "format/read_result.h"
#include "format/toml/toml_document.h"

namespace quvix::format::jsonc {

struct Node;

struct Member {
    toml::Box<Node> key;
    std::string before_colon;
    std::string after_colon;
    toml::Box<Node> value;
    std::string after_value;
    std::optional<std::string> after_comma; // present exactly when a comma follows
};

struct Element {
    toml::Box<Node> value;
    std::string after_value;
    std::optional<std::string> after_comma;
};

struct Node {
    enum class Kind : std::uint8_t { Object, Array, Scalar };
    Kind kind = Kind::Scalar;
    std::string text;    // scalars: the source spelling
    std::string leading; // containers: the run right after the opening bracket
    std::vector<Member> members;
    std::vector<Element> elements;
};

struct Tree {
    std::string before_root;
    Node root;
    std::string after_root;
};

struct JsoncDocument {
    std::string source;
    Tree tree;
    Json loaded;
    Json current;
};

// The comments a client's JSON file may hold: none (strict JSON), or the line and block
// comments its client takes out before it reads the rest as strict JSON.
enum class JsonComments : std::uint8_t { None, Stripped };

// The text with every comment outside a string blanked, as Gemini CLI's reader does before
// it parses the rest as strict JSON: each byte of a comment becomes a space, except the
// characters JavaScript counts as white space, which stay (so a comment holding a no-break
// space leaves text that strict JSON refuses, as the client does). Offsets, lines and
// columns are those of the original text. A block comment left open runs to the end.
std::string blank_json_comments(std::string_view text);
// Strict JSON after `blank_json_comments` when `comments` allows them; strict JSON else.
std::expected<Json, JsonError> parse_json_allowing(std::string_view text, JsonComments comments);

// Reads JSON5 text into a value (objects keep their first key order; a repeated key keeps
// the last value). The error text carries the position.
TextReadResult<Json> read_json5_value(std::string_view text);
// Values compared as the document needs: numbers by their stored form (an integer never
// equals a float), objects as maps, arrays in order.
bool jsonc_values_equal(const Json& a, const Json& b);

// The syntax tree alone, whatever the root is; writing it back gives the text unchanged.
TextReadResult<Tree> parse_jsonc_tree(std::string_view text);
std::string write_tree(const Tree& tree);

Result<JsoncDocument> parse_jsonc_document(std::string_view text);
// The layout runs around one member of a container: `first` the run after its value, `second`
// the run after its comma (none without a comma).
struct JsoncMemberLayout {
    const std::string* first = nullptr;
    const std::string* second = nullptr;
};
// How to lay out a member inserted into a container: whether the container is written over
// several lines, and the indentation of its members (the file's own, else the base plus two
// spaces). Members without a first run are passed over.
std::pair<bool, std::string> jsonc_member_indent(const std::vector<JsoncMemberLayout>& members,
                                                 const std::string* container, const std::string& base_indent);

// How many members of the root object have this key once decoded (so an escaped spelling
// counts too); a configuration error when the root is not an object.
Result<std::size_t> count_jsonc_root_keys(const Tree& tree, std::string_view key);
Result<std::size_t> count_jsonc_root_key(const JsoncDocument& document, std::string_view key);
Result<bool> edit_jsonc_document_root(JsoncDocument& document, const Json& value);
Result<std::string> serialize_jsonc_checked(const JsoncDocument& document);

} // namespace quvix::format::jsonc
