#pragma once
// YAML values as DeepSeek Harness documents hold them.
//
// DeepSeek Harness files are the user's: they may hold tags (`!!js`), mapping keys that are
// not strings, anchors and aliases. A JSON value cannot say any of that, so the module reads
// a document into `YamlValue`, which keeps every tag and every key as a node; equality is
// that of YAML (mappings as sets of pairs, tags and values). Only the few values the
// program writes are rendered back, one entry or one record at a time; the rest of a file
// is never re-serialised (see dsh_patch.h and dsh_credentials.h).
//
// Reading is bounded: nesting deeper than `kDshYamlMaxNesting` is refused and the value is
// built with an explicit stack; alias expansion is held to the cap every YAML reader shares
// (format/yaml_events.h, whose builder this reader is). Every recursive walk below runs over
// values built by that reader or checked for depth first.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::clients::dsh {

inline constexpr int kDshYamlMaxNesting = 256;

struct YamlEntry;

class YamlValue {
  public:
    enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Sequence, Mapping, Tagged };

    YamlValue() = default;
    static YamlValue null() { return {}; }
    static YamlValue boolean(bool v);
    static YamlValue integer(std::int64_t v);
    static YamlValue unsigned_integer(std::uint64_t v);
    static YamlValue floating(double v);
    static YamlValue string(std::string v);
    static YamlValue sequence();
    static YamlValue mapping();
    static YamlValue tagged(std::string tag, YamlValue inner);

    Kind kind() const { return m_kind; }
    bool is_null() const { return m_kind == Kind::Null; }
    bool is_string() const { return m_kind == Kind::String; }
    bool is_mapping() const { return m_kind == Kind::Mapping; }
    bool is_sequence() const { return m_kind == Kind::Sequence; }
    bool is_tagged() const { return m_kind == Kind::Tagged; }

    bool as_bool() const { return m_bool; }
    std::int64_t as_int() const { return m_int; }
    std::uint64_t as_uint() const { return m_uint; }
    double as_float() const { return m_float; }
    // The string's text, or the tag of a tagged value.
    const std::string& text() const { return m_text; }

    // Sequence items; the one wrapped value of a tagged value.
    std::vector<YamlValue>& items() { return m_items; }
    const std::vector<YamlValue>& items() const { return m_items; }
    std::vector<YamlEntry>& entries() { return m_entries; }
    const std::vector<YamlEntry>& entries() const { return m_entries; }

    // The value a tag wraps, through any depth of tagging.
    const YamlValue& untagged() const;
    YamlValue& untagged();

    // Mapping lookups by a string key (a tagged key counts by the string it wraps). Not a
    // mapping, or no such key: none / false.
    const YamlValue* find(std::string_view key) const;
    YamlValue* find(std::string_view key);
    // Sets `key` in a mapping: an existing key keeps its place, a new one is appended.
    void set(std::string_view key, YamlValue value);
    // Removes `key` from a mapping, keeping the order of the others; false when absent.
    bool erase(std::string_view key);
    // The text of a string (looking through tags); none for every other value.
    std::optional<std::string> string_value() const;

    // YAML equality: mappings as sets of pairs, sequences in order, scalars by kind and
    // value, tagged values by tag and value.
    friend bool operator==(const YamlValue& a, const YamlValue& b);

  private:
    Kind m_kind = Kind::Null;
    bool m_bool = false;
    std::int64_t m_int = 0;
    std::uint64_t m_uint = 0;
    double m_float = 0;
    std::string m_text;
    std::vector<YamlValue> m_items;
    std::vector<YamlEntry> m_entries;
};

struct YamlEntry {
    YamlValue key;
    YamlValue value;
};

// Reads one YAML document. An empty text, or one holding only comments, is null. The error
// is the parser's message.
std::expected<YamlValue, std::string> parse_dsh_yaml(std::string_view text);

// `[value]` as a block-style sequence of one element: the first line starts with "- " in the
// first column, further lines are indented, and the text ends with a line feed. Fails with
// the writer's message as a configuration error (a mapping key that is not a scalar, text that
// is not UTF-8, too deep).
Result<std::string> render_dsh_yaml_entry(const YamlValue& value);
// `key: value` as block-style YAML with every line indented by `indent` spaces, ending with a
// line feed.
Result<std::string> render_dsh_yaml_member(std::string_view key, const YamlValue& value, std::size_t indent);

// The JSON form of a value: mappings as objects (keys as strings, booleans as "true" /
// "false", numbers as their decimal text), non-finite floats as null, a tagged value as an
// object with one member named after the tag. None when a mapping key has no JSON form
// (null, a collection, a tagged node or a non-finite float): "dynamic YAML".
std::optional<Json> dsh_yaml_to_json(const YamlValue& value);
// The YAML form of a JSON value. Fails (a configuration error) when the value nests too deep.
Result<YamlValue> dsh_json_to_yaml(const Json& value);

// True when one line of YAML (without its line end) uses a tag, an anchor, an alias or a
// merge key outside quoted scalars and comments.
bool yaml_line_uses_tags_anchors_or_aliases(std::string_view line);

} // namespace quvix::clients::dsh
