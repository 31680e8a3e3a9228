#pragma once
// A DeepSeek Harness session text (a header line, then one record per line) turned into the
// session's messages: user messages, assistant messages with their reasoning, text and tool
// calls, and tool results. Every complete line must be JSON; a last line without its line
// feed is still being written and is left out.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/session.h"

namespace quvix::clients::dsh {

std::expected<std::vector<SessionMessage>, std::string> parse_dsh_session_messages(std::string_view text);

} // namespace quvix::clients::dsh
