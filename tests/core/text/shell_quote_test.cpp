// Outside values in the scripts and command lines the program writes: each shell must read the
// quoted word back as exactly the text given, whatever quotes, expansions or breaks it holds.

#include <string>

#include <gtest/gtest.h>

#include "core/text/shell_quote.h"

#ifndef _WIN32
#include <array>
#include <cstdio>
#include <memory>
#endif

namespace {

using quvix::core::text::cmd_double_quote;
using quvix::core::text::posix_single_quote;
using quvix::core::text::powershell_single_quote;
using quvix::core::text::shell_single_quote;

TEST(ShellQuote, PowerShellLiterals) {
    struct Case {
        const char* value;
        const char* literal;
    };
    const Case cases[] = {
        {"", "''"},
        {"a'b", "'a''b'"},
        {"$(Remove-Item C:\\)", "'$(Remove-Item C:\\)'"},
        {"`n`$x", "'`n`$x'"},
        {"line\r\nbreak", "'line\r\nbreak'"},
        // The typographic quotes end a literal too: doubled like the ASCII one.
        {"a\xE2\x80\x99; calc; \xE2\x80\x98", "'a\xE2\x80\x99\xE2\x80\x99; calc; \xE2\x80\x98\xE2\x80\x98'"},
        {"\xE2\x80\x9A\xE2\x80\x9B", "'\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'"},
        // Other three-byte characters of that block and a cut-off sequence stay as they are.
        {"\xE2\x80\x9C", "'\xE2\x80\x9C'"},
        {"x\xE2\x80", "'x\xE2\x80'"},
    };
    for (const auto& c : cases) EXPECT_EQ(powershell_single_quote(c.value), c.literal) << c.value;
}

TEST(ShellQuote, PosixWordsReadBackExactly) {
    EXPECT_EQ(shell_single_quote(""), "''");
    EXPECT_EQ(shell_single_quote("a'b"), "'a'\\''b'");
    EXPECT_EQ(posix_single_quote("a'b"), "'a'\"'\"'b'");
#ifndef _WIN32
    // The real sh is the judge: each quoted word prints back as the text itself.
    for (const std::string text : {"plain", "a'b", "''", "$(touch /nonexistent/x) `id` $HOME", "two words\nnext line",
                                   "-n", "\\\\back\\slash", "中文 'quoted'"}) {
        for (const auto quote : {shell_single_quote, posix_single_quote}) {
            const std::string command = "printf '%s' " + quote(text);
            std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
            ASSERT_TRUE(pipe);
            std::string out;
            std::array<char, 256> buffer{};
            while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe.get())) out.append(buffer.data(), n);
            EXPECT_EQ(out, text) << command;
        }
    }
#endif
}

// A cmd.exe word: between double quotes, a quote of its own escaped for the argument reader.
TEST(ShellQuote, CmdDoubleQuoteEscapesOnlyTheQuotes) {
    EXPECT_EQ(cmd_double_quote(""), R"("")");
    EXPECT_EQ(cmd_double_quote(R"(C:\A B	.cmd)"), R"("C:\A B	.cmd")");
    EXPECT_EQ(cmd_double_quote(R"(say "hi" & go)"), R"("say \"hi\" & go")");
}

} // namespace
