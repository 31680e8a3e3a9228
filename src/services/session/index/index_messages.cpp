/*
 * Turns a session's messages into the texts the index stores. The collector filters by role and
 * the injected flag, then has each remaining message's text built, trimmed and cut to the
 * character limit.
 */
#include "services/session/index/index_messages.h"

#include <variant>

#include "core/text/unicode.h"

namespace quvix::services::session::index {

namespace {

// The first `count` characters of UTF-8 text.
std::string indexed_prefix_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t seen = 0; pos < text.size() && seen < count; ++seen) {
        // Steps over a lead byte; the loop below then skips its continuation bytes (10xxxxxx), so
        // "é" (C3 A9) counts once and is not cut in half.
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return std::string(text.substr(0, pos));
}

} // namespace

std::optional<std::string> message_search_text(const SessionMessage& message) {
    std::string joined;
    if (!message.blocks.empty()) {
        bool first = true;
        for (const auto& block : message.blocks) {
            const auto* text_block = std::get_if<TextBlock>(&block);
            if (!text_block) continue;
            if (!first) joined += '\n';
            joined += text_block->text;
            first = false;
        }
    } else {
        joined = message.content;
    }
    // Trimming before the cut keeps leading white space from using up the limit.
    std::string_view trimmed = core::text::trim_white_space(joined);
    if (trimmed.empty()) return std::nullopt;
    return indexed_prefix_chars(trimmed, kIndexedTextChars);
}

std::vector<IndexedMessageText> collect_indexed_messages(const std::vector<SessionMessage>& messages) {
    std::vector<IndexedMessageText> out;
    const std::size_t considered = std::min(messages.size(), kIndexedMessagesPerSource);
    for (std::size_t i = 0; i < considered; ++i) {
        const auto& m = messages[i];
        if (m.injected || (m.role != "user" && m.role != "assistant")) continue;
        // The index is the position in the full list: if message 0 is injected, message 1 still
        // goes out as 1.
        if (auto text = message_search_text(m)) out.push_back({i, std::move(*text)});
    }
    return out;
}

} // namespace quvix::services::session::index
