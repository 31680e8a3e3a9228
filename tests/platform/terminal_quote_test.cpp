// Arguments written for the shell a terminal runs: hostile session ids stay one argument in
// a batch script, in PowerShell and in sh, and what cmd cannot carry is refused.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace quvix::platform {
namespace {

// Checks the exact text produced for a cmd batch script, PowerShell and sh; no shell is started.
// Each table row pairs a raw argument with the result expected from quote_shell_argument for each
// shell, and a second test covers whole command lines from shell_command_line.
struct QuoteCase {
    std::string arg;
    std::optional<std::string> cmd; // none: refused
    std::string powershell;
    std::string sh;
};

// For cmd, percent signs are doubled inside double quotes, while line breaks and double quotes are
// refused. PowerShell doubles single quotes, and the curly ones too, because it also accepts those
// as quotes. In sh a quote closes the string, is escaped and reopens it: it's becomes 'it'\''s'.
// An empty argument still needs its pair of quotes, or it would vanish from the line.
std::vector<QuoteCase> hostile_argument_cases() {
    return {
        {"x; touch pwned #", R"("x; touch pwned #")", "'x; touch pwned #'", "'x; touch pwned #'"},
        {"a&b", R"("a&b")", "'a&b'", "'a&b'"},
        {"a|b^c<d>e(f)", "\"a|b^c<d>e(f)\"", "'a|b^c<d>e(f)'", "'a|b^c<d>e(f)'"},
        {"line\nbreak", std::nullopt, "'line\nbreak'", "'line\nbreak'"},
        {"cr\rhere", std::nullopt, "'cr\rhere'", "'cr\rhere'"},
        {"%PATH%", R"("%%PATH%%")", "'%PATH%'", "'%PATH%'"},
        {"!PATH!", R"("!PATH!")", "'!PATH!'", "'!PATH!'"},
        {"$(id)", "\"$(id)\"", "'$(id)'", "'$(id)'"},
        {"`id`", R"("`id`")", "'`id`'", "'`id`'"},
        {"it's", R"("it's")", "'it''s'", R"('it'\''s')"},
        {"say \"hi\"", std::nullopt, "'say \"hi\"'", "'say \"hi\"'"},
        {"\xE2\x80\x98q\xE2\x80\x99", "\"\xE2\x80\x98q\xE2\x80\x99\"",
         "'\xE2\x80\x98\xE2\x80\x98q\xE2\x80\x99\xE2\x80\x99'", "'\xE2\x80\x98q\xE2\x80\x99'"},
        {"", R"("")", "''", "''"},
    };
}

TEST(ShellQuoting, HostileArgumentsStayOneArgumentInEveryShell) {
    for (const auto& c : hostile_argument_cases()) {
        SCOPED_TRACE(c.arg);
        // Compared as optionals, so a row without cmd text passes only when the argument is
        // refused.
        EXPECT_EQ(quote_shell_argument(ShellKind::CmdScript, c.arg), c.cmd);
        EXPECT_EQ(quote_shell_argument(ShellKind::PowerShell, c.arg), c.powershell);
        EXPECT_EQ(quote_shell_argument(ShellKind::PosixSh, c.arg), c.sh);
    }
    // The explicit length keeps the zero byte inside the string; every shell kind must refuse it.
    for (ShellKind shell : {ShellKind::CmdScript, ShellKind::PowerShell, ShellKind::PosixSh})
        EXPECT_FALSE(quote_shell_argument(shell, std::string("a\0b", 3)));
}

TEST(ShellQuoting, CommandLinesQuoteEveryWordAndRefuseWhatCmdCannotCarry) {
    const std::vector<std::string> resume{"claude", "--resume", "x&calc"};
    EXPECT_EQ(*shell_command_line(ShellKind::CmdScript, resume), R"("claude" "--resume" "x&calc")");
    // The leading & is PowerShell's call operator; without it a quoted program name is just a
    // string expression and does not run.
    EXPECT_EQ(*shell_command_line(ShellKind::PowerShell, resume), "& 'claude' '--resume' 'x&calc'");
    EXPECT_EQ(*shell_command_line(ShellKind::PosixSh, resume), "'claude' '--resume' 'x&calc'");

    auto broken = shell_command_line(ShellKind::CmdScript, {"claude", "--resume", "x\r\ncalc"});
    ASSERT_FALSE(broken);
    // One refused word fails the whole line. The message shows the carriage return and newline as
    // visible escapes, so it stays on a single line.
    EXPECT_EQ(broken.error().display(), R"(Cannot pass "x\r\ncalc" to the terminal)");
    EXPECT_EQ(shell_command_line(ShellKind::PosixSh, {}).error().display(), "No program to run in the terminal");
}

} // namespace
} // namespace quvix::platform
