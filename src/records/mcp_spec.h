#pragma once
// The server spec of a managed MCP server: the JSON object that says how to reach it (a child
// process or a URL). The record stores it as given; these are the rules every client writer
// and reader applies before it trusts one.

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix {

// Object; stdio (no `type`, a non-string `type` or "stdio") needs a non-blank `command`, "http"
// and "sse" need a non-blank `url`; any other `type` string is refused. The spec is not changed.
Result<void> validate_mcp_server_spec(const Json& spec);

} // namespace quvix
