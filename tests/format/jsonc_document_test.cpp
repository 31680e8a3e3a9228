/*
 * Checks that JSON with comments can be read, edited and written back without disturbing the text
 * around a change. A test loads text into a JsoncDocument, hands edit_jsonc_document_root the
 * complete wanted content of the root, and compares the output of serialize_jsonc_checked byte for
 * byte. The document keeps its loaded and its current content beside the syntax tree, which the
 * tests use to build an edit or to undo one. Further tests cover refused input, nesting limits,
 * random edits, member indentation and key counts. The last one takes a separate path that blanks
 * comments and then parses strict JSON.
 */
#include "format/jsonc_document.h"

#include <random>

#include <gtest/gtest.h>

#include "support/deep_json.h"

using namespace quvix;
using namespace quvix::format::jsonc;

namespace {

// A text that does not parse is recorded as a failure and replaced by an empty document, so the
// caller can go on. ASSERT is not possible here because the function returns a value.
JsoncDocument load(std::string_view text) {
    auto doc = parse_jsonc_document(text);
    EXPECT_TRUE(doc) << text << (doc ? "" : doc.error().display());
    return doc ? std::move(*doc) : JsoncDocument{};
}

// Loads the text afresh on each call, so edits never build on each other. An error comes back as
// its message in angle brackets, which lets one comparison cover both results and refusals.
std::string edit(std::string_view text, const Json& value) {
    auto doc = load(text);
    // The value is the whole root and not a patch: members missing from it are removed from the
    // text.
    auto changed = edit_jsonc_document_root(doc, value);
    if (!changed) return "<" + changed.error().display() + ">";
    auto out = serialize_jsonc_checked(doc);
    if (!out) return "<" + out.error().display() + ">";
    return *out;
}

// Packs the risky features into one text: CRLF line ends, line and block comments, a bare and a
// single-quoted key, trailing commas, and text before and after the root.
const char* kOpencode = "// OpenCode configuration\r\n"
                        "{\r\n"
                        "  \"$schema\": \"https://opencode.ai/config.json\",\r\n"
                        "  /* providers */\r\n"
                        "  provider: {\r\n"
                        "    'acme': { \"npm\": \"@ai-sdk/openai-compatible\", },\r\n"
                        "  },\r\n"
                        "  \"theme\": \"dark\", // my theme\r\n"
                        "}\r\n";

} // namespace

TEST(JsoncDocument, UneditedAndCancelledEditsReturnTheSource) {
    auto doc = load(kOpencode);
    EXPECT_EQ(*serialize_jsonc_checked(doc), kOpencode);
    Json changed = doc.current;
    changed["theme"] = "light";
    ASSERT_TRUE(edit_jsonc_document_root(doc, changed));
    // Copies the content first, so the value handed in is not a part of the document that the edit
    // is changing.
    Json back = doc.loaded;
    ASSERT_TRUE(edit_jsonc_document_root(doc, back));
    EXPECT_EQ(*serialize_jsonc_checked(doc), kOpencode);
}

TEST(JsoncDocument, ChangesOnlyTheEditedValue) {
    auto doc = load(kOpencode);
    Json v = doc.current;
    v["theme"] = "light";
    // The second change sits two objects deep; the single quotes of its parent key and the
    // trailing comma after the value must both survive.
    v["provider"]["acme"]["npm"] = "x";
    EXPECT_EQ(edit(kOpencode, v), "// OpenCode configuration\r\n"
                                  "{\r\n"
                                  "  \"$schema\": \"https://opencode.ai/config.json\",\r\n"
                                  "  /* providers */\r\n"
                                  "  provider: {\r\n"
                                  "    'acme': { \"npm\": \"x\", },\r\n"
                                  "  },\r\n"
                                  "  \"theme\": \"light\", // my theme\r\n"
                                  "}\r\n");
}

TEST(JsoncDocument, ReorderedMembersChangeNothing) {
    auto doc = load("{\"a\": 1, \"b\": 2}");
    // The edit returns whether anything changed. Members are compared by key, so a different order
    // gives false.
    EXPECT_FALSE(*edit_jsonc_document_root(doc, Json::parse(R"({"b": 2, "a": 1})")));
    // An integer 1 and a floating 1.0 count as different values, so this edit does rewrite the
    // text.
    EXPECT_EQ(edit("{\"a\": 1}", Json::parse(R"({"a": 1.0})")), "{\"a\": 1.0}");
}

TEST(JsoncDocument, AppendingFollowsLayout) {
    struct Case {
        const char* text;
        Json value;
        const char* expected;
    };
    // New members copy the indentation of their neighbours, four spaces in the second case. Where
    // the neighbour has none, the third case falls back to two. An object on one line stays on one
    // line, a trailing comma is kept after the new last member, and a nested object is indented
    // one step deeper.
    const Case cases[] = {
        {"{}", {{"a", 1}}, "{\"a\": 1}"},
        {"{\n    \"x\": 1\n}", {{"x", 1}, {"y", 2}}, "{\n    \"x\": 1,\n    \"y\": 2\n}"},
        {"{\n\"x\": 1\n}", {{"x", 1}, {"y", 2}}, "{\n\"x\": 1,\n  \"y\": 2\n}"},
        {"{\n  \"x\": 1,\n}", {{"x", 1}, {"y", 2}}, "{\n  \"x\": 1,\n  \"y\": 2,\n}"},
        {"{\"x\": 1}", {{"x", 1}, {"y", 2}}, "{\"x\": 1,\"y\": 2}"},
        {"{\n  \"x\": 1\n}", {{"x", 1}, {"o", {{"k", "v"}}}}, "{\n  \"x\": 1,\n  \"o\": {\n    \"k\": \"v\"\n  }\n}"},
        {"{\"a\": [1]}", {{"a", {1, 2}}}, "{\"a\": [1,2]}"},
    };
    for (const auto& c : cases) EXPECT_EQ(edit(c.text, c.value), c.expected) << c.text;
}

TEST(JsoncDocument, RemovingMembersKeepsNeighbouringRuns) {
    // The removed member takes its own comma and line along, so no blank line is left in the
    // middle.
    EXPECT_EQ(edit("{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}", {{"a", 1}, {"c", 3}}),
              "{\n  \"a\": 1,\n  \"c\": 3\n}");
    EXPECT_EQ(edit("{\n  \"a\": 1,\n  \"b\": 2,\n  \"c\": 3\n}", {{"b", 2}, {"c", 3}}),
              "{\n  \"b\": 2,\n  \"c\": 3\n}");
    // A comment on the line of the member before stays; one above the next member too.
    EXPECT_EQ(edit("{\n  \"a\": 1, // one\n  \"b\": 2,\n  // three\n  \"c\": 3\n}", {{"a", 1}, {"c", 3}}),
              "{\n  \"a\": 1, // one\n  // three\n  \"c\": 3\n}");
    // The last member takes the line it stood on with it.
    EXPECT_EQ(edit("{\n  \"a\": 1,\n  \"b\": 2\n}", {{"a", 1}}), "{\n  \"a\": 1\n}");
    // The comma after 1 goes because the member is now the last. The line break after the comment
    // must stay, or the closing brace would become part of the comment.
    EXPECT_EQ(edit("{\n  \"a\": 1, // keep\n  \"b\": 2}", {{"a", 1}}), "{\n  \"a\": 1 // keep\n  }");
    EXPECT_EQ(edit("{\"a\": 1}", Json::object()), "{}");
    // The runs after removed elements stay, so their spaces remain.
    EXPECT_EQ(edit("{\"a\": [1, 2, 3]}", {{"a", {1}}}), "{\"a\": [1  ]}");
}

// A member added and then removed again, as one save of a client file and its undo do, gives
// back the text as it was: the runs after the last member, a comment among them, go back to
// where they stood.
TEST(JsoncDocument, AddingThenRemovingAMemberGivesBackTheText) {
    // The texts vary what follows the last value: a line or block comment, a comma before it,
    // comments on later lines, CRLF, no line break at all, and objects without members.
    const char* texts[] = {
        "{\n  \"a\": 1 // note\n}\n",
        "{\n  \"a\": 1, // note\n}\n",
        "{\n  \"a\": 1 /* note */\n}",
        "{\n  \"a\": 1 // one\n  // two\n}",
        "{\n  \"a\": 1,\n  \"b\": 2 // note\n}",
        "{\r\n  \"a\": 1 // note\r\n}\r\n",
        "{\"a\": 1 /* note */}",
        "{\"a\": 1, /* note */}",
        "{ // top\n  \"a\": 1\n}",
        "{\n  \"a\": 1\n  // last\n}",
        "{}",
        "{ /* empty */ }",
        "{\n  \"a\": {\"x\": 1 // inner\n  } // outer\n}",
    };
    for (const char* text : texts) {
        auto doc = load(text);
        Json added = doc.current;
        // The added value is an object, so its own inner layout has to disappear again as well.
        added["zz"] = Json{{"k", "v"}};
        ASSERT_TRUE(edit_jsonc_document_root(doc, added)) << text;
        auto with = serialize_jsonc_checked(doc);
        ASSERT_TRUE(with) << text;
        // Reads the written text again, so the undo has only that text to work from and nothing
        // remembered from the first edit.
        auto again = load(*with);
        // The first document still holds its loaded content after being edited, which makes it the
        // target to go back to.
        ASSERT_TRUE(edit_jsonc_document_root(again, doc.loaded)) << *with;
        auto back = serialize_jsonc_checked(again);
        ASSERT_TRUE(back) << *with;
        EXPECT_EQ(*back, text) << "after the add:\n" << *with;
    }
}

// A member added after a last value that has a comment on its line: the comma goes right
// after the value, the comment keeps the line it described, and the new member takes a line of
// its own; comments on the lines before the closing bracket stay just before it. Removing the
// member again gives back the text.
TEST(JsoncDocument, AnAppendLeavesTheCommentOnTheLastValuesLine) {
    struct Case {
        const char* name;
        const char* text;
        Json value;
        const char* expected;
    };
    // In the trailing comma case the new member gets a comma too, while the comment stays behind
    // the old one. A block comment that runs over several lines is not tied to the line of the
    // value and moves behind the new member; the same holds for a comment in an object written on
    // one line.
    const Case cases[] = {
        {"line comment",
         "{\n  \"maxTurns\": 2 // mine\n}\n",
         {{"maxTurns", 2}, {"name", "gemini-x"}},
         "{\n  \"maxTurns\": 2, // mine\n  \"name\": \"gemini-x\"\n}\n"},
        {"block comment",
         "{\n  \"a\": 1 /* mine */\n}",
         {{"a", 1}, {"b", 2}},
         "{\n  \"a\": 1, /* mine */\n  \"b\": 2\n}"},
        {"block then line comment",
         "{\n  \"a\": 1 /* x */ // y\n}",
         {{"a", 1}, {"b", 2}},
         "{\n  \"a\": 1, /* x */ // y\n  \"b\": 2\n}"},
        {"crlf",
         "{\r\n    \"a\": 1 // mine\r\n}\r\n",
         {{"a", 1}, {"b", 2}},
         "{\r\n    \"a\": 1, // mine\r\n    \"b\": 2\r\n}\r\n"},
        {"trailing comma", "{\n  \"a\": 1, // mine\n}", {{"a", 1}, {"b", 2}}, "{\n  \"a\": 1, // mine\n  \"b\": 2,\n}"},
        {"comment lines before the brace",
         "{\n  \"a\": 1 // mine\n  // closing\n}",
         {{"a", 1}, {"b", 2}},
         "{\n  \"a\": 1, // mine\n  \"b\": 2\n  // closing\n}"},
        {"block comment over lines",
         "{\n  \"a\": 1 /* x\n  */\n}",
         {{"a", 1}, {"b", 2}},
         "{\n  \"a\": 1,\n  \"b\": 2 /* x\n  */\n}"},
        {"empty object", "{ // mine\n}", {{"a", 1}}, "{ // mine\n  \"a\": 1\n}"},
        {"nested object",
         "{\n  \"o\": {\n    \"x\": 1 // mine\n  }\n}",
         {{"o", {{"x", 1}, {"y", 2}}}},
         "{\n  \"o\": {\n    \"x\": 1, // mine\n    \"y\": 2\n  }\n}"},
        {"array",
         "{\n  \"l\": [\n    1 // mine\n  ]\n}",
         {{"l", {1, 2}}},
         "{\n  \"l\": [\n    1, // mine\n    2\n  ]\n}"},
        {"one line stays one line", "{\"a\": 1 /* mine */}", {{"a", 1}, {"b", 2}}, "{\"a\": 1,\"b\": 2 /* mine */}"},
    };
    for (const auto& c : cases) {
        auto doc = load(c.text);
        ASSERT_TRUE(edit_jsonc_document_root(doc, c.value)) << c.name;
        auto with = serialize_jsonc_checked(doc);
        ASSERT_TRUE(with) << c.name;
        EXPECT_EQ(*with, c.expected) << c.name;
        // The way back starts from the written text and must restore the source exactly, including
        // the place of the comma before the comment.
        auto again = load(*with);
        ASSERT_TRUE(edit_jsonc_document_root(again, doc.loaded)) << c.name;
        auto back = serialize_jsonc_checked(again);
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(*back, c.text) << c.name;
    }
}

// Keys are matched by their decoded name, and the quoting used in the text is left alone.
TEST(JsoncDocument, KeysMatchAcrossQuotingAndDuplicatesAreGuarded) {
    EXPECT_EQ(edit("{'a': 1, b: 2}", {{"a", 5}, {"b", 2}}), "{'a': 5, b: 2}");
    const char* dup = "{\"a\": 1, \"x\": 0, \"a\": 2}";
    auto doc = load(dup);
    EXPECT_EQ(*count_jsonc_root_key(doc, "a"), 2u);
    // With a repeated key the later value wins, so the content shows 2 for the key a.
    EXPECT_EQ(doc.current["a"], 2);
    // Other members stay editable as long as the value of the repeated key is unchanged.
    EXPECT_EQ(edit(dup, {{"a", 2}, {"x", 9}}), "{\"a\": 1, \"x\": 9, \"a\": 2}");
    // A new value for a repeated key is refused, as it could belong to either occurrence.
    EXPECT_EQ(edit(dup, {{"a", 3}, {"x", 0}}), "<配置错误: Cannot edit duplicate JSONC key: a>");
    // Removing the key is allowed and takes out both occurrences; the spaces left around x come
    // from the runs that followed the commas.
    EXPECT_EQ(edit(dup, {{"x", 0}}), "{ \"x\": 0 }");
}

TEST(JsoncDocument, CrlfAnywhereMeansCrlfInInsertedBreaks) {
    // The text mixes both kinds of line end. One CRLF is enough to make the inserted breaks CRLF,
    // while the plain line feed already there is not converted.
    EXPECT_EQ(edit("{\n  \"a\": 1\r\n}", {{"a", 1}, {"b", {{"c", 1}}}}),
              "{\n  \"a\": 1,\r\n  \"b\": {\r\n    \"c\": 1\r\n  }\r\n}");
}

TEST(JsoncDocument, CommentsAroundTheRootAndMultiByteCommentsStay) {
    const char* text = "// é\n/* block */ {\"a\": 1 /* ü */} // 末尾";
    // Comments with multi-byte characters stand before, inside and after the root, so replacing
    // the value must not shift or cut any of their bytes.
    EXPECT_EQ(edit(text, {{"a", 2}}), "// é\n/* block */ {\"a\": 2 /* ü */} // 末尾");
}

TEST(JsoncDocument, RefusesBadRoots) {
    // An empty text and a lone comma are errors, although a comma after a member is accepted
    // elsewhere.
    for (const char* text : {"[]", "\"s\"", "", "{,}"}) EXPECT_FALSE(parse_jsonc_document(text)) << text;
    // A readable text with the wrong kind of root gets its own message, apart from the one for
    // text that does not parse.
    EXPECT_EQ(parse_jsonc_document("[1]").error().display(), "配置错误: JSONC config root must be a JSON object");
    EXPECT_TRUE(parse_jsonc_document("").error().display().starts_with("配置错误: Failed to parse JSONC config: "));
    auto doc = load("{}");
    // An edit cannot turn the root into something other than an object either.
    EXPECT_FALSE(edit_jsonc_document_root(doc, Json::array()));
}

TEST(JsoncDocument, UnterminatedCommentsAreRefusedWherever) {
    // Positions start at 1 and name the place where the open comment begins, not the end of the
    // text. In the first case seven characters and a space come before it, hence column 9.
    const std::pair<const char*, const char*> cases[] = {
        {"{\"a\":1} /* x", "unterminated block comment at line 1 column 9"},
        {"{\"a\":1}\n/* x */ /*", "unterminated block comment at line 2 column 9"},
        {"/* x", "unterminated block comment at line 1 column 1"},
        {"{\"a\": /* x", "unterminated block comment at line 1 column 7"},
        {"{\"a\": [1 /* x", "unterminated block comment at line 1 column 10"},
    };
    for (const auto& [text, error] : cases) {
        auto doc = parse_jsonc_document(text);
        ASSERT_FALSE(doc) << text;
        EXPECT_EQ(doc.error().display(), std::string("配置错误: Failed to parse JSONC config: ") + error) << text;
    }
    // A closed block comment followed by a line comment without a final line break is complete and
    // must be accepted.
    EXPECT_TRUE(parse_jsonc_document("{\"a\":1} /* x */ // y"));
}

// A written text that no longer reads is refused, worded by where it broke: in a token, or in
// the order of the tokens.
TEST(JsoncDocument, ABrokenWrittenTextIsRefusedByWhereItBroke) {
    // The first spelling opens a string that swallows the closing brace, so it fails within a
    // token. The second consists of good tokens in an order that is not allowed.
    const std::pair<const char*, const char*> cases[] = {
        {"\"x", "Failed to tokenize JSONC config: EOF while parsing a string"},
        {"1 2", "Failed to parse round-trip JSONC config: expected ',' or '}'"},
    };
    for (const auto& [spelling, error] : cases) {
        auto doc = load("{\"a\": 1}");
        // Writes the broken spelling straight into the tree, past the edit function, so that only
        // the check during serialisation can catch it.
        doc.tree.root.members[0].value->text = spelling;
        auto out = serialize_jsonc_checked(doc);
        ASSERT_FALSE(out) << spelling;
        // The inner error is wrapped as displayed text, so its prefix appears a second time. Only
        // the start is compared, which leaves the reported position open.
        EXPECT_TRUE(out.error().display().starts_with(
            std::string("配置错误: Refusing to write invalid JSONC config after round-trip serialization: 配置错误: ") +
            error))
            << out.error().display();
    }
}

// Nesting is bounded like the strict reader's: 127 levels read, deeper texts of any size
// give an error instead of exhausting the stack, and so does an edit that would write one.
TEST(JsoncDocument, DeepNestingIsAnErrorNotACrash) {
    // The object is the first level and the brackets supply the rest. For 128 levels the text
    // starts with three characters and 127 opening brackets, so the bracket that goes too deep is
    // at column 3 + 127 = 130.
    auto nested = [](std::size_t levels) {
        return "{a:" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    };
    EXPECT_TRUE(parse_jsonc_document(nested(127)));
    EXPECT_EQ(parse_jsonc_document(nested(128)).error().display(),
              "配置错误: Failed to parse JSONC config: recursion limit exceeded at line 1 column 130");

    auto documents = quvix::test::deep_json_documents();
    documents.emplace_back("deep member", quvix::test::deep_member_document());
    // Each deep text goes through both the plain value reader and the document reader, since both
    // must stop at the limit.
    for (const auto& [name, text] : documents) {
        auto value = read_json5_value(text);
        ASSERT_FALSE(value) << name;
        EXPECT_NE(value.error().find("recursion limit exceeded"), std::string::npos) << name << value.error();
        auto doc = parse_jsonc_document(text);
        ASSERT_FALSE(doc) << name;
        EXPECT_TRUE(doc.error().display().starts_with("配置错误: Failed to parse JSONC config: recursion limit"))
            << name;
    }

    Json deep = 1;
    // Each pass wraps the value in one more array; 200 levels are well past the 127 that can be
    // read back.
    for (int i = 0; i < 200; ++i) deep = Json::array({std::move(deep)});
    auto doc = load("{\"a\": 1}");
    auto changed = edit_jsonc_document_root(doc, {{"a", deep}});
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error().display().starts_with(
        "配置错误: Failed to parse round-trip JSONC config: recursion limit exceeded"));
    // A refused edit must leave the document as it was, so it still writes its source.
    EXPECT_EQ(*serialize_jsonc_checked(doc), "{\"a\": 1}");
}

TEST(JsoncDocument, Json5Values) {
    auto v = read_json5_value("{a: 0x1F, b: .5, c: +1, d: 'it\\'s', e: Infinity, f: [1,], g: \"\\u00e9\"}");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ((*v)["a"], 31);
    EXPECT_EQ((*v)["b"], 0.5);
    EXPECT_EQ((*v)["c"], 1);
    EXPECT_EQ((*v)["d"], "it's");
    EXPECT_TRUE(std::isinf((*v)["e"].get<double>()));
    EXPECT_EQ((*v)["f"], Json::array({1}));
    EXPECT_EQ((*v)["g"], "\xc3\xa9");
    // The comparison separates an integer from a floating number but ignores member order, and the
    // edits above rely on both.
    EXPECT_FALSE(jsonc_values_equal(Json(1), Json(1.0)));
    EXPECT_TRUE(jsonc_values_equal(Json::parse(R"({"a":1,"b":2})"), Json::parse(R"({"b":2,"a":1})")));
}

// Random documents and random target contents: an unedited document serialises to its
// source; an edited one serialises to text that reads back as the intended content.
TEST(JsoncDocumentFuzz, RandomEditsReadBackAsIntended) {
    // A fixed seed repeats the same sequence of numbers on every run, so a failing round can be
    // reproduced.
    std::mt19937 rng(11);
    auto pick = [&](int n) { return static_cast<int>(rng() % n); };
    // The line comment carries its own line break; without it the comment would swallow whatever
    // the generator puts next.
    const char* runs[] = {"", " ", "\n  ", "\r\n    ", " /* c */ ", " // c\n", "\n\t"};
    // Builds a text recursively. Depth 0 is always an object, as the root must be one, and from
    // depth 3 on only scalars are produced, which ends the recursion.
    std::function<std::string(int)> gen_text = [&](int depth) -> std::string {
        auto ws = [&] { return std::string(runs[pick(7)]); };
        int kind = depth > 2 ? 3 : pick(5);
        if (kind == 0 || depth == 0) {
            std::string out = "{" + ws();
            int n = pick(4);
            for (int i = 0; i < n; ++i) {
                // The key a appears both quoted and bare, and a key may be drawn twice, so
                // documents with duplicate keys do occur.
                static const char* keys[] = {"\"a\"", "'b'", "c", "\"d e\"", "a"};
                out += keys[pick(5)] + ws() + ":" + ws() + gen_text(depth + 1) + ws();
                // A comma is required between members and left to chance after the last. An object
                // without members gets none, because a lone comma does not parse.
                if (i + 1 < n || pick(2)) out += "," + ws();
            }
            return out + "}";
        }
        if (kind == 1) {
            std::string out = "[" + ws();
            int n = pick(4);
            for (int i = 0; i < n; ++i) {
                out += gen_text(depth + 1) + ws();
                if (i + 1 < n || pick(2)) out += "," + ws();
            }
            return out + "]";
        }
        static const char* scalars[] = {"1", "-2.5", "0x10", "true", "null", "'s'", "\"t\"", "1e3", ".5"};
        return scalars[pick(9)];
    };
    // Builds the wanted content with the same depth limits. The key "new" never occurs in the
    // generated texts, so using it forces an insertion. A key drawn twice overwrites the earlier
    // value.
    std::function<Json(int)> gen_value = [&](int depth) -> Json {
        int kind = depth > 2 ? 3 : pick(4);
        if (kind == 0 || depth == 0) {
            Json o = Json::object();
            int n = pick(4);
            static const char* keys[] = {"a", "b", "c", "d e", "new"};
            for (int i = 0; i < n; ++i) o[keys[pick(5)]] = gen_value(depth + 1);
            return o;
        }
        if (kind == 1) {
            Json a = Json::array();
            int n = pick(4);
            for (int i = 0; i < n; ++i) a.push_back(gen_value(depth + 1));
            return a;
        }
        switch (pick(4)) {
        case 0:
            return Json(pick(100));
        case 1:
            return Json("v" + std::to_string(pick(3)));
        case 2:
            return Json(pick(2) == 0);
        default:
            return Json(nullptr);
        }
    };
    int edited = 0;
    for (int round = 0; round < 2000; ++round) {
        std::string text = (pick(3) == 0 ? "// head\n" : "") + gen_text(0) + (pick(3) == 0 ? " // tail" : "");
        auto doc = parse_jsonc_document(text);
        ASSERT_TRUE(doc) << text << doc.error().display();
        // Compares the bare tree output before the checked serialisation, so a loss in the tree
        // shows up separately from a refusal by the check.
        ASSERT_EQ(write_tree(doc->tree), text);
        ASSERT_EQ(*serialize_jsonc_checked(*doc), text);
        Json target = gen_value(0);
        auto changed = edit_jsonc_document_root(*doc, target);
        if (!changed) {
            // Only a changed duplicate key may refuse.
            ASSERT_NE(changed.error().display().find("duplicate"), std::string::npos) << text;
            // A refused round says nothing about the written text, so it is left out of the count.
            continue;
        }
        auto out = serialize_jsonc_checked(*doc);
        ASSERT_TRUE(out) << text << "\n" << target.dump() << "\n" << out.error().display();
        auto back = read_json5_value(*out);
        ASSERT_TRUE(back);
        // Compares content and not text, ignoring member order, since surviving members may keep
        // their places in the source.
        ASSERT_TRUE(jsonc_values_equal(*back, target)) << text << "\n" << *out;
        ++edited;
    }
    // Makes sure that refusals do not hollow out the test: more than 1500 of the 2000 rounds must
    // really have been edited and read back.
    EXPECT_GT(edited, 1500);
}

namespace {

TEST(JsoncMemberIndent, TheFilesOwnIndentationElseTheBasePlusTwo) {
    // The layouts below point to these strings and hold no copies, so the strings must outlive the
    // calls.
    const std::string one_line = " ", lf4 = "\n    ", lf_comment = "\n   // note ", lf = "\n", none;
    struct Case {
        const char* name;
        std::vector<JsoncMemberLayout> members;
        const std::string* container;
        bool multiline;
        std::string indent;
    };
    // The base indentation is a tab, so "\t  " is the fallback of base plus two spaces. A run with
    // four spaces after its line break gives four, and one with a comment gives only the three
    // blanks before it. A line break directly before the member still counts as multiline but
    // falls back for the indentation. In the last case the line break in the second run is not
    // considered.
    for (const auto& c : std::vector<Case>{
             {"one line", {{&one_line, &one_line}, {&one_line, nullptr}}, &none, false, "\t  "},
             {"four spaces", {{&none, &lf4}, {&lf, nullptr}}, &lf4, true, "    "},
             {"comment after the indentation", {{&none, &lf_comment}}, nullptr, true, "   "},
             {"line feed right before the member", {{&none, &lf}}, &lf, true, "\t  "},
             {"members without a first run are passed over", {{nullptr, &lf4}}, nullptr, false, "\t  "},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonc_member_indent(c.members, c.container, "\t"), std::make_pair(c.multiline, c.indent));
    }
}

TEST(JsoncRootKeyCount, EscapedSpellingsCountAndTheRootMustBeAnObject) {
    auto tree = parse_jsonc_tree("{\"[opencode]\": 1, \"\\u005bopencode]\": 2, other: 3}");
    ASSERT_TRUE(tree);
    EXPECT_EQ(*count_jsonc_root_keys(*tree, "[opencode]"), 2u);
    // A key that does not occur gives zero and not an error.
    EXPECT_EQ(*count_jsonc_root_keys(*tree, "missing"), 0u);
    auto array = parse_jsonc_tree("[1, 2]");
    ASSERT_TRUE(array);
    // For a root that is an array the count is refused, so the caller cannot mistake it for a key
    // that is absent.
    auto refused = count_jsonc_root_keys(*array, "a");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "配置错误: JSONC config root must be a JSON object");
}

} // namespace

// Gemini CLI's reading of its settings: the comments become blanks in place (positions kept),
// everything inside a string stays, and what remains must be strict JSON.
TEST(JsonComments, BlankedAsTheClientReadsThem) {
    struct Case {
        const char* text;
        const char* blanked;
    };
    // Every comment byte outside JavaScript white space becomes one blank. In the first case the
    // six bytes of the comment turn into six spaces after the one already there, so an error found
    // later still points to the right place in the source.
    const Case cases[] = {
        {"{\"a\": 1} // end", "{\"a\": 1}       "},
        {"{/* x */\"a\": 1}", "{       \"a\": 1}"},
        {"{\"u\": \"http://x/*y*/\"} //z\r\n", "{\"u\": \"http://x/*y*/\"}    \r\n"},
        {"{\"q\": \"a\\\"//b\"}", "{\"q\": \"a\\\"//b\"}"},     // an escaped quote does not end the string
        {"{\"q\": \"a\\\\\"//b\n}", "{\"q\": \"a\\\\\"   \n}"}, // an escaped backslash does
        {"{/* a\nb */}", "{    \n    }"},                       // line breaks inside a comment stay
        {"{} /* open", "{}        "},                           // an open block comment runs to the end
        {"{} // \xC3\xA9", "{}      "},                         // each byte of a character is blanked
        {"{} // \xC2\xA0", "{}    \xC2\xA0"},                   // JavaScript white space stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(blank_json_comments(c.text), c.blanked);
    }
    EXPECT_EQ(*parse_json_allowing("{\n  // mine\n  \"a\": [1, 2] /* b */\n}", JsonComments::Stripped),
              Json::parse(R"({"a": [1, 2]})"));
    // Stripping comments loosens nothing else: a trailing comma and single quotes are still
    // errors. The no-break space survives the blanking but is not white space in JSON, and a text
    // made only of a comment leaves no value to read.
    for (const char* refused : {"{\"a\": 1,}", "{'a': 1}", "{} // \xC2\xA0", "// only a comment"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(parse_json_allowing(refused, JsonComments::Stripped));
    }
    auto strict = parse_json_allowing("{\n  // mine\n}", JsonComments::None);
    ASSERT_FALSE(strict);
    // When comments are not allowed, the comment itself is the error, reported on the second line
    // where it stands.
    EXPECT_EQ(strict.error().line, 2u);
}
