#pragma once
// The two extra steps of an update of a tool with a native installer (Claude Code): before
// anything runs, the source its update downloads from must answer with a valid version (else
// a structured network failure the page recognises by its prefix); after the script, the
// newest downloaded build is promoted to the launcher PATH runs, verified by running it, and
// the original launcher (a link, or a file with its mode) restored when the check fails.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "clients/tool_facts.h"
#include "network/http_client.h"

namespace quvix::services::tools {

enum class UpdateSourceKind : std::uint8_t { NpmRegistry, HomebrewCask, ReleaseFile };

// The source the first command of the update line downloads from, and its address; none when
// the tool checks none or this build knows no address for that source.
struct UpdateSourceTarget {
    UpdateSourceKind kind;
    std::string url;
};
std::optional<UpdateSourceTarget> update_source_target(const clients::ToolFacts& tool, std::string_view command,
                                                       std::string_view npm_registry);

// "<prefix>:{"target":…,"reason":…,"status":…}" (compact JSON, status a number for "http").
std::string update_network_error(std::string_view prefix, std::string_view target, std::string_view reason,
                                 std::optional<int> status);

// The body must carry a valid semantic version: the plain text of a release file, else the
// string "version" of a JSON object. Otherwise the failure with reason "response".
std::expected<void, std::string> validate_update_source_response(const clients::ToolFacts& tool,
                                                                 const UpdateSourceTarget& target,
                                                                 std::string_view body);

// GET with 5 s to connect and 12 s in all (the client's proxy settings apply).
std::expected<void, std::string> check_update_source(const clients::ToolFacts& tool, const UpdateSourceTarget& target,
                                                     const network::HttpClient& client);
// The same through the installer proxy when one is given (a client of its own routes the
// request through it; a proxy it cannot use is the failure with reason "proxy"), else through
// `client`.
std::expected<void, std::string> check_update_source(const clients::ToolFacts& tool, const UpdateSourceTarget& target,
                                                     const network::HttpClient& client,
                                                     const std::optional<std::string>& proxy);

// The promoted version; none when there was nothing to promote.
std::expected<std::optional<std::string>, std::string>
promote_native_launcher(const clients::ToolFacts& tool, const std::filesystem::path& home, std::string_view path_value,
                        std::chrono::milliseconds version_deadline);

} // namespace quvix::services::tools
