// One Claude Code usage line read by the fast reader and, when that one refuses the line (a
// number too long for it), by the fallback reader: both give the same members.

#include "clients/claude/session_usage_line.h"

#include <gtest/gtest.h>

#include <string>

namespace quvix::clients::claude {
namespace {

std::string usage_line(const std::string& extra) {
    return R"({"type":"assistant","sessionId":"s1","uuid":"u1","parentUuid":"u0","timestamp":"2026-05-01T10:00:00Z",)" +
           extra +
           R"("message":{"id":"msg_1","model":"claude-sonnet-4-5","stop_reason":"end_turn",)"
           R"("usage":{"input_tokens":11,"output_tokens":22,"cache_read_input_tokens":33,)"
           R"("cache_creation_input_tokens":44,"cache_creation":{"ephemeral_1h_input_tokens":5}},)"
           R"("content":[{"type":"thinking","thinking":"..."}]}})";
}

TEST(ClaudeUsageLine, BothReadersGiveTheSameCounts) {
    const struct {
        const char* reader;
        std::string line;
    } cases[] = {
        {"fast", usage_line("")},
        {"fallback", usage_line(R"("requestSize":123456789012345678901234567890,)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reader);
        UsageLine line;
        ASSERT_TRUE(read_usage_line(c.line, line));
        EXPECT_EQ(line.session_id.text, "s1");
        EXPECT_EQ(line.message_id.text, "msg_1");
        EXPECT_EQ(line.model.text, "claude-sonnet-4-5");
        EXPECT_TRUE(line.usage_is_object);
        EXPECT_EQ(line.input, 11u);
        EXPECT_EQ(line.output, 22u);
        EXPECT_EQ(line.cache_read, 33u);
        EXPECT_EQ(line.cache_creation, 44u);
        EXPECT_EQ(line.cache_creation_1h, 5u);
        EXPECT_TRUE(line.first_content_is_thinking);
    }
}

} // namespace
} // namespace quvix::clients::claude
