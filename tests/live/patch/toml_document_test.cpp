/*
 * Exercises the TOML document model from text to tree and back. Parsing followed by rendering must
 * reproduce the input byte for byte, an edit must leave the surrounding text alone, and syntax
 * errors must carry a position. Scalars are also checked in decoded form, since a faithful round
 * trip alone would not show that values are understood.
 */
#include "live/patch/toml_document.h"

#include <gtest/gtest.h>

using namespace quvix::live::toml;

namespace {

std::string round_trip(std::string_view text) {
    TomlSyntaxError err;
    auto doc = Document::parse(text, &err);
    // A parse failure comes back as text that starts with "<error", which the caller looks for
    // before comparing.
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
    // The added line ends in \r\n like the lines already there, and the mark stays at the very
    // start.
    EXPECT_EQ(doc->render(), "\xEF\xBB\xBF# saved by Notepad\r\na = 1\r\nb = 2\r\n");
}

TEST(TomlDocument, ReportsSyntaxErrorPosition) {
    TomlSyntaxError err;
    EXPECT_FALSE(Document::parse("a = 1\nb = 2\nc = = 3\n", &err));
    // Lines count from 1: the second equals sign stands in the third line.
    EXPECT_EQ(err.line, 3u);
    EXPECT_FALSE(err.message.empty());
}

TEST(TomlDocument, DecodesScalars) {
    auto doc = Document::parse("a = \"x\\u00e9\\n\"\nb = 'c:\\\\p'\nc = 0x10\nd = -5\ne = true\nf = 2.5\n", nullptr);
    ASSERT_TRUE(doc);
    auto& r = doc->root();
    EXPECT_EQ(r.get("a")->value->as_string(), "x\xc3\xa9\n");
    // Single quotes make a TOML literal string, so both backslashes survive; the basic string
    // above has its escapes decoded to UTF-8.
    EXPECT_EQ(r.get("b")->value->as_string(), "c:\\\\p");
    EXPECT_EQ(r.get("c")->value->as_integer(), 16);
    EXPECT_EQ(r.get("d")->value->as_integer(), -5);
    EXPECT_EQ(r.get("e")->value->as_bool(), true);
    EXPECT_EQ(r.get("f")->value->as_float(), 2.5);
}
