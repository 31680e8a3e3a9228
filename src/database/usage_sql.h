#pragma once
// SQL fragments of the usage statistics that the roll-up shares: the effective input
// count of a request-log or roll-up row, and the filter that leaves out session-log rows
// duplicating a request the proxy logged itself.

#include <string>
#include <string_view>

namespace quvix::database {

// `alias` is a table alias of proxy_request_logs or usage_daily_rollups.
std::string effective_input_tokens_sql(std::string_view alias);
// `alias` is a table alias of proxy_request_logs; the condition is false for duplicates.
std::string build_dedup_key_sql(std::string_view alias);

} // namespace quvix::database
