// The Codex and Claude Code readers reached the way the session manager reaches them: the
// list of all providers, a source path checked against the provider's roots, the loaded
// content with its turns, and a path outside the store refused.

#include <gtest/gtest.h>

#include "clients/shared/session_builders.h"
#include "services/session/session_content.h"
#include "services/session/session_registry.h"
#include "services/session/session_source.h"
#include "settings/store.h"
#include "support/temp_home.h"

namespace quvix::services::session {
namespace {

namespace fs = std::filesystem;

// The bytes a "left out" notice gives, or none when the message is no such notice.
std::optional<std::uint64_t> claude_left_out_bytes(const SessionMessage& m) {
    if (m.role != "system" || m.blocks.size() != 1) return std::nullopt;
    const auto* event = std::get_if<EventBlock>(&m.blocks[0]);
    if (!event || event->kind != SessionEventKind::Info || !event->text) return std::nullopt;
    const std::string_view text = *event->text;
    if (!text.starts_with(clients::shared::kSessionLeftOutPrefix)) return std::nullopt;
    return std::stoull(std::string(text.substr(clients::shared::kSessionLeftOutPrefix.size())));
}

class CodexClaudeReaders : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settings::reload_settings_from_disk().has_value());
        m_rollout =
            m_home.path() / ".codex" / "sessions" / "2025" / "rollout-a-0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b.jsonl";
        test::write_text(
            m_rollout,
            R"({"timestamp":"2025-03-01T10:00:00Z","type":"session_meta","payload":{"id":"0199a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b","cwd":"/w"}})"
            "\n"
            R"({"timestamp":"2025-03-01T10:00:01Z","type":"response_item","payload":{"type":"message","role":"user","content":"codex question"}})"
            "\n"
            R"({"timestamp":"2025-03-01T10:00:02Z","type":"response_item","payload":{"type":"message","role":"assistant","content":"codex answer"}})"
            "\n");
        m_claude = m_home.path() / ".claude" / "projects" / "-w" / "c1.jsonl";
        test::write_text(
            m_claude,
            R"({"type":"user","sessionId":"c1","timestamp":"2025-03-02T10:00:00Z","message":{"role":"user","content":"claude question"}})"
            "\n"
            R"({"type":"assistant","timestamp":"2025-03-02T10:00:01Z","message":{"id":"m","role":"assistant","content":[{"type":"text","text":"claude answer"}]}})"
            "\n");
        test::write_text(m_home.path() / "elsewhere.jsonl",
                         R"({"type":"user","sessionId":"x","message":{"role":"user","content":"outside"}})"
                         "\n");
    }
    test::TempHome m_home;
    fs::path m_rollout, m_claude;
};

TEST_F(CodexClaudeReaders, ListedLoadedAndConfinedToTheirStores) {
    SessionScanResult scan = scan_all_session_providers();
    std::vector<std::string> providers;
    for (const auto& e : scan.entries)
        if (e.provider_id == "codex" || e.provider_id == "claude") providers.push_back(e.provider_id);
    EXPECT_EQ(providers, (std::vector<std::string>{"claude", "codex"})); // newest first
    EXPECT_TRUE(scan.complete.count("codex"));
    EXPECT_TRUE(scan.complete.count("claude"));

    auto codex = load_session_content("codex", m_rollout.string());
    ASSERT_TRUE(codex.has_value()) << codex.error();
    ASSERT_EQ(codex->content->messages.size(), 2u);
    EXPECT_EQ(codex->content->messages[1].content, "codex answer");
    auto claude = load_session_content("claude", m_claude.string());
    ASSERT_TRUE(claude.has_value()) << claude.error();
    ASSERT_EQ(claude->content->turns.size(), 1u);
    EXPECT_EQ(claude->content->turns[0].question_preview, "claude question");

    // A file outside the provider's roots, also when reached through a link inside them.
    fs::create_symlink(m_home.path() / "elsewhere.jsonl", m_claude.parent_path() / "link.jsonl");
    auto outside = resolve_session_source("claude", (m_claude.parent_path() / "link.jsonl").string());
    ASSERT_FALSE(outside.has_value());
    EXPECT_EQ(outside.error().rfind("Session source path is outside provider roots: ", 0), 0u) << outside.error();
    EXPECT_FALSE(resolve_session_source("codex", m_claude.string()).has_value());
}

// A Claude Code session too large to show whole: the reader stops at the bound, and the
// session ends with the notice of the file's bytes it left out.
TEST_F(CodexClaudeReaders, ClaudeSessionTooLargeToShowEndsWithWhatWasLeftOut) {
    const fs::path file = m_home.path() / ".claude" / "projects" / "-w" / "big-id.jsonl";
    const std::string body(10'000, 'x');
    std::string log;
    const std::size_t lines = 2 * clients::shared::kMaxShownSessionTextBytes / body.size();
    for (std::size_t i = 0; i < lines; ++i)
        log += R"({"type":"user","sessionId":"big-id","uuid":"u)" + std::to_string(100000 + i) +
               R"(","message":{"role":"user","content":")" + body + "\"}}\n";
    test::write_text(file, log);
    auto loaded = load_session_content("claude", file.string());
    ASSERT_TRUE(loaded) << loaded.error();
    const auto& messages = loaded->content->messages;
    ASSERT_GT(messages.size(), 2u);
    ASSERT_LT(messages.size(), lines / 2);
    EXPECT_FALSE(claude_left_out_bytes(messages[messages.size() - 2]));
    const auto left = claude_left_out_bytes(messages.back());
    ASSERT_TRUE(left);
    // The lines not shown are the file's last bytes.
    EXPECT_EQ(*left % (log.size() / lines), 0u);
    EXPECT_EQ(log.size() - *left, (messages.size() - 1) * (log.size() / lines));
    EXPECT_EQ(loaded->content->message_sizes.size(), messages.size());
}

} // namespace
} // namespace quvix::services::session
