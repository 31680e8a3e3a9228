#include "services/tools/update_node_requirement.h"

#include <exception>

#include <fmt/format.h>

#include "network/shared_client.h"
#include "services/tools/latest_versions.h"
#include "services/tools/tool_catalogue.h"
#include "services/tools/tool_versions.h"
#include "services/tools/wsl_tools.h"

namespace quvix::services::tools {

namespace {

// The name comes twice: once as the subject, once as what to update after Node.js.
constexpr std::string_view kNodeTooOldMessage =
    "{0} {1} requires Node {2}, but this installation runs on Node {3}. Upgrade Node first, then update {0}.";

// A lookup that breaks off (a file system error thrown from below, memory running out while it
// runs the node program) is no answer like any other: the check of that tool is skipped and
// the update is not stopped by it.
std::optional<std::string> node_version_or_none(const ToolNodeVersionLookup& lookup, const clients::ToolFacts& tool) {
    if (!lookup) return std::nullopt;
    try {
        return lookup(tool);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> check_update_node_requirements(const std::vector<std::string>& tool_ids,
                                                          const ToolNodeVersionLookup& node_version) {
    for (const auto& id : tool_ids) {
        const clients::ToolFacts* tool = find_tool(id);
        if (!tool) continue;
        const auto package = tool->npm_package();
        if (!package) continue;
        // Taken anew for each tool: a proxy the user changes during a long check applies to
        // the tools still to come.
        const network::HttpClient client = network::get_shared_http_client();
        const auto latest = fetch_npm_latest_tag(client, *package);
        if (!latest) continue;
        // A tool whose newest release's range says nothing about how it runs here (MiniMax
        // Code) is never judged.
        if (!tool->checks_node_requirement()) continue;
        // The Node.js inside a distribution is not this machine's.
        if (tool_config_wsl_distro(*tool)) continue;
        const auto current = node_version_or_none(node_version, *tool);
        if (!current) continue;
        const auto range = fetch_release_node_range(client, *package, *latest);
        if (!range) continue;
        // A version text that does not parse is unknown, never new enough to pass nor old
        // enough to refuse.
        if (node_range_satisfied(*range, *current) != RangeAnswer::No) continue;
        const auto name = tool->tool_display_name();
        return fmt::format(kNodeTooOldMessage, name, *latest, *range, *current);
    }
    return std::nullopt;
}

} // namespace quvix::services::tools
