#pragma once
// What of a session's messages the index stores: the text of user and assistant turns the
// user wrote or read (not injected context, not tool traffic), at most 20,000 characters
// each, under the message's position in the full list.

#include <optional>
#include <string>
#include <vector>

#include "records/session.h"
#include "services/session/index/index_store.h"

namespace quvix::services::session::index {

inline constexpr std::size_t kIndexedTextChars = 20'000;
inline constexpr std::size_t kIndexedMessagesPerSource = 16'777'216;

// The text blocks joined by line feeds (a message with blocks of other kinds only gives
// none), else the content text; trimmed; none when empty; first 20,000 characters.
std::optional<std::string> message_search_text(const SessionMessage& message);

std::vector<IndexedMessageText> collect_indexed_messages(const std::vector<SessionMessage>& messages);

} // namespace quvix::services::session::index
