// The real executable's command line: asking for the usage or the version, or mistyping a
// flag, never starts the program, so nothing is made in the home (no data folder, no link
// handler in ~/.config, no bridge).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/child_under_test.h"

namespace quvix::shell {
namespace {

namespace fs = std::filesystem;
using test::shell::ChildUnderTest;
using test::shell::read_file;
using test::shell::ScratchDir;
using test::shell::shell_quote;

struct CommandLineCase {
    std::string args;
    int exit_code;
    std::string stdout_line; // a line printed on standard output that begins with this
    std::string stderr_part; // text standard error holds
};

TEST(CommandLine, InformationAndUnknownFlagsEndBeforeAnythingIsCreated) {
    const std::vector<CommandLineCase> cases = {
        {"--help", 0, "Usage: quvixhub", ""},
        {"-h", 0, "Usage: quvixhub", ""},
        {"--headless --port 0 --help", 0, "Usage: quvixhub", ""},
        {"--version", 0, "QuvixHub " QUVIX_VERSION, ""},
        {"--bogus", 2, "", "unknown option: --bogus"},
        {"--headless --port 0 --minimized", 2, "", "unknown option: --minimized"},
        {"'quvix://v1/import?resource=mcp&apps=claude' -x", 2, "", "unknown option: -x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        ScratchDir scratch("quvix-cmdline");
        const fs::path home = scratch.path() / "home";
        fs::create_directories(home);
        const std::string h = shell_quote(home.string());
        // Every folder the program could write to points into the scratch home, with or
        // without the test-home switch.
        const std::string env = "HOME=" + h + " QUVIX_TEST_HOME=" + h +
                                " XDG_CONFIG_HOME=" + shell_quote((home / ".config").string()) +
                                " XDG_DATA_HOME=" + shell_quote((home / ".local/share").string()) +
                                " XDG_CACHE_HOME=" + shell_quote((home / ".cache").string()) +
                                " XDG_STATE_HOME=" + shell_quote((home / ".local/state").string());
        const fs::path err = scratch.path() / "stderr.txt";
        {
            ChildUnderTest child(env, test::shell::quvixhub_exe(), c.args, err.string());
            if (!c.stdout_line.empty()) {
                EXPECT_TRUE(child.wait_for_line(c.stdout_line, std::chrono::seconds(20)));
            }
            EXPECT_EQ(child.wait_exit(std::chrono::seconds(20)), c.exit_code);
        }
        const std::string errors = read_file(err);
        if (c.stderr_part.empty()) {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_NE(errors.find(c.stderr_part), std::string::npos) << errors;
            EXPECT_NE(errors.find("Usage: quvixhub"), std::string::npos) << errors;
        }
        std::vector<std::string> made;
        for (const auto& entry : fs::recursive_directory_iterator(home)) made.push_back(entry.path().string());
        EXPECT_TRUE(made.empty()) << made.front();
    }
}

} // namespace
} // namespace quvix::shell
