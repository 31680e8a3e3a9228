// The checksums list: line rules, the moniker match and the single-entry lookup.

#include <gtest/gtest.h>

#include "services/desktop_app_manager/win_engine/checksums.h"
#include "support/log_capture.h"

namespace quvix::services::desktop_app_manager::win_engine {
namespace {

// Parses checksum lists given as text and looks up the digest of one package in them. The tests go
// from the line rules and their error messages to the match of a single entry, and then to the
// lookup, which parses the whole list before it chooses. The two digests are 64 characters long;
// the upper-case one shows that digests come back in lower case.
const std::string kDigest(64, 'a');
const std::string kUpper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";

TEST(WinChecksums, LinesParseByTheListingRules) {
    // The first entry drops its star, the word after the file name and the carriage return. The
    // second is split by a tab and ends in a no-break space, the third is split by an ideographic
    // space and has no final line break, so blanks beyond ASCII count too.
    const std::string text = "# comment\n\n   # indented comment\r\n" + kUpper + " *dir/Pkg.msix extra\r\n" + kDigest +
                             "\tother.txt\xC2\xA0\n" + kDigest + "\xE3\x80\x80last";
    const auto entries = parse_checksums(text);
    ASSERT_TRUE(entries) << fmt_win_engine_error(entries.error());
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0],
              (ChecksumEntry{"abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789", "dir/Pkg.msix"}));
    EXPECT_EQ((*entries)[1].file, "other.txt");
    EXPECT_EQ((*entries)[2].file, "last");
    // A list without entries is a success; it is the lookup that turns it into an error.
    EXPECT_TRUE(parse_checksums("")->empty());
    EXPECT_TRUE(parse_checksums("\n# only\n\n")->empty());
}

TEST(WinChecksums, FaultyLinesNameTheirNumber) {
    struct Case {
        std::string text;
        const char* message;
    };
    const Case cases[] = {
        {"# a\n\n" + kDigest + "\n", "line 3 missing file name"},
        {"nothex\n", "line 1 missing file name"},
        {std::string(63, 'a') + " f.msix\n", "line 1 has invalid sha256"},
        {std::string(65, 'a') + " f.msix\n", "line 1 has invalid sha256"},
        {std::string(63, 'a') + "g f.msix\n", "line 1 has invalid sha256"},
        {"x#y f.msix\n", "line 1 has invalid sha256"},
    };
    for (const auto& c : cases) {
        const auto result = parse_checksums(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(fmt_win_engine_error(result.error()), std::string("failed to parse checksums: ") + c.message);
    }
}

TEST(WinChecksums, MonikerMatchesOnlyTheMsixFileOfThatName) {
    struct Case {
        const char* file;
        bool matches;
    };
    // The last part after a slash or backslash is compared without regard to case. A trailing
    // slash leaves that part empty, and an ending such as .msixbundle or .msix.sig does not count
    // as .msix.
    const Case cases[] = {
        {"OpenAI.Codex_2.0.0.0_x64.msix", true},          {"C:\\dist\\OpenAI.Codex_2.0.0.0_x64.msix", true},
        {"a/b\\OPENAI.codex_2.0.0.0_X64.MSIX", true},     {"OpenAI.Codex_2.0.0.0_x64", false},
        {"OpenAI.Codex_2.0.0.0_x64.zip", false},          {"OpenAI.Codex_2.0.0.0_x64.msixbundle", false},
        {"OpenAI.Codex_2.0.0.0_x64.msix/", false},        {".msix", false},
        {"sub/OpenAI.Codex_2.0.0.0_x64.msix.sig", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(checksum_entry_matches_moniker({kDigest, c.file}, "OpenAI.Codex_2.0.0.0_x64"), c.matches) << c.file;
}

TEST(WinChecksums, LookupNeedsExactlyOneEntryAndASoundList) {
    const std::string moniker = "OpenAI.Codex_2.0.0.0_x64";
    const std::string line = kUpper + "  " + moniker + ".msix\n";
    // A second star before the name does not prevent the match.
    EXPECT_TRUE(find_msix_checksum_for_moniker(kDigest + " **" + moniker + ".MSIX\n", moniker));
    EXPECT_EQ(*find_msix_checksum_for_moniker(kDigest + " notes.txt\n" + line, moniker),
              "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789");
    struct Case {
        std::string text;
        std::string message;
        std::vector<std::string> logged; // error lines of the lookup itself
    };
    const Case cases[] = {
        {"",
         "checksums has no .msix entry matching moniker " + moniker,
         {"error checksums has no matching MSIX moniker=" + moniker}},
        {line + line,
         "checksums has multiple .msix entries matching moniker " + moniker,
         {"error checksums has multiple matching MSIX entries moniker=" + moniker}},
        {line + "short\n", "line 2 missing file name", {}},
    };
    for (const auto& c : cases) {
        test::TargetLogCapture log("codex_win_engine::checksums");
        const auto result = find_msix_checksum_for_moniker(c.text, moniker);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), (WinEngineError{WinEngineErrorKind::Checksums, c.message}));
        EXPECT_EQ(log.lines(), c.logged) << c.message;
    }
}

} // namespace
} // namespace quvix::services::desktop_app_manager::win_engine
