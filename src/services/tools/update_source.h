#pragma once
// The two extra steps of an update of a tool with a native installer (Claude Code): before
// anything runs, the source its update downloads from must answer with a valid version (else
// a structured network failure the page recognises by its prefix); after the script, the
// newest downloaded build is promoted to the launcher PATH runs, verified by running it, and
// the original launcher (a link, or a file with its mode) restored when the check fails.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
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
std::string claude_update_network_error(std::string_view prefix, std::string_view target, std::string_view reason,
                                        std::optional<int> status);

// The body must carry a valid semantic version: the plain text of a release file, else the
// string "version" of a JSON object. Otherwise the failure with reason "response".
std::expected<void, std::string> validate_claude_latest_response(const clients::ToolFacts& tool,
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

// Where the update's network check asks from: inside the WSL distribution the update runs
// in, else from this machine through `client` (none: nothing is asked) or, when one is
// given, through the installer proxy.
struct UpdateNetworkRoute {
    std::string_view npm_registry; // the registry the update's npm line installs from; "" for the table's
    const network::HttpClient* client = nullptr;
    std::optional<std::string> proxy;
    std::optional<std::string> distro;
};
// Before anything of the update runs: the source the first command of `command` downloads
// from must answer with a valid version. `on_checking` is told once there is a source to ask;
// a tool that checks none passes, and a run on a test home asks nothing past loopback.
std::expected<void, std::string> check_claude_update_network(const clients::ToolFacts& tool, std::string_view command,
                                                             const UpdateNetworkRoute& route,
                                                             const std::function<void()>& on_checking = {});

// The promoted version; none when there was nothing to promote. The builds and the launcher
// are looked for under the user's profile folder; `path_value` is the PATH the launcher's
// version is asked with.
std::expected<std::optional<std::string>, std::string>
promote_claude_native_launcher(const clients::ToolFacts& tool, std::string_view path_value,
                               std::chrono::milliseconds version_deadline);

} // namespace quvix::services::tools
