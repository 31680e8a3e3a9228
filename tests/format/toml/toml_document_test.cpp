#include "format/toml/toml_document.h"

#include <gtest/gtest.h>

#include <toml++/toml.h>

using namespace quvix::format::toml;

namespace {

std::string round_trip(std::string_view text) {
    TomlSyntaxError err;
    auto doc = Document::parse(text, &err);
    if (!doc) return "<error " + std::to_string(err.line) + ":" + std::to_string(err.column) + " " + err.message + ">";
    return doc->render();
}

} // namespace

TEST(TomlDocument, RoundTripsFixtures) {
    const char* cases[] = {
        "",
        "a = 1",
        "a = 1\n",
        "# only a comment",
        "\n\n# c\n\n",
        "a = 1 # note\r\nb = 'x'\r\n",
        "  a  =  \"x\\ty\"   # c\n\n[t]\n  k.l . m = 1\n",
        "[a.b]\nx = 1\n[a]\ny = 2\n",
        "[[arr]]\nx = 1\n\n[[arr]]\nx = 2\n[arr.sub]\nz = 3\n",
        "v = [ 1, 2 , # c\n 3, ]\nw = []\nx = [ ]\n",
        "t = { a = 1, b.c = 'x' , d = { } }\n",
        "s = \"\"\"\nmulti \\\n  line\"\"\"\"\nl = '''x''y'''''\n",
        "d = 1979-05-27 07:32:00Z\ne = 1979-05-27\nf = 07:32:00\ng = 1979-05-27T00:32:00.999999-07:00\n",
        "i = +inf\nj = nan\nk = 1e10\nl = 1_000\nm = 0o17\n",
        "\"quoted key\" = 1\n'lit' = 2\n[\"x y\" . z]\n",
        "[a]\nb.c = 1\n[a.b.d]\ne = 1\n",
        "x = 1\n[t]\n# trailing comment",
    };
    for (const char* text : cases) {
        std::string out = round_trip(text);
        if (out.starts_with("<error")) {
            ADD_FAILURE() << text << " -> " << out;
            continue;
        }
        EXPECT_EQ(out, text);
    }
}

TEST(TomlDocument, ByteOrderMarkIsKept) {
    const std::string text = "\xEF\xBB\xBF# saved by Notepad\r\na = 1\r\n";
    auto doc = Document::parse(text, nullptr);
    ASSERT_TRUE(doc);
    doc->root().set("b", Item(Value::integer(2)));
    EXPECT_EQ(doc->render(), "\xEF\xBB\xBF# saved by Notepad\r\na = 1\r\nb = 2\r\n");
}

TEST(TomlDocument, ReportsSyntaxErrorPosition) {
    TomlSyntaxError err;
    EXPECT_FALSE(Document::parse("a = 1\nb = 2\nc = = 3\n", &err));
    EXPECT_EQ(err.line, 3u);
    EXPECT_FALSE(err.message.empty());
}

TEST(TomlDocument, DecodesScalars) {
    auto doc = Document::parse("a = \"x\\u00e9\\n\"\nb = 'c:\\\\p'\nc = 0x10\nd = -5\ne = true\nf = 2.5\n", nullptr);
    ASSERT_TRUE(doc);
    auto& r = doc->root();
    EXPECT_EQ(r.get("a")->value->as_string(), "x\xc3\xa9\n");
    EXPECT_EQ(r.get("b")->value->as_string(), "c:\\\\p");
    EXPECT_EQ(r.get("c")->value->as_integer(), 16);
    EXPECT_EQ(r.get("d")->value->as_integer(), -5);
    EXPECT_EQ(r.get("e")->value->as_bool(), true);
    EXPECT_EQ(r.get("f")->value->as_float(), 2.5);
}

// Texts the scanner alone would read but TOML refuses: the scanner must not vouch for them,
// and the error is the validating reader's, word for word and at its position.
TEST(TomlDocument, RefusedTextsGetTheReadersError) {
    const char* cases[] = {
        "a = 1\na = 2\n",             // duplicate key
        "[t]\n[t]\n",                 // table defined twice
        "[t.u]\n[t]\n[t]\n",          // implicit table defined twice
        "a.b = 1\n[a]\n",             // table made by dotted keys, then a header
        "t = { x = 1 }\nt.y = 2\n",   // inline tables are closed
        "t = { x = 1,\n y = 2 }\n",   // line break inside an inline table
        "t = { x = 1, }\n",           // trailing comma in an inline table
        "t = { a.b = 1, a = 2 }\n",   // duplicate inside an inline table
        "[[a]]\n[a]\n",               // array of tables, then a table header
        "i = 9223372036854775808\n",  // integer out of range
        "f = 1e400\n",                // float out of range
        "d = 2023-02-30\n",           // no such day
        "d = 1979-05-27T24:00:00Z\n", // no such hour
        "s = \"\\e\"\n",              // TOML 1.1 escape
        "s = \"\\uD800\"\n",          // surrogate escape
        "s = \"a\nb\"\n",             // line break in a single-line string
        "# bell \x07\na = 1\n",       // control character in a comment
        "a = 1\rb = 2\n",             // lone carriage return
        "s = \"\xC3\x28\"\n",         // ill-formed UTF-8
        "s = \"\"\"a\"\"\"\"\"\"\n",  // six closing quotes
        "n = 01\n",                   // leading zero
        "n = 1__0\n",                 // doubled underscore
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(scanner_vouches_for(text));
        std::string want;
        std::size_t want_line = 0, want_column = 0;
        try {
            (void)::toml::parse(text);
        } catch (const ::toml::parse_error& err) {
            want = std::string(err.description());
            want_line = err.source().begin.line;
            want_column = err.source().begin.column;
        }
        ASSERT_FALSE(want.empty()) << "the validating reader accepts this text";
        TomlSyntaxError err;
        EXPECT_FALSE(Document::parse(text, &err));
        EXPECT_EQ(err.message, want);
        EXPECT_EQ(err.line, want_line);
        EXPECT_EQ(err.column, want_column);
    }
}

// Nesting far deeper than TOML readers allow is refused with the validating reader's error
// rather than overflowing the stack.
TEST(TomlDocument, DeepNestingIsRefused) {
    for (const char* open : {"[", "{ a = "}) {
        std::string text = "v = ";
        for (int i = 0; i < 100000; ++i) text += open;
        TomlSyntaxError err;
        EXPECT_FALSE(Document::parse(text, &err));
        EXPECT_NE(err.message.find("nested"), std::string::npos) << err.message;
    }
}

// Ordinary client files take the fast path: the scanner vouches for them.
TEST(TomlDocument, ScannerVouchesForOrdinaryConfigs) {
    const char* cases[] = {
        "model = \"gpt-5\"\nmodel_provider = \"p0\"\n\n# provider 0\n[model_providers.p0]\n"
        "name = \"Provider 0\"  # display name\nbase_url = 'https://p0.example.com/v1'\n"
        "http_headers = { \"X-Team\" = \"t0\", Accept = \"json\" }\n[mcp_servers.s0]\ncommand = \"npx\"\n"
        "args = [\"-y\", \"pkg-0\"]\n",
        "a = 1 # note\r\nb = 'x'\r\n",
        "[a.b]\nx = 1\n[a]\ny = 2\n",
        "[[arr]]\nx = 1\n\n[[arr]]\nx = 2\n[arr.sub]\nz = 3\n",
        "v = [ 1, 2 , # c\n 3, ]\nw = []\n",
        "t = { a = 1, b.c = 'x', b.d = \"y\", e = { } }\n",
        "s = \"\"\"\nmulti \\\n  line\"\"\"\"\nl = '''x''y'''''\n",
        "d = 1979-05-27 07:32:00Z\ne = 1979-05-27\nf = 07:32:00\ng = 1979-05-27T00:32:00.999999-07:00\n",
        "i = +inf\nj = nan\nk = 1e10\nl = 1_000\nm = 0o17\nn = 0xBEEF\no = -0.0\n",
        "\"quoted key\" = 1\n'lit' = 2\n[\"x y\" . z]\nw.x.y = \"\\u00e9\\t\"\n",
    };
    for (const char* text : cases) EXPECT_TRUE(scanner_vouches_for(text)) << text;
}

#include "format/live_document.h"
#include "format/toml/toml_edit.h"

// Dotted keys that reach into a table so far only named by a longer header ("[a.b.c]" makes
// `a.b` before "b.d = 1" under "[a]" adds to it): their lines stay in the section that holds
// them, with no header invented for the reached table, both unedited and after an edit to a
// value elsewhere in the document.
TEST(TomlDocument, DottedKeysIntoTablesNamedByLongerHeadersKeepTheirLines) {
    struct Case {
        const char* text;
        std::vector<std::string> edit; // an existing value elsewhere, set to "E"
        const char* edited;            // the whole text after that edit
    };
    const Case cases[] = {
        {"[a.b.c]\n[a]\nb.d = 1\n", {"a", "b", "c", "k"}, "[a.b.c]\nk = \"E\"\n[a]\nb.d = 1\n"},
        {"[a.b.c]\nx = 1\n[a]\nb.d = 1\nb.e = 'two'\ny = 3\n",
         {"a", "b", "c", "x"},
         "[a.b.c]\nx = \"E\"\n[a]\nb.d = 1\nb.e = 'two'\ny = 3\n"},
        // Several levels reached at once, or only the deepest of them.
        {"[a.b.c.d]\n[a]\nb.c.e = 1\n", {"a", "y"}, "[a.b.c.d]\n[a]\nb.c.e = 1\ny = \"E\"\n"},
        {"[a.b.c.d]\nz = 0\n[a.b]\nc.e = 1\n", {"a", "b", "c", "d", "z"}, "[a.b.c.d]\nz = \"E\"\n[a.b]\nc.e = 1\n"},
        // The dotted key goes on past the reached table into tables of its own.
        {"[a.b.c]\n[a]\nb.x.y = 1\n", {"a", "b", "x", "y"}, "[a.b.c]\n[a]\nb.x.y = \"E\"\n"},
        // Under an array of tables, and reaching a table that holds an array of tables.
        {"[[t]]\n[t.a.b.c]\n[t.a]\nb.d = 1\n[[t]]\nx = 2\n",
         {"top"},
         "top = \"E\"\n[[t]]\n[t.a.b.c]\n[t.a]\nb.d = 1\n[[t]]\nx = 2\n"},
        {"[[a.b.c]]\nn = 1\n[[a.b.c]]\nn = 2\n[a]\nb.d = 1\n",
         {"top"},
         "top = \"E\"\n[[a.b.c]]\nn = 1\n[[a.b.c]]\nn = 2\n[a]\nb.d = 1\n"},
        // A sub-table header after the dotted key, into the table the dotted key reached.
        {"[a.b.c]\n[a]\nb.d = 1\n[a.b.e]\nf = 2\n",
         {"a", "b", "e", "f"},
         "[a.b.c]\n[a]\nb.d = 1\n[a.b.e]\nf = \"E\"\n"},
        {"[a.b.c]\n[a]\nb.d = 1\n[x]\n[a.b.e]\nf = 2\n",
         {"x", "y"},
         "[a.b.c]\n[a]\nb.d = 1\n[x]\ny = \"E\"\n[a.b.e]\nf = 2\n"},
        {"[x.a.b]\n[x]\na.c = 1\n[[x.a.d]]\n", {"x", "a", "c"}, "[x.a.b]\n[x]\na.c = \"E\"\n[[x.a.d]]\n"},
        // Comments, blank lines, odd spacing and quoting, CR LF.
        {"# head\n[a . \"b\" . c] # hc\nk = 1\n\n# about a\n[a]\n  # before\n  \"b\" . d = 1 # after\n\n# end\n",
         {"a", "b", "c", "k"},
         "# head\n[a . \"b\" . c] # hc\nk = \"E\"\n\n# about a\n[a]\n  # before\n  \"b\" . d = 1 # after\n\n# end\n"},
        {"[a.b.c]\r\nk = 1\r\n[a]\r\nb.d = 1\r\n", {"a", "b", "c", "k"}, "[a.b.c]\r\nk = \"E\"\r\n[a]\r\nb.d = 1\r\n"},
        {"[a.b.c]\n[a]\nb.d = 1", {"a", "b", "c", "k"}, "[a.b.c]\nk = \"E\"\n[a]\nb.d = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NO_THROW((void)::toml::parse(c.text)); // valid TOML to begin with
        auto doc = quvix::format::parse_toml_document("f.toml", std::string(c.text));
        ASSERT_TRUE(doc);
        auto unedited = quvix::format::render_toml_document("f.toml", *doc);
        ASSERT_TRUE(unedited);
        EXPECT_EQ(*unedited, c.text);
        quvix::format::toml::set_toml_item_at_path(*doc, c.edit, Item(Value::string("E")));
        auto edited = quvix::format::render_toml_document("f.toml", *doc);
        ASSERT_TRUE(edited);
        EXPECT_EQ(*edited, c.edited);
    }
}

// Removing a key takes its own line with its trailing comment; the comment and blank lines
// around it stay where they were, whatever removes it and however deep it sits.
TEST(TomlDocument, RemovingAKeyKeepsTheCommentsAroundIt) {
    struct Case {
        const char* text;
        std::vector<std::string> removed;
        const char* expected;
    };
    const Case cases[] = {
        {"# Codex, kept by hand\nmodel = \"gpt-5\"\nx = 1\n", {"model"}, "# Codex, kept by hand\nx = 1\n"},
        {"a = 1 # goes with a\n# about b\nb = 2\n", {"a"}, "# about b\nb = 2\n"},
        {"a = 1\n\n# about b\nb = 2\nc = 3\n", {"b"}, "a = 1\n\n# about b\nc = 3\n"},
        {"a = 1\n# about b\n  b = 2", {"b"}, "a = 1\n# about b\n"},
        {"a = 1\r\n# about b\r\nb = 2\r\nc = 3\r\n", {"b"}, "a = 1\r\n# about b\r\nc = 3\r\n"},
        // Dotted keys: the remnant stays in the section the line was written in.
        {"[t]\nx = 1\n# about y\ny.z = 2\nw = 3\n[u]\n", {"t", "y", "z"}, "[t]\nx = 1\n# about y\nw = 3\n[u]\n"},
        {"[t]\n# y1\ny.a = 1\nx = 1\n# y2\ny.b = 2\n[u]\n", {"t", "y"}, "[t]\n# y1\nx = 1\n# y2\n[u]\n"},
        // A table: its header line and key lines go, the comments above and inside it stay.
        {"a = 1\n\n# my table\n[t]\n# inside\nx = 1 # gone\n\n[u]\ny = 2\n",
         {"t"},
         "a = 1\n\n# my table\n# inside\n\n[u]\ny = 2\n"},
        {"[p.a]\nx = 1\n# about b\n[p.b]\ny = 2\n[q]\n", {"p"}, "# about b\n[q]\n"},
        {"[[p]]\n# one\nx = 1\n[[p]]\nx = 2\n# end\n", {"p"}, "# one\n# end\n"},
        // Blank lines alone do not pile up where a table was.
        {"a = 1\n\n[t]\nx = 1\n\n[u]\ny = 2\n", {"t"}, "a = 1\n\n[u]\ny = 2\n"},
        {"a = 1\n\n[t]\nx = 1\n", {"t"}, "a = 1\n"},
        // Removed one after the other, then their table.
        {"[t]\n# a\na = 1\n# b\nb = 2\n", {"t", "a"}, "[t]\n# a\n# b\nb = 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto doc = Document::parse(c.text, nullptr);
        ASSERT_TRUE(doc);
        Table* table = &doc->root();
        for (std::size_t i = 0; i + 1 < c.removed.size(); ++i) table = table->get(c.removed[i])->table_like();
        EXPECT_TRUE(table->remove(c.removed.back()));
        EXPECT_EQ(doc->render(), c.expected);
    }

    auto doc = Document::parse("[t]\n# a\na = 1\n# b\nb = 2\nc = 3\n", nullptr);
    ASSERT_TRUE(doc);
    Table& t = *doc->root().get("t")->table;
    EXPECT_EQ(t.remove_if([](const Entry& e) { return e.key != "c"; }), 2u);
    EXPECT_TRUE(t.remove("c") && doc->root().remove("t"));
    EXPECT_EQ(doc->render(), "# a\n# b\n");

    // A value replaced by a table leaves its comments too.
    doc = Document::parse("# about a\na = 1 # gone\nb = 2\n", nullptr);
    ASSERT_TRUE(doc);
    Table inner;
    inner.set("x", Item(Value::integer(1)));
    doc->root().set("a", Item(std::move(inner)));
    EXPECT_EQ(doc->render(), "# about a\nb = 2\n\n[a]\nx = 1\n");
}

// Taking a table away and putting it back, as switching routes does, gives the same text
// each round: no blank lines gather where it was.
TEST(TomlDocument, RemoveAndAddAgainIsStable) {
    std::string text = "model = \"m\"\n\n# providers\n[p]\nx = 1\n";
    std::vector<std::string> removed, added;
    for (int round = 0; round < 3; ++round) {
        auto doc = Document::parse(text, nullptr);
        ASSERT_TRUE(doc);
        doc->root().remove("p");
        text = doc->render();
        removed.push_back(text);
        doc = Document::parse(text, nullptr);
        ASSERT_TRUE(doc);
        Table p;
        p.set("x", Item(Value::integer(1)));
        doc->root().set("p", Item(std::move(p)));
        text = doc->render();
        added.push_back(text);
    }
    EXPECT_EQ(removed[0], "model = \"m\"\n\n# providers\n");
    EXPECT_EQ(removed[2], removed[0]);
    // The comment now closes the file, and new tables go before the file's closing lines.
    EXPECT_EQ(added[0], "model = \"m\"\n\n[p]\nx = 1\n\n# providers\n");
    EXPECT_EQ(added[2], added[0]);
}

namespace {

std::string repeat_joined(std::string_view part, std::string_view separator, std::size_t n) {
    std::string out;
    out.reserve(n * (part.size() + separator.size()));
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += separator;
        out += part;
    }
    return out;
}

} // namespace

// About a megabyte of nesting of every kind: the reader refuses it with a clear error instead
// of overflowing the stack, in its own pass and before the validating reader sees it.
TEST(TomlDocument, DeeplyNestedTextIsRefused) {
    const std::size_t n = 500000;
    const std::string cases[] = {
        "v = " + std::string(n, '['),
        "v = " + repeat_joined("{ a = ", "", n / 3),
        repeat_joined("a", ".", n) + " = 1\n",
        "[" + repeat_joined("a", ".", n) + "]\n",
        "[[" + repeat_joined("a", ".", n) + "]]\n",
        "v = { " + repeat_joined("a", ".", n) + " = 1 }\n",
        "[" + repeat_joined("a", ".", 300) + "]\n" + repeat_joined("b", ".", 300) + " = 1\n",
        // Unsure text first, so that only the slow path can refuse it.
        "a = 1\na = 2\n" + repeat_joined("a", ".", n) + " = 1\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        TomlSyntaxError err;
        EXPECT_FALSE(Document::parse(text, &err));
        EXPECT_NE(err.message.find("nested"), std::string::npos) << err.message;
        EXPECT_FALSE(scanner_vouches_for(text));
    }
    // Within the bound, deep text reads and comes back unchanged.
    const std::string within[] = {
        repeat_joined("a", ".", 500) + " = 1\n",
        "[" + repeat_joined("a", ".", 250) + "]\n" + repeat_joined("b", ".", 250) + " = 1\n",
        "v = " + std::string(200, '[') + std::string(200, ']') + "\n",
    };
    for (const std::string& text : within) {
        auto doc = Document::parse(text, nullptr);
        ASSERT_TRUE(doc) << text.substr(0, 40);
        EXPECT_EQ(doc->render(), text);
    }
}

// Trees built by a program may nest far deeper than any text the reader accepts: rendering,
// copying, removing and destroying them takes no stack per level, and the live render
// refuses their text with a clear error instead of writing what it cannot read back.
TEST(TomlDocument, DeepTreesRenderCopyAndDie) {
    const std::size_t n = 100000;
    const std::string key = repeat_joined("a", ".", n);
    auto chain = [&](bool dotted) {
        Document doc;
        Table* t = &doc.root();
        for (std::size_t i = 0; i + 1 < n; ++i) {
            Table next;
            next.dotted = dotted;
            next.implicit = !dotted;
            t = t->set("a", Item(std::move(next))).item.table.get();
        }
        return std::pair<Document, Table*>(std::move(doc), t);
    };
    {
        auto [doc, last] = chain(true);
        last->set("a", Item(Value::integer(1)));
        EXPECT_EQ(doc.render(), key + " = 1\n");
        Document copy = doc;
        EXPECT_EQ(copy.render(), key + " = 1\n");
        auto live = quvix::format::render_toml_document("f.toml", doc);
        ASSERT_FALSE(live);
        ASSERT_TRUE(live.error().as<quvix::format::LiveParseError>());
        EXPECT_NE(live.error().as<quvix::format::LiveParseError>()->message.find("nested"), std::string::npos);
        EXPECT_TRUE(copy.root().remove("a"));
        EXPECT_EQ(copy.render(), "");
    }
    {
        auto [doc, last] = chain(false);
        Table leaf;
        leaf.set("k", Item(Value::integer(1)));
        last->set("a", Item(std::move(leaf)));
        EXPECT_EQ(doc.render(), "[" + key + "]\nk = 1\n");
        EXPECT_EQ(quvix::format::toml::toml_item_canonical_text(doc.root().entries[0].item).size(), key.size() + 8);
    }
    Value nested = Value::integer(1), array = Value::integer(1);
    for (std::size_t i = 0; i < n; ++i) {
        Table t;
        t.set("a", Item(std::move(nested)));
        nested = Value::inline_table(std::move(t));
        // Not `Value::array({std::move(array)})`: a braced list copies its elements, which
        // would copy the whole chain on every step.
        std::vector<Value> wrapped;
        wrapped.push_back(std::move(array));
        array = Value::array(std::move(wrapped));
    }
    EXPECT_EQ(render_value(nested), repeat_joined("{ a = ", "", n) + "1" + repeat_joined(" }", "", n));
    EXPECT_EQ(render_value(array), std::string(n, '[') + "1" + std::string(n, ']'));
    Value copied = array;
    EXPECT_TRUE(quvix::format::toml_values_equal(copied, array));
}
