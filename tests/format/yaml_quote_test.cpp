/*
 * Checks how yaml_double_quoted escapes text, first against exact spellings and then through a
 * rendered section that is read back. The second test covers keys, mapping values and list items,
 * where an unescaped break character could split a line.
 */
#include "format/yaml_quote.h"

#include <gtest/gtest.h>

#include "format/yaml_document.h"

namespace quvix::format::yaml {
namespace {

// Every character a YAML reader may take for a line break, or refuses unescaped, leaves the
// writer as an escape; everything else stays as written.
TEST(YamlDoubleQuoted, EscapesWhatAReaderCouldTakeForABreak) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    // An invalid byte becomes the replacement character, so that input does not round-trip. The
    // no-break space is not a break and stays raw.
    const Case cases[] = {
        {"", R"("")"},
        {"plain 日本語 ✓", "\"plain 日本語 ✓\""},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("nul\0", 4) + "\x01\x1b\x7f", R"("nul\0\x01\e\x7F")"},
        {"next\u0085line", R"("next\Nline")"},
        {"line\u2028sep", R"("line\Lsep")"},
        {"para\u2029sep", R"("para\Psep")"},
        {"c1\u0080\u009f", R"("c1\x80\x9F")"},
        {"bom\ufeffin", R"("bom\uFEFFin")"},
        {"\xef\xbf\xbe\xef\xbf\xbf", R"("\uFFFE\uFFFF")"},
        {"bad\xff", "\"bad\xef\xbf\xbd\""},
        {"\u00a0nbsp", "\"\u00a0nbsp\""},
    };
    for (const auto& c : cases) EXPECT_EQ(yaml_double_quoted(c.text), c.quoted) << c.quoted;
}

TEST(YamlDoubleQuoted, SectionsWithBreakCharactersReadBackOnTheirLines) {
    const Json value = {{"id\u2028x", "a\u2029b"}, {"list", Json::array({"c\u0085d", "e\u2028"})}};
    auto text = render_yaml_section("providers", value);
    ASSERT_TRUE(text);
    // Equality after reading back would not show a raw character that this reader tolerates, so
    // its absence is checked directly.
    for (const char* raw : {"\u2028", "\u2029", "\u0085"}) EXPECT_EQ(text->find(raw), std::string::npos) << *text;
    auto back = read_yaml_value(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, (Json{{"providers", value}}));
}

} // namespace
} // namespace quvix::format::yaml
