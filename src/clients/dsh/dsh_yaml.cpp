#include "clients/dsh/dsh_yaml.h"

#include <cmath>
#include <limits>
#include <unordered_map>

#include "format/yaml_document.h"
#include "format/yaml_events.h"
#include "format/yaml_quote.h"

namespace quvix::clients::dsh {

namespace {

constexpr std::string_view kDshCoreTagPrefix = "tag:yaml.org,2002:";

YamlValue dsh_yaml_from_json_scalar(const Json& scalar) {
    if (scalar.is_boolean()) return YamlValue::boolean(scalar.get<bool>());
    if (scalar.is_number_unsigned()) return YamlValue::unsigned_integer(scalar.get<std::uint64_t>());
    if (scalar.is_number_integer()) return YamlValue::integer(scalar.get<std::int64_t>());
    if (scalar.is_number_float()) return YamlValue::floating(scalar.get<double>());
    if (scalar.is_string()) return YamlValue::string(scalar.get<std::string>());
    return YamlValue::null();
}

// The tag as the user would write it: core tags in their `!!` short form.
std::string dsh_yaml_tag_name(std::string tag) {
    if (tag.starts_with(kDshCoreTagPrefix)) return "!!" + tag.substr(kDshCoreTagPrefix.size());
    if (tag.empty() || tag.front() == '!') return tag;
    return "!<" + tag + ">";
}

bool dsh_yaml_is_core_collection_tag(std::string_view tag) { return tag == "!!seq" || tag == "!!map"; }

// A scalar with its tag applied: core tags give their type, `!` a string, any other tag
// wraps the plainly resolved value.
YamlValue dsh_yaml_scalar(const std::string& text, bool plain, const std::string& tag) {
    if (tag.empty())
        return plain ? dsh_yaml_from_json_scalar(format::yaml::resolve_yaml_plain_scalar(text))
                     : YamlValue::string(text);
    if (tag == "!" || tag == "!!str") return YamlValue::string(text);
    if (tag == "!!null" || tag == "!!bool" || tag == "!!int" || tag == "!!float") {
        Json resolved = format::yaml::resolve_yaml_plain_scalar(text);
        bool fits = (tag == "!!null" && resolved.is_null()) || (tag == "!!bool" && resolved.is_boolean()) ||
                    (tag == "!!int" && resolved.is_number_integer()) || (tag == "!!float" && resolved.is_number());
        if (fits) {
            if (tag == "!!float" && !resolved.is_number_float()) return YamlValue::floating(resolved.get<double>());
            return dsh_yaml_from_json_scalar(resolved);
        }
    }
    YamlValue inner =
        plain ? dsh_yaml_from_json_scalar(format::yaml::resolve_yaml_plain_scalar(text)) : YamlValue::string(text);
    return YamlValue::tagged(tag, std::move(inner));
}

// The parser's first diagnostic as "line L, column C: message", without the buffer's name.
std::string dsh_yaml_diag_message(std::string_view diag) {
    diag = diag.substr(0, diag.find('\n'));
    std::size_t marker = diag.find(": error: ");
    if (marker == std::string_view::npos) {
        while (!diag.empty() && diag.back() == ' ') diag.remove_suffix(1);
        return diag.empty() ? std::string("invalid YAML") : std::string(diag);
    }
    std::string_view where = diag.substr(0, marker);
    std::string message(diag.substr(marker + 9));
    std::size_t column_colon = where.rfind(':');
    if (column_colon == std::string_view::npos || column_colon == 0) return message;
    std::size_t line_colon = where.rfind(':', column_colon - 1);
    if (line_colon == std::string_view::npos) return message;
    return "line " + std::string(where.substr(line_colon + 1, column_colon - line_colon - 1)) + ", column " +
           std::string(where.substr(column_colon + 1)) + ": " + message;
}

// What the shared builder (format/yaml_events.h) makes of the events: values that keep
// every tag and every key as a node. A repeated key keeps its first place and takes the last
// value.
struct DshYamlPolicy {
    using Value = YamlValue;
    struct Collection {
        YamlValue value;
        std::optional<YamlValue> key;
        std::string tag;
    };

    Collection open(bool mapping, format::yaml::YamlEvent& event) {
        Collection c;
        c.value = mapping ? YamlValue::mapping() : YamlValue::sequence();
        std::string tag_text = event.has_tag ? dsh_yaml_tag_name(std::move(event.tag)) : std::string();
        if (!dsh_yaml_is_core_collection_tag(tag_text) && tag_text != "!") c.tag = std::move(tag_text);
        return c;
    }

    YamlValue close(Collection&& c) {
        return c.tag.empty() ? std::move(c.value) : YamlValue::tagged(std::move(c.tag), std::move(c.value));
    }

    YamlValue scalar(format::yaml::YamlEvent& event) {
        std::string tag = event.has_tag ? dsh_yaml_tag_name(std::move(event.tag)) : std::string();
        return dsh_yaml_scalar(event.text, event.plain, tag);
    }

    bool add(Collection& top, YamlValue value, std::string&) {
        if (top.value.is_sequence()) {
            top.value.items().push_back(std::move(value));
            return true;
        }
        if (!top.key) {
            top.key = std::move(value);
            return true;
        }
        for (auto& entry : top.value.entries()) {
            if (entry.key == *top.key) {
                entry.value = std::move(value);
                top.key.reset();
                return true;
            }
        }
        top.value.entries().push_back({std::move(*top.key), std::move(value)});
        top.key.reset();
        return true;
    }

    std::string parser_message(std::string diagnostics) { return dsh_yaml_diag_message(diagnostics); }
};

// ---- writing ----

bool dsh_yaml_digit(char c) { return c >= '0' && c <= '9'; }

bool dsh_yaml_plain_safe(const std::string& s) {
    if (s.empty()) return false;
    char first = s[0];
    bool first_ok = (first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z') || dsh_yaml_digit(first) ||
                    first == '_' || first == '/';
    if (!first_ok) return false;
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || dsh_yaml_digit(c) || c == '_' || c == '.' ||
                  c == '/' || c == '-' || c == '+' || c == '@';
        if (!ok) return false;
    }
    // Words a YAML 1.1 reader takes for booleans stay quoted, so DeepSeek Harness reads them
    // as the strings they are whatever its YAML reader.
    static constexpr std::string_view kYaml11Words[] = {"y",  "Y",  "yes", "Yes", "YES", "n",   "N",   "no",
                                                        "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF"};
    for (std::string_view word : kYaml11Words)
        if (s == word) return false;
    return format::yaml::resolve_yaml_plain_scalar(s).is_string();
}

Result<std::string> dsh_yaml_scalar_text(const YamlValue& value) {
    switch (value.kind()) {
    case YamlValue::Kind::Null:
        return std::string("null");
    case YamlValue::Kind::Bool:
        return std::string(value.as_bool() ? "true" : "false");
    case YamlValue::Kind::Int:
        return std::to_string(value.as_int());
    case YamlValue::Kind::UInt:
        return std::to_string(value.as_uint());
    case YamlValue::Kind::Float: {
        double d = value.as_float();
        if (std::isnan(d)) return std::string(".nan");
        if (std::isinf(d)) return std::string(d < 0 ? "-.inf" : ".inf");
        return to_json_compact(Json(d));
    }
    case YamlValue::Kind::String: {
        if (dsh_yaml_plain_safe(value.text())) return value.text();
        return format::yaml::yaml_double_quoted(value.text());
    }
    case YamlValue::Kind::Sequence:
        if (value.items().empty()) return std::string("[]");
        break;
    case YamlValue::Kind::Mapping:
        if (value.entries().empty()) return std::string("{}");
        break;
    case YamlValue::Kind::Tagged:
        break;
    }
    return AppError::config("not a scalar");
}

bool dsh_yaml_is_block(const YamlValue& v) {
    return (v.is_mapping() && !v.entries().empty()) || (v.is_sequence() && !v.items().empty());
}

Result<void> dsh_yaml_render_block(const YamlValue& value, std::size_t indent, int depth, std::string& out);

// The part after `key:` or `-`: " scalar\n", or "\n" and the block one level deeper, with
// a tag in front where the value has one.
Result<void> dsh_yaml_render_after_indicator(const YamlValue& value, std::size_t indent, int depth, std::string& out) {
    if (depth > kDshYamlMaxNesting) return AppError::config("the value nests too deep");
    const YamlValue* inner = &value;
    while (inner->is_tagged()) {
        out += " " + inner->text();
        inner = &inner->items().front();
    }
    if (dsh_yaml_is_block(*inner)) {
        out += "\n";
        return dsh_yaml_render_block(*inner, indent + 2, depth + 1, out);
    }
    auto text = dsh_yaml_scalar_text(*inner);
    if (!text) return text.error();
    out += " " + *text + "\n";
    return {};
}

Result<void> dsh_yaml_render_block(const YamlValue& value, std::size_t indent, int depth, std::string& out) {
    if (depth > kDshYamlMaxNesting) return AppError::config("the value nests too deep");
    std::string pad(indent, ' ');
    if (value.is_mapping()) {
        for (const auto& entry : value.entries()) {
            const YamlValue& key = entry.key;
            if (key.is_tagged() || key.is_mapping() || key.is_sequence())
                return AppError::config("a mapping key that is not a scalar cannot be written");
            auto key_text = dsh_yaml_scalar_text(key);
            if (!key_text) return key_text.error();
            out += pad + *key_text + ":";
            auto rendered = dsh_yaml_render_after_indicator(entry.value, indent, depth, out);
            if (!rendered) return rendered;
        }
        return {};
    }
    for (const auto& item : value.items()) {
        if (dsh_yaml_is_block(item)) {
            // The item's first line shares the dash: render it two deeper, then put the dash
            // over the indentation of its first line.
            std::string inner;
            auto rendered = dsh_yaml_render_block(item, indent + 2, depth + 1, inner);
            if (!rendered) return rendered;
            out += pad + "- " + inner.substr(indent + 2);
        } else {
            out += pad + "-";
            auto rendered = dsh_yaml_render_after_indicator(item, indent, depth, out);
            if (!rendered) return rendered;
        }
    }
    return {};
}

bool dsh_yaml_float_equal(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::optional<std::string> dsh_yaml_json_key(const YamlValue& key) {
    switch (key.kind()) {
    case YamlValue::Kind::String:
        return key.text();
    case YamlValue::Kind::Bool:
        return std::string(key.as_bool() ? "true" : "false");
    case YamlValue::Kind::Int:
        return std::to_string(key.as_int());
    case YamlValue::Kind::UInt:
        return std::to_string(key.as_uint());
    case YamlValue::Kind::Float:
        if (!std::isfinite(key.as_float())) return std::nullopt;
        return to_json_compact(Json(key.as_float()));
    default:
        return std::nullopt;
    }
}

std::optional<Json> dsh_yaml_to_json_at(const YamlValue& value, int depth) {
    if (depth > kDshYamlMaxNesting) return std::nullopt;
    switch (value.kind()) {
    case YamlValue::Kind::Null:
        return Json(nullptr);
    case YamlValue::Kind::Bool:
        return Json(value.as_bool());
    case YamlValue::Kind::Int:
        return Json(value.as_int());
    case YamlValue::Kind::UInt:
        return Json(value.as_uint());
    case YamlValue::Kind::Float:
        if (!std::isfinite(value.as_float())) return Json(nullptr);
        return Json(value.as_float());
    case YamlValue::Kind::String:
        return Json(value.text());
    case YamlValue::Kind::Sequence: {
        Json out = Json::array();
        for (const auto& item : value.items()) {
            auto converted = dsh_yaml_to_json_at(item, depth + 1);
            if (!converted) return std::nullopt;
            out.push_back(std::move(*converted));
        }
        return out;
    }
    case YamlValue::Kind::Mapping: {
        Json out = Json::object();
        for (const auto& entry : value.entries()) {
            auto key = dsh_yaml_json_key(entry.key);
            if (!key) return std::nullopt;
            auto converted = dsh_yaml_to_json_at(entry.value, depth + 1);
            if (!converted) return std::nullopt;
            out[*key] = std::move(*converted);
        }
        return out;
    }
    case YamlValue::Kind::Tagged: {
        auto converted = dsh_yaml_to_json_at(value.items().front(), depth + 1);
        if (!converted) return std::nullopt;
        Json out = Json::object();
        out[value.text()] = std::move(*converted);
        return out;
    }
    }
    return std::nullopt;
}

Result<YamlValue> dsh_json_to_yaml_at(const Json& value, int depth) {
    if (depth > kDshYamlMaxNesting) return AppError::config("the value nests too deep");
    if (value.is_object()) {
        YamlValue out = YamlValue::mapping();
        for (const auto& [key, item] : value.items()) {
            auto converted = dsh_json_to_yaml_at(item, depth + 1);
            if (!converted) return converted;
            out.entries().push_back({YamlValue::string(key), std::move(*converted)});
        }
        return out;
    }
    if (value.is_array()) {
        YamlValue out = YamlValue::sequence();
        for (const auto& item : value) {
            auto converted = dsh_json_to_yaml_at(item, depth + 1);
            if (!converted) return converted;
            out.items().push_back(std::move(*converted));
        }
        return out;
    }
    return dsh_yaml_from_json_scalar(value);
}

// The code point starting at `i` (advancing `i` past it); malformed bytes count as one
// code point each.
char32_t dsh_yaml_next_code_point(std::string_view s, std::size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

bool dsh_yaml_is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

} // namespace

// ---- YamlValue ----

YamlValue YamlValue::boolean(bool v) {
    YamlValue out;
    out.m_kind = Kind::Bool;
    out.m_bool = v;
    return out;
}
YamlValue YamlValue::integer(std::int64_t v) {
    YamlValue out;
    out.m_kind = Kind::Int;
    out.m_int = v;
    return out;
}
YamlValue YamlValue::unsigned_integer(std::uint64_t v) {
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return integer(static_cast<std::int64_t>(v));
    YamlValue out;
    out.m_kind = Kind::UInt;
    out.m_uint = v;
    return out;
}
YamlValue YamlValue::floating(double v) {
    YamlValue out;
    out.m_kind = Kind::Float;
    out.m_float = v;
    return out;
}
YamlValue YamlValue::string(std::string v) {
    YamlValue out;
    out.m_kind = Kind::String;
    out.m_text = std::move(v);
    return out;
}
YamlValue YamlValue::sequence() {
    YamlValue out;
    out.m_kind = Kind::Sequence;
    return out;
}
YamlValue YamlValue::mapping() {
    YamlValue out;
    out.m_kind = Kind::Mapping;
    return out;
}
YamlValue YamlValue::tagged(std::string tag, YamlValue inner) {
    YamlValue out;
    out.m_kind = Kind::Tagged;
    out.m_text = std::move(tag);
    out.m_items.push_back(std::move(inner));
    return out;
}

const YamlValue& YamlValue::untagged() const {
    const YamlValue* v = this;
    while (v->is_tagged()) v = &v->m_items.front();
    return *v;
}
YamlValue& YamlValue::untagged() {
    YamlValue* v = this;
    while (v->is_tagged()) v = &v->m_items.front();
    return *v;
}

const YamlValue* YamlValue::find(std::string_view key) const {
    const YamlValue& self = untagged();
    if (!self.is_mapping()) return nullptr;
    for (const auto& entry : self.m_entries) {
        const YamlValue& k = entry.key.untagged();
        if (k.is_string() && k.m_text == key) return &entry.value;
    }
    return nullptr;
}
YamlValue* YamlValue::find(std::string_view key) {
    return const_cast<YamlValue*>(static_cast<const YamlValue&>(*this).find(key));
}

void YamlValue::set(std::string_view key, YamlValue value) {
    YamlValue& self = untagged();
    if (YamlValue* found = self.find(key)) {
        *found = std::move(value);
        return;
    }
    self.m_entries.push_back({YamlValue::string(std::string(key)), std::move(value)});
}

bool YamlValue::erase(std::string_view key) {
    YamlValue& self = untagged();
    if (!self.is_mapping()) return false;
    for (auto it = self.m_entries.begin(); it != self.m_entries.end(); ++it) {
        const YamlValue& k = it->key.untagged();
        if (k.is_string() && k.m_text == key) {
            self.m_entries.erase(it);
            return true;
        }
    }
    return false;
}

std::optional<std::string> YamlValue::string_value() const {
    const YamlValue& self = untagged();
    if (!self.is_string()) return std::nullopt;
    return self.m_text;
}

bool operator==(const YamlValue& a, const YamlValue& b) {
    if (a.m_kind != b.m_kind) return false;
    switch (a.m_kind) {
    case YamlValue::Kind::Null:
        return true;
    case YamlValue::Kind::Bool:
        return a.m_bool == b.m_bool;
    case YamlValue::Kind::Int:
        return a.m_int == b.m_int;
    case YamlValue::Kind::UInt:
        return a.m_uint == b.m_uint;
    case YamlValue::Kind::Float:
        return dsh_yaml_float_equal(a.m_float, b.m_float);
    case YamlValue::Kind::String:
        return a.m_text == b.m_text;
    case YamlValue::Kind::Sequence:
        return a.m_items == b.m_items;
    case YamlValue::Kind::Tagged:
        return a.m_text == b.m_text && a.m_items == b.m_items;
    case YamlValue::Kind::Mapping: {
        if (a.m_entries.size() != b.m_entries.size()) return false;
        for (const auto& entry : a.m_entries) {
            bool matched = false;
            for (const auto& other : b.m_entries) {
                if (other.key == entry.key) {
                    matched = other.value == entry.value;
                    break;
                }
            }
            if (!matched) return false;
        }
        return true;
    }
    }
    return false;
}

// ---- free functions ----

std::expected<YamlValue, std::string> parse_dsh_yaml(std::string_view text) {
    DshYamlPolicy policy;
    return format::yaml::YamlValueBuilder<DshYamlPolicy>(policy, kDshYamlMaxNesting).build(text);
}

Result<std::string> render_dsh_yaml_entry(const YamlValue& value) {
    YamlValue wrapper = YamlValue::sequence();
    wrapper.items().push_back(value);
    std::string out;
    auto rendered = dsh_yaml_render_block(wrapper, 0, 0, out);
    if (!rendered) return rendered.error();
    return out;
}

Result<std::string> render_dsh_yaml_member(std::string_view key, const YamlValue& value, std::size_t indent) {
    YamlValue wrapper = YamlValue::mapping();
    wrapper.entries().push_back({YamlValue::string(std::string(key)), value});
    std::string out;
    auto rendered = dsh_yaml_render_block(wrapper, indent, 0, out);
    if (!rendered) return rendered.error();
    return out;
}

std::optional<Json> dsh_yaml_to_json(const YamlValue& value) { return dsh_yaml_to_json_at(value, 0); }

Result<YamlValue> dsh_json_to_yaml(const Json& value) { return dsh_json_to_yaml_at(value, 0); }

bool yaml_line_uses_tags_anchors_or_aliases(std::string_view line) {
    bool node_start = true;
    char quote = 0;
    char prev = 0, prev2 = 0; // the two last unquoted characters
    bool prev_white = true;   // the line start counts as white space for comments
    std::size_t i = 0;
    while (i < line.size()) {
        char32_t cp = dsh_yaml_next_code_point(line, i);
        if (quote) {
            if (quote == '\'' && cp == U'\'') {
                if (i < line.size() && line[i] == '\'') {
                    ++i;
                    continue;
                }
                quote = 0;
            } else if (quote == '"' && cp == U'\\') {
                if (i < line.size()) dsh_yaml_next_code_point(line, i);
            } else if (quote == '"' && cp == U'"') {
                quote = 0;
            }
            if (!quote) {
                node_start = false;
                prev = prev2 = 0;
                prev_white = false;
            }
            continue;
        }
        if (dsh_yaml_is_white_space(cp)) {
            prev2 = prev;
            prev = ' ';
            prev_white = true;
            continue;
        }
        char c = cp < 0x80 ? static_cast<char>(cp) : '\x01';
        if (c == '#' && prev_white) return false;
        if (node_start && (c == '!' || c == '&' || c == '*')) return true;
        if (c == ':' && prev == '<' && prev2 == '<') return true;
        if (node_start && (c == '\'' || c == '"')) {
            quote = c;
            continue;
        }
        if (c == ',' || c == ':' || c == '[' || c == '{') {
            node_start = true;
        } else if (c == '-' || c == '?') {
            bool next_white = i >= line.size() || [&] {
                std::size_t j = i;
                return dsh_yaml_is_white_space(dsh_yaml_next_code_point(line, j));
            }();
            node_start = node_start && next_white;
        } else {
            node_start = false;
        }
        prev2 = prev;
        prev = c;
        prev_white = false;
    }
    return false;
}

} // namespace quvix::clients::dsh
