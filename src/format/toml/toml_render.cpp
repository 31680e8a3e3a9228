// Rendering (see toml_render.h). Every parsed line and header is written back with the text
// it was read with; only new or re-spelled ones get the default spelling.
//
// Rendering walks the tree with explicit stacks, and the path of a table is a chain of nodes
// linked to their parents rather than a copied list: a path is spelled out only for a line
// or header that is written, so the work stays linear in the size of the text however deep
// the tree is.

#include "format/toml/toml_render.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace quvix::format::toml {

namespace {

struct PathNode {
    const std::string* key;
    std::size_t parent;
    std::size_t depth;
};

constexpr std::size_t kNoNode = std::numeric_limits<std::size_t>::max();
constexpr std::uint64_t kNewLine = std::numeric_limits<std::uint64_t>::max();

struct LineRef {
    std::uint64_t position;
    const Entry* entry;         // a key line, or
    const std::string* remnant; // the comment and blank lines a removed one left
    std::size_t node;           // dotted path from the host table to the entry's table
};

class Paths {
  public:
    std::size_t add(const std::string& key, std::size_t parent) {
        m_nodes.push_back(PathNode{&key, parent, depth(parent) + 1});
        return m_nodes.size() - 1;
    }
    std::size_t depth(std::size_t node) const { return node == kNoNode ? 0 : m_nodes[node].depth; }
    // The keys from the top down.
    void spell(std::size_t node, std::vector<const std::string*>& out) const {
        out.clear();
        for (; node != kNoNode; node = m_nodes[node].parent) out.push_back(m_nodes[node].key);
        std::reverse(out.begin(), out.end());
    }
    // True when the key parts name the node's path followed by `last`.
    bool matches(const std::vector<KeyPart>& parts, std::size_t node, const std::string& last) const {
        if (parts.size() != depth(node) + 1 || parts.back().name != last) return false;
        for (std::size_t i = parts.size() - 1; i-- > 0; node = m_nodes[node].parent)
            if (parts[i].name != *m_nodes[node].key) return false;
        return true;
    }

  private:
    std::vector<PathNode> m_nodes;
};

// The lines a table's section holds: its own and those of the dotted tables below it, with
// the remnants of removed ones, in the order they are written.
void sorted_lines(const Table& table, Paths& paths, std::vector<LineRef>& out) {
    out.clear();
    out.reserve(table.entries.size() + table.remnants.size());
    struct Frame {
        const Table* table;
        std::size_t next;
        std::size_t node;
    };
    std::vector<Frame> stack{{&table, 0, kNoNode}};
    for (const Remnant& r : table.remnants) out.push_back(LineRef{r.position, nullptr, &r.text, kNoNode});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.table->entries.size()) {
            stack.pop_back();
            continue;
        }
        const Table& host = *frame.table;
        const std::size_t node = frame.node;
        const Entry& e = host.entries[frame.next++];
        const Table* dotted = nullptr;
        if (e.item.is_value()) {
            const Value& v = *e.item.value;
            if (v.kind == ValueKind::InlineTable && v.table->dotted && host.is_inline)
                dotted = v.table.get();
            else
                out.push_back(LineRef{e.line ? e.line->position : kNewLine, &e, nullptr, node});
        } else if (e.item.is_table() && e.item.table->dotted) {
            dotted = e.item.table.get();
        }
        if (!dotted) continue;
        std::size_t child = paths.add(e.key, node);
        for (const Remnant& r : dotted->remnants) out.push_back(LineRef{r.position, nullptr, &r.text, child});
        stack.push_back(Frame{dotted, 0, child});
    }
    auto before = [](const LineRef& a, const LineRef& b) { return a.position < b.position; };
    // Parsed tables are almost always in order already.
    if (!std::is_sorted(out.begin(), out.end(), before)) std::stable_sort(out.begin(), out.end(), before);
}

bool has_key_lines(const std::vector<LineRef>& lines) {
    return std::any_of(lines.begin(), lines.end(), [](const LineRef& l) { return l.entry != nullptr; });
}

// A prefix whose first line is blank: it separates what it leads from what precedes it.
bool starts_blank(std::string_view prefix) {
    std::size_t end = prefix.find('\n');
    if (end == std::string_view::npos) return false;
    return prefix.substr(0, end).find_first_not_of(" \t\r") == std::string_view::npos;
}

// Drops the blank lines at the end of a run of whole lines.
void trim_blank_tail(std::string& text) {
    while (!text.empty()) {
        std::size_t end = text.size() - 1; // the line break of the last line
        std::size_t start = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        if (std::string_view(text).substr(start, end - start).find_first_not_of(" \t\r") != std::string_view::npos)
            return;
        text.resize(start);
    }
}

class Writer {
  public:
    Writer(std::string& out, Paths& paths) : m_out(out), m_paths(paths) {}

    void key(const LineRef& line) {
        const Entry& e = *line.entry;
        if (e.line && m_paths.matches(e.line->key, line.node, e.key)) {
            bool first = true;
            for (const KeyPart& part : e.line->key) {
                if (!first) m_out.push_back('.');
                first = false;
                m_out += part.before;
                m_out += part.repr;
                m_out += part.after;
            }
            return;
        }
        m_paths.spell(line.node, m_spelled);
        for (const std::string* segment : m_spelled) {
            m_out += key_repr(*segment);
            m_out.push_back('.');
        }
        m_out += key_repr(e.key);
        m_out.push_back(' ');
    }

    void value(const Value& root) {
        if (root.kind != ValueKind::Array && root.kind != ValueKind::InlineTable) {
            m_out += root.repr;
            return;
        }
        std::vector<Task> stack{Task{Task::Kind::Value, {}, &root, {}}};
        std::vector<LineRef> members;
        while (!stack.empty()) {
            Task task = stack.back();
            stack.pop_back();
            if (task.kind == Task::Kind::Text) {
                m_out += task.text;
                continue;
            }
            if (task.kind == Task::Kind::Key) {
                key(task.line);
                continue;
            }
            const Value& v = *task.value;
            if (v.kind == ValueKind::Array) {
                m_out.push_back('[');
                stack.push_back(text("]"));
                stack.push_back(text(v.array_trailing));
                if (v.array_trailing_comma && !v.elements.empty()) stack.push_back(text(","));
                for (std::size_t i = v.elements.size(); i-- > 0;) {
                    const Value& element = v.elements[i];
                    stack.push_back(text(element.decor.suffix ? std::string_view(*element.decor.suffix) : ""));
                    stack.push_back(Task{Task::Kind::Value, {}, &element, {}});
                    stack.push_back(text(element.decor.prefix ? std::string_view(*element.decor.prefix)
                                         : i > 0              ? " "
                                                              : ""));
                    if (i > 0) stack.push_back(text(","));
                }
            } else if (v.kind == ValueKind::InlineTable) {
                m_out.push_back('{');
                sorted_lines(*v.table, m_paths, members);
                stack.push_back(text("}"));
                stack.push_back(text(v.table->inline_trailing ? std::string_view(*v.table->inline_trailing)
                                     : members.empty()        ? ""
                                                              : " "));
                for (std::size_t i = members.size(); i-- > 0;) {
                    const Entry& e = *members[i].entry;
                    const Value& member = *e.item.value;
                    stack.push_back(text(member.decor.suffix ? std::string_view(*member.decor.suffix) : ""));
                    stack.push_back(Task{Task::Kind::Value, {}, &member, {}});
                    stack.push_back(text(member.decor.prefix ? std::string_view(*member.decor.prefix) : " "));
                    stack.push_back(text("="));
                    stack.push_back(Task{Task::Kind::Key, {}, nullptr, members[i]});
                    stack.push_back(text(e.line ? std::string_view(e.line->prefix) : " "));
                    if (i > 0) stack.push_back(text(","));
                }
            } else {
                m_out += v.repr;
            }
        }
    }

  private:
    struct Task {
        enum class Kind : std::uint8_t { Text, Value, Key } kind;
        std::string_view text;
        const Value* value;
        LineRef line;
    };
    static Task text(std::string_view t) { return Task{Task::Kind::Text, t, nullptr, {}}; }

    std::string& m_out;
    Paths& m_paths;
    std::vector<const std::string*> m_spelled;
};

struct HeaderRef {
    const Table* table;         // a header, or
    const std::string* remnant; // the comment and blank lines a removed one left
    std::size_t node;
    bool array;
    std::uint64_t order;
    std::uint64_t sequence;
};

// Every header and header remnant below the root, in tree order; a new table (no position)
// is ordered right after the table that precedes it in tree order.
std::vector<HeaderRef> collect_headers(const Table& root, Paths& paths) {
    std::vector<HeaderRef> out;
    std::uint64_t last = 0, sequence = 0;
    auto add = [&](const Table& t, std::size_t node, bool array) {
        if (t.position) {
            last = *t.position;
            out.push_back(HeaderRef{&t, nullptr, node, array, last, 0});
        } else {
            out.push_back(HeaderRef{&t, nullptr, node, array, last, ++sequence});
        }
    };
    auto add_remnants = [&](const Table& t) {
        for (const Remnant& r : t.header_remnants)
            out.push_back(HeaderRef{nullptr, &r.text, kNoNode, false, r.position, 0});
    };
    struct Frame {
        const Table* table;
        std::size_t next;
        std::size_t element; // next element of the array of tables at `next`
        std::size_t node;
        std::size_t array_node;
    };
    std::vector<Frame> stack{{&root, 0, 0, kNoNode, kNoNode}};
    add_remnants(root);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.table->entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry& e = frame.table->entries[frame.next];
        if (e.item.is_table()) {
            ++frame.next;
            std::size_t node = paths.add(e.key, frame.node);
            const Table& child = *e.item.table;
            if (!child.dotted) add(child, node, false);
            add_remnants(child);
            stack.push_back(Frame{&child, 0, 0, node, kNoNode});
        } else if (e.item.is_array_of_tables()) {
            const auto& tables = e.item.array->tables;
            if (frame.element == 0) frame.array_node = paths.add(e.key, frame.node);
            if (frame.element == tables.size()) {
                frame.element = 0;
                ++frame.next;
                continue;
            }
            const Table& element = tables[frame.element++];
            std::size_t node = frame.array_node;
            add(element, node, true);
            add_remnants(element);
            stack.push_back(Frame{&element, 0, 0, node, kNoNode});
        } else {
            ++frame.next;
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const HeaderRef& a, const HeaderRef& b) {
        return a.order != b.order ? a.order < b.order : a.sequence < b.sequence;
    });
    return out;
}

class Renderer {
  public:
    Renderer(const std::string& eol, std::string& out) : m_eol(eol), m_out(out), m_writer(out, m_paths) {}

    void body(const Table& table) {
        sorted_lines(table, m_paths, m_lines);
        lines(m_lines);
    }

    void headers(const Table& root) {
        for (const HeaderRef& ref : collect_headers(root, m_paths)) {
            if (ref.remnant)
                m_pending += *ref.remnant;
            else
                header(ref);
        }
    }

    void finish(const std::string& trailing) {
        // Blank lines at the very end separate nothing.
        flush(trailing.empty() || starts_blank(trailing));
        m_out += trailing;
    }

  private:
    void lines(const std::vector<LineRef>& sorted) {
        for (const LineRef& line : sorted) {
            if (line.remnant) {
                m_pending += *line.remnant;
                continue;
            }
            const Entry& e = *line.entry;
            flush(e.line && starts_blank(e.line->prefix));
            start_line();
            if (e.line) m_out += e.line->prefix;
            m_writer.key(line);
            m_out.push_back('=');
            const Value& v = *e.item.value;
            m_out += v.decor.prefix ? std::string_view(*v.decor.prefix) : " ";
            m_writer.value(v);
            if (v.decor.suffix) m_out += *v.decor.suffix;
            m_out += e.line ? std::string_view(e.line->eol) : std::string_view(m_eol);
        }
    }

    void header(const HeaderRef& ref) {
        const Table& t = *ref.table;
        sorted_lines(t, m_paths, m_lines);
        if (!ref.array && t.implicit && !has_key_lines(m_lines)) {
            for (const LineRef& line : m_lines)
                if (line.remnant) m_pending += *line.remnant;
            return;
        }
        // A new table is set apart by a blank line.
        std::string_view prefix = t.decor.prefix                       ? std::string_view(*t.decor.prefix)
                                  : m_out.empty() && m_pending.empty() ? std::string_view()
                                                                       : std::string_view(m_eol);
        flush(starts_blank(prefix));
        start_line();
        m_out += prefix;
        m_out += ref.array ? "[[" : "[";
        m_paths.spell(ref.node, m_spelled);
        bool same = t.header_key.size() == m_spelled.size();
        for (std::size_t i = 0; same && i < m_spelled.size(); ++i) same = t.header_key[i].name == *m_spelled[i];
        for (std::size_t i = 0; i < m_spelled.size(); ++i) {
            if (i > 0) m_out.push_back('.');
            if (same) {
                m_out += t.header_key[i].before;
                m_out += t.header_key[i].repr;
                m_out += t.header_key[i].after;
            } else {
                m_out += key_repr(*m_spelled[i]);
            }
        }
        m_out += ref.array ? "]]" : "]";
        if (t.decor.suffix) m_out += *t.decor.suffix;
        m_out += (t.position && same) ? std::string_view(t.header_eol) : std::string_view(m_eol);
        lines(m_lines);
    }

    // Remnants wait until the next line is known: when that line opens with a blank line of
    // its own, the remnant's closing blank lines would only double it.
    void flush(bool next_starts_blank) {
        if (m_pending.empty()) return;
        if (next_starts_blank) trim_blank_tail(m_pending);
        if (!m_pending.empty()) {
            start_line();
            m_out += m_pending;
        }
        m_pending.clear();
    }

    // A new line after a last line that had no line break needs one first.
    void start_line() {
        if (!m_out.empty() && m_out.back() != '\n') m_out += m_eol;
    }

    const std::string& m_eol;
    std::string& m_out;
    Paths m_paths;
    Writer m_writer;
    std::vector<LineRef> m_lines;
    std::vector<const std::string*> m_spelled;
    std::string m_pending;
};

} // namespace

std::string render_value(const Value& value) {
    std::string out;
    Paths paths;
    Writer(out, paths).value(value);
    return out;
}

void render_tree(const Table& root, const std::string& trailing, const std::string& eol, std::string& out) {
    Renderer renderer(eol, out);
    renderer.body(root);
    renderer.headers(root);
    renderer.finish(trailing);
}

} // namespace quvix::format::toml
