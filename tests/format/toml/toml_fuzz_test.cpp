// Seeded random round trips: generated documents (every construct, random spacing, comments
// and line endings) and byte mutations of them must render back byte for byte whenever they
// parse, and the scanner must describe the same keys as the validating reader.

#include "format/toml/toml_document.h"

#include <random>
#include <set>

#include <gtest/gtest.h>

#include <toml++/toml.h>

using namespace quvix::format::toml;

namespace {

// Key names come from a counter that grows with each name, so two keys in a document never clash
// and nearly all the text is meant to parse. document() strings together root lines, headers with
// their lines and reach_in() sections, and each part draws its layout from the same random stream.
// One more call to pick() therefore changes everything generated after it for a given seed.
class Generator {
  public:
    explicit Generator(unsigned seed) : m_rng(seed) {}

    std::string document() {
        // One document in four uses CR LF throughout its line breaks, except inside the multi-line
        // strings of scalar(), which hold a bare LF. Such a document mixes both endings.
        m_eol = pick(4) == 0 ? "\r\n" : "\n";
        m_counter = 0;
        std::string out;
        int root_lines = pick(4);
        // These lines come before the first header, so their keys belong to the root table.
        for (int i = 0; i < root_lines; ++i) out += line();
        int tables = pick(5);
        std::vector<std::string> names;
        for (int i = 0; i < tables; ++i) {
            if (pick(5) == 0) {
                out += reach_in();
                continue;
            }
            out += blank();
            std::string name = fresh();
            // Nesting the new table under an earlier one gives, say, "k0.b-3_x". The emptiness
            // test must hold before names is indexed, because pick(0) has no valid range.
            if (pick(3) == 0 && !names.empty()) name = names[pick(names.size())] + "." + fresh();
            bool array = pick(4) == 0;
            out += array ? "[[" : "[";
            out += space() + dotted(name) + space();
            out += array ? "]]" : "]";
            out += comment() + m_eol;
            // Array-of-tables names are not remembered, so this branch extends plain tables only.
            // reach_in() covers tables below an array element.
            if (!array) names.push_back(name);
            int lines = pick(4);
            for (int j = 0; j < lines; ++j) out += line();
        }
        out += blank();
        // One document in three loses its last line break, which covers a final line that ends
        // with the text. Cutting by the length of m_eol removes both bytes of a CR LF and leaves
        // no lone CR behind.
        if (pick(3) == 0 && !out.empty() && out.ends_with(m_eol)) out.resize(out.size() - m_eol.size());
        return out;
    }

  private:
    // The engine's sequence is fixed by the standard, but the distribution in pick() and the order
    // in which the operands of + are evaluated are not. A seed can therefore give different text
    // with another compiler or library.
    std::mt19937 m_rng;
    std::string m_eol;
    int m_counter = 0;

    // The bounds are inclusive, so the result lies in 0 to n - 1. n must be at least 1: for 0 the
    // subtraction wraps round to the largest size_t.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_rng); }
    std::string space() {
        // The empty string stands twice, so a third of the gaps have no space at all, as in
        // "k0=1".
        static const char* spaces[] = {"", "", " ", "  ", "\t", " \t "};
        return spaces[pick(6)];
    }
    // Ends a header or a key line. With an empty space() the sign touches what precedes it, as in
    // "1# note é", and the accented letter puts a multi-byte character in the comment.
    std::string comment() {
        switch (pick(4)) {
        case 0:
            return space() + "# note é";
        case 1:
            return space() + "#";
        default:
            return space();
        }
    }
    std::string blank() {
        std::string out;
        int n = pick(3);
        // The "# c" start is what comment_lines() looks for later. The other comments written by
        // this class start differently, so changing this prefix would leave that check comparing
        // empty lists.
        for (int i = 0; i < n; ++i) out += space() + (pick(2) ? "# c" + std::to_string(i) : "") + m_eol;
        return out;
    }
    // The forms cover bare, basic-quoted and literal-quoted keys. None contains a dot, which
    // dotted() depends on.
    std::string fresh() {
        static const char* forms[] = {"k{}", "\"q {}\"", "'l{}'", "b-{}_x"};
        return fmt_key(forms[pick(4)], m_counter++);
    }
    static std::string fmt_key(const char* form, int n) {
        std::string s = form;
        auto at = s.find("{}");
        // Every form must contain "{}": otherwise at would be npos and replace() would throw.
        s.replace(at, 2, std::to_string(n));
        return s;
    }
    // The header/line key: segments separated by dots with optional spacing.
    std::string dotted(const std::string& name) {
        std::string out;
        // Splits at every dot without looking at quotes, which works because names from fresh()
        // hold none. "k0.'l1'" may become "k0 . 'l1'".
        for (char c : name) {
            if (c == '.')
                out += space() + "." + space();
            else
                out.push_back(c);
        }
        return out;
    }
    std::string header(const std::string& name, bool array) {
        return blank() + (array ? "[[" : "[") + space() + dotted(name) + space() + (array ? "]]" : "]") + comment() +
               m_eol;
    }
    // Dotted keys reaching into tables so far only named by a longer header, maybe under an
    // array of tables: "[s.m1.m2.leaf]", later "[s]" (or "[s.m1]") with "m1.m2.x = v".
    std::string reach_in() {
        std::string out, base;
        // One time in three the whole section sits below a new array of tables, so its paths
        // resolve inside that array's latest element.
        if (pick(3) == 0) {
            base = fresh();
            out += header(base, true);
            base += ".";
        }
        std::string section = base + fresh();
        std::vector<std::string> middle(1 + pick(3));
        for (auto& m : middle) m = fresh();
        // Counts how many middle tables the short header will name. It stays below middle.size(),
        // so at least one is left for the dotted keys to reach. With middle {m1, m2} and defined
        // 1, the short header is [s.m1] and the reaching key is m2.x.
        std::size_t defined = pick(middle.size());
        std::string path = section;
        for (const auto& m : middle) path += "." + m;
        // The long header comes first, so that section and the middle tables exist without a
        // header of their own when the short header opens one of them.
        out += header(path + "." + fresh(), pick(4) == 0);
        for (int j = pick(3); j > 0; --j) out += line();
        std::string short_header = section, reach;
        for (std::size_t k = 0; k < middle.size(); ++k) {
            if (k < defined)
                short_header += "." + middle[k];
            else
                reach += middle[k] + ".";
        }
        out += header(short_header, false);
        // At least one reaching line is written, otherwise the section would not exercise the case
        // it is built for. Ordinary lines may be mixed in before it.
        for (int j = 1 + pick(3); j > 0; --j) {
            if (pick(3) == 0) out += line();
            out += blank() + space() + dotted(reach + fresh()) + space() + "=" + space() + value(0) + comment() + m_eol;
        }
        return out;
    }
    std::string line() {
        std::string key = fresh();
        // One key in four has two segments. Both are fresh, so the dotted key opens a new table
        // and cannot run into an existing one.
        if (pick(4) == 0) key += space() + "." + space() + fresh();
        return blank() + space() + key + space() + "=" + space() + value(0) + comment() + m_eol;
    }
    std::string scalar() {
        static const char* scalars[] = {
            "1",
            "-17",
            "+3",
            "1_000",
            "0xBEEF",
            "0o17",
            "0b101",
            "3.14",
            "-0.0",
            "1e10",
            "6.626e-34",
            "inf",
            "-inf",
            "nan",
            "true",
            "false",
            "\"plain\"",
            "\"es\\\"c\\u00e9\"",
            "'lit\\eral'",
            "\"\"",
            "''",
            "\"\"\"\nml\\\n  x\"\"\"",
            "'''raw''x'''",
            "1979-05-27T07:32:00Z",
            "1979-05-27 07:32:00",
            "1979-05-27",
            "07:32:00.5",
            "\"中文\"",
        };
        return scalars[pick(std::size(scalars))];
    }
    std::string value(int depth) {
        // Values at depth 0 to 2 become an array or an inline table one time in six each. At depth
        // 3 a scalar is forced, which bounds the recursion.
        int kind = depth > 2 ? 0 : pick(6);
        if (kind == 4) {
            std::string out = "[";
            int n = pick(4);
            for (int i = 0; i < n; ++i) {
                if (i) out += ",";
                out += array_space() + value(depth + 1) + array_space();
            }
            // A trailing comma needs an element before it, since TOML allows "[1,]" but not "[,]".
            if (n && pick(2)) out += "," + array_space();
            return out + "]";
        }
        // Gaps here come from space() and there is no trailing comma, because TOML 1.0 allows
        // neither a line break between the entries of an inline table nor a comma after the last
        // one. A nested array may still span lines.
        if (kind == 5) {
            std::string out = "{";
            int n = pick(3);
            for (int i = 0; i < n; ++i) {
                if (i) out += ",";
                std::string key = fresh();
                if (pick(4) == 0) key += space() + "." + space() + fresh();
                out += space() + key + space() + "=" + space() + value(depth + 1) + space();
            }
            if (!n) out += space();
            return out + "}";
        }
        return scalar();
    }
    // TOML allows line breaks and comments between array elements. The comment form ends with
    // m_eol, or it would swallow the comma or bracket that follows.
    std::string array_space() {
        switch (pick(5)) {
        case 0:
            return m_eol + "  ";
        case 1:
            return " # in array" + m_eol;
        default:
            return space();
        }
    }
};

// Documents built from a few reused names, so that keys meet again: duplicate keys, tables
// defined twice, dotted keys reaching into headers' tables and inline tables, arrays of
// tables, and values at the edges of what TOML allows.
class ClashGenerator {
  public:
    explicit ClashGenerator(unsigned seed) : m_rng(seed) {}

    std::string document() {
        std::string out;
        int lines = pick(12);
        for (int i = 0; i < lines; ++i) {
            // Two lines in six are headers and the rest are key lines. Nothing here avoids a clash
            // or an invalid value: the validating reader decides which documents are good.
            switch (pick(6)) {
            case 0:
                out += "[" + path() + "]" + eol();
                break;
            case 1:
                out += "[[" + path() + "]]" + eol();
                break;
            default:
                out += path() + " = " + value(0) + eol();
            }
        }
        return out;
    }

  private:
    std::mt19937 m_rng;

    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_rng); }
    std::string eol() {
        switch (pick(8)) {
        case 0:
            return " # c\n";
        case 1:
            return "\r\n";
        default:
            return "\n";
        }
    }
    std::string name() {
        static const char* names[] = {"a", "b", "c", "\"a\"", "'b'", "\"\"", "\"\\u0061\"", "\"a\\tb\""};
        return names[pick(std::size(names))];
    }
    std::string path() {
        // Another segment follows one time in three, so most paths are short and meet again often
        // within a few lines.
        std::string out = name();
        while (pick(3) == 0) out += (pick(2) ? "." : " . ") + name();
        return out;
    }
    std::string scalar() {
        // Valid and invalid neighbours stand side by side. 9223372036854775807 fits a signed
        // 64-bit integer while 9223372036854775808 does not, and 2000-02-29 exists while
        // 1979-02-29 does not. A literal string closed by five quotes keeps two of them as
        // content, but six are one too many.
        static const char* scalars[] = {
            "0",
            "-0",
            "+0",
            "01",
            "1__0",
            "_1",
            "1_",
            "9223372036854775807",
            "9223372036854775808",
            "-9223372036854775808",
            "123456789012345678",
            "0x7FFFFFFFFFFFFFFF",
            "0xFFFFFFFFFFFFFFFF",
            "0x_1",
            "0X1",
            "-0x1",
            "0o8",
            "0b2",
            "0b1_0",
            "1.0",
            "1.",
            ".5",
            "1e",
            "1e+5",
            "1E-05",
            "1e400",
            "1e-400",
            "1.5e308",
            "+inf",
            "-nan",
            "Inf",
            "nan_",
            "1_000.0_1",
            "0.0e0",
            "00.1",
            "1e_5",
            "1979-02-29",
            "2000-02-29",
            "1979-02-28",
            "1979-13-01",
            "1979-00-10",
            "1979-01-32",
            "1979-05-27T24:00:00",
            "1979-05-27T23:59:60",
            "1979-05-27T07:32",
            "1979-05-27t07:32:00z",
            "1979-05-27T07:32:00+24:00",
            "1979-05-27T07:32:00-07:00",
            "1979-05-27 07:32:00.1234567891",
            "07:32:00.123456789",
            "7:32:00",
            "\"a\\eb\"",
            "\"a\\x41\"",
            "\"\\uD800\"",
            "\"\\U00110000\"",
            "\"\\U0001F600\"",
            "\"\\q\"",
            "\"\"\"a\\ \n  b\"\"\"",
            "\"\"\"a\\ x\"\"\"",
            "\"\"\"\"\"\"\"",
            "'''a''''''",
            "'''a'''''",
            "\"tab\there\"",
            "true",
            "True",
            "\"\xe4\xb8\xad\"",
            "'lit'",
        };
        return scalars[pick(std::size(scalars))];
    }
    std::string value(int depth) {
        // From depth 4 on the choice is fixed at 9, which falls to the scalar case and ends the
        // recursion.
        switch (depth > 3 ? 9 : pick(10)) {
        case 0: {
            std::string out = "[";
            int n = pick(3);
            for (int i = 0; i < n; ++i) out += (i ? ", " : "") + value(depth + 1);
            // With elements present both endings are valid. After an empty list the comma gives
            // "[,", which TOML refuses.
            if (pick(4) == 0) out += pick(2) ? ",\n" : " # c\n";
            return out + "]";
        }
        case 1:
        case 2: {
            std::string out = "{";
            int n = pick(4);
            for (int i = 0; i < n; ++i) out += std::string(i ? ", " : " ") + path() + " = " + value(depth + 1);
            // A trailing comma and a line break are both forbidden here by TOML 1.0, so this
            // branch yields texts that a lenient scanner would wrongly vouch for.
            if (pick(6) == 0) out += pick(2) ? "," : "\n";
            return out + " }";
        }
        default:
            return scalar();
        }
    }
};

// Every key path with the kind found there, as the validating reader sees it.
void describe(const ::toml::node& node, const std::string& path, std::set<std::string>& out) {
    // Facts have the form "/a/0/b:value" and go into a set, so the order of keys does not matter.
    // The kind is recorded but the value itself is not. This overload must write paths just as the
    // ones for Table and Value do, or equal documents would compare as different.
    if (auto* t = node.as_table()) {
        out.insert(path + ":table");
        for (auto&& [k, v] : *t) describe(v, path + "/" + std::string(k.str()), out);
    } else if (auto* a = node.as_array()) {
        out.insert(path + ":array");
        for (std::size_t i = 0; i < a->size(); ++i) describe(*a->get(i), path + "/" + std::to_string(i), out);
    } else {
        out.insert(path + ":value");
    }
}

// Declared ahead because the Value and Table overloads call each other.
void describe(const Table& table, const std::string& path, std::set<std::string>& out);

void describe(const Value& v, const std::string& path, std::set<std::string>& out) {
    // An inline table is reported as a plain table, since the validating reader's tree holds the
    // same node type for both.
    if (v.kind == ValueKind::InlineTable) {
        describe(*v.table, path, out);
    } else if (v.kind == ValueKind::Array) {
        out.insert(path + ":array");
        for (std::size_t i = 0; i < v.elements.size(); ++i)
            describe(v.elements[i], path + "/" + std::to_string(i), out);
    } else {
        out.insert(path + ":value");
    }
}

void describe(const Table& table, const std::string& path, std::set<std::string>& out) {
    out.insert(path + ":table");
    for (const Entry& e : table.entries) {
        std::string p = path + "/" + e.key;
        if (e.item.is_value())
            describe(*e.item.value, p, out);
        else if (e.item.is_table())
            describe(*e.item.table, p, out);
        else if (e.item.is_array_of_tables()) {
            // The reader holds [[a]] as an ordinary array of tables, so it is flattened to the
            // same form here: "/a:array", then "/a/0:table" and so on.
            out.insert(p + ":array");
            for (std::size_t i = 0; i < e.item.array->tables.size(); ++i)
                describe(e.item.array->tables[i], p + "/" + std::to_string(i), out);
        }
    }
}

// Compares the two parsers' verdicts first, then the checker's with the scanner's, and for
// accepted text the rendered bytes and the keys. parsed counts the texts that got as far as the
// last two, so that callers can tell whether enough did.
void check(const std::string& text, int& parsed) {
    std::optional<::toml::table> reference;
    try {
        reference = ::toml::parse(text);
    } catch (const ::toml::parse_error&) {
    }
    TomlSyntaxError err;
    auto doc = Document::parse(text, &err);
    ASSERT_EQ(reference.has_value(), doc.has_value()) << text << "\n" << err.message;
    // The checker that vouches for rendered text reaches the scanner's verdict exactly.
    ASSERT_EQ(checker_vouches_for(text), scanner_vouches_for(text)) << text;
    // For refused text, agreeing on the refusal is all there is to check.
    if (!doc) return;
    ++parsed;
    ASSERT_EQ(doc->render(), text);
    std::set<std::string> want, got;
    describe(*reference, "", want);
    describe(doc->root(), "", got);
    ASSERT_EQ(got, want) << text;
}

} // namespace

TEST(TomlDocumentFuzz, GeneratedDocumentsRoundTrip) {
    int parsed = 0;
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        Generator gen(seed);
        std::string text = gen.document();
        SCOPED_TRACE(seed);
        check(text, parsed);
        // A failed ASSERT returns from check() only, so the loop has to stop itself or it would go
        // on reporting further seeds.
        if (HasFatalFailure()) return;
    }
    // Refused texts skip the round trip, so without this floor a generator that wrote mostly
    // invalid documents would still pass.
    EXPECT_GT(parsed, 2500);
}

TEST(TomlDocumentFuzz, MutatedDocumentsRoundTripWhenTheyParse) {
    // One engine serves the whole loop, so the edits made for a seed depend on all seeds before
    // it. A failing seed cannot be replayed by running that seed alone.
    std::mt19937 rng(7);
    // Mostly bytes with a meaning in TOML, so that an edit tends to hit structure, numbers or
    // escapes.
    const std::string alphabet = " \t\r\n#=[]{},.\"'\\x1_-:eE+";
    int parsed = 0;
    for (unsigned seed = 1; seed <= 3000; ++seed) {
        Generator gen(seed);
        std::string text = gen.document();
        if (text.empty()) continue;
        int edits = 1 + rng() % 3;
        for (int i = 0; i < edits; ++i) {
            // An earlier erase can leave the text empty, and the modulo below would then divide by
            // zero.
            if (text.empty()) break;
            // The position counts bytes, so an edit can split a multi-byte character and leave
            // invalid UTF-8, which both parsers must then refuse.
            std::size_t at = rng() % text.size();
            switch (rng() % 3) {
            case 0:
                text[at] = alphabet[rng() % alphabet.size()];
                break;
            case 1:
                text.insert(text.begin() + at, alphabet[rng() % alphabet.size()]);
                break;
            default:
                text.erase(at, 1);
            }
        }
        SCOPED_TRACE(seed);
        check(text, parsed);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(parsed, 100);
}

#include "format/live_document.h"
#include "format/toml/toml_edit.h"

namespace {

// Every key path of a document whose item is a value, with its canonical text.
void value_paths(const Table& table, std::vector<std::string>& path,
                 std::vector<std::pair<std::vector<std::string>, std::string>>& out) {
    for (const Entry& e : table.entries) {
        // path works as a stack shared by the recursion: the key is pushed for this entry and its
        // children and popped before the next sibling. The list receives a copy.
        path.push_back(e.key);
        // An array is listed as one value with its whole text. An inline table is not listed as a
        // value itself.
        if (e.item.is_value() && e.item.value->kind != ValueKind::InlineTable)
            out.push_back({path, quvix::format::toml::toml_item_canonical_text(e.item)});
        if (const Table* t = e.item.table_like()) value_paths(*t, path, out);
        path.pop_back();
    }
}

// The comment lines of a text (blank() writes them only between lines, never inside a value),
// in order.
std::vector<std::string> comment_lines(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::size_t first = line.find_first_not_of(" \t");
        // Indentation and a trailing CR are cut off, so "  # c0\r" is kept as "# c0" and a change
        // of either does not count as a lost comment. Comments that follow a key or header on the
        // same line are not collected.
        if (first != std::string_view::npos && line.substr(first).starts_with("# c"))
            out.emplace_back(line.substr(first, line.find_last_not_of("\r") + 1 - first));
        // The last line may have no break. Going on would compute npos + 1, which wraps to 0 and
        // would start the scan again for ever.
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

} // namespace

// Random edits (set a value, set a table, remove) at existing and new paths of generated
// documents: the result always reads back as TOML, holds the edit, every value the edit did
// not touch keeps its exact text, and every comment line stays, in its order.
TEST(TomlDocumentFuzz, RandomEditsKeepEverythingElse) {
    using namespace quvix::format::toml;
    std::mt19937 rng(23);
    int edited = 0;
    for (unsigned seed = 1; seed <= 1500; ++seed) {
        Generator gen(seed);
        std::string text = gen.document();
        auto doc = quvix::format::parse_toml_document("f.toml", text);
        if (!doc) continue;
        std::vector<std::pair<std::vector<std::string>, std::string>> before;
        std::vector<std::string> scratch;
        // The values are recorded before the edit, because the document is changed in place below.
        value_paths(doc->root(), scratch, before);
        std::vector<std::string> target;
        // Two times in three an existing value is the target, if there is one. Otherwise the path
        // is new: the generator never writes a key starting with "fresh", and a "leaf" below it
        // needs a parent that does not exist yet.
        if (!before.empty() && rng() % 3 != 0) {
            target = before[rng() % before.size()].first;
        } else {
            target = {"fresh" + std::to_string(rng() % 3)};
            if (rng() % 2) target.push_back("leaf");
        }
        int action = rng() % 3;
        if (action == 0) {
            set_toml_item_at_path(*doc, target,
                                  quvix::format::toml::Item(quvix::format::toml::Value::string("edited")));
        } else if (action == 1) {
            quvix::format::toml::Table t;
            t.set("inner", quvix::format::toml::Item(quvix::format::toml::Value::integer(7)));
            set_toml_item_at_path(*doc, target, quvix::format::toml::Item(std::move(t)));
        } else {
            // The target may be one of the new paths, in which case there is nothing to remove and
            // the document must still pass all the checks below.
            remove_toml_item_at_path(*doc, target);
        }
        auto out = quvix::format::render_toml_document("f.toml", *doc);
        ASSERT_TRUE(out) << "seed " << seed << "\n" << text << "\n----\n" << doc->render();
        // The checks below look at the rendered text read back, not at the edited tree, so an edit
        // that got lost in rendering is caught.
        auto reread = quvix::format::parse_toml_document("f.toml", *out);
        ASSERT_TRUE(reread);
        ASSERT_EQ(checker_vouches_for(*out), scanner_vouches_for(*out)) << *out;
        EXPECT_EQ(comment_lines(*out), comment_lines(text)) << "seed " << seed << "\n" << text << "\n----\n" << *out;
        const quvix::format::toml::Item* at = toml_item_at_path(*reread, target);
        if (action == 2) {
            EXPECT_EQ(at, nullptr) << seed;
        } else {
            ASSERT_NE(at, nullptr) << seed << "\n" << *out;
        }
        auto is_prefix = [](const std::vector<std::string>& a, const std::vector<std::string>& b) {
            // The size test must come first, since std::equal reads a.size() elements from b
            // without knowing where b ends.
            return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
        };
        for (const auto& [path, canonical] : before) {
            // The edit may change the target, anything below it and anything above it, so those
            // are skipped. With target {k0, k1} the value at {k0, k2} is still compared.
            if (is_prefix(target, path) || is_prefix(path, target)) continue;
            const quvix::format::toml::Item* item = toml_item_at_path(*reread, path);
            ASSERT_NE(item, nullptr) << seed;
            EXPECT_EQ(toml_item_canonical_text(*item), canonical) << seed;
        }
        ++edited;
    }
    EXPECT_GT(edited, 1000);
}

// The scanner skips the validating reader only for text it vouches for; vouching for text
// that reader refuses would let a broken file be written. Documents of clashing names and
// edge values probe exactly the rules it must not get wrong.
TEST(TomlDocumentFuzz, ScannerVouchesOnlyForTextTheReaderAccepts) {
    int accepted = 0, vouched = 0;
    for (unsigned seed = 1; seed <= 20000; ++seed) {
        ClashGenerator gen(seed);
        std::string text = gen.document();
        bool valid = true;
        try {
            (void)::toml::parse(text);
        } catch (const ::toml::parse_error&) {
            valid = false;
        }
        // The bool adds 0 or 1.
        accepted += valid;
        bool vouch = scanner_vouches_for(text);
        vouched += vouch;
        ASSERT_EQ(checker_vouches_for(text), vouch) << "seed " << seed << "\n" << text;
        // The rule runs one way: vouched text must be valid, while valid text may go unvouched.
        ASSERT_TRUE(valid || !vouch) << "seed " << seed << "\n" << text;
        auto doc = Document::parse(text, nullptr);
        // Vouched or not, the final verdict must be the reader's, so doubt in the scanner may
        // neither refuse a good text nor let a bad one through.
        ASSERT_EQ(doc.has_value(), valid) << "seed " << seed << "\n" << text;
        // Whatever the reader accepts comes back byte for byte, vouched for or not.
        if (valid) {
            ASSERT_EQ(doc->render(), text) << "seed " << seed;
        }
        if (!vouch) continue;
        // What the scanner vouches for it also reads right: same keys, same bytes back.
        ASSERT_EQ(doc->render(), text) << "seed " << seed;
        std::set<std::string> want, got;
        describe(::toml::parse(text), "", want);
        describe(doc->root(), "", got);
        ASSERT_EQ(got, want) << "seed " << seed << "\n" << text;
    }
    // Both outcomes are well represented, and the scanner vouches for most valid texts.
    EXPECT_GT(accepted, 2000);
    // Vouching for nothing would satisfy the one-way rule above, so this bound keeps the scanner
    // useful. With 2001 accepted texts, more than 1000 must be vouched for.
    EXPECT_GT(vouched, accepted / 2);
}
