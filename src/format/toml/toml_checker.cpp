// The checker (see toml_checker.h): the scanner's grammar over the shared lexer's tokens,
// with a flat key registry in place of the tree.

#include "format/toml/toml_checker.h"

#include "format/toml/toml_document.h"
#include "format/toml/toml_lexer.h"
#include "format/toml/toml_sureness.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>

namespace quvix::format::toml {

namespace {

class KeyRegistry {
  public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
    enum class Kind : std::uint8_t { Table, Value, Array };
    struct Node {
        Kind kind = Kind::Table;
        bool implicit = false;
        bool dotted = false;
        std::uint32_t open = 0;     // the section whose dotted keys made it (0: none)
        std::uint32_t last = kNone; // arrays of tables: the last element
    };

    explicit KeyRegistry(std::size_t expected) {
        std::size_t size = 64;
        while (size < expected * 2) size *= 2;
        m_slots.resize(size);
        m_nodes.reserve(expected + 1);
        m_nodes.push_back(Node{}); // the root
    }

    std::uint32_t find(std::uint32_t parent, std::string_view name) const {
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t i = hash(parent, name) & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_slots[i];
            if (slot.id == kNone) return kNone;
            if (slot.parent == parent && slot.name == name) return slot.id;
        }
    }

    // The name must outlive the registry.
    std::uint32_t add(std::uint32_t parent, std::string_view name, Node node) {
        if ((m_used + 1) * 2 > m_slots.size()) grow();
        std::uint32_t id = add_unnamed(node);
        place(Slot{parent, id, name});
        ++m_used;
        return id;
    }

    // Adds the name unless the parent has it already (then none): one hash and one probe
    // where find() and add() would take two.
    std::uint32_t add_new(std::uint32_t parent, std::string_view name, Node node) {
        if ((m_used + 1) * 2 > m_slots.size()) grow();
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = hash(parent, name) & mask;
        for (; m_slots[i].id != kNone; i = (i + 1) & mask)
            if (m_slots[i].parent == parent && m_slots[i].name == name) return kNone;
        std::uint32_t id = add_unnamed(node);
        m_slots[i] = Slot{parent, id, name};
        ++m_used;
        return id;
    }

    std::uint32_t add_unnamed(Node node) {
        m_nodes.push_back(node);
        return static_cast<std::uint32_t>(m_nodes.size() - 1);
    }

    Node& operator[](std::uint32_t id) { return m_nodes[id]; }

  private:
    struct Slot {
        std::uint32_t parent = kNone;
        std::uint32_t id = kNone;
        std::string_view name;
    };

    // Eight bytes at a time, inline: keys are short, and a library call (or a multiply per
    // byte) per lookup showed in the profile.
    static std::size_t hash(std::uint32_t parent, std::string_view name) {
        constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
        std::uint64_t h = (0xCBF29CE484222325ULL ^ name.size()) + std::uint64_t(parent) * kMul;
        const char* p = name.data();
        std::size_t n = name.size();
        for (; n >= 8; p += 8, n -= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            h = (h ^ word) * kMul;
            h ^= h >> 29;
        }
        if (n) {
            std::uint64_t word = 0;
            for (std::size_t k = 0; k < n; ++k) word |= std::uint64_t(static_cast<unsigned char>(p[k])) << (8 * k);
            h = (h ^ word) * kMul;
        }
        h ^= h >> 32;
        h *= 0xD6E8FEB86659FD93ULL;
        return static_cast<std::size_t>(h ^ (h >> 29));
    }

    void place(const Slot& slot) {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t i = hash(slot.parent, slot.name) & mask;
        while (m_slots[i].id != kNone) i = (i + 1) & mask;
        m_slots[i] = slot;
    }

    void grow() {
        std::vector<Slot> old(m_slots.size() * 2);
        old.swap(m_slots);
        for (const Slot& slot : old)
            if (slot.id != kNone) place(slot);
    }

    std::vector<Slot> m_slots;
    std::vector<Node> m_nodes;
    std::size_t m_used = 0;
};

class Checker : Lexer {
  public:
    explicit Checker(std::string_view text) : Lexer(text), m_keys(text.size() / 24) {}

    // True exactly when the vouching scanner would vouch for the text.
    bool sure() {
        if (!m_target && !plain_text(m_text)) return false;
        std::uint32_t section = 0; // the root
        while (true) {
            skip_blank_lines();
            if (at_end()) return true;
            if (peek() == '[') {
                section = header();
                if (section == KeyRegistry::kNone) return false;
            } else if (!key_value_line(section)) {
                return false;
            }
            if (m_found) return true;
        }
    }

    // Where the value of the key at `path` is written, in text the checker vouched for:
    // [begin, end) of the value on its `key = value` line in a standard table's section.
    // None when the key is written any other way (inside an inline table, under an array of
    // tables) or not at all. Checks nothing on the way, and stops at the key: a valid text
    // writes each key once.
    static std::optional<std::pair<std::size_t, std::size_t>> locate(std::string_view text,
                                                                     const std::vector<std::string>& path) {
        Checker finder(text, path);
        if (!finder.sure()) return std::nullopt;
        return finder.m_found;
    }

  private:
    using Kind = KeyRegistry::Kind;
    using Node = KeyRegistry::Node;
    static constexpr std::uint32_t kNone = KeyRegistry::kNone;

    Checker(std::string_view text, const std::vector<std::string>& target)
        : Lexer(text), m_keys(0), m_target(&target) {}

    KeyRegistry m_keys;
    // Locating (the text is known valid): the key sought, the names of the current section's
    // header (none in or under an array of tables, which names alone do not reach), the
    // arrays of tables met so far, and where the sought value was found.
    const std::vector<std::string>* m_target = nullptr;
    std::vector<std::string_view> m_section_path;
    bool m_section_named = true;
    std::vector<std::vector<std::string_view>> m_arrays;
    std::optional<std::pair<std::size_t, std::size_t>> m_found;
    std::uint32_t m_section = 1; // numbers the sections, so that "open" needs no clearing
    int m_depth = 0;
    int m_inline_depth = 0;
    std::size_t m_section_depth = 0;
    std::size_t m_key_depth = 0; // as the scanner counts it
    std::vector<std::string_view> m_parts;
    std::deque<std::string> m_decoded; // quoted keys, decoded; a deque keeps them in place

    // Whitespace, comments and line breaks; inside an inline table only spaces are sure.
    bool sure_array_space() {
        std::size_t start = m_pos;
        skip_array_space();
        return m_inline_depth == 0 || fits_inline_table(m_text.substr(start, m_pos - start));
    }

    // Reads a key into m_parts.
    bool key(bool leading_space) {
        m_parts.clear();
        while (true) {
            if (leading_space || !m_parts.empty()) skip_spaces();
            KeyToken token = key_segment();
            if (token.status != KeyToken::Status::Ok) return false;
            if (token.quoted) {
                std::string_view repr = token.repr;
                if (!m_target && !sure_string(repr, false)) return false;
                m_decoded.push_back(decode_string_repr(repr));
                if (!m_target && m_decoded.back().empty()) return false;
                m_parts.push_back(m_decoded.back());
            } else {
                m_parts.push_back(token.repr);
            }
            skip_spaces();
            // Past the nesting bound every caller refuses the key: stop reading it.
            if (m_parts.size() > std::size_t(kMaxNesting)) return true;
            if (peek() != '.') return true;
            ++m_pos;
        }
    }

    // The table a dotted key's leading parts lead to (created as needed), or none.
    std::uint32_t enter_dotted(std::uint32_t table) {
        for (std::size_t i = 0; i + 1 < m_parts.size(); ++i) {
            std::uint32_t next = m_keys.find(table, m_parts[i]);
            if (next == kNone) {
                Node node;
                node.dotted = true;
                node.open = m_section;
                next = m_keys.add(table, m_parts[i], node);
            } else if (m_keys[next].open != m_section) {
                return kNone;
            }
            table = next;
        }
        return table;
    }

    // Defines the last part of m_parts as a value in the table the leading parts lead to.
    bool define(std::uint32_t table) {
        if (m_target) return true;
        std::uint32_t host = enter_dotted(table);
        if (host == kNone) return false;
        Node node;
        node.kind = Kind::Value;
        return m_keys.add_new(host, m_parts.back(), node) != kNone;
    }

    bool key_value_line(std::uint32_t section) {
        if (!key(false)) return false;
        if (m_section_depth + m_parts.size() > std::size_t(kMaxNesting)) return false;
        m_key_depth = m_section_depth + m_parts.size();
        if (!define(section)) return false;
        if (peek() != '=') return false;
        ++m_pos;
        skip_spaces();
        const std::size_t value_start = m_pos;
        const bool sought = m_target && is_target(); // before value() reads an inline table's keys
        if (!value()) return false;
        if (sought) m_found.emplace(value_start, m_pos);
        skip_spaces();
        skip_comment();
        return skip_line_end();
    }

    std::uint32_t header() {
        ++m_section;
        bool array = peek(1) == '[';
        m_pos += array ? 2 : 1;
        if (!key(true) || m_parts.size() > std::size_t(kMaxNesting)) return kNone;
        if (array ? !(peek() == ']' && peek(1) == ']') : peek() != ']') return kNone;
        m_pos += array ? 2 : 1;
        skip_spaces();
        skip_comment();
        if (!skip_line_end()) return kNone;
        m_section_depth = m_parts.size();
        if (m_target) {
            m_section_path = m_parts;
            m_section_named = !array && std::none_of(m_arrays.begin(), m_arrays.end(), [&](const auto& a) {
                return a.size() <= m_parts.size() && std::equal(a.begin(), a.end(), m_parts.begin());
            });
            if (array) m_arrays.push_back(m_parts);
            return 0;
        }
        std::uint32_t table = 0;
        for (std::size_t i = 0; i + 1 < m_parts.size(); ++i) {
            std::uint32_t next = m_keys.find(table, m_parts[i]);
            if (next == kNone) {
                Node node;
                node.implicit = true;
                next = m_keys.add(table, m_parts[i], node);
            }
            Node& n = m_keys[next];
            if (n.kind == Kind::Array && n.last != kNone)
                table = n.last;
            else if (n.kind == Kind::Table && !n.dotted)
                table = next;
            else
                return kNone;
        }
        std::string_view last = m_parts.back();
        std::uint32_t found = m_keys.find(table, last);
        if (array) {
            if (found == kNone) {
                Node node;
                node.kind = Kind::Array;
                found = m_keys.add(table, last, node);
            }
            if (m_keys[found].kind != Kind::Array) return kNone;
            std::uint32_t element = m_keys.add_unnamed(Node{});
            m_keys[found].last = element;
            return element;
        }
        if (found == kNone) return m_keys.add(table, last, Node{});
        Node& n = m_keys[found];
        if (n.kind != Kind::Table || !n.implicit || n.dotted) return kNone;
        n.implicit = false;
        return found;
    }

    bool value() {
        if (m_key_depth + std::size_t(m_depth) + 1 > std::size_t(kMaxNesting)) return false;
        switch (peek()) {
        case '"':
        case '\'':
            return string_value();
        case '[': {
            if (++m_depth > 64) return false;
            bool ok = array_value();
            --m_depth;
            return ok;
        }
        case '{': {
            if (++m_depth > 64) return false;
            ++m_inline_depth;
            bool ok = inline_table_value();
            --m_inline_depth;
            --m_depth;
            return ok;
        }
        default:
            return scalar_value();
        }
    }

    bool string_value() {
        StringToken token = string_token();
        if (!token.closed || token.extra_quote) return false;
        return m_target || sure_string(token.repr, token.multi);
    }

    bool scalar_value() {
        std::string_view token = scalar_token().text;
        return !token.empty() && (m_target || sure_scalar(token));
    }

    bool array_value() {
        ++m_pos; // '['
        while (true) {
            if (!sure_array_space()) return false;
            if (peek() == ']') {
                ++m_pos;
                return true;
            }
            if (!value() || !sure_array_space()) return false;
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() != ']') return false;
            ++m_pos;
            return true;
        }
    }

    // The key just read, within the current section, is the one sought.
    bool is_target() const {
        const auto& target = *m_target;
        if (!m_section_named || m_section_path.size() + m_parts.size() != target.size()) return false;
        for (std::size_t i = 0; i < target.size(); ++i) {
            std::string_view part = i < m_section_path.size() ? m_section_path[i] : m_parts[i - m_section_path.size()];
            if (part != target[i]) return false;
        }
        return true;
    }

    bool inline_table_value() {
        ++m_pos; // '{'
        std::uint32_t table = m_target ? 0 : m_keys.add_unnamed(Node{});
        if (!sure_array_space()) return false;
        if (peek() == '}') {
            ++m_pos;
            return true;
        }
        while (true) {
            if (!key(false)) return false;
            const std::size_t parts = m_parts.size();
            if (m_key_depth + std::size_t(m_depth) + parts > std::size_t(kMaxNesting) || !define(table)) return false;
            if (peek() != '=') return false;
            ++m_pos;
            if (!sure_array_space()) return false;
            m_key_depth += parts;
            bool ok = value();
            m_key_depth -= parts;
            if (!ok || !sure_array_space()) return false;
            bool more = peek() == ',';
            if (!more && peek() != '}') return false;
            ++m_pos;
            if (!more) return true;
            if (!sure_array_space()) return false;
        }
    }
};

} // namespace

bool check_toml(std::string_view text) { return Checker(text).sure(); }

std::optional<std::pair<std::size_t, std::size_t>> locate_toml_value(std::string_view text,
                                                                     const std::vector<std::string>& path) {
    return Checker::locate(text, path);
}

} // namespace quvix::format::toml
