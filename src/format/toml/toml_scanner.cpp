// The scanner (see toml_scanner.h): the grammar of lines, headers, keys and values over the
// shared lexer's tokens, building the tree as it reads.

#include "format/toml/toml_scanner.h"

#include "format/toml/toml_lexer.h"
#include "format/toml/toml_sureness.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace quvix::format::toml {

namespace {

// Recursive descent over borrowed text. Each loop turn in run() reads one header or key line;
// header() returns the table that the following key lines fill, and value() is the single way into
// strings, scalars, arrays and inline tables. Two outcomes are kept apart: fail() records an error
// with its position, while doubt() only withdraws sureness and stops the reading in Vouch mode
// alone. The base is private, so code outside cannot move the cursor.
class Scanner : Lexer {
  public:
    // plain_text() runs only in Vouch mode; in the other modes m_sure starts false, doubts change
    // nothing and the reading goes on to the end or to a failure.
    Scanner(std::string_view text, ScanMode mode)
        : Lexer(text), m_vouch(mode == ScanMode::Vouch), m_build(mode != ScanMode::Measure),
          m_sure(m_vouch && plain_text(text)) {}

    bool run(Table& root, std::string& trailing) {
        Table* current = &root;
        while (true) {
            // Checked once per line, so a doubt raised by the last line still turns the result
            // into false. This return records no failure, and the root may already hold part of
            // the tree.
            if (gave_up()) return false;
            std::string prefix = take_blank_lines();
            if (at_end()) {
                // Blank lines and comments after the last content lead nothing, so they go to the
                // caller; `trailing` is left untouched when the scan stops early.
                trailing = std::move(prefix);
                return true;
            }
            if (peek() == '[') {
                current = header(root, std::move(prefix));
                if (!current) return false;
            } else {
                if (!key_value_line(*current, std::move(prefix))) return false;
            }
        }
    }

    std::optional<ScanFailure> failure;
    // The text is certainly valid TOML with the meaning the tree gives it (toml_sureness.h).
    bool sure() const { return m_sure && !failure; }

  private:
    // One counter serves headers, key lines and inline members, and the renderer sorts by it. It
    // starts at 1 because collect_headers gives order 0 to new tables that precede any parsed
    // header. A line takes its number after its value is read: in "a = {b = 1}", b gets 1 and a
    // gets 2.
    std::uint64_t m_position = 1;
    bool m_vouch;
    bool m_build;
    // Goes from true to false and never back. It must stay declared after m_vouch, which its
    // initialiser reads.
    bool m_sure;
    int m_depth = 0;     // arrays and inline tables open around the current value
    int m_key_depth = 0; // tables around the current value: section and dotted key segments
    // Number of key parts in the latest header, 0 before the first one; every key line starts its
    // depth count from here.
    int m_section_depth = 0;
    int m_inline_depth = 0; // inline tables among them
    // Tables made by dotted keys of the current section (header or inline table): only
    // these may take more dotted keys; reaching any other table by a dotted key is left
    // to the validating reader.
    std::unordered_set<const Table*> m_open_dotted;

    void doubt() { m_sure = false; }
    bool gave_up() const { return m_vouch && !m_sure; }
    // Inside an inline table TOML 1.0 allows neither line breaks nor comments.
    void inline_space(std::string_view run) {
        // The run is accepted all the same: a line break or comment here costs sureness but is
        // kept in the tree.
        if (m_inline_depth > 0 && !fits_inline_table(run)) doubt();
    }
    // The first failure wins, so an outer method can report its own without hiding the inner, more
    // exact one. The position is wherever the cursor stands, and the false result lets callers
    // return the call directly.
    bool fail(std::string message) {
        if (!failure) failure = ScanFailure{m_pos, std::move(message)};
        return false;
    }
    // Callers that have already read the key move the cursor back to its start first, so the
    // failure points at the key and not behind it.
    bool fail_deep(std::string message) {
        if (!failure) failure = ScanFailure{m_pos, std::move(message), true};
        return false;
    }
    bool too_deep(std::size_t key_parts) const {
        // The part count is capped before the cast, so a huge count cannot overflow int, and the
        // capped value of kMaxNesting + 1 is still over the limit on its own.
        return m_key_depth + m_depth + static_cast<int>(std::min<std::size_t>(key_parts, kMaxNesting + 1)) >
               kMaxNesting;
    }

    std::string take_spaces() { return std::string(spaces()); }
    std::string take_blank_lines() { return std::string(blank_lines()); }
    std::string take_array_space() { return std::string(array_space()); }

    // An empty string is a success, meaning the text ended without a line break; only nullopt is a
    // failure.
    std::optional<std::string> take_eol() {
        auto eol = line_end();
        if (!eol) {
            fail("expected the end of the line");
            return std::nullopt;
        }
        return std::string(*eol);
    }

    // Splits a dotted key without losing a byte: `a . "b"` gives a part with repr a and after " ",
    // then one with before " ", repr "b" in its quotes and the bare name b. Key lines and inline
    // members pass false because their leading space was already taken into the prefix; headers
    // pass true for the space behind the bracket.
    std::optional<std::vector<KeyPart>> key(bool leading_space) {
        std::vector<KeyPart> parts;
        while (true) {
            KeyPart part;
            if (leading_space || !parts.empty()) part.before = take_spaces();
            KeyToken token = key_segment();
            if (token.status == KeyToken::Status::Unterminated) {
                fail("unterminated key");
                return std::nullopt;
            }
            if (token.status == KeyToken::Status::Missing) {
                fail("expected a key");
                return std::nullopt;
            }
            part.repr = std::string(token.repr);
            if (token.quoted) {
                part.name = decode_string_repr(part.repr);
                // Empty keys are legal but rare enough to leave to the reader.
                if (!sure_string(part.repr, false) || part.name.empty()) doubt();
            } else {
                part.name = part.repr;
            }
            part.after = take_spaces();
            parts.push_back(std::move(part));
            // Every caller refuses a key past the nesting bound; reading the rest of an
            // endless dotted key would only cost time.
            if (parts.size() > std::size_t(kMaxNesting)) break;
            if (peek() != '.') break;
            ++m_pos;
        }
        return parts;
    }

    // Walks (creating as needed) the tables of a dotted key's leading parts.
    Table* enter_dotted(Table* table, const std::vector<KeyPart>& parts) {
        // The last part is the key being defined and is left to the caller, so a key of one part
        // returns the given table unchanged.
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            if (gave_up()) return nullptr;
            Item* item = table->get(parts[i].name);
            if (!item) {
                Table t;
                t.dotted = true;
                // A dotted table takes the form of its parent: inside braces it is stored as an
                // inline table value, elsewhere as a table item. sorted_lines looks for exactly
                // these two forms.
                t.is_inline = table->is_inline;
                if (table->is_inline)
                    item = &table->set(parts[i].name, Item(Value::inline_table(std::move(t)))).item;
                else
                    item = &table->set(parts[i].name, Item(std::move(t))).item;
                // sorted_lines folds an inline table into its parent's dotted keys only when this
                // flag is set; without it {a.b = 1} would be written with nested braces.
                if (item->is_value()) item->value->table->dotted = true;
                m_open_dotted.insert(item->table_like());
            } else if (!m_open_dotted.contains(item->table_like())) {
                doubt();
                // A table so far only named by longer headers ("[a.b.c]" before "[a]" and
                // "b.d = 1") has no header of its own; the lines that reach into it were
                // written in the enclosing section and are rendered there, as a dotted
                // table's lines are. Otherwise rendering would invent a "[a.b]" header and
                // move them under it.
                if (item->is_table() && item->table->implicit && !item->table->dotted) item->table->dotted = true;
            }
            Table* next = item->table_like();
            // The name already holds something that is no table, as with "a = 1" followed by "a.b
            // = 2"; the callers report it.
            if (!next) return nullptr;
            table = next;
        }
        return table;
    }

    // The key a line or inline member defines must be new in its table.
    void check_new_key(const Table& host, const std::string& name) {
        // The lookup is skipped once sureness is gone, since its answer could change nothing. A
        // duplicate is not a failure here, and the caller appends the entry regardless.
        if (m_sure && host.find(name)) doubt();
    }

    bool key_value_line(Table& table, std::string prefix) {
        std::size_t start = m_pos;
        auto parts = key(false);
        if (!parts) return false;
        // Set afresh for each line because the addition below is never undone. With [a.b] and "c.d
        // = 1" the value is read at key depth 2 + 2 = 4.
        m_key_depth = m_section_depth;
        if (too_deep(parts->size())) {
            m_pos = start;
            return fail_deep("keys nested too deeply");
        }
        m_key_depth += static_cast<int>(parts->size());
        if (peek() != '=') return fail("expected '='");
        ++m_pos;
        Value v;
        v.decor.prefix = take_spaces();
        if (!value(v)) return false;
        // Spaces and comment behind the value are kept as one suffix, so the renderer can put them
        // back unchanged.
        std::size_t suffix_start = m_pos;
        skip_spaces();
        skip_comment();
        v.decor.suffix = std::string(m_text.substr(suffix_start, m_pos - suffix_start));
        auto eol = take_eol();
        if (!eol) return false;
        // Measure mode checks the grammar only and leaves before the tree is touched, so clashes
        // between keys do not show up there.
        if (!m_build) return true;
        // The tables of a dotted key are made only after the whole line has been read, so a line
        // that breaks the grammar leaves none behind.
        Table* host = enter_dotted(&table, *parts);
        if (!host) return fail("dotted key runs into a value");
        LineInfo line{std::move(prefix), std::move(*parts), std::move(*eol), m_position++};
        // Taken from line.key, because `parts` has just been moved from.
        std::string name = line.key.back().name;
        check_new_key(*host, name);
        host->entries.push_back(Entry{std::move(name), Item(std::move(v)), std::move(line)});
        return true;
    }

    Table* header(Table& root, std::string prefix) {
        // Dotted tables are open to more dotted keys only within the section that made them; a
        // later section reaching one raises a doubt.
        m_open_dotted.clear();
        bool array = peek(1) == '[';
        std::size_t start = m_pos;
        m_pos += array ? 2 : 1;
        auto parts = key(true);
        if (!parts) return nullptr;
        // Header keys count from the root, so the depth left by the previous key line must not be
        // added.
        m_key_depth = 0;
        if (too_deep(parts->size())) {
            m_pos = start;
            fail_deep("keys nested too deeply");
            return nullptr;
        }
        m_section_depth = static_cast<int>(parts->size());
        if (array ? !(peek() == ']' && peek(1) == ']') : peek() != ']') {
            fail("expected ']'");
            return nullptr;
        }
        m_pos += array ? 2 : 1;
        std::size_t suffix_start = m_pos;
        skip_spaces();
        skip_comment();
        std::string suffix(m_text.substr(suffix_start, m_pos - suffix_start));
        auto eol = take_eol();
        if (!eol) return nullptr;
        // Any non-null pointer means "go on" to run(); in Measure mode nothing is stored through
        // it.
        if (!m_build) return &root;

        Table* table = &root;
        for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
            Item* item = table->get((*parts)[i].name);
            if (!item) {
                Table t;
                // Marks a table that was only passed through. The renderer writes no header for it
                // while it has no key lines, and a later header of its own may still define it.
                t.implicit = true;
                item = &table->set((*parts)[i].name, Item(std::move(t))).item;
            }
            // A header below an array of tables belongs to its latest element: after two [[a]]
            // headers, [a.b] goes into the second.
            if (item->is_array_of_tables() && !item->array->tables.empty())
                table = &item->array->tables.back();
            else if (item->is_table()) {
                // Adding sub-tables to a table made by dotted keys is left to the reader.
                if (item->table->dotted) doubt();
                table = item->table.get();
            } else {
                fail("header runs into a value");
                return nullptr;
            }
        }
        // A reference into `parts`, so moving them into header_key has to wait until after its
        // last use.
        const std::string& last = parts->back().name;
        Table* target = nullptr;
        if (array) {
            Item* item = table->get(last);
            if (!item) item = &table->set(last, Item(ArrayOfTables{})).item;
            if (!item->is_array_of_tables()) {
                fail("array header names a table");
                return nullptr;
            }
            item->array->tables.emplace_back();
            target = &item->array->tables.back();
        } else {
            Item* item = table->get(last);
            if (item && item->is_table()) {
                target = item->table.get();
                // Only a table so far made implicitly by longer headers may be defined here.
                if (!target->implicit || target->dotted) doubt();
                // Cleared so that a second header of the same name is noticed: after [a.b], the
                // first [a] is fine and the next one raises a doubt.
                target->implicit = false;
            } else if (!item) {
                target = table->set(last, Item(Table{})).item.table.get();
            } else {
                fail("header names a value");
                return nullptr;
            }
        }
        target->position = m_position++;
        target->decor.prefix = std::move(prefix);
        target->decor.suffix = std::move(suffix);
        // The renderer compares these names with the table's path and reuses the spelling when
        // they agree.
        target->header_key = std::move(*parts);
        target->header_eol = std::move(*eol);
        return target;
    }

    bool string_value(Value& v) {
        StringToken token = string_token();
        if (!token.closed) return fail("unterminated string");
        // Example: in """a"""""" three of the six closing quotes end the string, two more count as
        // content, and the one left over sets this flag.
        if (token.extra_quote) doubt();
        v.kind = ValueKind::String;
        v.repr = std::string(token.repr);
        if (m_sure && !sure_string(v.repr, token.multi)) doubt();
        return true;
    }

    bool scalar_value(Value& v) {
        ScalarToken scalar = scalar_token();
        std::string_view token = scalar.text;
        if (token.empty()) return fail("expected a value");
        if (m_sure && !sure_scalar(token)) doubt();
        v.repr = std::string(token);
        // The kind is read off the spelling, and the order of the tests matters. "true" and
        // "false" contain an e and would pass as floats; so would 0xE1 if the base prefixes were
        // not tested first. The letters i and n catch inf and nan.
        if (token == "true" || token == "false")
            v.kind = ValueKind::Boolean;
        else if (scalar.is_date || token.find(':') != std::string_view::npos)
            v.kind = ValueKind::Datetime;
        else if (token.starts_with("0x") || token.starts_with("0o") || token.starts_with("0b"))
            v.kind = ValueKind::Integer;
        else if (token.find_first_of(".eEin") != std::string_view::npos)
            v.kind = ValueKind::Float;
        else
            v.kind = ValueKind::Integer;
        return true;
    }

    bool array_value(Value& v) {
        ++m_pos; // '['
        v.kind = ValueKind::Array;
        while (true) {
            std::string run = take_array_space();
            inline_space(run);
            // Reached for an empty array or after a trailing comma. In the second case
            // array_trailing_comma is still true from the element before, so the comma is written
            // back.
            if (peek() == ']') {
                ++m_pos;
                v.array_trailing = std::move(run);
                return true;
            }
            Value element;
            element.decor.prefix = std::move(run);
            if (!value(element)) return false;
            std::string after = take_array_space();
            inline_space(after);
            if (peek() == ',') {
                ++m_pos;
                element.decor.suffix = std::move(after);
                v.elements.push_back(std::move(element));
                v.array_trailing_comma = true;
                continue;
            }
            if (peek() != ']') return fail("expected ',' or ']'");
            ++m_pos;
            // The space before the bracket goes to the array and not to the element, or it would
            // be written twice. "[1 , 2 ]" gives 1 the suffix " ", 2 the prefix " " and an empty
            // suffix, and the array the trailing " ".
            element.decor.suffix = std::string();
            v.elements.push_back(std::move(element));
            v.array_trailing_comma = false;
            v.array_trailing = std::move(after);
            return true;
        }
    }

    bool inline_table_value(Value& v) {
        ++m_pos; // '{'
        Table table;
        table.is_inline = true;
        std::string run = take_array_space();
        inline_space(run);
        // The closing brace is accepted without a member only here. After a comma the loop wants a
        // key, so "{a = 1,}" fails with "expected a key".
        if (peek() == '}') {
            ++m_pos;
            table.inline_trailing = std::move(run);
            v.kind = ValueKind::InlineTable;
            v.table = Box<Table>(std::move(table));
            return true;
        }
        std::string trailing;
        while (true) {
            std::size_t start = m_pos;
            auto parts = key(false);
            if (!parts) return false;
            if (too_deep(parts->size())) {
                m_pos = start;
                return fail_deep("keys nested too deeply");
            }
            if (peek() != '=') return fail("expected '='");
            ++m_pos;
            Value member;
            member.decor.prefix = take_array_space();
            inline_space(*member.decor.prefix);
            // Undone right after the value, even when it fails, so each member starts from the
            // depth of the table around it.
            m_key_depth += static_cast<int>(parts->size());
            bool ok = value(member);
            m_key_depth -= static_cast<int>(parts->size());
            if (!ok) return false;
            std::string after = take_array_space();
            inline_space(after);
            bool more = peek() == ',';
            if (!more && peek() != '}') return fail("expected ',' or '}'");
            ++m_pos;
            if (more) {
                member.decor.suffix = std::move(after);
            } else {
                member.decor.suffix = std::string();
                trailing = std::move(after);
            }
            // Without a tree to build, the loop still has to take the space after the comma, since
            // key(false) expects the cursor on the key itself.
            if (!m_build) {
                if (!more) break;
                run = take_array_space();
                inline_space(run);
                continue;
            }
            Table* host = enter_dotted(&table, *parts);
            if (!host) return fail("dotted key runs into a value");
            // `run` is the space before this member's key and becomes its prefix; the line break
            // is empty because members do not end lines.
            LineInfo line{std::move(run), std::move(*parts), std::string(), m_position++};
            std::string name = line.key.back().name;
            check_new_key(*host, name);
            host->entries.push_back(Entry{std::move(name), Item(std::move(member)), std::move(line)});
            if (!more) break;
            run = take_array_space();
            inline_space(run);
        }
        table.inline_trailing = std::move(trailing);
        v.kind = ValueKind::InlineTable;
        v.table = Box<Table>(std::move(table));
        return true;
    }

    bool value(Value& v) {
        // The scanner now reads text before anyone has validated it: deep nesting must end
        // in an error, not in a stack overflow. The validating reader refuses far less deep
        // nesting anyway, so its error is the one reported.
        if (too_deep(1)) return fail_deep("values nested too deeply");
        if (gave_up()) return false;
        switch (peek()) {
        case '"':
        case '\'':
            return string_value(v);
        case '[': {
            // The 65th open level only costs sureness; the failure for depth comes from
            // too_deep().
            if (++m_depth > 64) doubt();
            bool ok = array_value(v);
            --m_depth;
            return ok;
        }
        case '{': {
            if (++m_depth > 64) doubt();
            // Stays raised while nested values are read, so a line break in an array inside braces
            // raises a doubt too, while one between the inline tables of an outer array does not.
            ++m_inline_depth;
            bool ok = inline_table_value(v);
            --m_inline_depth;
            --m_depth;
            return ok;
        }
        default:
            // The end of the text lands here as well, since peek() then gives a null character;
            // the empty token becomes "expected a value".
            return scalar_value(v);
        }
    }
};

} // namespace

ScanOutcome scan_toml(std::string_view text, ScanMode mode, Table& root, std::string& trailing) {
    Scanner scanner(text, mode);
    ScanOutcome outcome;
    // Has to run before sure() is asked, which until then tells only what plain_text() found. A
    // false `read` can come without a failure when Vouch mode gave up on a doubt.
    outcome.read = scanner.run(root, trailing);
    outcome.sure = scanner.sure();
    outcome.failure = std::move(scanner.failure);
    return outcome;
}

} // namespace quvix::format::toml
