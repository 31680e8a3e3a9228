/*
 * Checks which messages yield searchable text and in what form, on lists built in memory: one test
 * covers filtering, positions and block joining, the other the length cap.
 */
#include <gtest/gtest.h>

#include "services/session/index/index_messages.h"

namespace quvix::services::session::index {
namespace {

SessionMessage message(std::string role, std::string content, std::vector<SessionBlock> blocks = {}) {
    SessionMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    m.blocks = std::move(blocks);
    return m;
}

TEST(IndexedMessages, OnlyUserAndAssistantTextIsKeptUnderItsPosition) {
    SessionMessage injected = message("user", "context the client added");
    injected.injected = true;
    ImageBlock image;
    // Positions run from 0 to 7. "User" at 3 is dropped because roles match by exact case, and 6
    // because blocks without text do not fall back to the content.
    std::vector<SessionMessage> list = {
        message("system", "system prompt"),
        message("user", "  first question \n"),
        message("tool", "tool output"),
        message("User", "capitalised role"),
        injected,
        message("assistant", "derived content",
                {TextBlock{"part one", std::nullopt}, ThinkingBlock{}, TextBlock{"part two", std::nullopt}}),
        message("user", "label of the image", {image}),
        message("assistant", "   "),
    };
    auto kept = collect_indexed_messages(list);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].message_index, 1u);
    EXPECT_EQ(kept[0].text, "first question");
    // Skipped messages still count, so the second kept entry has index 5, not 1.
    EXPECT_EQ(kept[1].message_index, 5u);
    EXPECT_EQ(kept[1].text, "part one\npart two");
}

TEST(IndexedMessages, LongTextsKeepTheirFirstTwentyThousandCharacters) {
    std::string long_text;
    for (int i = 0; i < 30'000; ++i) long_text += "字";
    auto text = message_search_text(message("user", long_text));
    ASSERT_TRUE(text);
    // The cap counts characters, not bytes: each one here takes 3 bytes in UTF-8, so 90,000 bytes
    // shrink to 60,000.
    EXPECT_EQ(text->size(), 20'000u * 3);
}

} // namespace
} // namespace quvix::services::session::index
