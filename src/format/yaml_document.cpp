/*
 * Reads YAML text into JSON values and edits one top-level section, or one entry inside it, as
 * text, so that comments and layout elsewhere survive. A parsed document pairs the source exactly
 * as given with the values loaded from it, and the editors need both to agree. They find a section
 * by scanning lines, splice in rendered text, then parse the result again and compare it with the
 * loaded values plus the intended change. An edit returns new text and leaves the document as it
 * was, so a further edit must start from a newly parsed document.
 */
#include "format/yaml_document.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/log/live_log.h"
#include "core/text/unicode.h"
#include "format/jsonc_document.h"
#include "format/yaml_quote.h"

namespace quvix::format::yaml {

namespace {

// Calls `fn(line, start)` for every line split at line feeds (a CR stays in the line).
template <class Fn> void yaml_doc_for_each_line(std::string_view text, Fn&& fn) {
    // `start` may equal the text's size, so text that ends in a line feed yields one last empty
    // line: "a\n" gives "a" at 0 and "" at 2. `fn` returns false to stop the scan early.
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t stop = lf == std::string_view::npos ? text.size() : lf;
        if (!fn(text.substr(start, stop - start), start)) return;
        if (lf == std::string_view::npos) return;
        start = lf + 1;
    }
}

bool yaml_doc_all_digits(std::string_view s, bool (*ok)(char)) {
    // An empty run is no number. This keeps a lone sign, or "0x" with nothing after it, from being
    // resolved as an integer.
    if (s.empty()) return false;
    for (char c : s)
        if (!ok(c)) return false;
    return true;
}

bool yaml_doc_dec(char c) { return c >= '0' && c <= '9'; }
bool yaml_doc_oct(char c) { return c >= '0' && c <= '7'; }
bool yaml_doc_hex(char c) { return yaml_doc_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Accepts digits on either side of the dot, so "1.", ".5" and "1.5e-3" pass, while "." and "1e" do
// not. Plain integers such as "12" pass too, which is why the resolver tries integers first.
bool yaml_doc_is_float(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && yaml_doc_dec(s[i])) ++i, ++int_digits;
    bool dot = i < s.size() && s[i] == '.';
    if (dot) {
        ++i;
        while (i < s.size() && yaml_doc_dec(s[i])) ++i, ++frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return false;
    if (int_digits == 0 && !dot) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && yaml_doc_dec(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// Resolves a plain scalar by the core schema.
Json yaml_doc_resolve_plain(std::string_view s) {
    // An absent plain value, as in "key:", arrives here as empty text and becomes null. A quoted
    // empty string doesn't take this path, since the policy resolves plain scalars alone.
    if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (yaml_doc_all_digits(body, yaml_doc_dec)) {
        std::int64_t v = 0;
        // from_chars accepts a minus sign but not a plus sign, so a leading "+" is stepped over.
        // Leading zeros stay decimal: "007" gives 7.
        auto [p, ec] = std::from_chars(s.data() + (s[0] == '+' ? 1 : 0), s.data() + s.size(), v);
        if (ec == std::errc() && p == s.data() + s.size()) return v;
        // The integer did not fit 64 signed bits. A non-negative one gets a second try as
        // unsigned, so 18446744073709551615 stays exact; anything larger, or below the signed
        // minimum, becomes a double and may lose digits.
        std::uint64_t u = 0;
        auto [pu, ecu] = std::from_chars(body.data(), body.data() + body.size(), u);
        if (!negative && ecu == std::errc() && pu == body.data() + body.size()) return u;
        return std::strtod(std::string(s).c_str(), nullptr);
    }
    // The prefix is tested on `s`, not on the unsigned `body`, so "0x1F" gives 31 and "0o17" gives
    // 15, but "-0x1F" stays a string. Digits that overflow 64 bits fall through, fail the float
    // test at the "x", and stay a string too.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
        std::string_view digits = s.substr(2);
        bool hex = s[1] == 'x';
        std::uint64_t u = 0;
        if (yaml_doc_all_digits(digits, hex ? yaml_doc_hex : yaml_doc_oct)) {
            auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, hex ? 16 : 8);
            if (ec == std::errc() && p == digits.data() + digits.size()) {
                // Values that fit are stored signed, the same type the decimal branch tries first,
                // so 0x10 and 16 produce the same kind of number.
                if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                    return static_cast<std::int64_t>(u);
                return u;
            }
        }
    }
    if (body == ".inf" || body == ".Inf" || body == ".INF")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // This compares the whole text, unlike the infinity test above it, so a signed ".nan" remains
    // a string.
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    if (yaml_doc_is_float(s)) return std::strtod(std::string(s).c_str(), nullptr);
    return std::string(s);
}

// What the shared builder makes of the events: JSON, with mapping keys as text. A mapping
// keeps its first key order; a repeated key takes the last value.
struct YamlDocJsonPolicy {
    using Value = Json;
    // One collection under construction. For a mapping, `key` alternates between empty (the next
    // value is a key) and set (the next value belongs to it).
    struct Collection {
        Json value;
        bool mapping = false;
        std::optional<std::string> key; // mappings: the key waiting for its value
        // mappings: where each key sits, so a wide mapping is not searched key by key
        std::unordered_map<std::string, std::size_t> slots;
    };

    Collection open(bool mapping, YamlEvent&) {
        Collection c;
        c.mapping = mapping;
        c.value = mapping ? Json::object() : Json::array();
        return c;
    }

    Json close(Collection&& c) { return std::move(c.value); }

    Json scalar(YamlEvent& event) {
        // Both spellings of the string tag keep a plain scalar as text, so `!!str 12` is "12" and
        // not 12. Scalars that are not plain skip resolution, which is what makes quoting protect
        // "true" or "null".
        bool forced_string = event.tag == "!!str" || event.tag == "tag:yaml.org,2002:str";
        return (event.plain && !forced_string) ? yaml_doc_resolve_plain(event.text) : Json(std::move(event.text));
    }

    bool add(Collection& top, Json value, std::string& error) {
        if (!top.mapping) {
            top.value.push_back(std::move(value));
            return true;
        }
        if (!top.key) {
            // Keys are resolved like values before they become text, so a plain key 0x10 is stored
            // as "16" and an empty plain key as "null". A quoted "16" and a plain 16 therefore
            // name the same member.
            if (value.is_string())
                top.key = value.get<std::string>();
            else if (value.is_primitive())
                top.key = value.is_null() ? std::string("null") : value.dump();
            else {
                error = "a mapping key must be a scalar";
                return false;
            }
            return true;
        }
        // Appends straight to the object's underlying container, which skips its own search for an
        // existing key. `slots` takes over that duty, so each insertion here must go through it or
        // the stored positions would stop matching.
        auto& members = static_cast<Json::object_t::Container&>(*top.value.get_ptr<Json::object_t*>());
        // `members.size()` is read before the append, so it is the index the new member is about
        // to occupy. For a repeated key the stored index is left alone and the value is replaced
        // in place: a: 1, b: 2, a: 3 gives a: 3, b: 2.
        auto [slot, fresh] = top.slots.try_emplace(*top.key, members.size());
        if (fresh)
            members.emplace_back(std::move(*top.key), std::move(value));
        else
            members[slot->second].second = std::move(value);
        top.key.reset();
        return true;
    }

    std::string parser_message(std::string message) {
        while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
        return message.empty() ? std::string("invalid YAML") : message;
    }
};

// --- rendering ---

bool yaml_doc_plain_safe(const std::string& s) {
    // Deliberately narrow: a string goes unquoted only if it starts with a letter, digit, "_" or
    // "/" and continues with those or ".", "-" and "+". A space, colon or "#" forces quotes.
    if (s.empty()) return false;
    char first = s[0];
    bool first_ok = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || yaml_doc_dec(first) ||
                    first == '_' || first == '/';
    if (!first_ok) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || yaml_doc_dec(c) || c == '_' || c == '.' ||
                  c == '/' || c == '-' || c == '+';
        if (!ok) return false;
    }
    // The same resolver that reads values has the last word, so "true", "12" and "1e5" get quotes,
    // while "1.2.3" stays plain because it reads back as a string.
    return yaml_doc_resolve_plain(s).is_string();
}

std::string yaml_doc_scalar(const Json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        return yaml_doc_plain_safe(s) ? s : yaml_double_quoted(s);
    }
    if (value.is_number_float()) {
        // JSON has no spelling for these values, so they are written in the form that the plain
        // resolver turns back into the same double.
        double d = value.get<double>();
        if (std::isnan(d)) return ".nan";
        if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
    }
    // Right only for an empty collection. Callers check yaml_doc_nonempty_collection first, since
    // the contents of a filled one would be lost here.
    if (value.is_object()) return "{}";
    if (value.is_array()) return "[]";
    return to_json_compact(value);
}

bool yaml_doc_nonempty_collection(const Json& v) { return (v.is_object() || v.is_array()) && !v.empty(); }

// Renders a non-empty collection in block style at `indent`. Recursion is bounded by the
// nesting check on entry.
bool yaml_doc_render_block(const Json& value, std::size_t indent, int depth, std::string& out) {
    // On failure `out` may already hold part of the text, so the caller must discard it.
    if (depth > kMaxNesting) return false;
    std::string pad(indent, ' ');
    if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            out += pad + yaml_doc_scalar(Json(key)) + ":";
            if (yaml_doc_nonempty_collection(item)) {
                out += "\n";
                if (!yaml_doc_render_block(item, indent + 2, depth + 1, out)) return false;
            } else {
                out += " " + yaml_doc_scalar(item) + "\n";
            }
        }
        return true;
    }
    for (const auto& item : value) {
        if (yaml_doc_nonempty_collection(item)) {
            // The item's first line shares the dash: render it two deeper, then put the dash
            // over the indentation of its first line.
            std::string inner;
            if (!yaml_doc_render_block(item, indent + 2, depth + 1, inner)) return false;
            // At indent 2, an item {a: 1, b: 2} is rendered as "    a: 1\n    b: 2\n". Dropping
            // the first four characters and putting "  - " in their place gives "  - a: 1\n    b:
            // 2\n", so both keys still line up.
            out += pad + "- " + inner.substr(indent + 2);
        } else {
            out += pad + "- " + yaml_doc_scalar(item) + "\n";
        }
    }
    return true;
}

Result<YamlDocument> yaml_doc_parse(std::string_view text, YamlDocumentLabel label, bool log_duplicates) {
    YamlDocument document;
    // The source is kept with its repeated sections and comments, even when a reduced copy is what
    // gets parsed. The editors splice into this text.
    document.source = std::string(text);
    document.label = label;
    // Any Unicode white space: a file of no-break spaces alone holds no settings either.
    if (core::text::is_blank(text)) {
        document.loaded = Json::object();
        return document;
    }
    struct KeyLine {
        std::string key;
        std::size_t start;
    };
    std::vector<KeyLine> lines;
    std::unordered_map<std::string, std::size_t> counts;
    yaml_doc_for_each_line(text, [&](std::string_view line, std::size_t start) {
        if (is_top_level_key_line(line)) {
            std::string key(line.substr(0, line.find(':')));
            ++counts[key];
            lines.push_back({std::move(key), start});
        }
        return true;
    });
    std::string parsed_text;
    bool duplicates = false;
    for (const auto& [key, n] : counts) duplicates = duplicates || n > 1;
    if (duplicates) {
        // Whatever precedes the first key line, such as leading comments or a "---" marker,
        // belongs to no section and is carried over.
        parsed_text.assign(text.substr(0, lines.front().start));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::size_t end = i + 1 < lines.size() ? lines[i + 1].start : text.size();
            // Counting down finds the last occurrence. With sections a, b, a the counts start at
            // a=2, b=1: the first a drops to 1 and is skipped, b reaches 0 and is kept, and the
            // second a reaches 0 and is kept, leaving b, a.
            if (--counts[lines[i].key] == 0) {
                parsed_text.append(text.substr(lines[i].start, end - lines[i].start));
            } else if (log_duplicates) {
                core::log::live_logger(std::string(label.log_target))
                    ->warn("{}: dropped duplicate top-level section '{}' (keeping the last occurrence)", label.name,
                           lines[i].key);
            }
        }
    }
    Json value = TRY(read_as_config_error(read_yaml_value(duplicates ? std::string_view(parsed_text) : text),
                                          fmt::format("Failed to parse {} as YAML: ", label.name)));
    // Text holding nothing but comments parses to null and is treated like a blank file. Other
    // roots, such as a sequence, are kept as they are, and the editors refuse them later.
    document.loaded = value.is_null() ? Json::object() : std::move(value);
    return document;
}

} // namespace

bool is_top_level_key_line(std::string_view line) {
    if (line.empty()) return false;
    char first = line[0];
    // An indented line belongs to the section above it, and "-" rules out column-0 sequence items
    // and the "---" marker.
    if (first == '\t' || first == ' ' || first == '#' || first == '-') return false;
    for (std::size_t i = line.find(':'); i != std::string_view::npos; i = line.find(':', i + 1)) {
        if (i + 1 == line.size()) return true;
        char next = line[i + 1];
        if (next == ' ' || next == '\t' || next == '\r' || next == '\n') return true;
    }
    return false;
}

std::optional<std::pair<std::size_t, std::size_t>> find_top_level_section(std::string_view text,
                                                                          std::string_view name) {
    // The range runs from the header to the next top-level key line, or to the end of the text.
    // Blank lines and comments before the next key are thus part of it. Only the first occurrence
    // is returned, and the name is compared as written, so a quoted header isn't found.
    std::optional<std::size_t> open;
    std::optional<std::pair<std::size_t, std::size_t>> found;
    yaml_doc_for_each_line(text, [&](std::string_view line, std::size_t start) {
        if (!is_top_level_key_line(line)) return true;
        if (open) {
            found = {*open, start};
            return false;
        }
        if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == ':') {
            std::size_t after = name.size() + 1;
            if (after == line.size() || line[after] == '\t' || line[after] == '\r' || line[after] == ' ') open = start;
        }
        return true;
    });
    if (!found && open) found = {*open, text.size()};
    return found;
}

TextReadResult<Json> read_yaml_value(std::string_view text) {
    YamlDocJsonPolicy policy;
    return YamlValueBuilder<YamlDocJsonPolicy>(policy, kMaxNesting).build(text);
}

Json resolve_yaml_plain_scalar(std::string_view text) { return yaml_doc_resolve_plain(text); }

Result<std::string> render_yaml_section(std::string_view name, const Json& value) {
    // The name goes through the scalar renderer, so a key such as "true" is quoted and reads back
    // as text. An empty collection stays on the header line, as in "name: {}".
    std::string out = yaml_doc_scalar(Json(std::string(name))) + ":";
    if (yaml_doc_nonempty_collection(value)) {
        out += "\n";
        if (!yaml_doc_render_block(value, 2, 1, out))
            return std::unexpected(AppError::config("Failed to serialize YAML section '" + std::string(name) +
                                                    "': the value nests too deep"));
    } else {
        out += " " + yaml_doc_scalar(value) + "\n";
    }
    return out;
}

Result<YamlDocument> parse_yaml_document(std::string_view text, YamlDocumentLabel label) {
    return yaml_doc_parse(text, label, true);
}

namespace {

// Where the closing run of a section's lines starts: the lines, after its last line of
// content, that are blank or a comment starting in the first column. `end` when none; never
// before the header line's end.
std::size_t yaml_doc_trailing_notes_start(std::string_view text, std::size_t start, std::size_t end) {
    constexpr auto npos = std::string_view::npos;
    // The search never moves above the header line. For "a: 1\n\n# b\n", `header_end` is 5; `keep`
    // goes from 10 to 6 past the comment and to 5 past the blank line, so the notes start at 5. An
    // indented comment ends the run and counts as part of the section.
    std::size_t header_end = text.find('\n', start);
    header_end = header_end == npos || header_end >= end ? end : header_end + 1;
    std::size_t keep = end;
    while (keep > header_end) {
        // The line that ends at `keep`: it starts after the line feed before its last byte.
        const std::size_t before = keep >= 2 ? text.rfind('\n', keep - 2) : npos;
        const std::size_t line_start = std::max(header_end, before == npos ? std::size_t{0} : before + 1);
        const std::string_view line = text.substr(line_start, keep - line_start);
        const bool blank = line.find_first_not_of(" \t\r\n") == npos;
        if (!blank && !line.starts_with('#')) break;
        keep = line_start;
    }
    return keep;
}

} // namespace

Result<std::string> write_yaml_section(const YamlDocument& document, std::string_view name, const Json& value) {
    const std::string& old = document.source;
    std::string section = TRY(render_yaml_section(name, value));
    const auto range = find_top_level_section(old, name);
    // The text with the section spliced in; `keep_notes`: the blank lines and column-0
    // comments that close the old section (a separator, or words about the key that follows,
    // both the user's) stay after the new lines.
    auto spliced = [&](bool keep_notes) {
        std::string out;
        if (range) {
            out = old.substr(0, range->first) + section;
            const std::size_t kept =
                keep_notes ? yaml_doc_trailing_notes_start(old, range->first, range->second) : range->second;
            std::string rest = old.substr(kept);
            // Later copies of the section must go as well: parsing keeps the last occurrence, so
            // an old copy further down would override the new text.
            while (auto again = find_top_level_section(rest, name))
                rest.erase(again->first, again->second - again->first);
            if ((section.empty() || section.back() != '\n') && !rest.empty() && rest.front() != '\n') out += '\n';
            out += rest;
        } else {
            out = old;
            if (!out.empty() && out.back() != '\n') out += '\n';
            out += section;
            if (out.empty() || out.back() != '\n') out += '\n';
        }
        return out;
    };

    // The spliced text must read back as the old document with only this section changed.
    auto refuse = [&](const std::string& why) {
        return std::unexpected(AppError::config("Failed to serialize YAML section '" + std::string(name) +
                                                "': the edit would change the file outside the section (" + why + ")"));
    };
    if (!document.loaded.is_object()) return refuse("the document is not a mapping");
    // The loaded values with this one change are the yardstick for the spliced text. The reread
    // passes false for logging so that duplicates already reported aren't reported again.
    Json expected = document.loaded;
    expected[std::string(name)] = value;
    std::string out = spliced(true);
    auto reread = yaml_doc_parse(out, document.label, false);
    // Lines kept after the new text could in principle join its last value; then the section
    // is written without them.
    if (!reread || !jsonc::jsonc_values_equal(reread->loaded, expected)) {
        out = spliced(false);
        reread = yaml_doc_parse(out, document.label, false);
    }
    if (!reread) return refuse(reread.error().display());
    if (!jsonc::jsonc_values_equal(reread->loaded, expected)) return refuse("other values would change");
    return out;
}

Result<std::string> remove_yaml_section(const YamlDocument& document, std::string_view name, bool drop_line_feed) {
    auto refuse = [&](const std::string& why) {
        return std::unexpected(AppError::config("Failed to remove YAML section '" + std::string(name) +
                                                "': the edit would change the file outside the section (" + why + ")"));
    };
    if (!document.loaded.is_object()) return refuse("the document is not a mapping");
    std::string out = document.source;
    bool closed_file = false;
    // Every occurrence is erased, since leaving one would bring the section back. The range
    // includes trailing blank lines and comments, which are not preserved here as they are when
    // writing.
    while (auto range = find_top_level_section(out, name)) {
        closed_file = range->second == out.size();
        out.erase(range->first, range->second - range->first);
    }
    // Applies only if the last erased section reached the end of the text. Removing b from "a:
    // 1\nb: 2\n" then gives "a: 1" rather than "a: 1\n". A name that doesn't occur leaves the text
    // unchanged and is no error.
    if (drop_line_feed && closed_file && !out.empty() && out.back() == '\n') out.pop_back();
    Json expected = document.loaded;
    expected.erase(std::string(name));
    auto reread = yaml_doc_parse(out, document.label, false);
    if (!reread) return refuse(reread.error().display());
    if (!jsonc::jsonc_values_equal(reread->loaded, expected)) return refuse("other values would change");
    return out;
}

namespace {

struct YamlLine {
    std::size_t start = 0; // offset of the line in the text
    std::size_t end = 0;   // offset after its line feed
    std::string_view text; // without the line break
};

std::vector<YamlLine> yaml_entry_lines(std::string_view text, std::size_t from, std::size_t to) {
    std::vector<YamlLine> lines;
    while (from < to) {
        std::size_t feed = text.find('\n', from);
        // `end` includes the line feed while the stored text drops it and any carriage return, so
        // splices can cut at whole lines and comparisons needn't care about line endings.
        std::size_t end = feed == std::string_view::npos || feed >= to ? to : feed + 1;
        std::string_view line = text.substr(from, end - from);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        lines.push_back(YamlLine{from, end, line});
        from = end;
    }
    return lines;
}

// Blank, or only a comment.
bool yaml_line_is_filler(std::string_view line) {
    std::size_t first = line.find_first_not_of(' ');
    return first == std::string_view::npos || line[first] == '#';
}

std::size_t yaml_indent_of(std::string_view line) {
    // Only spaces count; a tab ends the indentation.
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ') ++n;
    return n;
}

} // namespace

std::optional<std::string> write_yaml_section_entry(const YamlDocument& document, std::string_view section,
                                                    const std::string& key, const std::optional<Json>& value) {
    // An empty result means the entry can't be edited in place. The section must be a loaded
    // mapping that occurs exactly once in the source, because with copies a line edit could hit
    // one that parsing drops.
    const std::string& old = document.source;
    if (!document.loaded.is_object()) return std::nullopt;
    auto current = document.loaded.find(std::string(section));
    if (current == document.loaded.end() || !current->is_object()) return std::nullopt;
    auto range = find_top_level_section(old, section);
    if (!range || find_top_level_section(std::string_view(old).substr(range->second), section)) return std::nullopt;
    const std::vector<YamlLine> lines = yaml_entry_lines(old, range->first, range->second);
    if (lines.empty()) return std::nullopt;
    // The header must open a block mapping: nothing after the colon but a comment.
    {
        std::string_view header = lines.front().text;
        std::size_t colon = header.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        // A flow mapping such as "{a: 1}", an anchor or a tag after the colon ends the attempt, as
        // entries are then not laid out one per line group.
        std::string_view rest = header.substr(colon + 1);
        std::size_t first = rest.find_first_not_of(' ');
        if (first != std::string_view::npos && rest[first] != '#') return std::nullopt;
    }
    // The first line with content sets the indentation that all entries must share. A section
    // holding only comments has none and is left to the caller.
    std::size_t indent = 0;
    for (std::size_t i = 1; i < lines.size() && indent == 0; ++i)
        if (!yaml_line_is_filler(lines[i].text)) indent = yaml_indent_of(lines[i].text);
    if (indent == 0) return std::nullopt;

    // Each entry: its key line up to its last line that is not filler.
    struct EntryRange {
        std::size_t start;
        std::size_t end;
    };
    std::optional<EntryRange> match;
    std::size_t last_end = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view text = lines[i].text;
        if (yaml_line_is_filler(text)) continue;
        if (text.find('\t') != std::string_view::npos && yaml_indent_of(text) < indent) return std::nullopt;
        if (yaml_indent_of(text) < indent) return std::nullopt;
        if (yaml_indent_of(text) > indent) continue;
        // Sequence items, explicit keys, anchors and aliases don't start a simple "key: value"
        // line. This also catches a list whose dashes sit at the same indentation as its key.
        if (text[indent] == '-' || text[indent] == '?' || text[indent] == '&' || text[indent] == '*')
            return std::nullopt;
        // `last` advances only on deeper lines with content, so comments and blank lines after an
        // entry stay outside its range and survive its replacement or removal.
        std::size_t last = i;
        std::size_t j = i + 1;
        for (; j < lines.size(); ++j) {
            if (yaml_line_is_filler(lines[j].text)) continue;
            if (yaml_indent_of(lines[j].text) <= indent) break;
            last = j;
        }
        std::string block;
        for (std::size_t k = i; k <= last; ++k) {
            std::string_view l = lines[k].text;
            // The smaller of the two indents is cut, because a blank line may be shorter than
            // `indent` and substr throws when it starts past the end.
            block.append(l.substr(std::min(indent, yaml_indent_of(l))));
            block.push_back('\n');
        }
        auto parsed = read_yaml_value(block);
        // Each entry is parsed alone and must give exactly one key. Matching on the parsed key
        // lets a quoted "port" in the source match port.
        if (!parsed || !parsed->is_object() || parsed->size() != 1) return std::nullopt;
        const EntryRange here{lines[i].start, lines[last].end};
        if (parsed->begin().key() == key) match = here;
        // A new key is inserted here, after the last entry but before any trailing comments of the
        // section.
        last_end = here.end;
        i = last;
    }
    if (last_end == 0) return std::nullopt;

    std::string rendered;
    if (value) {
        auto text = render_yaml_section(key, *value);
        if (!text) return std::nullopt;
        // The entry is rendered as if it were top-level, then each line is shifted. With indent 4,
        // "port: 80\n" becomes "    port: 80\n", and nested lines keep their relative depth.
        const std::string pad(indent, ' ');
        std::size_t from = 0;
        while (from < text->size()) {
            std::size_t feed = text->find('\n', from);
            std::size_t end = feed == std::string::npos ? text->size() : feed + 1;
            rendered += pad;
            rendered.append(*text, from, end - from);
            from = end;
        }
    }
    std::string out;
    if (match) {
        // Without a value `rendered` is empty, so this removes the entry. Removing the only one
        // leaves a bare header that reads back as null, whereas `expected` holds an empty object.
        out = old.substr(0, match->start) + rendered + old.substr(match->end);
    } else {
        if (!value) return old;
        std::string before = old.substr(0, last_end);
        // If the last entry ends the file without a line feed, the new entry would otherwise be
        // glued to its line.
        if (!before.empty() && before.back() != '\n') before += '\n';
        out = before + rendered + old.substr(last_end);
    }

    Json expected = document.loaded;
    Json& entries = expected[std::string(section)];
    if (value)
        entries[key] = *value;
    else
        entries.erase(key);
    auto reread = yaml_doc_parse(out, document.label, false);
    // The line scan is only an approximation of YAML, so this comparison decides whether the edit
    // is accepted.
    if (!reread || !jsonc::jsonc_values_equal(reread->loaded, expected)) return std::nullopt;
    return out;
}

} // namespace quvix::format::yaml
