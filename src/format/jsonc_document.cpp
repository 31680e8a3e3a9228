#include "format/jsonc_document.h"

#include "core/text/unicode.h"
#include "format/parse_budget.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

namespace quvix::format::jsonc {

namespace {

// Lists and objects may nest this deep (127 levels), as in the strict JSON reader. Every
// walk of the tree and of the values read from it recurses once per level, so the limit is
// what keeps a hostile file from overflowing the stack.
constexpr int kMaxDepth = 128;

// ---- reader ------------------------------------------------------------------------------

class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}

    std::optional<Tree> tree() {
        Tree t;
        t.before_root = run();
        if (at_end()) {
            fail("EOF while parsing a value");
            return std::nullopt;
        }
        if (!value(t.root)) return std::nullopt;
        t.after_root = run();
        // A run that failed (an unclosed comment) stops at the end of the text: the error it
        // recorded is what refuses the text, not the position.
        if (!error.empty()) return std::nullopt;
        if (!at_end()) {
            fail("trailing characters");
            return std::nullopt;
        }
        return t;
    }

    // Parses one value node at the start of the text, ignoring what surrounds it.
    std::string error;
    // The error is in a token itself (a string, a comment, a number, a stray character), not in
    // how the tokens follow one another.
    bool lexical = false;

  private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_depth_left = kMaxDepth;

    bool at_end() const { return m_pos >= m_text.size(); }
    char peek(std::size_t ahead = 0) const { return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0'; }
    bool starts(std::string_view s) const { return m_text.substr(m_pos).starts_with(s); }

    bool fail_token(std::string_view message) {
        if (error.empty()) lexical = true;
        return fail(message);
    }

    bool fail(std::string_view message) {
        if (!error.empty()) return false;
        std::size_t line = 1, column = 1;
        for (std::size_t i = 0; i < m_pos && i < m_text.size(); ++i) {
            if (m_text[i] == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(m_text[i]) & 0xC0) != 0x80) {
                ++column;
            }
        }
        error = fmt::format("{} at line {} column {}", message, line, column);
        return false;
    }

    // Length of a JSON5 white-space character at the cursor (0: none).
    std::size_t space_length() const {
        char c = peek();
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') return 1;
        if (starts("\xC2\xA0")) return 2;                               // no-break space
        if (starts("\xEF\xBB\xBF")) return 3;                           // byte-order mark
        if (starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9")) return 3; // line/paragraph separator
        if (starts("\xE3\x80\x80") || starts("\xE2\x80\xAF") || starts("\xE2\x81\x9F")) return 3;
        if (starts("\xE2\x80") && static_cast<unsigned char>(peek(2)) >= 0x80 &&
            static_cast<unsigned char>(peek(2)) <= 0x8A)
            return 3; // the U+2000 block of spaces
        return 0;
    }

    // A run of whitespace and comments, kept verbatim.
    std::string run() {
        std::size_t start = m_pos;
        while (!at_end()) {
            if (std::size_t n = space_length()) {
                m_pos += n;
            } else if (starts("//")) {
                while (!at_end() && peek() != '\n' && peek() != '\r' && !starts("\xE2\x80\xA8") &&
                       !starts("\xE2\x80\xA9"))
                    ++m_pos;
            } else if (starts("/*")) {
                std::size_t end = m_text.find("*/", m_pos + 2);
                if (end == std::string_view::npos) {
                    fail_token("unterminated block comment");
                    m_pos = m_text.size();
                    break;
                }
                m_pos = end + 2;
            } else {
                break;
            }
        }
        return std::string(m_text.substr(start, m_pos - start));
    }

    bool string_token(Node& node) {
        std::size_t start = m_pos;
        char quote = peek();
        ++m_pos;
        while (true) {
            if (at_end()) return fail_token("EOF while parsing a string");
            char c = peek();
            if (c == quote) {
                ++m_pos;
                break;
            }
            if (c == '\n' || c == '\r') return fail_token("line break in a string");
            if (c == '\\') {
                ++m_pos;
                if (at_end()) return fail_token("EOF while parsing a string");
                if (peek() == '\r' && peek(1) == '\n') ++m_pos;
            }
            ++m_pos;
        }
        node.kind = Node::Kind::Scalar;
        node.text = std::string(m_text.substr(start, m_pos - start));
        return true;
    }

    static bool is_ident_start(unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80 || c == '\\';
    }
    static bool is_ident_part(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }

    bool word_token(Node& node, bool key) {
        std::size_t start = m_pos;
        auto c = static_cast<unsigned char>(peek());
        if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) {
            if (key) return fail("a key must be a string or an identifier");
            bool hex = false;
            ++m_pos;
            while (!at_end()) {
                auto d = static_cast<unsigned char>(peek());
                bool exponent_sign =
                    (d == '+' || d == '-') && !hex && (m_text[m_pos - 1] == 'e' || m_text[m_pos - 1] == 'E');
                if (is_ident_part(d) || d == '.' || exponent_sign)
                    ++m_pos;
                else
                    break;
                hex = hex || d == 'x' || d == 'X';
            }
            node.kind = Node::Kind::Scalar;
            node.text = std::string(m_text.substr(start, m_pos - start));
            if (!number_value(node.text)) {
                m_pos = start;
                return fail_token("invalid number");
            }
            return true;
        }
        if (!is_ident_start(c)) return fail_token(fmt::format("unexpected character '{}'", static_cast<char>(c)));
        while (!at_end() && is_ident_part(static_cast<unsigned char>(peek())) && !space_length()) ++m_pos;
        node.kind = Node::Kind::Scalar;
        node.text = std::string(m_text.substr(start, m_pos - start));
        if (!key && node.text != "true" && node.text != "false" && node.text != "null" && node.text != "Infinity" &&
            node.text != "NaN") {
            m_pos = start;
            return fail("expected a value");
        }
        return true;
    }

    bool value(Node& node) {
        char c = peek();
        if (c == '{' || c == '[') {
            if (--m_depth_left == 0) return fail("recursion limit exceeded");
            bool ok = c == '{' ? object(node) : array(node);
            ++m_depth_left;
            return ok;
        }
        if (c == '"' || c == '\'') return string_token(node);
        if (at_end()) return fail("EOF while parsing a value");
        return word_token(node, false);
    }

    bool object(Node& node) {
        ++m_pos;
        node.kind = Node::Kind::Object;
        node.leading = run();
        while (true) {
            if (peek() == '}') {
                ++m_pos;
                return true;
            }
            if (at_end()) return fail("EOF while parsing an object");
            if (!node.members.empty() && !node.members.back().after_comma) return fail("expected ',' or '}'");
            Member member;
            member.key = toml::Box<Node>(Node{});
            char k = peek();
            if (k == '"' || k == '\'') {
                if (!string_token(*member.key)) return false;
            } else if (!word_token(*member.key, true)) {
                return false;
            }
            member.before_colon = run();
            if (peek() != ':') return fail("expected ':'");
            ++m_pos;
            member.after_colon = run();
            member.value = toml::Box<Node>(Node{});
            if (!value(*member.value)) return false;
            member.after_value = run();
            if (peek() == ',') {
                ++m_pos;
                member.after_comma = run();
            }
            node.members.push_back(std::move(member));
        }
    }

    bool array(Node& node) {
        ++m_pos;
        node.kind = Node::Kind::Array;
        node.leading = run();
        while (true) {
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            if (at_end()) return fail("EOF while parsing an array");
            if (!node.elements.empty() && !node.elements.back().after_comma) return fail("expected ',' or ']'");
            Element element;
            element.value = toml::Box<Node>(Node{});
            if (!value(*element.value)) return false;
            element.after_value = run();
            if (peek() == ',') {
                ++m_pos;
                element.after_comma = run();
            }
            node.elements.push_back(std::move(element));
        }
    }

  public:
    static std::optional<Json> number_value(std::string_view text) {
        bool negative = false;
        std::string_view s = text;
        if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
            negative = s[0] == '-';
            s.remove_prefix(1);
        }
        if (s == "Infinity")
            return Json(negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
        if (s == "NaN") return Json(std::numeric_limits<double>::quiet_NaN());
        if (s.starts_with("0x") || s.starts_with("0X")) {
            s.remove_prefix(2);
            std::uint64_t n = 0;
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n, 16);
            if (s.empty() || p != s.data() + s.size()) return std::nullopt;
            if (ec == std::errc::result_out_of_range) return std::nullopt;
            if (negative) {
                if (n > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1)
                    return Json(-static_cast<double>(n));
                return Json(static_cast<std::int64_t>(0 - n));
            }
            return Json(n);
        }
        // Decimal: digits, optional fraction (either side of the dot may be empty, not both),
        // optional exponent.
        std::size_t i = 0;
        std::size_t int_digits = 0, frac_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++int_digits;
        bool is_float = false;
        if (i < s.size() && s[i] == '.') {
            is_float = true;
            ++i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac_digits;
        }
        if (int_digits + frac_digits == 0) return std::nullopt;
        if (int_digits > 1 && s[0] == '0') return std::nullopt;
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            is_float = true;
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            std::size_t exp_digits = 0;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
            if (!exp_digits) return std::nullopt;
        }
        if (i != s.size()) return std::nullopt;
        if (!is_float) {
            std::uint64_t n = 0;
            auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
            if (ec == std::errc()) {
                if (!negative) return Json(n);
                if (n <= std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1)
                    return Json(static_cast<std::int64_t>(0 - n));
            }
        }
        std::string digits(s);
        if (digits.front() == '.') digits.insert(0, "0");
        if (digits.back() == '.') digits.push_back('0');
        auto e = digits.find_first_of("eE");
        if (e != std::string::npos && e > 0 && digits[e - 1] == '.') digits.insert(e, "0");
        double d = 0;
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
        if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
        return Json(negative ? -d : d);
    }
};

TextReadResult<std::string> decode_string(std::string_view text) {
    std::string_view body = text.substr(1, text.size() - 2);
    std::string out;
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        char e = body[++i];
        auto hex = [&](std::size_t n) -> std::optional<std::uint32_t> {
            if (i + n >= body.size()) return std::nullopt;
            std::uint32_t v = 0;
            auto [p, ec] = std::from_chars(body.data() + i + 1, body.data() + i + 1 + n, v, 16);
            if (ec != std::errc() || p != body.data() + i + 1 + n) return std::nullopt;
            i += n;
            return v;
        };
        switch (e) {
        case 'b':
            out.push_back('\b');
            break;
        case 'f':
            out.push_back('\f');
            break;
        case 'n':
            out.push_back('\n');
            break;
        case 'r':
            out.push_back('\r');
            break;
        case 't':
            out.push_back('\t');
            break;
        case 'v':
            out.push_back('\v');
            break;
        case '0':
            out.push_back('\0');
            break;
        case '\n':
            break;
        case '\r':
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            break;
        case 'x': {
            auto v = hex(2);
            if (!v) return std::unexpected("invalid \\x escape");
            core::text::encode_utf8(*v, out);
            break;
        }
        case 'u': {
            auto v = hex(4);
            if (!v) return std::unexpected("invalid \\u escape");
            std::uint32_t cp = *v;
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 2 < body.size() && body[i + 1] == '\\' && body[i + 2] == 'u') {
                std::size_t save = i;
                i += 2;
                auto low = hex(4);
                if (low && *low >= 0xDC00 && *low <= 0xDFFF)
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                else
                    i = save;
            }
            if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
            core::text::encode_utf8(cp, out);
            break;
        }
        default:
            if (e >= '1' && e <= '9') return std::unexpected("invalid escape");
            out.push_back(e); // any other character escapes to itself (line separators drop)
            if (static_cast<unsigned char>(e) == 0xE2 && i + 2 < body.size() &&
                static_cast<unsigned char>(body[i + 1]) == 0x80 &&
                (static_cast<unsigned char>(body[i + 2]) == 0xA8 || static_cast<unsigned char>(body[i + 2]) == 0xA9)) {
                out.pop_back();
                i += 2;
            }
        }
    }
    return out;
}

TextReadResult<std::string> decode_key(const Node& key) {
    if (!key.text.empty() && (key.text[0] == '"' || key.text[0] == '\'')) return decode_string(key.text);
    if (key.text.find('\\') == std::string::npos) return key.text;
    // A bare key with \u escapes: decode it as if it were quoted.
    return decode_string("\"" + key.text + "\"");
}

TextReadResult<Json> node_value(const Node& node) {
    switch (node.kind) {
    case Node::Kind::Object: {
        // Filled through its slots with an index by key: looking keys up in the object itself
        // would cost a pass over its members for each member.
        Json out = Json::object();
        auto& slots = static_cast<Json::object_t::Container&>(*out.get_ptr<Json::object_t*>());
        std::unordered_map<std::string, std::size_t> slot_of;
        for (const auto& m : node.members) {
            auto key = decode_key(*m.key);
            if (!key) return std::unexpected(key.error());
            auto v = node_value(*m.value);
            if (!v) return v;
            auto [it, fresh] = slot_of.try_emplace(*key, slots.size());
            if (fresh)
                slots.emplace_back(std::move(*key), std::move(*v));
            else
                slots[it->second].second = std::move(*v);
        }
        return out;
    }
    case Node::Kind::Array: {
        Json out = Json::array();
        for (const auto& e : node.elements) {
            auto v = node_value(*e.value);
            if (!v) return v;
            out.push_back(std::move(*v));
        }
        return out;
    }
    case Node::Kind::Scalar:
        break;
    }
    const std::string& t = node.text;
    if (t == "true") return Json(true);
    if (t == "false") return Json(false);
    if (t == "null") return Json(nullptr);
    if (t[0] == '"' || t[0] == '\'') {
        auto s = decode_string(t);
        if (!s) return std::unexpected(s.error());
        return Json(std::move(*s));
    }
    auto n = Reader::number_value(t);
    if (!n) return std::unexpected("invalid number " + t);
    return *n;
}

TextReadResult<Tree> parse_tree(std::string_view text) {
    Reader reader(text);
    auto tree = reader.tree();
    if (!tree) return std::unexpected(reader.error);
    return std::move(*tree);
}

// ---- writer ------------------------------------------------------------------------------

void write_node(std::string& out, const Node& node) {
    switch (node.kind) {
    case Node::Kind::Scalar:
        out += node.text;
        return;
    case Node::Kind::Object:
        out.push_back('{');
        out += node.leading;
        for (const auto& m : node.members) {
            write_node(out, *m.key);
            out += m.before_colon;
            out.push_back(':');
            out += m.after_colon;
            write_node(out, *m.value);
            out += m.after_value;
            if (m.after_comma) {
                out.push_back(',');
                out += *m.after_comma;
            }
        }
        out.push_back('}');
        return;
    case Node::Kind::Array:
        out.push_back('[');
        out += node.leading;
        for (const auto& e : node.elements) {
            write_node(out, *e.value);
            out += e.after_value;
            if (e.after_comma) {
                out.push_back(',');
                out += *e.after_comma;
            }
        }
        out.push_back(']');
        return;
    }
}

// ---- editing -----------------------------------------------------------------------------

AppError config_error(std::string message) { return AppError::config(std::move(message)); }

// The lead-ins the readers' messages get when they become configuration errors.
constexpr std::string_view kRoundTripParseFailed = "Failed to parse round-trip JSONC config: ";
constexpr std::string_view kKeyDecodeFailed = "Failed to decode JSONC key: ";
constexpr std::string_view kTokenizeFailed = "Failed to tokenize JSONC config: ";

// The round-trip reading of a text, worded by where it failed: in a token or in the order of
// the tokens.
Result<Tree> read_round_trip_tree(std::string_view text) {
    Reader reader(text);
    auto tree = reader.tree();
    if (tree) return std::move(*tree);
    return config_error(std::string(reader.lexical ? kTokenizeFailed : kRoundTripParseFailed) + reader.error);
}

struct Layout {
    bool multiline = false;
    std::string indent;
};

// How the document spells what an edit writes anew: its line break, and the step by which its
// levels are indented.
struct Spelling {
    std::string eol;
    std::string unit;
};

template <class Items>
Layout layout_of(const Node& node, const Items& items, const std::string& parent_indent, const std::string& unit) {
    auto has_lf = [](const std::string& s) { return s.find('\n') != std::string::npos; };
    // An empty container over several lines: its run ends in the closing bracket's
    // indentation, one step short of where its members go.
    if (items.empty() && has_lf(node.leading)) return Layout{true, parent_indent + unit};
    // The run after a member's value and the run after its comma (before the next member).
    std::vector<JsoncMemberLayout> layouts;
    layouts.reserve(items.size());
    bool colon_breaks = false;
    for (const auto& item : items) {
        if constexpr (std::is_same_v<std::decay_t<decltype(item)>, Member>) {
            if (has_lf(item.before_colon) || has_lf(item.after_colon)) colon_breaks = true;
        }
        layouts.push_back({&item.after_value, item.after_comma ? &*item.after_comma : nullptr});
    }
    auto [multiline, indent] = jsonc_member_indent(layouts, &node.leading, parent_indent);
    return Layout{multiline || colon_breaks, std::move(indent)};
}

Result<Node> render_jsonc_value(const Json& value, const std::string& indent, const Spelling& spelling) {
    const std::string& unit = spelling.unit;
    const bool uniform = !unit.empty() && unit.find_first_not_of(unit[0]) == std::string::npos;
    std::string text;
    try {
        text = value.dump(uniform ? static_cast<int>(unit.size()) : 2, uniform ? unit[0] : ' ', false,
                          nlohmann::ordered_json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return config_error(fmt::format("Failed to serialize JSONC value: {}", e.what()));
    }
    if (text.find('\n') != std::string::npos) {
        std::string rebuilt;
        std::size_t pos = 0;
        bool first = true;
        while (pos <= text.size()) {
            std::size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string_view line(text.data() + pos, end - pos);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (!first) {
                rebuilt += spelling.eol;
                rebuilt += indent;
            }
            rebuilt += line;
            first = false;
            pos = end + 1;
        }
        text = std::move(rebuilt);
    }
    return TRY(read_round_trip_tree(text)).root;
}

// Whether the run ends at the start of a line: a line break, then only indentation.
bool ends_in_line_lead(std::string_view run) {
    const std::size_t line_break = run.rfind('\n');
    return line_break != std::string_view::npos &&
           run.find_first_not_of(" \t", line_break + 1) == std::string_view::npos;
}

// Appends to `run` the run that followed a removed member. When `run` already ends at the
// start of a line and `more` begins with a line break of its own, that break and the
// indentation after it go: two leads in a row would leave an empty line where the member was.
void append_lead(std::string& run, std::string_view more) {
    if (ends_in_line_lead(run)) {
        std::size_t at = more.find_first_not_of(" \t");
        if (at != std::string_view::npos && more.compare(at, 2, "\r\n") == 0) ++at;
        if (at != std::string_view::npos && more[at] == '\n') {
            at = more.find_first_not_of(" \t", at + 1);
            more.remove_prefix(at == std::string_view::npos ? more.size() : at);
        }
    }
    run += more;
}

void append_run(std::optional<std::string>& run, const std::string& more) {
    if (!run) run.emplace();
    append_lead(*run, more);
}

// Whether a run of whitespace and comments ends inside a line comment, so that whatever is
// written after it would be commented out.
bool run_ends_in_line_comment(std::string_view run) {
    std::size_t at = 0;
    while (at < run.size()) {
        if (run.compare(at, 2, "//") == 0) {
            const std::size_t end = run.find('\n', at);
            if (end == std::string_view::npos) return true;
            at = end + 1;
        } else if (run.compare(at, 2, "/*") == 0) {
            const std::size_t end = run.find("*/", at + 2);
            if (end == std::string_view::npos) return false;
            at = end + 2;
        } else {
            ++at;
        }
    }
    return false;
}

bool starts_with_line_break(std::string_view run) { return run.starts_with('\n') || run.starts_with("\r\n"); }

// `run` without the line break and indentation at its end: the lead an append puts before a
// member of its own line. The last member leaves with it, so that adding a member and removing
// it again gives back the text; a run that would then end in a line comment keeps it, unless
// `following` (what is written right after) opens with a line break of its own that ends it.
std::string without_trailing_lead(const std::string& run, std::string_view following = {}) {
    const std::size_t line_break = run.rfind('\n');
    if (line_break == std::string::npos) return run;
    if (run.find_first_not_of(" \t", line_break + 1) != std::string::npos) return run;
    std::size_t cut = line_break;
    if (cut > 0 && run[cut - 1] == '\r') --cut;
    std::string kept = run.substr(0, cut);
    return run_ends_in_line_comment(kept) && !starts_with_line_break(following) ? run : kept;
}

// The length of the part of a run that stays on the line of the value before it: spaces and
// the comments that end on that line (a line comment without its line break). Zero when that
// part holds no comment, since then nothing belongs to the value's line.
std::size_t same_line_comments_length(std::string_view run) {
    constexpr std::string_view kLineSeparators[] = {"\xE2\x80\xA8", "\xE2\x80\xA9"};
    auto line_end = [&](std::size_t from) {
        std::size_t end = run.find_first_of("\r\n", from);
        for (std::string_view separator : kLineSeparators) end = std::min(end, run.find(separator, from));
        return end;
    };
    std::size_t at = 0;
    std::size_t length = 0;
    while (at < run.size()) {
        at = run.find_first_not_of(" \t", at);
        if (at == std::string_view::npos) break;
        if (run.compare(at, 2, "/*") == 0) {
            const std::size_t end = run.find("*/", at + 2);
            if (end == std::string_view::npos || line_end(at) < end) break;
            at = length = end + 2;
        } else if (run.compare(at, 2, "//") == 0) {
            const std::size_t end = line_end(at);
            if (end == std::string_view::npos) break;
            length = end;
            break;
        } else {
            break;
        }
    }
    return length;
}

// Takes `removed` out of the list whose members before it are `kept` (the last of them is
// its predecessor) and which has members after it when `has_after`; its runs go where the
// removal table of the format says, except that removing the last member also takes away the
// lead before it. The caller drops `removed` itself.
template <class Items, class Item> void remove_item_runs(Node& container, Items& kept, Item& removed, bool has_after) {
    std::string removed_after_comma = removed.after_comma.value_or("");
    const bool has_before = !kept.empty();
    // Runs grow in place: a long series of removed members after one kept member would
    // otherwise copy the growing run once per member.
    if (has_before && has_after) {
        auto& prev = kept.back();
        append_run(prev.after_comma, removed_after_comma);
    } else if (!has_before && has_after) {
        append_lead(container.leading, removed_after_comma);
    } else if (has_before && !removed.after_comma) {
        auto& prev = kept.back();
        prev.after_value = prev.after_value +
                           without_trailing_lead(prev.after_comma.value_or(""), removed.after_value) +
                           removed.after_value;
        prev.after_comma.reset();
    } else if (has_before) {
        auto& prev = kept.back();
        prev.after_comma =
            without_trailing_lead(prev.after_comma.value_or(""), removed_after_comma) + removed_after_comma;
    } else {
        const std::string rest = removed.after_value + removed_after_comma;
        container.leading = without_trailing_lead(container.leading, rest) + rest;
    }
}

// Adds `item` after the last member. The run that ended the list moves behind the new member,
// except, in a list over several lines, the comments on the line of the last value (or of the
// opening bracket): they keep that line, after the comma, and the new member starts a line of
// its own. Comments on the lines before the closing bracket stay just before it.
template <class Items, class Item>
void append_item(Node& container, Items& items, Item item, const Layout& layout, const std::string& eol) {
    std::string lead = layout.multiline ? eol + layout.indent : std::string();
    // Splits `run` into what stays on its line, followed by the lead, and what moves on.
    auto split = [&](std::string& run) {
        const std::size_t keep = lead.empty() ? 0 : same_line_comments_length(run);
        std::string moved = run.substr(keep);
        run.resize(keep);
        run += lead;
        return moved;
    };
    if (items.empty()) {
        item.after_value = split(container.leading);
    } else if (items.back().after_comma) {
        item.after_comma = split(*items.back().after_comma);
    } else {
        std::string& last = items.back().after_value;
        item.after_value = split(last);
        items.back().after_comma = std::move(last);
        last.clear();
    }
    items.push_back(std::move(item));
}

const Json& null_json() {
    static const Json null_value;
    return null_value;
}

// The members of a JSON object by key, for lookups that do not walk the whole object.
class KeyIndex {
  public:
    explicit KeyIndex(const Json& object) {
        m_by_key.reserve(object.size());
        for (auto it = object.begin(); it != object.end(); ++it) m_by_key.emplace(it.key(), &it.value());
    }
    const Json* find(std::string_view key) const {
        auto it = m_by_key.find(key);
        return it == m_by_key.end() ? nullptr : it->second;
    }

  private:
    std::unordered_map<std::string_view, const Json*> m_by_key;
};

Result<bool> apply_value_to_node(Node& node, const Json& old_value, const Json& new_value, const std::string& indent,
                                 const Spelling& spelling) {
    if (jsonc_values_equal(old_value, new_value)) return false;
    if (node.kind == Node::Kind::Array && old_value.is_array() && new_value.is_array()) {
        bool changed = false;
        Layout layout = layout_of(node, node.elements, indent, spelling.unit);
        std::size_t common = std::min({old_value.size(), node.elements.size(), new_value.size()});
        for (std::size_t i = 0; i < common; ++i)
            changed |=
                TRY(apply_value_to_node(*node.elements[i].value, old_value[i], new_value[i], layout.indent, spelling));
        while (node.elements.size() > new_value.size()) {
            auto& elements = node.elements;
            Element removed = std::move(elements.back());
            elements.pop_back();
            remove_item_runs(node, elements, removed, false);
            changed = true;
        }
        // An append moves runs between neighbours and adds a line break with the layout's
        // own indentation, which leaves the layout as it was: one look at it serves every
        // append (looking again before each would make a long append quadratic).
        Layout fresh = layout_of(node, node.elements, indent, spelling.unit);
        while (node.elements.size() < new_value.size()) {
            Element element;
            element.value =
                toml::Box<Node>(TRY(render_jsonc_value(new_value[node.elements.size()], fresh.indent, spelling)));
            append_item(node, node.elements, std::move(element), fresh, spelling.eol);
            changed = true;
        }
        return changed;
    }
    if (node.kind == Node::Kind::Object && old_value.is_object() && new_value.is_object()) {
        bool changed = false;
        Layout layout = layout_of(node, node.members, indent, spelling.unit);
        const KeyIndex old_index(old_value);
        const KeyIndex new_index(new_value);
        std::unordered_set<std::string> met;
        // The members that stay are moved into `kept` in order, so a removal costs no shift
        // of the members after it. On an error the walk puts every member back in place.
        std::vector<Member> kept;
        kept.reserve(node.members.size());
        const std::size_t count = node.members.size();
        std::size_t i = 0;
        auto restore = [&] {
            for (std::size_t k = i; k < count; ++k) kept.push_back(std::move(node.members[k]));
            node.members = std::move(kept);
        };
        for (; i < count; ++i) {
            Member& member = node.members[i];
            auto key = decode_key(*member.key);
            if (!key) {
                restore();
                return read_as_config_error(std::move(key), kKeyDecodeFailed).error();
            }
            const Json* in_new = new_index.find(*key);
            if (!in_new) {
                Member removed = std::move(member);
                remove_item_runs(node, kept, removed, i + 1 < count);
                changed = true;
                continue;
            }
            const Json* in_old = old_index.find(*key);
            const Json& old_member = in_old ? *in_old : null_json();
            if (met.insert(*key).second) {
                auto applied = apply_value_to_node(*member.value, old_member, *in_new, layout.indent, spelling);
                if (!applied) {
                    restore();
                    return std::unexpected(std::move(applied).error());
                }
                changed |= *applied;
            } else if (!jsonc_values_equal(old_member, *in_new)) {
                restore();
                return config_error("Cannot edit duplicate JSONC key: " + *key);
            }
            kept.push_back(std::move(member));
        }
        node.members = std::move(kept);
        Layout fresh = layout_of(node, node.members, indent, spelling.unit); // unchanged by appends, as for lists
        for (auto it = new_value.begin(); it != new_value.end(); ++it) {
            if (met.contains(it.key())) continue;
            Member member;
            member.key = toml::Box<Node>(TRY(render_jsonc_value(Json(it.key()), "", spelling)));
            member.after_colon = " ";
            member.value = toml::Box<Node>(TRY(render_jsonc_value(it.value(), fresh.indent, spelling)));
            append_item(node, node.members, std::move(member), fresh, spelling.eol);
            changed = true;
        }
        return changed;
    }
    node = TRY(render_jsonc_value(new_value, indent, spelling));
    return true;
}

} // namespace

namespace {

// The length of the UTF-8 sequence that starts at `at` (1 for a stray byte) and whether the
// character is white space to JavaScript's `\s`.
std::pair<std::size_t, bool> js_space_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {1, lead == ' ' || (lead >= '\t' && lead <= '\r')};
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || at + length > text.size()) return {1, false};
    char32_t cp = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return {1, false};
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    const bool space = cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                       cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
    return {length, space};
}

void blank_comment(std::string& out, std::string_view text, std::size_t from, std::size_t to) {
    while (from < to) {
        auto [length, space] = js_space_at(text, from);
        length = std::min(length, to - from);
        if (space)
            out.append(text.substr(from, length));
        else
            out.append(length, ' ');
        from += length;
    }
}

} // namespace

std::string blank_json_comments(std::string_view text) {
    enum class In : std::uint8_t { Text, String, LineComment, BlockComment };
    In in = In::Text;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;  // text before this offset is in `out`
    std::size_t comment = 0; // where the open comment began
    auto escaped = [&](std::size_t quote) {
        std::size_t backslashes = 0;
        while (quote > backslashes && text[quote - 1 - backslashes] == '\\') ++backslashes;
        return backslashes % 2 == 1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if ((in == In::Text || in == In::String) && c == '"' && !escaped(i)) {
            in = in == In::String ? In::Text : In::String;
            continue;
        }
        if (in == In::String) continue;
        if (in == In::Text && c == '/' && (next == '/' || next == '*')) {
            out.append(text.substr(copied, i - copied));
            comment = i;
            in = next == '/' ? In::LineComment : In::BlockComment;
            ++i;
        } else if (in == In::LineComment && (c == '\n' || (c == '\r' && next == '\n'))) {
            // The line break ends the comment and is kept: blanking leaves white space as it is.
            blank_comment(out, text, comment, i);
            copied = i;
            in = In::Text;
            if (c == '\r') ++i;
        } else if (in == In::BlockComment && c == '*' && next == '/') {
            blank_comment(out, text, comment, i + 2);
            copied = i + 2;
            in = In::Text;
            ++i;
        }
    }
    if (in == In::LineComment || in == In::BlockComment)
        blank_comment(out, text, comment, text.size());
    else
        out.append(text.substr(copied));
    return out;
}

std::expected<Json, JsonError> parse_json_allowing(std::string_view text, JsonComments comments) {
    auto admitted = admit_parse(text, ParsedFormat::Json);
    if (!admitted) return std::unexpected(JsonError{admitted.error(), 0, 0});
    if (comments == JsonComments::None) return parse_json(text);
    return parse_json(blank_json_comments(text));
}

TextReadResult<Json> read_json5_value(std::string_view text) {
    // The tree and the value read from it live together.
    auto admitted = admit_parse(text, ParsedFormat::Json, 2);
    if (!admitted) return std::unexpected(std::move(admitted).error());
    auto tree = parse_tree(text);
    if (!tree) return std::unexpected(tree.error());
    return node_value(tree->root);
}

bool jsonc_values_equal(const Json& a, const Json& b) {
    using T = Json::value_t;
    auto integer = [](T t) { return t == T::number_integer || t == T::number_unsigned; };
    if (integer(a.type()) && integer(b.type())) {
        if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<std::uint64_t>() == b.get<std::uint64_t>();
        if (a.is_number_unsigned() || b.is_number_unsigned()) {
            const Json& u = a.is_number_unsigned() ? a : b;
            const Json& s = a.is_number_unsigned() ? b : a;
            return s.get<std::int64_t>() >= 0 &&
                   static_cast<std::uint64_t>(s.get<std::int64_t>()) == u.get<std::uint64_t>();
        }
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    if (a.type() != b.type()) return false;
    switch (a.type()) {
    case T::object: {
        if (a.size() != b.size()) return false;
        if (a.size() <= 8) {
            for (auto it = a.begin(); it != a.end(); ++it) {
                auto other = b.find(it.key());
                if (other == b.end() || !jsonc_values_equal(it.value(), *other)) return false;
            }
            return true;
        }
        const KeyIndex b_index(b);
        for (auto it = a.begin(); it != a.end(); ++it) {
            const Json* other = b_index.find(it.key());
            if (!other || !jsonc_values_equal(it.value(), *other)) return false;
        }
        return true;
    }
    case T::array:
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!jsonc_values_equal(a[i], b[i])) return false;
        return true;
    case T::number_float: {
        double x = a.get<double>(), y = b.get<double>();
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    default:
        return a == b;
    }
}

TextReadResult<Tree> parse_jsonc_tree(std::string_view text) {
    auto admitted = admit_parse(text, ParsedFormat::Json);
    if (!admitted) return std::unexpected(std::move(admitted).error());
    return parse_tree(text);
}

std::string write_tree(const Tree& tree) {
    std::string out = tree.before_root;
    write_node(out, tree.root);
    out += tree.after_root;
    return out;
}

Result<JsoncDocument> parse_jsonc_document(std::string_view text) {
    // The tree, the value as read and the value being edited live together.
    auto admitted = read_as_config_error(admit_parse(text, ParsedFormat::Json, 3), "Failed to parse JSONC config: ");
    if (!admitted) return std::unexpected(std::move(admitted).error());
    Json value = TRY(read_as_config_error(read_json5_value(text), "Failed to parse JSONC config: "));
    if (!value.is_object()) return config_error("JSONC config root must be a JSON object");
    JsoncDocument doc;
    doc.tree = TRY(read_round_trip_tree(text));
    doc.source = std::string(text);
    doc.loaded = value;
    doc.current = std::move(value);
    return doc;
}

namespace {

// The spaces and tabs right after the last line feed of `run`; none without a line feed.
std::optional<std::string> jsonc_indent_after_line_feed(const std::string* run) {
    if (!run) return std::nullopt;
    auto lf = run->rfind('\n');
    if (lf == std::string::npos) return std::nullopt;
    std::size_t i = lf + 1;
    while (i < run->size() && ((*run)[i] == ' ' || (*run)[i] == '\t')) ++i;
    return run->substr(lf + 1, i - lf - 1);
}

} // namespace

std::pair<bool, std::string> jsonc_member_indent(const std::vector<JsoncMemberLayout>& members,
                                                 const std::string* container, const std::string& base_indent) {
    std::optional<std::string> candidate = jsonc_indent_after_line_feed(container);
    bool multiline = candidate.has_value();
    for (const auto& member : members) {
        if (!member.first) continue;
        auto from_first = jsonc_indent_after_line_feed(member.first);
        auto from_second = jsonc_indent_after_line_feed(member.second);
        if (from_first || from_second) multiline = true;
        if (!candidate && from_second) candidate = std::move(from_second);
    }
    if (candidate && !candidate->empty()) return {multiline, *candidate};
    return {multiline, base_indent + "  "};
}

Result<std::size_t> count_jsonc_root_keys(const Tree& tree, std::string_view key) {
    const Node& root = tree.root;
    if (root.kind != Node::Kind::Object) return config_error("JSONC config root must be a JSON object");
    std::size_t count = 0;
    for (const auto& m : root.members) {
        std::string decoded = TRY(read_as_config_error(decode_key(*m.key), kKeyDecodeFailed));
        if (decoded == key) ++count;
    }
    return count;
}

Result<std::size_t> count_jsonc_root_key(const JsoncDocument& document, std::string_view key) {
    return count_jsonc_root_keys(document.tree, key);
}

Result<bool> edit_jsonc_document_root(JsoncDocument& document, const Json& value) {
    if (!value.is_object()) return config_error("JSONC config root must be a JSON object");
    Spelling spelling;
    spelling.eol = document.source.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    // The step is the indentation of the root's own members, two spaces where they show none.
    const Node& root = document.tree.root;
    std::vector<JsoncMemberLayout> layouts;
    for (const auto& m : root.members) layouts.push_back({&m.after_value, m.after_comma ? &*m.after_comma : nullptr});
    spelling.unit = jsonc_member_indent(layouts, root.members.empty() ? nullptr : &root.leading, "").second;
    bool changed = TRY(apply_value_to_node(document.tree.root, document.current, value, "", spelling));
    document.current = value;
    return changed;
}

Result<std::string> serialize_jsonc_checked(const JsoncDocument& document) {
    std::string text = write_tree(document.tree);
    auto tree = read_round_trip_tree(text);
    if (!tree)
        return config_error("Refusing to write invalid JSONC config after round-trip serialization: " +
                            tree.error().display());
    auto value = read_json5_value(text);
    if (!value)
        return config_error("Refusing to write invalid JSONC config after round-trip serialization: " + value.error());
    if (!jsonc_values_equal(*value, document.current))
        return config_error("Refusing to write JSONC config: serialized output does not match the intended state");
    if (jsonc_values_equal(document.current, document.loaded)) return document.source;
    return text;
}

} // namespace quvix::format::jsonc
