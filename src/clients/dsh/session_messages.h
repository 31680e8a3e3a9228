#pragma once
// A DeepSeek Harness session text (a header line, then one record per line) turned into the
// session's messages: user messages, assistant messages with their reasoning, text and tool
// calls, and tool results. Every complete line must be JSON; a last line without its line
// feed is still being written and is left out.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "clients/early_messages.h"
#include "records/session.h"

namespace quvix::clients::dsh {

// With `early`, each message is offered to it once its line is read: no later line changes a
// message (a repeated id is skipped, a replacing record is no message), so what went early
// differs from the result only when a later line breaks the whole session.
std::expected<std::vector<SessionMessage>, std::string> parse_dsh_session_messages(std::string_view text,
                                                                                   EarlyMessages* early = nullptr);

} // namespace quvix::clients::dsh
