/*
 * Runs TOML and JSON configuration text through parse, patch and render, and mostly compares the
 * resulting text exactly, so comments, spacing, key order and line endings count as part of the
 * result. A patch gathers removals and sets, and apply edits the parsed document in place; a
 * failure comes back as a LiveError whose contents are checked too. The TOML tests share the parse
 * and render helpers and one sample configuration, while each test builds its own document. The
 * last two tests pin how a LiveError is worded for display and how it converts to an AppError.
 */
#include "format/live_document.h"

#include <gtest/gtest.h>

#include "core/text/unicode.h"
#include "format/toml/toml_edit.h"
#include "support/deep_json.h"

using namespace quvix;
using namespace quvix::format;

namespace {

// Labels the text in the TOML tests. The text itself is passed beside it, and the path matters
// because expected errors must carry the same one.
const std::string kPath = "/home/u/.codex/config.toml";

// Sample that mixes the spellings an edit must leave alone: trailing comments, a single-quoted
// string, a comment above a table header, an inline table and blank lines between tables. The text
// starts right after the opening parenthesis, so the document has no leading blank line; tests
// that compare the whole output depend on that.
const char* kCodexConfig = R"(# Codex configuration
model = "gpt-5"          # default model
model_provider = "quvix"
approval_policy = 'on-request'

[model_providers.quvix]
name = "Quvix"
base_url = "https://api.quvix.dev/v1"
wire_api = "responses"
requires_openai_auth = true

# my own local provider
[model_providers.local]
name = "Local"
base_url = "http://127.0.0.1:8080/v1"

[mcp_servers.docs]
command = "npx"
args = ["-y", "@acme/docs-mcp"]   # pinned
env = { API_TOKEN = "x", MODE = "ro" }

[profiles.fast]
model = "gpt-5-mini"
)";

// Records a failure and hands back an empty document when the text does not parse, so the calling
// test runs on. EXPECT is used because the ASSERT macros return without a value and cannot stand
// in a function that returns one.
toml::Document parse(std::string_view text) {
    auto doc = parse_toml_document(kPath, std::string(text));
    EXPECT_TRUE(doc) << (doc ? "" : live_error_to_app_error(doc.error()).display());
    return doc ? std::move(*doc) : toml::Document();
}

// Gives an empty string when rendering fails. The EXPECT keeps that apart from a document that
// really renders to nothing, which one removal case below expects.
std::string render(const toml::Document& doc) {
    auto out = render_toml_document(kPath, doc);
    EXPECT_TRUE(out);
    return out ? *out : "";
}

toml::Item str(std::string_view s) { return toml::Item(toml::Value::string(s)); }

} // namespace

// Only the value's own characters may change: the space before the comment and the untouched
// second line must come back byte for byte.
TEST(LiveTomlPatch, SetKeepsCommentAndSpacing) {
    auto doc = parse("a = 1 # note\nb = 2\n");
    TomlPatch patch;
    patch.set.push_back({{"a"}, toml::Item(toml::Value::integer(2))});
    ASSERT_TRUE(apply_toml_patch(kPath, doc, patch));
    EXPECT_EQ(render(doc), "a = 2 # note\nb = 2\n");
}

// Both missing parents are created by one set. model_providers holds nothing but a subtable, so it
// gets no header of its own, and the new header is set off from the root keys by a blank line.
TEST(LiveTomlPatch, NewNestedKeyWritesOnlyTheInnermostHeader) {
    auto doc = parse("model = \"x\"\n");
    TomlPatch patch;
    patch.set.push_back({{"model_providers", "custom", "base_url"}, str("https://h/v1")});
    ASSERT_TRUE(apply_toml_patch(kPath, doc, patch));
    EXPECT_EQ(render(doc), "model = \"x\"\n\n[model_providers.custom]\nbase_url = \"https://h/v1\"\n");
}

// x holds a string, so nothing can be placed under it. The set must fail instead of replacing the
// string with a table.
TEST(LiveTomlPatch, PathThroughAValueIsAShapeError) {
    auto doc = parse("x = \"s\"\n");
    TomlPatch patch;
    patch.set.push_back({{"x", "y"}, str("v")});
    auto r = apply_toml_patch(kPath, doc, patch);
    ASSERT_FALSE(r);
    // The error names the key that has the wrong shape, x, and not the full path x.y that was
    // asked for.
    EXPECT_EQ(r.error(), LiveError::shape(kPath, {"x"}, "表"));
}

TEST(LiveTomlPatch, RemoveIfEqualAndSetPathsWin) {
    for (auto [text, expected] : std::vector<std::pair<std::string, std::string>>{
             {"model = \"b\"\n", ""}, {"model = \"c\"\n", "model = \"c\"\n"}}) {
        auto doc = parse(text);
        TomlPatch patch;
        // The values are alternatives, and equality with one of them is enough. Text "b" matches
        // the second and the line goes, leaving an empty document; "c" matches neither and stays.
        patch.remove_if_equal.push_back({{"model"}, {toml::Value::string("a"), toml::Value::string("b")}});
        ASSERT_TRUE(apply_toml_patch(kPath, doc, patch));
        EXPECT_EQ(render(doc), expected);
    }
    auto doc = parse("[t]\na = 1\nb = 2\n");
    TomlPatch patch;
    // Both removals hit t.a, which is also being set. The predicate accepts every key, so b
    // disappears, while a survives with the new value 5: a path in set outranks the removals
    // whichever list names it.
    patch.remove_matching.push_back({{"t"}, [](std::string_view) { return true; }});
    patch.remove.push_back({"t", "a"});
    patch.set.push_back({{"t", "a"}, toml::Item(toml::Value::integer(5))});
    ASSERT_TRUE(apply_toml_patch(kPath, doc, patch));
    EXPECT_EQ(render(doc), "[t]\na = 5\n");
}

TEST(LiveTomlPatch, EmptyPathIsRefused) {
    auto doc = parse("");
    TomlPatch patch;
    patch.remove.push_back({});
    // The TOML and JSON halves must give this same error, so it is built once.
    const LiveError refused =
        LiveError::io(kPath, IoError::custom("patch paths must name a key, not the document root"));
    auto toml_result = apply_toml_patch(kPath, doc, patch);
    ASSERT_FALSE(toml_result);
    EXPECT_EQ(toml_result.error(), refused);
    Json value = Json::object();
    JsonPatch json_patch;
    // The predicate would accept any value and the root is a valid object, which leaves the empty
    // path as the only ground for refusal.
    json_patch.remove_if.push_back({{}, [](const Json&) { return true; }});
    auto json_result = apply_json_patch_at_path(kPath, value, json_patch);
    ASSERT_FALSE(json_result);
    EXPECT_EQ(json_result.error(), refused);
}

// Replaces one provider table with another and compares the whole file. The comment above the
// local provider belongs to the table after it, so removing the table before it must not take the
// comment along. The new table goes after the last model_providers sibling, ahead of mcp_servers,
// and not at the end of the file.
TEST(LiveTomlPatch, ProviderSwitchTouchesOnlyItsKeys) {
    auto doc = parse(kCodexConfig);
    TomlPatch patch;
    patch.remove.push_back({"model_providers", "quvix"});
    patch.set.push_back({{"model_provider"}, str("acme")});
    // A table built in code has no layout of its own; the expected text shows it written as a
    // header with its keys in the order they were set here.
    toml::Table provider;
    provider.set("name", str("Acme"));
    provider.set("base_url", str("https://acme.example/v1"));
    patch.set.push_back({{"model_providers", "acme"}, toml::Item(std::move(provider))});
    ASSERT_TRUE(apply_toml_patch(kPath, doc, patch));
    EXPECT_EQ(render(doc), R"(# Codex configuration
model = "gpt-5"          # default model
model_provider = "acme"
approval_policy = 'on-request'

# my own local provider
[model_providers.local]
name = "Local"
base_url = "http://127.0.0.1:8080/v1"

[model_providers.acme]
name = "Acme"
base_url = "https://acme.example/v1"

[mcp_servers.docs]
command = "npx"
args = ["-y", "@acme/docs-mcp"]   # pinned
env = { API_TOKEN = "x", MODE = "ro" }

[profiles.fast]
model = "gpt-5-mini"
)");
}

// Covers both ways of adding lines: a key appended to an existing table and a whole new table. The
// blank separator line before [u] must end in CRLF as well, or the file would mix line endings.
TEST(LiveTomlPatch, CrlfFileGetsCrlfInNewLines) {
    auto doc = parse("a = 1\r\n[t]\r\nb = 2\r\n");
    TomlPatch patch;
    patch.set.push_back({{"t", "c"}, str("x")});
    patch.set.push_back({{"u", "d"}, toml::Item(toml::Value::boolean(true))});
    ASSERT_TRUE(apply_toml_patch(kPath, doc, patch));
    EXPECT_EQ(render(doc), "a = 1\r\n[t]\r\nb = 2\r\nc = \"x\"\r\n\r\n[u]\r\nd = true\r\n");
}

TEST(LiveTomlPatch, EditsInsideInlineTablesStayInline) {
    auto doc = parse("env = { A = \"1\" }\n");
    TomlPatch patch;
    patch.set.push_back({{"env", "B"}, str("2")});
    // The same kind of table that gets a header elsewhere must be written as { x = 1 } here,
    // because a header cannot appear inside an inline table.
    toml::Table nested;
    nested.set("x", toml::Item(toml::Value::integer(1)));
    patch.set.push_back({{"env", "C"}, toml::Item(std::move(nested))});
    ASSERT_TRUE(apply_toml_patch(kPath, doc, patch));
    EXPECT_EQ(render(doc), "env = { A = \"1\", B = \"2\", C = { x = 1 } }\n");
}

// A patch that only replaces values written on `key = value` lines edits the parsed text
// itself. Whichever way an edit goes, its result must be what editing the tree gives, and
// text the checker vouches for.
TEST(LiveTomlPatch, ValuesReplacedInTheTextMatchTheTreeEdit) {
    using toml::Value;
    struct Case {
        // Source text, parsed twice for each case.
        std::string text;
        // Paths with their new values, applied as a single patch. A path has one element per key,
        // so the dotted line a.b = 1 is {"a", "b"} while the quoted key "q.k" is the single
        // element {"q.k"}.
        std::vector<std::pair<KeyPath, toml::Value>> set;
        // Expected rendered_text_known_valid() after the patch. False covers patches that go
        // through the tree and also patches that are refused.
        bool in_text; // the edit is made in the text
    };
    // The cases flagged true find the value under dotted, quoted and repeated key names, across
    // multi-line strings and arrays, after a byte-order mark, and on a last line without a
    // newline. With k both at the root and in [t], setting t.k must leave the root k = 1 # c
    // alone. The cases flagged false include a missing key, a table as target, an inline table as
    // the new value, and a path into an inline table.
    const std::vector<Case> cases = {
        {kCodexConfig, {{{"model_provider"}, toml::Value::string("p7")}}, true},
        {kCodexConfig, {{{"model"}, toml::Value::string("o3 \"q\"\n")}}, true}, // comment and spacing after it
        {kCodexConfig,
         {{{"model_providers", "local", "base_url"}, toml::Value::string("http://h")},
          {{"approval_policy"}, toml::Value::string("never")}},
         true},
        {kCodexConfig,
         {{{"mcp_servers", "docs", "args"}, toml::Value::array({toml::Value::string("a"), toml::Value::integer(1)})}},
         true},
        {kCodexConfig, {{{"mcp_servers", "docs", "args"}, toml::Value::integer(3)}}, true},
        {kCodexConfig,
         {{{"mcp_servers", "docs", "env", "MODE"}, toml::Value::string("rw")}},
         false},                                                                              // in an inline table
        {kCodexConfig, {{{"profiles", "fast", "model"}, toml::Value::boolean(false)}}, true}, // the last line
        // all or nothing: one key is new
        {kCodexConfig,
         {{{"model"}, toml::Value::string("m")}, {{"profiles", "fast", "effort"}, toml::Value::string("low")}},
         false},
        {"a.b = 1\n[c]\nd.e = 'x' # e\n",
         {{{"c", "d", "e"}, toml::Value::string("y")}, {{"a", "b"}, toml::Value::integer(2)}},
         true},
        {"\"q.k\" = 1\n[\"s.t\"]\nv = 2\n",
         {{{"s.t", "v"}, toml::Value::floating(1.5)}, {{"q.k"}, toml::Value::integer(0)}},
         true},
        {"k = 1 # c\n[t]\nk = 2\n", {{{"t", "k"}, toml::Value::integer(3)}}, true},
        {"k = \"\"\"multi\nline\"\"\" # c\nn = [\n  1, # one\n  2,\n]\n",
         {{{"k"}, toml::Value::string("s")}, {{"n"}, toml::Value::integer(4)}},
         true},
        {"x = 1\r\ny = 2\r\n", {{{"y"}, toml::Value::string("z")}}, true},
        {"\xEF\xBB\xBFk = 1\n", {{{"k"}, toml::Value::integer(2)}}, true},
        {"k = 1", {{{"k"}, toml::Value::integer(2)}}, true},
        {"k = 1\n", {{{"absent"}, toml::Value::integer(2)}}, false},
        {"k = 1\n", {{{"k"}, toml::Value::inline_table(toml::Table())}}, false},
        {"[t]\nk = 1\n", {{{"t"}, toml::Value::integer(1)}}, false}, // a table, not a value
        // Names do not reach into an array of tables: both ways refuse the path.
        {"[[a]]\nb = 1\n[a.c]\nd = 2\n", {{{"a", "c", "d"}, toml::Value::integer(9)}}, false},
        {"[a]\n[[a.b]]\nc = 1\n[a.b.d]\ne = 1\n", {{{"a", "b", "d", "e"}, toml::Value::integer(9)}}, false},
    };
    for (const auto& c : cases) {
        // Names the source text in failure messages, since the assertions below are shared by all
        // cases.
        SCOPED_TRACE(c.text);
        TomlPatch patch;
        for (const auto& [keys, value] : c.set) patch.set.push_back({keys, toml::Item(value)});
        // Two separate parses, so that reading one document's tree cannot affect the other. This
        // one stays unread until the patch is applied, which leaves the text edit open to it.
        auto by_text = parse(c.text);
        auto by_tree = parse(c.text);
        (void)by_tree.root(); // reads the tree, so the edit goes through it
        auto text_result = apply_toml_patch(kPath, by_text, patch);
        auto tree_result = apply_toml_patch(kPath, by_tree, patch);
        // Both routes must agree on success before anything else is compared. A mismatch ends the
        // test here, so later cases do not run.
        ASSERT_EQ(text_result.has_value(), tree_result.has_value());
        // Checked before the refused cases are skipped, so a refused patch must leave the flag
        // false too.
        EXPECT_EQ(by_text.rendered_text_known_valid(), c.in_text);
        // When both routes refuse, there is no edited text to compare; the errors must be equal
        // instead.
        if (!tree_result) {
            EXPECT_EQ(text_result.error(), tree_result.error());
            continue;
        }
        std::string out = render(by_text);
        // Comparing with the tree edit alone would miss a fault common to both routes, so the text
        // is also put to the checker.
        EXPECT_EQ(out, render(by_tree));
        EXPECT_TRUE(toml::checker_vouches_for(out)) << out;
    }
}

// The caller vouches for a raw spelling; one that holds more than the value must meet the
// same check as when the tree is edited.
TEST(LiveTomlPatch, ARawSpellingThatAddsKeysIsStillChecked) {
    // The first spelling smuggles in a second x line, which clashes with the existing x = 5; the
    // second only adds a comment, which is valid TOML; the third has an unmatched bracket.
    for (std::string raw : {"1\nx = 2", "1 # note", "[1]]"}) {
        auto doc = parse("k = 1\nx = 5\n");
        TomlPatch patch;
        patch.set.push_back({{"k"}, toml::Item(toml::Value::raw(toml::ValueKind::Integer, raw))});
        // Applying the patch succeeds for each spelling. A bad one is expected to surface at
        // render.
        ASSERT_TRUE(apply_toml_patch(kPath, doc, patch));
        auto out = render_toml_document(kPath, doc);
        // Either outcome is allowed here, but text that does come out must parse again.
        if (out) {
            EXPECT_TRUE(toml::Document::parse(*out, nullptr)) << *out;
        }
        // Of the three spellings only the one that adds a key contains an x. Its result would
        // define x twice, which TOML forbids, so render has to refuse it.
        if (raw.find('x') != std::string::npos) {
            EXPECT_FALSE(out) << raw;
        }
    }
}

// The copy is taken before either document's tree is read, then only the copy is edited. The
// original must keep its text and its values.
TEST(LiveTomlPatch, CopiesOfAnUnreadDocumentAreIndependent) {
    auto doc = parse("k = 1\n[t]\nv = 'a'\n");
    auto copy = doc;
    TomlPatch patch;
    patch.set.push_back({{"k"}, toml::Item(toml::Value::integer(2))});
    ASSERT_TRUE(apply_toml_patch(kPath, copy, patch));
    EXPECT_EQ(render(doc), "k = 1\n[t]\nv = 'a'\n");
    EXPECT_EQ(render(copy), "k = 2\n[t]\nv = 'a'\n");
    // Goes through the const root() to look at the tree after the patch. The tree must show 2, not
    // the value from the text first parsed.
    const auto& read = std::as_const(copy);
    EXPECT_EQ(read.root().get("k")->value->as_integer(), 2);
    EXPECT_EQ(doc.root().get("k")->value->as_integer(), 1);
}

TEST(LiveDocument, DecodingAndParseErrorsCarryPositions) {
    auto bad = parse_toml_document(kPath, std::string("a = 1\nb = \"\xff\"\n"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), LiveError::parse(kPath, 2, 6, "不是 UTF-8 文本"));
    auto syntax = parse_toml_document(kPath, std::string("a = 1\nb = 2\nc = \n"));
    ASSERT_FALSE(syntax);
    auto* p = syntax.error().as<LiveParseError>();
    ASSERT_TRUE(p);
    // The value is missing after c =, on the third line. Only the line is pinned, not the column.
    EXPECT_EQ(p->line, 3u);
    EXPECT_EQ(line_column_at("ab\nc\xc3\xa9x", 6), (std::pair<std::size_t, std::size_t>{2, 3}));
}

// Whole files are checked eight ASCII bytes at a time: no place in a block may hide a bad
// byte, and a character that crosses blocks is still read whole.
TEST(LiveDocument, Utf8CheckFindsTheFirstBadByteAnywhere) {
    // First and last byte of each of the three eight-byte blocks in a 24-byte string.
    for (std::size_t at : {0u, 7u, 8u, 15u, 16u, 23u}) {
        std::string bytes(24, 'a');
        bytes[at] = '\xff';
        EXPECT_EQ(core::text::first_invalid_utf8(bytes), at);
    }
    // Seven a's put the two-byte é at offsets 7 and 8, on either side of the first block boundary.
    // The string is 7 + 2 + 9 = 18 bytes long, so whatever is appended starts at offset 18, and
    // that start is what must be reported, even when the bad sequence is longer than one byte.
    std::string crossing = std::string(7, 'a') + "\xc3\xa9" + std::string(9, 'b');
    EXPECT_EQ(core::text::first_invalid_utf8(crossing), std::nullopt);
    EXPECT_EQ(core::text::first_invalid_utf8(crossing + "\xe2\x82"), 18u);     // cut short at the end
    EXPECT_EQ(core::text::first_invalid_utf8(crossing + "\xed\xa0\x80"), 18u); // a surrogate
}

TEST(LiveJsonDocument, KeepsIndentLineEndingsBomAndFinalNewline) {
    std::string text = "\xEF\xBB\xBF{\r\n\t\"a\": 1,\r\n\t\"env\": {\r\n\t\t\"A\": \"x\"\r\n\t}\r\n}\r\n";
    auto doc = parse_json_document("s.json", text);
    ASSERT_TRUE(doc);
    // Tab indent, with CRLF, final newline and byte-order mark all set. These live beside the
    // value in the document, so patching the value cannot lose them.
    EXPECT_EQ(doc->format, (JsonFormat{"\t", true, true, true}));
    JsonPatch patch;
    // env.A is both removed and set, and as in TOML the set wins. The new key b is appended after
    // env.
    patch.remove.push_back({"env", "A"});
    patch.set.push_back({{"env", "A"}, "y"});
    patch.set.push_back({{"b"}, true});
    ASSERT_TRUE(apply_json_patch_at_path("s.json", doc->value, patch));
    auto out = render_json_document("s.json", *doc);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out,
              "\xEF\xBB\xBF{\r\n\t\"a\": 1,\r\n\t\"env\": {\r\n\t\t\"A\": \"y\"\r\n\t},\r\n\t\"b\": true\r\n}\r\n");
}

TEST(LiveJsonDocument, DeepDocumentsAreParseErrors) {
    for (const auto& [name, text] : quvix::test::deep_json_documents()) {
        // Nesting that is too deep must come back as an ordinary parse error, not exhaust the
        // stack.
        auto doc = parse_json_document("s.json", text);
        ASSERT_FALSE(doc) << name;
        auto* p = doc.error().as<LiveParseError>();
        ASSERT_TRUE(p) << name;
        EXPECT_TRUE(p->message.starts_with("recursion limit exceeded")) << name << p->message;
    }
}

TEST(LiveJsonDocument, RootRules) {
    // Text with nothing but whitespace counts as an empty object with the default format, so a
    // blank file can be patched like any other.
    auto empty = parse_json_document("s.json", std::string("  \n"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->value, Json::object());
    EXPECT_EQ(empty->format, JsonFormat{});
    // A blank file that starts with a byte-order mark keeps the mark when written back.
    auto blank_bom = parse_json_document("s.json", std::string("\xEF\xBB\xBF \n"));
    ASSERT_TRUE(blank_bom);
    // Only the mark is taken from a blank file. The newline after it does not count as a final
    // newline, so the output is the mark followed directly by {}.
    EXPECT_EQ(blank_bom->format, (JsonFormat{"  ", false, false, true}));
    EXPECT_EQ(*render_json_document("s.json", *blank_bom), "\xEF\xBB\xBF{}");
    auto array = parse_json_document("s.json", std::string("[]"));
    ASSERT_FALSE(array);
    // The root must be an object even though an array is valid JSON. The empty key list stands for
    // the root itself.
    EXPECT_EQ(array.error(), LiveError::shape("s.json", {}, "对象"));
    auto broken = parse_json_document("s.json", std::string("{\n  \"a\": \n"));
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().as<LiveParseError>()->message.find(" at line "), std::string::npos);
    // An empty format gives the defaults: two-space indent, LF line endings and no newline at the
    // end.
    auto fresh = render_json_document("s.json", JsonDocument{Json{{"a", 1}}, {}});
    EXPECT_EQ(*fresh, "{\n  \"a\": 1\n}");
}

TEST(LiveJsonDocument, PatchShapeErrorsAndRemoveIf) {
    Json v = {{"env", "text"}, {"keep", 1}, {"drop", 2}};
    JsonPatch patch;
    // env holds a string, so writing env.A would mean overwriting it; the patch is refused and the
    // error names env.
    patch.set.push_back({{"env", "A"}, 1});
    auto r = apply_json_patch_at_path("s.json", v, patch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), LiveError::shape("s.json", {"env"}, "对象"));
    JsonPatch second;
    // The predicate sees the value at the path. drop is 2 and goes, keep is 1 and stays.
    second.remove_if.push_back({{"drop"}, [](const Json& j) { return j == 2; }});
    second.remove_if.push_back({{"keep"}, [](const Json& j) { return j == 2; }});
    ASSERT_TRUE(apply_json_patch_at_path("s.json", v, second));
    // The same object went through the refused patch first, so env still being "text" shows that
    // the refusal changed nothing.
    EXPECT_EQ(v, (Json{{"env", "text"}, {"keep", 1}}));
}

TEST(LiveJsonDocument, RemoveMatchingKeepsOrderAndPathsBeingSet) {
    Json v = Json::parse(R"({"env":{"ANTHROPIC_A":1,"KEEP":2,"ANTHROPIC_B":3,"ANTHROPIC_C":4},"other":{"x":1}})");
    auto anthropic = [](std::string_view key) { return key.starts_with("ANTHROPIC_"); };
    JsonPatch patch;
    patch.remove_matching.push_back({{"env"}, anthropic});
    patch.remove_matching.push_back({{"other"}, anthropic}); // matches nothing
    // A path that does not exist is neither an error nor created by the removal.
    patch.remove_matching.push_back({{"absent"}, anthropic});
    patch.set.push_back({{"env", "ANTHROPIC_C"}, 5});
    ASSERT_TRUE(apply_json_patch_at_path("s.json", v, patch));
    // Comparing the dumped text brings key order into the check: KEEP stays ahead of ANTHROPIC_C,
    // which sorting would reverse. ANTHROPIC_C matches the predicate but survives because it is
    // being set.
    EXPECT_EQ(v.dump(), R"({"env":{"KEEP":2,"ANTHROPIC_C":5},"other":{"x":1}})");
}

TEST(LiveJsonDocument, FirstSiblingKeySkipsTheKeyBeingWritten) {
    // Order matters here: in env the accepted keys are the auth token, the API key and the plain
    // key, in that order, with KEEP between the first two.
    const Json v = Json::parse(
        R"({"env":{"ANTHROPIC_AUTH_TOKEN":"t","KEEP":1,"ANTHROPIC_API_KEY":"k","ANTHROPIC_KEY":"z"},"flat":"x",)"
        R"("top_a":1,"top_b":2})");
    auto anthropic = [](std::string_view key) { return key.starts_with("ANTHROPIC_"); };
    auto top = [](std::string_view key) { return key.starts_with("top_"); };
    const struct {
        // The last element is the key about to be written; the elements before it lead to the
        // object whose keys are searched. With one element that object is the root.
        KeyPath written;
        std::function<bool(std::string_view)> accepts;
        // Empty when no other key is accepted, when the parent is missing or not an object, and
        // when the path is empty.
        std::optional<std::string> expected;
    } rows[] = {
        // The key being written is passed over; the next accepted one in document order wins.
        {{"env", "ANTHROPIC_AUTH_TOKEN"}, anthropic, "ANTHROPIC_API_KEY"},
        {{"env", "ANTHROPIC_API_KEY"}, anthropic, "ANTHROPIC_AUTH_TOKEN"},
        // A key not yet in the object: the first accepted key itself.
        {{"env", "ANTHROPIC_NEW"}, anthropic, "ANTHROPIC_AUTH_TOKEN"},
        // Keys compare exactly: another case is another key.
        {{"env", "anthropic_auth_token"}, anthropic, "ANTHROPIC_AUTH_TOKEN"},
        {{"top_a"}, top, "top_b"},
        {{"top_b"}, [](std::string_view key) { return key == "top_b"; }, std::nullopt},
        {{"missing", "ANTHROPIC_X"}, anthropic, std::nullopt},
        {{"flat", "ANTHROPIC_X"}, anthropic, std::nullopt},
        {{}, anthropic, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(json_first_sibling_key(v, row.written, row.accepts), row.expected)
            << (row.written.empty() ? "(root)" : row.written.back());
}

TEST(LiveError, OwnDisplayTextPerVariant) {
    // Key paths are joined with dots for display, as in env.A. A refusal holds both an AppError
    // and a separate display text, and it is the latter that is shown here.
    const std::pair<LiveError, std::string> rows[] = {
        {LiveError::parse("/c/config.toml", 3, 14, "bad"), "无法解析 /c/config.toml（第 3 行第 14 列）: bad"},
        {LiveError::shape("/c/settings.json", {"env", "A"}, "对象"),
         "/c/settings.json 里的 env.A 不是对象，为避免覆盖你的配置，没有写入"},
        {LiveError::io("/c/auth.json", IoError::custom("Permission denied")),
         "IO 错误: /c/auth.json: Permission denied"},
        {LiveError::conflict("/c/auth.json"), "/c/auth.json 在写入过程中一直被其他程序修改，没有写入"},
        {LiveError::edit_conflict("/c/config.toml", {"model"}), "/c/config.toml 里的 model 在编辑期间被其他程序修改过"},
        {LiveError::refusal(AppError::localized("client.rule", "不能切换", "Cannot switch"), "客户端规则拒绝了写入"),
         "客户端规则拒绝了写入"},
    };
    for (const auto& [error, text] : rows) EXPECT_EQ(live_error_display(error), text);
}

TEST(LiveError, ConvertsToKeyedMessages) {
    // An empty key path is worded as <root>, and the expected shape, stored in Chinese, must turn
    // into "an object" in the English text.
    auto shape = live_error_to_app_error(LiveError::shape("/c/settings.json", {}, "对象"));
    EXPECT_EQ(shape.key(), "live.shape_error");
    EXPECT_EQ(shape.text(), "/c/settings.json 里的 <root> 不是对象。为避免覆盖你的配置，本次没有写入任何文件");
    EXPECT_EQ(shape.english(),
              "<root> in /c/settings.json is not an object. Nothing was written, so your configuration is unchanged");
    auto parse = live_error_to_app_error(LiveError::parse("/c/config.toml", 3, 5, "bad"));
    EXPECT_EQ(parse.key(), "live.parse_error");
    EXPECT_EQ(
        parse.english(),
        "Cannot parse /c/config.toml (line 3, column 5): bad. Nothing was written, so your configuration is unchanged");
    // The keys travel as a JSON array, so a key that contains a dot stays whole: ["a.b","c"]
    // cannot be confused with the path a, b, c, as a dotted string could.
    auto edit = live_error_to_app_error(LiveError::edit_conflict("/c/config.toml", {"a.b", "c"}));
    EXPECT_EQ(edit.kind(), AppError::Kind::Message);
    EXPECT_EQ(edit.text(), R"({"code":"LIVE_EDIT_CONFLICT","path":"/c/config.toml","keys":["a.b","c"]})");
    auto conflict = live_error_to_app_error(LiveError::conflict("/c/auth.json"));
    // A write conflict has its own kind, whereas the edit conflict above is a plain message whose
    // code sits inside the JSON text.
    EXPECT_EQ(conflict.kind(), AppError::Kind::Conflict);
    EXPECT_EQ(conflict.text(), "/c/auth.json 在写入过程中一直被其他程序修改");
    // A client's refusal reaches the page as the client made it.
    const AppError made = AppError::localized("client.rule", "不能切换", "Cannot switch");
    EXPECT_EQ(live_error_to_app_error(LiveError::refusal(made, "客户端规则拒绝了写入")), made);
}
