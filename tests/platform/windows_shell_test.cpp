// The pieces of the Windows post-install checks that are plain text, the same on every host:
// the PowerShell candidates, the encoded command and the command names a `cmd.exe` line takes.

#include "platform/windows_shell.h"

#include <gtest/gtest.h>

namespace quvix::platform {
namespace {

TEST(WindowsShellText, EncodedCommandIsUtf16LittleEndianInBase64) {
    // 11 ASCII characters are 22 bytes; a character past the BMP is a surrogate pair.
    EXPECT_EQ(encode_powershell_command("Write-Host!"), "VwByAGkAdABlAC0ASABvAHMAdAAhAA==");
    EXPECT_EQ(encode_powershell_command("a\xF0\x9F\x98\x80"), "YQA92ADe");
    EXPECT_EQ(encode_powershell_command(""), "");
    const auto args = powershell_script_arguments("Write-Host!");
    EXPECT_EQ(args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                              "-EncodedCommand", "VwByAGkAdABlAC0ASABvAHMAdAAhAA=="}));
}

// The names PATH resolves come first; the system's own copy is the last resort.
TEST(WindowsShellText, PowerShellCandidatesTryThePathNamesBeforeTheSystemCopy) {
    using P = std::vector<std::filesystem::path>;
    EXPECT_EQ(windows_powershell_candidates(std::filesystem::path("C:/Windows")),
              (P{"powershell.exe", "pwsh.exe",
                 std::filesystem::path("C:/Windows") / "System32" / "WindowsPowerShell" / "v1.0" / "powershell.exe"}));
    EXPECT_EQ(windows_powershell_candidates(std::nullopt), (P{"powershell.exe", "pwsh.exe"}));
    // An empty SystemRoot names no folder: joined, it would be a path under the current one.
    EXPECT_EQ(windows_powershell_candidates(std::filesystem::path()), (P{"powershell.exe", "pwsh.exe"}));
}

TEST(WindowsShellText, OnlyPlainCommandNamesReachACmdLine) {
    for (const char* good : {"node", "npm", "codex", "grok", "pi", "a.b_c-d"}) EXPECT_TRUE(is_plain_command_name(good));
    for (const std::string& bad :
         {std::string(""), std::string("a b"), std::string("a&calc"), std::string("%PATH%"), std::string("-x"),
          std::string(".."), std::string("a\"b"), std::string("x^y"), std::string(65, 'a')})
        EXPECT_FALSE(is_plain_command_name(bad)) << bad;
}

} // namespace
} // namespace quvix::platform
