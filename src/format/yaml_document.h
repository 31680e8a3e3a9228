#pragma once
// A YAML document edited one top-level section at a time.
//
// A client's YAML settings file (Hermes's `config.yaml`, MCode's) keeps hand-written comments,
// anchors, flow collections and odd quoting; the application owns only a few top-level
// sections. So a write never dumps the whole document again: it replaces the lines of one
// top-level section with freshly rendered text and keeps every other byte. Before the text is
// accepted it is parsed again (libfyaml) and must read back as the old document with just that
// section changed; an edit that would disturb anything else (an alias into the replaced lines,
// a document that is not a block mapping ...) is refused and the caller writes nothing.
//
// Reading is bounded: nesting deeper than `kMaxNesting` is refused, the value is built with
// an explicit stack, and alias expansion is held to the cap every YAML reader shares
// (yaml_events.h), so a small file cannot expand into an enormous value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/codec/json.h"
#include "core/result.h"
#include "format/read_result.h"
#include "format/yaml_events.h"

namespace quvix::format::yaml {

// The deepest nesting of collections the reader accepts.
inline constexpr int kMaxNesting = 512;

// Whose file a document is, for the words of its messages: the log target a dropped duplicate
// section is reported to and the name an error begins with ("Hermes config"). Both view text
// that lives as long as the program.
struct YamlDocumentLabel {
    std::string_view log_target;
    std::string_view name;
};

struct YamlDocument {
    std::string source;      // the file text as read
    Json loaded;             // its value (a mapping; earlier duplicate top-level sections dropped)
    YamlDocumentLabel label; // the caller's, for the errors of the edits made from it
};

// A line that starts a top-level key: not empty, first byte none of tab, space, `#`, `-`,
// and a colon that ends the line or is followed by blank, tab, CR or LF.
bool is_top_level_key_line(std::string_view line);
// The byte range [start, end) of the first top-level section named `name`: its header line
// up to the next top-level key line or the end of the text.
std::optional<std::pair<std::size_t, std::size_t>> find_top_level_section(std::string_view text, std::string_view name);

// Reads YAML text (one document) into a JSON value: mappings keep their key order (a repeated
// key keeps its first place and its last value), tags are looked through, plain scalars
// resolve to null, booleans and numbers by the core schema. An empty text reads as null.
TextReadResult<Json> read_yaml_value(std::string_view text);

// A plain (unquoted) scalar resolved by the YAML core schema: null, booleans, integers
// (decimal, 0o octal, 0x hex), floats (.inf, .nan included), else the text as a string.
Json resolve_yaml_plain_scalar(std::string_view text);

// `{name: value}` as block-style YAML text ending in a line feed.
Result<std::string> render_yaml_section(std::string_view name, const Json& value);

// Parses a configuration text. Empty or blank text is an empty mapping; a top-level key that
// occurs more than once keeps only its last block (each dropped block is logged to the label's
// target); a text that is not YAML fails with an error naming the label.
Result<YamlDocument> parse_yaml_document(std::string_view text, YamlDocumentLabel label);

// The document's text with section `name` set to `value`: the first occurrence's lines are
// replaced (later occurrences removed), or the section is appended. Refuses, with a
// configuration error, any result that does not read back as the old value with only that
// section changed.
Result<std::string> write_yaml_section(const YamlDocument& document, std::string_view name, const Json& value);

// The document's text without top-level section `name` (every occurrence's lines taken out,
// every other byte kept); with `drop_line_feed`, also the line feed that ends the text before
// a section that closed the file (one added when the section was appended). Refuses, with a
// configuration error, a result that does not read back as the old value without that section.
Result<std::string> remove_yaml_section(const YamlDocument& document, std::string_view name, bool drop_line_feed);

// The document's text with one entry of the block mapping in top-level section `section` set
// to `value` (none: removed), splicing only that entry's lines: the other entries, their
// comments and the rest of the file keep every byte. An existing entry keeps its place; a new
// one goes after the last. None when the section is not laid out as a plain block mapping
// this splice understands (flow style, anchors, tabs ...) or when the result would not read
// back as exactly that change; the caller then rewrites the whole section.
std::optional<std::string> write_yaml_section_entry(const YamlDocument& document, std::string_view section,
                                                    const std::string& key, const std::optional<Json>& value);

} // namespace quvix::format::yaml
