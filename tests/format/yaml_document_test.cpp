/*
 * Checks that a YAML file can be loaded as JSON and have one top-level section rewritten while the
 * bytes around that section stay put. Fixed cases pin down the splice, the duplicate handling, the
 * scalar types and the inputs to refuse. Two fuzz tests then draw files and values from a seeded
 * generator, write a section, and compare the text before and after the range that
 * find_top_level_section reports. The write takes the parsed document, so parsing comes first, and
 * an edited text is parsed again before its next edit.
 */
#include "format/yaml_document.h"

#include <random>

#include <gtest/gtest.h>

#include "support/log_capture.h"

using namespace quvix;
using namespace quvix::format::yaml;

namespace {

// The reader's words are its caller's; these cases are Hermes's file.
constexpr YamlDocumentLabel kLabel{"quvix_lib::hermes_config", "Hermes config"};

// Folds both outcomes into one string so that a table can compare them directly. An error comes
// back as its display text in angle brackets, whether parsing or writing failed.
std::string yaml_test_write(std::string_view text, std::string_view name, const Json& value) {
    auto doc = parse_yaml_document(text, kLabel);
    if (!doc) return "<" + doc.error().display() + ">";
    auto out = write_yaml_section(*doc, name, value);
    if (!out) return "<" + out.error().display() + ">";
    return *out;
}

TEST(YamlDocumentTest, SectionWritesSpliceOnlyTheSectionLines) {
    struct Case {
        const char* name;
        std::string text;
        std::string section;
        Json value;
        std::string expected;
    };
    // The expected texts spell out the splice rules. A missing section is appended, after a line
    // feed if the file lacks one. A comment at column zero belongs to what follows, an indented
    // one goes with the section it sits in. With duplicates the new text takes the first place and
    // the later one disappears. New lines end in a plain line feed even among CRLF neighbours.
    const Case cases[] = {
        {"comments only, no final line feed", "# a\n# b", "model", Json{{"default", "x"}},
         "# a\n# b\nmodel:\n  default: x\n"},
        {"empty file", "", "memory", Json{{"memory_enabled", true}}, "memory:\n  memory_enabled: true\n"},
        {"comment between sections stays before the next one", "# head\nmodel: old\n# about mcp\n\nmcp_servers: {}\n",
         "model", "new", "# head\nmodel: new\n# about mcp\n\nmcp_servers: {}\n"},
        {"an indented comment is the section's own", "model:\n  a: 1\n  # old note\nx: 1\n", "model", "new",
         "model: new\nx: 1\n"},
        {"later duplicate removed, first place kept", "model: a\nx: 1\nmodel: b\ny: 2\n", "model", "c",
         "model: c\nx: 1\ny: 2\n"},
        {"flow header replaced whole", "model: {default: a, provider: b}\nother: &x [1, 2]\nref: *x\n", "model",
         Json{{"default", "z"}}, "model:\n  default: z\nother: &x [1, 2]\nref: *x\n"},
        {"quoted key is not the section", "\"model\": a\n", "model", "b", "\"model\": a\nmodel: b\n"},
        {"CRLF lines around stay", "a: 1\r\nmodel: x\r\nb: 'q'  # c\r\n", "model", Json::array({1, "two"}),
         "a: 1\r\nmodel:\n  - 1\n  - two\nb: 'q'  # c\r\n"},
        {"rendering equal to the file changes nothing", "model:\n  default: x\n", "model", Json{{"default", "x"}},
         "model:\n  default: x\n"},
        {"anchor used elsewhere is refused", "model: &m {a: 1}\nauxiliary: *m\n", "model", Json{{"a", 2}}, "<refused>"},
        {"flow root is refused", "{model: a, b: 1}\n", "model", "c", "<refused>"},
        {"sequence root is refused", "- a\n- b\n", "model", "c", "<refused>"},
        {"broken file is refused", "model: [unclosed\n", "model", "c", "<parse>"},
    };
    for (const auto& c : cases) {
        std::string out = yaml_test_write(c.text, c.section, c.value);
        // The two markers stand for kinds of failure, matched by part of the message. The anchor
        // case is refused because replacing model would remove &m while auxiliary still refers to
        // it.
        if (c.expected == "<refused>") {
            EXPECT_NE(out.find("would change the file outside the section"), std::string::npos) << c.name << out;
        } else if (c.expected == "<parse>") {
            // A parse failure carries the label's second string, and the parser's own wording
            // after the colon is left open.
            EXPECT_TRUE(out.starts_with("<配置错误: Failed to parse Hermes config as YAML: ")) << c.name << out;
        } else
            EXPECT_EQ(out, c.expected) << c.name;
    }
}

TEST(YamlDocumentTest, UserSectionsKeepEveryByte) {
    // The head and tail hold constructs that a load and re-render would alter: comments, tags,
    // flow lists, anchors, a merge key, a block scalar with a line that looks like a comment, and
    // a CRLF line.
    const std::string head = "# Hermes configuration\n"
                             "defaults: &defaults\n"
                             "  timeout: 30   # seconds\n"
                             "  retries: !!int \"3\"\n"
                             "\n"
                             "toolsets: [web, 'file', \"terminal\"]\n";
    // The blank line at the end is part of the old section here, and the expected text below still
    // ends with one, so the spacing before agent survives the rewrite.
    const std::string old_section = "custom_providers:\n"
                                    "  - name: old\n"
                                    "    base_url: http://x\n"
                                    "\n";
    const std::string tail = "agent:\n"
                             "  <<: *defaults\n"
                             "  prompt: |\n"
                             "    keep: this\n"
                             "    # not a comment\n"
                             "display: {compact: yes, theme: ~}\r\n"
                             "# trailing words\n";
    Json providers = Json::array({Json{{"name", "new"}, {"base_url", "https://api.example.com/v1"}, {"api_key", ""}}});
    std::string out = yaml_test_write(head + old_section + tail, "custom_providers", providers);
    ASSERT_TRUE(out.starts_with(head)) << out;
    ASSERT_TRUE(out.ends_with(tail)) << out;
    // With head and tail matched at both ends, the slice between them is exactly the new section.
    // The URL and the empty string are written quoted, the plain word new is not.
    EXPECT_EQ(out.substr(head.size(), out.size() - head.size() - tail.size()),
              "custom_providers:\n  - name: new\n    base_url: \"https://api.example.com/v1\"\n    api_key: \"\"\n\n");
}

TEST(YamlDocumentTest, LoadingDropsEarlierDuplicateSectionsAndResolvesScalars) {
    // The capture has to exist before the parse, since the warning is raised while loading. Its
    // target is the same string as the label's first field.
    test::TargetLogCapture log("quvix_lib::hermes_config");
    auto doc = parse_yaml_document("model: first\n"
                                   "values: [~, null, true, False, 12, 0x10, 0o17, 1.5, 2e3, .inf, '12', !!str 13, "
                                   "\"yes\", yes]\n"
                                   "anchored: &a {k: [1]}\n"
                                   "copy: *a\n"
                                   "model: second\n",
                                   kLabel);
    ASSERT_TRUE(doc) << doc.error().display();
    // Loading keeps the last of the duplicates, whereas a write puts the new text at the first
    // one's place.
    EXPECT_EQ(doc->loaded["model"], "second");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "warning Hermes config: dropped duplicate top-level section 'model' (keeping the last occurrence)"});
    // The alias is expanded on load, so copy holds the full value of the anchored mapping.
    EXPECT_EQ(doc->loaded["copy"], (Json{{"k", Json::array({1})}}));
    const Json& v = doc->loaded["values"];
    // The checks below go by position, so the count is asserted first. Hex and octal forms resolve
    // to numbers (0x10 is 16, 0o17 is 15). Quotes or a !!str tag keep digits a string, and yes is
    // a string even when unquoted.
    ASSERT_EQ(v.size(), 14u);
    EXPECT_TRUE(v[0].is_null() && v[1].is_null());
    EXPECT_EQ(v[2], true);
    EXPECT_EQ(v[3], false);
    EXPECT_EQ(v[4], 12);
    // Comparing values alone might accept 12.0 for 12, so the integer type is checked separately.
    EXPECT_TRUE(v[4].is_number_integer());
    EXPECT_EQ(v[5], 16);
    EXPECT_EQ(v[6], 15);
    EXPECT_EQ(v[7], 1.5);
    EXPECT_EQ(v[8], 2000.0);
    EXPECT_TRUE(v[9].is_number_float() && std::isinf(v[9].get<double>()));
    EXPECT_EQ(v[10], "12");
    EXPECT_EQ(v[11], "13");
    EXPECT_EQ(v[12], "yes");
    EXPECT_EQ(v[13], "yes");

    // Blank covers Unicode spaces too, here the no-break space and the ideographic space. Such a
    // file loads as an empty object rather than null, so a section can be added to it like to any
    // other.
    for (const char* text : {" \n\t\n", "\xC2\xA0\n", "\xE3\x80\x80 \r\n"}) {
        auto blank = parse_yaml_document(text, kLabel);
        ASSERT_TRUE(blank) << text;
        EXPECT_EQ(blank->loaded, Json::object()) << text;
    }
}

TEST(YamlDocumentTest, HostileInputIsRefusedWithoutExhaustingStackOrMemory) {
    // About a million opening brackets, which a parser recursing once per bracket could not
    // survive on an ordinary stack.
    const std::string deep_flow(1 << 20, '[');
    std::string deep_block;
    // Two thousand nested block keys, each indented one space more than its parent.
    for (int i = 0; i < 2000; ++i) deep_block += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
    // Aliases that multiply: a0 holds 10 scalars and each later list refers to the one before it
    // 10 times, so a8 would expand to 10^9 scalars from a text of a few hundred bytes.
    std::string laughs = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i < 9; ++i) {
        std::string prev = "*a" + std::to_string(i - 1);
        laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
        for (int j = 0; j < 9; ++j) laughs += ", " + prev;
        laughs += "]\n";
    }
    // The last text is small and well formed but holds two documents, which is refused as well.
    for (const std::string& text : {deep_flow, deep_block, laughs, std::string("a: 1\n---\nb: 2\n")}) {
        auto doc = parse_yaml_document(text, kLabel);
        // The label is cut to 40 bytes because two of these texts run to a megabyte or more.
        EXPECT_FALSE(doc) << text.substr(0, 40);
    }
}

TEST(YamlDocumentTest, RenderedScalarsReadBackAsThemselves) {
    // Strings that a careless writer would leave plain and a reader would then take for something
    // else: booleans, numbers, null, indicators, comments, or text whose outer spaces get trimmed.
    const Json strings = Json::array({"",
                                      "true",
                                      "No",
                                      "123",
                                      "-1",
                                      "1e3",
                                      "0x1F",
                                      ".inf",
                                      "~",
                                      "null",
                                      "a: b",
                                      "#x",
                                      "- x",
                                      "[x]",
                                      "{x}",
                                      "*a",
                                      "&a",
                                      "!t",
                                      "|",
                                      ">",
                                      "'q'",
                                      "\"q\"",
                                      " lead",
                                      "trail ",
                                      "line\nbreak",
                                      "tab\there",
                                      "日本語",
                                      "C:\\path",
                                      "%d",
                                      "@x",
                                      "`x`",
                                      "https://host:8080/v1",
                                      "plain-name_1.2"});
    // Adds the shapes that are awkward in block style: empty containers, sequences directly inside
    // sequences, and the largest unsigned 64-bit integer, which must not pass through a double.
    Json value = {
        {"list", strings},
        {"nested", {{"empty_obj", Json::object()}, {"empty_arr", Json::array()}}},
        {"numbers", Json::array({0, -5, 1.25, 1e20, 18446744073709551615ull})},
        {"matrix", Json::array({Json::array({1, 2}), Json::array({Json{{"a", Json::array({Json::object()})}}})})},
        {"odd key: #", nullptr}};
    // The same strings are used as mapping keys, since keys need quoting as well. The leading k
    // keeps the empty string's key non-empty.
    for (const auto& s : strings) value["k" + s.get<std::string>()] = s;
    auto text = render_yaml_section("section", value);
    ASSERT_TRUE(text);
    // Reads the rendered text with the plain value reader, so the result is compared as data and
    // the choice of quoting stays free.
    auto back = read_yaml_value(*text);
    ASSERT_TRUE(back) << back.error() << "\n" << *text;
    EXPECT_EQ(*back, (Json{{"section", value}})) << *text;
}

// --- round-trip fuzzing ---

class YamlTestGenerator {
  public:
    // The seed fixes the whole sequence of choices, so the seed printed by a failing check is
    // enough to reproduce that file with the same standard library.
    explicit YamlTestGenerator(unsigned seed) : m_rng(seed) {}

    // Uniform in 0 to n - 1. n must be at least 1, because n - 1 would wrap around for zero.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(m_rng); }

    // A Hermes-like file: owned and user sections in random order and styles, with comments,
    // blank lines, anchors used only among user sections, and sometimes CRLF line ends.
    std::string document(const std::vector<std::string>& keys) {
        // Chosen once per file and before any text is built, because the helpers below append
        // m_eol themselves. One file in four gets CRLF.
        m_eol = pick(4) == 0 ? "\r\n" : "\n";
        std::string out = pick(2) ? "# Hermes Agent config" + m_eol : "";
        // An alias is written only once the anchor has appeared, so it has something to refer to
        // whatever order the keys come in.
        bool anchored = false;
        for (const auto& key : keys) {
            if (pick(3) == 0) out += m_eol;
            if (pick(4) == 0) out += "# about " + key + m_eol;
            bool user = key.starts_with("user_");
            // Only user_ keys take part in anchors. An owned section holding an anchor used
            // elsewhere could not be replaced, and the edit test expects its writes to succeed.
            if (user && !anchored && pick(2)) {
                out += key + ": &shared {timeout: 30, tags: [a, 'b']}" + m_eol;
                anchored = true;
                continue;
            }
            if (user && anchored && pick(2)) {
                out += key + ": *shared" + m_eol;
                continue;
            }
            // The body starts right after the colon and brings its own leading space or line end.
            out += key + ":" + body(2);
        }
        return out;
    }

    Json value(int depth) {
        // Below depth 2 only the first four cases can be drawn, all scalars, which bounds the
        // recursion. A container at depth 2 therefore holds nothing but scalars.
        switch (depth > 2 ? pick(4) : pick(7)) {
        case 0:
            return nullptr;
        case 1:
            return pick(2) == 0;
        case 2:
            // Ranges from -500 to 99499, so some numbers are negative.
            return static_cast<std::int64_t>(pick(100000)) - 500;
        case 3: {
            static const char* strings[] = {"gpt-5", "",     "yes",          "12",   "a: b", "# no",
                                            "日本",  "x\ny", "https://h/v1", " pad", "'",    "\""};
            return strings[pick(std::size(strings))];
        }
        case 4:
            // Multiples of one half are exact in binary, so they can be compared for equality
            // after the round trip.
            return 0.5 * static_cast<double>(pick(100));
        case 5: {
            Json o = Json::object();
            // Keys come from k0 to k5 and may repeat, in which case the later value replaces the
            // earlier and the object ends up smaller than the count drawn.
            for (std::size_t i = pick(4); i > 0; --i) o["k" + std::to_string(pick(6))] = value(depth + 1);
            return o;
        }
        default: {
            Json a = Json::array();
            for (std::size_t i = pick(4); i > 0; --i) a.push_back(value(depth + 1));
            return a;
        }
        }
    }

  private:
    std::string scalar() {
        // Covers the plain, single-quoted, double-quoted and tagged styles, with escapes that
        // differ between the two kinds of quotes.
        static const char* scalars[] = {"plain", "'single ''q'''",        "\"double \\t\"", "42",      "3.5", "true",
                                        "~",     "http://localhost:8080", "!!str 7",        "\"日本\""};
        return scalars[pick(std::size(scalars))];
    }

    std::string comment() { return pick(3) == 0 ? "  # note" : ""; }

    std::string body(int indent) {
        std::string pad(static_cast<std::size_t>(indent), ' ');
        // The indent starts at 2 and grows by 2 per nested mapping, so at 8 only a scalar is
        // possible and the recursion ends. Draws 4 and 5 both reach the default, which makes
        // mappings twice as likely as any other form.
        switch (indent > 6 ? 0 : pick(6)) {
        case 0:
            return " " + scalar() + comment() + m_eol;
        case 1:
            return " {a: " + scalar() + ", b: [1, 2], c: {}}" + comment() + m_eol;
        case 2:
            // Inside a literal block the line starting with # is content, so treating it as a
            // comment would damage the value.
            return " |" + m_eol + pad + "line one" + m_eol + pad + "# line two" + m_eol;
        case 3: {
            std::string out = comment() + m_eol;
            for (std::size_t i = pick(3) + 1; i > 0; --i) {
                out += pad + "- name: " + scalar() + m_eol;
                // The two extra spaces line url up with name after the dash, which keeps both in
                // the same list item.
                out += pad + "  url: " + scalar() + comment() + m_eol;
                if (pick(3) == 0) out += m_eol;
            }
            return out;
        }
        default: {
            std::string out = comment() + m_eol;
            for (std::size_t i = pick(3) + 1; i > 0; --i) {
                if (pick(4) == 0) out += pad + "# inner" + m_eol;
                // i counts down, so the key names within one mapping are distinct.
                out += pad + "key" + std::to_string(i) + ":" + body(indent + 2);
            }
            return out;
        }
        }
    }

    std::mt19937 m_rng;
    std::string m_eol = "\n";
};

TEST(YamlDocumentFuzzTest, RandomSectionEditsKeepUntouchedBytesAndReadBackAsIntended) {
    const std::vector<std::string> owned = {"custom_providers", "model", "auxiliary", "memory", "mcp_servers"};
    const std::vector<std::string> user = {"user_toolsets", "user_terminal", "user_display", "user_agent"};
    for (unsigned seed = 1; seed <= 300; ++seed) {
        YamlTestGenerator gen(seed);
        std::vector<std::string> keys;
        // Nonzero draws keep the key, so about two in three are present and the test meets both
        // replacing and appending.
        for (const auto& k : owned)
            if (gen.pick(3)) keys.push_back(k);
        for (const auto& k : user)
            if (gen.pick(3)) keys.push_back(k);
        std::shuffle(keys.begin(), keys.end(), std::mt19937(seed));
        std::string text = gen.document(keys);
        // A failure here means the generated file itself was not accepted, before any edit took
        // place.
        auto first = parse_yaml_document(text, kLabel);
        ASSERT_TRUE(first) << "seed " << seed << ": " << first.error().display() << "\n" << text;
        // Four edits in a row on the same text, so later steps also rewrite sections that the
        // writer produced and may hit the same name twice.
        for (int step = 0; step < 4; ++step) {
            auto doc = parse_yaml_document(text, kLabel);
            ASSERT_TRUE(doc) << "seed " << seed << "\n" << text;
            const std::string& name = owned[gen.pick(owned.size())];
            Json value = gen.value(0);
            auto out = write_yaml_section(*doc, name, value);
            ASSERT_TRUE(out) << "seed " << seed << ": " << out.error().display() << "\n" << text;
            // The range is taken from the text before the edit: first is where the section starts
            // and second is where the untouched remainder begins.
            if (auto range = find_top_level_section(text, name)) {
                EXPECT_EQ(out->substr(0, range->first), text.substr(0, range->first)) << "seed " << seed;
                EXPECT_TRUE(out->ends_with(text.substr(range->second))) << "seed " << seed << "\n" << *out;
            } else {
                // Without an existing section the new one goes at the end, so the old text must be
                // a prefix of the result.
                EXPECT_TRUE(out->starts_with(text)) << "seed " << seed;
            }
            // The intended result is the old data with one key set. Comparing against it catches a
            // splice that keeps the bytes but changes the meaning of a neighbour.
            Json expected = doc->loaded;
            expected[name] = value;
            auto back = read_yaml_value(*out);
            ASSERT_TRUE(back) << "seed " << seed;
            EXPECT_EQ(*back, expected) << "seed " << seed << "\n" << *out;
            text = *out;
        }
    }
}

// Damaged files: whatever a byte insertion makes of the text, the reader answers (value or
// error) and a write either keeps every byte outside the section or is refused.
TEST(YamlDocumentFuzzTest, DamagedDocumentsAreReadSafelyAndNeverEditedOutsideTheSection) {
    const std::vector<std::string> keys = {"model", "user_agent", "custom_providers", "user_display", "memory"};
    // Mostly characters with a meaning in YAML, so that an insertion is likely to change the
    // structure and not just a word.
    const std::string noise = ":-#'\"[]{}\n &*!|>\t,?%@`";
    int edited = 0, refused = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        YamlTestGenerator gen(seed);
        std::string text = gen.document(keys);
        // One to three insertions. The position may equal the size, which appends.
        for (std::size_t n = gen.pick(3) + 1; n > 0; --n)
            text.insert(gen.pick(text.size() + 1), 1, noise[gen.pick(noise.size())]);
        auto doc = parse_yaml_document(text, kLabel);
        // Refusal is a valid answer for a damaged file, whether it comes from the parser or from
        // the writer. Both are counted together.
        if (!doc) {
            ++refused;
            continue;
        }
        const std::string name = gen.pick(2) ? "model" : "memory";
        auto out = write_yaml_section(*doc, name, gen.value(0));
        if (!out) {
            ++refused;
            continue;
        }
        ++edited;
        auto range = find_top_level_section(text, name);
        // When the name is not found the whole text counts as the part before the section and must
        // be kept.
        std::size_t start = range ? range->first : text.size();
        EXPECT_EQ(out->substr(0, start), text.substr(0, start)) << "seed " << seed;
        // The text after the range is compared only if it holds no second section of that name,
        // because a write removes later duplicates and the tail would rightly differ.
        if (range && !find_top_level_section(std::string_view(text).substr(range->second), name)) {
            EXPECT_TRUE(out->ends_with(text.substr(range->second))) << "seed " << seed;
        }
    }
    // Guards against a run that proves nothing: if nearly every file were refused, or nearly none,
    // the checks above would hardly be exercised.
    EXPECT_GT(edited, 50);
    EXPECT_GT(refused, 10);
}

} // namespace
