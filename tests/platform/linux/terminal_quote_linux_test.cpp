// The sh form of a quoted argument, read back by a real /bin/sh: the argument comes back
// byte for byte and nothing in it runs.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/terminal.h"
#include "support/temp_home.h"

namespace quvix::platform {
namespace {

namespace fs = std::filesystem;

std::string sh_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "<popen failed>";
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(ShellQuotingLinux, ShReadsEveryHostileArgumentBackUnchanged) {
    test::TempDir dir("sh-quote");
    for (const std::string arg : {"x; touch pwned #", "a&b", "line\nbreak", "%PATH%", "$(touch pwned)", "`touch pwned`",
                                  "it's", "say \"hi\"", "\\'\\\\", "-n"}) {
        SCOPED_TRACE(arg);
        auto line = shell_command_line(ShellKind::PosixSh, {"printf", "%s", arg});
        ASSERT_TRUE(line);
        EXPECT_EQ(sh_output("cd '" + dir.path().string() + "' && " + *line), arg);
    }
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
}

} // namespace
} // namespace quvix::platform
