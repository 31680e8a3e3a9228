#pragma once
// What a connectivity check reads of a server spec: the transport, and where a stdio
// server's program lies.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/codec/json.h"
#include "core/result.h"
#include "records/mcp_spec.h"

namespace quvix::services::mcp_connectivity {

enum class ProbeTransport { Stdio, Http, Sse };

// The seven keys the check uses (records/mcp_spec.h); other keys are ignored, a known key
// of the wrong type makes the server definition unreadable.
Result<ConnectionSpec> read_probe_spec(const Json& spec);

// `type` when present (exact names only), else "http" for a URL without a command, else
// stdio. Fails with "Unsupported MCP transport".
Result<ProbeTransport> probe_transport(const ConnectionSpec& spec);

// Where a stdio server's program lies: a command with an extension is taken as written;
// otherwise the first of "<dir>/<command>.exe|cmd|bat|com" that is a file, over the
// directories of the server definition's PATH (any letter case), else the application's PATH, for a bare
// name, or the command's own place for a path. No match: the command as written.
// `is_file` and `app_path` are the file system and environment the search looks at;
// `list_separator` is the platform's path-list separator.
std::string resolve_stdio_command(const std::string& command, const std::map<std::string, std::string>& env,
                                  const std::optional<std::string>& app_path, char list_separator,
                                  const std::function<bool(const std::filesystem::path&)>& is_file);
// The same against this machine.
std::string resolve_stdio_command(const std::string& command, const std::map<std::string, std::string>& env);

} // namespace quvix::services::mcp_connectivity
