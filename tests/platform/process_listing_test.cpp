/*
 * Feeds literal tasklist output and hand-filled process results to the parser and the failure
 * describer, so the expected rows and messages do not depend on what runs on the machine.
 */
#include <gtest/gtest.h>

#include "platform/process_listing.h"

namespace quvix::platform {
namespace {

TEST(TasklistCsv, ReadsNameAndIdOfEachRowAndSkipsEverythingElse) {
    // In the unterminated row the next quote is the one before 19, so a digit stands where the
    // comma must follow the name. The wide row is wrapped in an ideographic and a no-break space,
    // which must be trimmed like ASCII blanks.
    const std::string output = "\r\n"
                               "\"Tandro-Switch.exe\",\"4242\",\"Console\",\"1\",\"52,120 K\"\r\n"
                               "  \"tandro switch.exe\",\"+17\",\"Services\",\"0\",\"1 K\"  \r\n"
                               "INFO: No tasks are running which match the specified criteria.\r\n"
                               "\"broken.exe\" ,\"18\"\n"     // no comma right after the name
                               "\"big.exe\",\"4294967296\"\n" // beyond 32 bits
                               "\"neg.exe\",\"-3\"\n"
                               "\"empty.exe\",\"\"\n"
                               "\"unterminated.exe,\"19\"\n"
                               "\u3000\"wide.exe\",\"21\",\"Console\"\u00a0\r\n"
                               "\"last.exe\",\"4294967295\"";
    // Rows keep their input order. "+17" reads as 17, and 4294967295, the largest 32-bit id, is
    // kept even though its row has no line end.
    EXPECT_EQ(
        parse_tasklist_csv(output),
        (std::vector<ListedProcess>{
            {"Tandro-Switch.exe", 4242}, {"tandro switch.exe", 17}, {"wide.exe", 21}, {"last.exe", 4294967295u}}));
    EXPECT_TRUE(parse_tasklist_csv("INFO: No tasks are running which match the specified criteria.\r\n").empty());
}

TEST(TasklistCsv, DescribesAFailedCommandByItsErrorOutputOrItsStatus) {
    ProcessOutput out;
    out.exit_code = 1;
    out.stderr_data = "  ERROR: Invalid argument.\r\n";
    EXPECT_EQ(describe_command_failure("tasklist", out), "ERROR: Invalid argument.");
    out.stderr_data = "\u3000错误: 无效参数。\u00a0\r\n";
    EXPECT_EQ(describe_command_failure("taskkill", out), "错误: 无效参数。");
    // Nothing is left of this text after trimming, so the message falls back to the exit code,
    // still 1 from above.
    out.stderr_data = " \u3000\n";
    EXPECT_EQ(describe_command_failure("taskkill", out), "taskkill exited with status exit code: 1");
}

} // namespace
} // namespace quvix::platform
