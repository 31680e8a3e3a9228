#include "core/log/logging.h"

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quvix::core::log {
namespace {

TEST(LogText, ControlsAndBrokenUtf8AreEscapedAndTheRestKept) {
    using namespace std::string_literals;
    struct Case {
        std::string name;
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain", "[SWITCH] claude 切到 p1 完成 ✓ C:\\Users\\a", "[SWITCH] claude 切到 p1 完成 ✓ C:\\Users\\a"},
        {"a forged line", "a\nb\r\n[2026-01-01][00:00:00][quvix_lib][info] fake",
         "a\\nb\\r\\n[2026-01-01][00:00:00][quvix_lib][info] fake"},
        {"NUL, tab, escape, DEL", "n\0u\tl\x1b[2J\x7f"s, "n\\u0000u\\tl\\u001b[2J\\u007f"},
        {"C1 controls (NEL, CSI), but not U+00A0", "x\xc2\x85y\xc2\x9bz\xc2\xa0", "x\\u0085y\\u009bz\xc2\xa0"},
        {"bytes that are not UTF-8", "\xff ok \xe4\xb8 \xc0\x80 \xed\xa0\x80",
         "\\xff ok \\xe4\\xb8 \\xc0\\x80 \\xed\\xa0\\x80"},
        {"a sequence cut at the end", "end\xf0\x9f\x98", "end\\xf0\\x9f\\x98"},
        {"four-byte characters stay", "emoji \xf0\x9f\x98\x80", "emoji \xf0\x9f\x98\x80"},
        // The only byte that needs escaping is the last one.
        {"a final line feed", "done\n", "done\\n"},
        {"a final carriage return", "done\r", "done\\r"},
        {"a final escape", "done\x1b", "done\\u001b"},
        {"a line feed alone", "\n", "\\n"},
    };
    // The sink decides on its own whether a line needs escaping: each case goes through a
    // logger as well, and the written line must hold the escaped text and nothing raw.
    auto logger = log_target("quvix_lib::log_table_test");
    for (const auto& c : cases) {
        EXPECT_EQ(escape_log_text(c.in), c.out) << c.name;
        ::testing::internal::CaptureStdout();
        logger->info("{}", c.in); // the case's text is the whole line, its last byte the line's
        logger->flush();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(out.ends_with("] " + c.out + "\n")) << c.name << ": " << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.name << ": " << out;
        EXPECT_EQ(out.find_first_of("\r\x1b"), std::string::npos) << c.name << ": " << out;
    }
}

TEST(LogText, EveryLoggerWritesOneLinePerCall) {
    auto logger = log_target("quvix_lib::log_test");
    ::testing::internal::CaptureStdout();
    logger->info("provider '{}' added", std::string("a\nb\0c", 5));
    logger->flush();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("provider 'a\\nb\\u0000c' added\n"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.find('\0'), std::string::npos);
}

} // namespace
} // namespace quvix::core::log
