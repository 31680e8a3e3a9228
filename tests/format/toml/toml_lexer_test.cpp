// The scanner and the checker read TOML with one lexer: for every value below, the token the
// lexer finds is the spelling the scanner keeps in the tree and the span the checker locates
// in the text, and the two vouch (or doubt) alike. A token rule that drifted in one of them
// would split these.

#include "format/toml/toml_checker.h"
#include "format/toml/toml_document.h"
#include "format/toml/toml_lexer.h"
#include "format/toml/toml_sureness.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quvix::format::toml {
namespace {

struct LexCase {
    const char* name;
    std::string text;                   // one line "k = <value><rest>"
    std::string token;                  // the value as written
    std::optional<std::string> decoded; // strings: their text
    std::string suffix;                 // what the line keeps after the value, before its break
    bool sure;                          // both readers vouch for the text
};

// The value's token as the lexer alone finds it, from the first byte after "k = ".
std::string lexed_value(std::string_view text) {
    Lexer lex(text.substr(text.find('=') + 2));
    char first = lex.peek();
    if (first == '"' || first == '\'') {
        StringToken token = lex.string_token();
        return token.closed ? std::string(token.repr) : "<unterminated>";
    }
    return std::string(lex.scalar_token().text);
}

TEST(TomlLexer, ScannerAndCheckerReadTheSameTokens) {
    const LexCase cases[] = {
        {"escapes", "k = \"a\\\"b\\\\c\\tq\\u00e9\" # note\n", "\"a\\\"b\\\\c\\tq\\u00e9\"", "a\"b\\c\tq\xC3\xA9",
         " # note", true},
        {"escaped backslash before the closing quote", "k = \"x\\\\\"\n", "\"x\\\\\"", "x\\", "", true},
        {"comment sign inside a string", "k = \"a # b\" # c\n", "\"a # b\"", "a # b", " # c", true},
        {"literal string keeps backslashes", "k = 'C:\\dir\\' # c\n", "'C:\\dir\\'", "C:\\dir\\", " # c", true},
        {"multi-line basic string with a line-ending backslash and a closing quote in its content",
         "k = \"\"\"\nline one \\\n   two\"\"\"\" # c\n", "\"\"\"\nline one \\\n   two\"\"\"\"", "line one two\"",
         " # c", true},
        {"multi-line literal string ending in two quotes of content", "k = '''x''y'''''\n", "'''x''y'''''", "x''y''",
         "", true},
        {"comment after a number", "k = 42 # the answer\n", "42", std::nullopt, " # the answer", true},
        {"comment right after a number", "k = 42# tight\n", "42", std::nullopt, "# tight", true},
        {"date and time joined by a space", "k = 1979-05-27 07:32:00Z # c\n", "1979-05-27 07:32:00Z", std::nullopt,
         " # c", true},
        {"CR LF line break", "k = 'x'  # c\r\n", "'x'", "x", "  # c", true},
        // Six closing quotes: one too many for the content, so neither reader vouches and the
        // validating reader refuses the text.
        {"one quote too many after a multi-line string", "k = \"\"\"a\"\"\"\"\"\"\n", "\"\"\"a\"\"\"\"\"", std::nullopt,
         "", false},
    };
    for (const LexCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t at = c.text.find('=') + 2;
        EXPECT_EQ(lexed_value(c.text), c.token);
        EXPECT_EQ(scanner_vouches_for(c.text), c.sure);
        EXPECT_EQ(checker_vouches_for(c.text), c.sure);
        if (!c.sure) {
            EXPECT_FALSE(Document::parse(c.text, nullptr));
            continue;
        }
        auto span = locate_toml_value(c.text, {"k"});
        ASSERT_TRUE(span);
        EXPECT_EQ(c.text.substr(span->first, span->second - span->first), c.token);
        EXPECT_EQ(span->first, at);

        TomlSyntaxError error;
        auto doc = Document::parse(c.text, &error);
        ASSERT_TRUE(doc) << error.message;
        const Item* item = doc->root().get("k");
        ASSERT_TRUE(item && item->is_value());
        EXPECT_EQ(item->value->repr, c.token);
        EXPECT_EQ(item->value->decor.suffix.value_or("<none>"), c.suffix);
        if (c.decoded) {
            EXPECT_EQ(item->value->as_string(), c.decoded);
        }
        EXPECT_EQ(doc->render(), c.text);
    }
}

// Keys go through the same rules: the name the scanner gives a quoted key is the lexer's
// token decoded, and the checker finds the key by that name.
TEST(TomlLexer, QuotedKeysDecodeAlikeInBothReaders) {
    const struct {
        std::string key;
        std::string name;
    } cases[] = {
        {"\"a\\\"b\"", "a\"b"},
        {"'lit\\eral'", "lit\\eral"},
        {"\"dot.ted\"", "dot.ted"},
        {"bare-key_1", "bare-key_1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string text = c.key + " = 1 # c\n";
        Lexer lex(text);
        KeyToken token = lex.key_segment();
        ASSERT_EQ(token.status, KeyToken::Status::Ok);
        EXPECT_EQ(token.repr, c.key);
        EXPECT_EQ(token.quoted ? decode_string_repr(token.repr) : std::string(token.repr), c.name);

        auto span = locate_toml_value(text, {c.name});
        ASSERT_TRUE(span);
        EXPECT_EQ(text.substr(span->first, span->second - span->first), "1");
        auto doc = Document::parse(text, nullptr);
        ASSERT_TRUE(doc);
        ASSERT_TRUE(doc->root().get(c.name));
        EXPECT_EQ(doc->root().find(c.name)->line->key.back().repr, c.key);
    }
}

// Where a token runs off the end of the text, the scanner's error points where the lexer
// stopped, and the checker refuses the same text.
TEST(TomlLexer, UnterminatedTokensFailInBothReaders) {
    const struct {
        std::string text;
        KeyToken::Status key;
    } cases[] = {
        {"\"open = 1\n", KeyToken::Status::Unterminated},
        {"= 1\n", KeyToken::Status::Missing},
        {"k = \"open\n", KeyToken::Status::Ok},
        {"k = '''never closed\n", KeyToken::Status::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Lexer lex(c.text);
        EXPECT_EQ(lex.key_segment().status, c.key);
        EXPECT_FALSE(checker_vouches_for(c.text));
        EXPECT_FALSE(scanner_vouches_for(c.text));
        EXPECT_FALSE(Document::parse(c.text, nullptr));
    }
}

} // namespace
} // namespace quvix::format::toml

namespace quvix::format::toml {
namespace {

// The plain-text pass reads many bytes at a time: a byte it must refuse (or a pair it must
// read together) is refused (or accepted) wherever it falls, across every block boundary.
TEST(TomlLexer, PlainTextPassJudgesEveryOffsetAlike) {
    struct Case {
        const char* name;
        std::string bytes;
        bool plain;
    };
    const Case cases[] = {
        {"tab", "\t", true},
        {"crlf", "\r\n", true},
        {"lone cr", "\r", false},
        {"nul", std::string(1, '\0'), false},
        {"unit separator", "\x1F", false},
        {"delete", "\x7F", false},
        {"two-byte letter", "\xC3\xA9", true},
        {"three-byte letter", "\xE4\xB8\xAD", true},
        {"four-byte letter", "\xF0\x9F\x98\x80", true},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lone continuation", "\x80", false},
        {"cut sequence", "\xE4\xB8", false},
    };
    for (const Case& c : cases) {
        for (std::size_t at = 0; at < 40; ++at) {
            const std::string inside = std::string(at, 'a') + c.bytes + std::string(40 - at, 'b');
            EXPECT_EQ(plain_text(inside), c.plain) << c.name << " at " << at;
            // At the very end, where a sequence may be cut short by the end of the text.
            EXPECT_EQ(plain_text(std::string(at, 'a') + c.bytes), c.plain) << c.name << " ending at " << at;
        }
    }
}

} // namespace
} // namespace quvix::format::toml
