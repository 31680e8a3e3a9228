#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/text/unicode.h"

namespace quvix::core::text {
namespace {

// Lower-casing decoded characters gives what lower-casing the text gives, decoded.
TEST(UnicodeLower, CodePointsAndTextAgree) {
    const std::vector<std::string> samples = {
        "",
        "ASCII Only",
        "İstanbul",
        "ΟΔΟΣ ΟΔΟΣΣ Σ",
        "ÀÉÎÕÜ ÿ",
        "\u212A\u2126\u212B",
        "ДОМ Ⅻ Ⓐ Ａ",
        "中文不变 😀",
        "a\xff"
        "b",
    };
    for (const auto& s : samples) {
        const std::u32string cps = decode_utf8(s);
        EXPECT_EQ(to_lower(std::u32string_view(cps)), decode_utf8(to_lower(s))) << s;
    }
}

// Capitals of every script lose their case, and the final sigma looks past apostrophes and
// marks for the letters around it.
TEST(UnicodeLower, EveryScriptAndTheFinalSigmaContext) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\u0187\u01C4\u0241", "\u0188\u01C6\u0242"},     // Latin Extended-B
        {"\u10A0\u1C90", "\u2D00\u10D0"},                 // Georgian
        {"\u13A0\uAB70", "\uAB70\uAB70"},                 // Cherokee
        {"\U00010400\U0001E900", "\U00010428\U0001E922"}, // Deseret, Adlam
        {"\u1F88\u2C00", "\u1F80\u2C30"},                 // Greek Extended, Glagolitic
        {"\u212A", "k"},
        {"\u0391'\u03A3", "\u03B1'\u03C2"},             // a letter before, past the apostrophe
        {"\u0391\u03A3'\u0391", "\u03B1\u03C3'\u03B1"}, // a letter after, past the apostrophe
        {"'\u03A3", "'\u03C3"},
        {"A\u03A3\u0301", "a\u03C2\u0301"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_lower(in), out) << in;
}

// Upper-casing has no context: every character maps alone, some to two or three.
TEST(UnicodeUpper, EveryScriptAndTheLongerForms) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc-xyz_09", "ABC-XYZ_09"},
        {"\u00E9dition", "\u00C9DITION"},                   // Latin-1
        {"stra\u00DFe", "STRASSE"},                         // the sharp s becomes two letters
        {"\u0131i", "II"},                                  // dotless i and i
        {"\u03C3\u03C2\u1F80", "\u03A3\u03A3\u1F08\u0399"}, // both sigmas; a Greek form of two
        {"\u0390", "\u0399\u0308\u0301"},                   // three code points
        {"\u2D00\uAB70", "\u10A0\u13A0"},                   // Georgian, Cherokee
        {"\U00010428\U0001E922", "\U00010400\U0001E900"},   // Deseret, Adlam
        {"\u4E2D\u6587", "\u4E2D\u6587"},                   // no case: as it is
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_upper(in), out) << in;
    EXPECT_EQ(to_upper("a\xFF"), "A\uFFFD") << "ill-formed UTF-8 reads as U+FFFD";
}

// Unicode white space goes at both ends, whatever byte the text begins or ends with; a text
// with plain ends is handed back whole.
TEST(UnicodeTrim, WhiteSpaceAtEitherEndOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"abc", "abc"},
        {"a b", "a b"},
        {" abc", "abc"},
        {"abc\t", "abc"},
        {"\vx\f", "x"},
        {"\x1f\x7f", "\x1f\x7f"},
        {"x\xe3\x80\x80", "x"},       // U+3000 at the end
        {"\xc2\xa0x", "x"},           // U+00A0 at the start
        {"\xe2\x80\xaf\xc2\x85", ""}, // only white space
        {"\xc3\xa9", "\xc3\xa9"},     // é
        {"\xe4\xb8\xad \xe6\x96\x87", "\xe4\xb8\xad \xe6\x96\x87"},
        {"a\xe3\x80\x80"
         "b",
         "a\xe3\x80\x80"
         "b"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(trim_white_space(input), expected) << input;
}

TEST(UnicodeControls, C0DelAndC1AreControlsOtherTextIsNot) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plain text", false},
        {"tab\there", true},
        {"line\nbreak", true},
        {std::string("nul\0x", 5), true},
        {"del\x7f", true},
        {"\xc2\x85next line", true},
        {"\xc2\x9f", true},
        {"\xc2\xa0no-break space", false},
        {"\xe4\xbc\x9a\xe8\xaf\x9d", false},
        {"\xc2", false},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(has_control_character(input), expected) << input;
}

TEST(UnicodePaths, HomeMarkerAndTextRoundTrip) {
    const std::filesystem::path home = "/home/ann";
    const std::pair<const char*, std::filesystem::path> cases[] = {
        {"~", home},
        {"~/", home},
        {"~/.codex", home / ".codex"},
        {"~\\sessions\\today", home / "sessions" / "today"},
        {"~//a//b/", home / "a" / "b"},
        {"~user/x", "~user/x"}, // another user's home is not ours to guess
        {"/abs/~/x", "/abs/~/x"},
        {"rel/dir", "rel/dir"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(expand_home_marker(text, home), expected) << text;
    // UTF-8 text and back, whatever the system's narrow encoding.
    const std::string name = "~/文档/résumé";
    EXPECT_EQ(path_to_text(expand_home_marker(name, home)), "/home/ann/文档/résumé");
    EXPECT_EQ(path_to_text(path_from_text("日本/ファイル")), "日本/ファイル");
}

} // namespace
} // namespace quvix::core::text
