// A path the user names that is a FIFO with no writer, given to the real executable: the
// command is refused at once, and SIGTERM afterwards still ends the program. A reader that
// waited in its open for a writer held a pool thread that the exit then waited on for good.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include "shell/child_under_test.h"
#include "support/pattern.h"

namespace quvix::shell {
namespace {

using namespace std::chrono_literals;
using test::shell::ChildUnderTest;
using test::shell::ScratchDir;
using test::shell::shell_quote;

TEST(UserFileExit, AFifoIsRefusedAndTheProgramStillEndsOnSigterm) {
    ScratchDir home("quvix-fifo-exit");
    const auto fifo = home.path() / "skills.zip";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ChildUnderTest child("QUVIX_TEST_HOME=" + shell_quote(home.path().string()), test::shell::quvixhub_exe(),
                         "--headless --port 0", (home.path() / "stderr.txt").string());
    auto ready = child.wait_for_line("QuvixHub ready: ", 20s);
    ASSERT_TRUE(ready);
    const auto m = quvix::test::Pattern(R"(:(\d+)/#token=([0-9a-f]+))").search(*ready);
    ASSERT_TRUE(m) << *ready;
    httplib::Client client("127.0.0.1", std::stoi((*m)[1]));
    client.set_read_timeout(30s);
    const httplib::Headers auth = {{"Authorization", "Bearer " + (*m)[2]}};

    for (const char* command : {"install_skills_from_zip", "import_config_from_file"}) {
        const std::string body = fmt::format(R"({{"filePath": "{}", "currentApp": "claude"}})", fifo.string());
        auto answered = client.Post(fmt::format("/ipc/{}", command), auth, body, "application/json");
        ASSERT_TRUE(answered) << command << " did not answer";
        EXPECT_NE(answered->status, 200) << command << ": " << answered->body;
        EXPECT_NE(answered->body.find("不是普通文件"), std::string::npos) << command << ": " << answered->body;
    }

    child.signal("TERM");
    auto status = child.wait_exit(30s);
    ASSERT_TRUE(status) << "SIGTERM did not end the program";
    EXPECT_EQ(*status, 0);
}

} // namespace
} // namespace quvix::shell
