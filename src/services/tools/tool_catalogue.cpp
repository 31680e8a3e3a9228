/*
 * Turns the client modules' tool facets into one ordered list and answers lookups, request
 * filtering and names from it. The list is built anew on each call, but the facts it points to
 * belong to the modules and must not be freed.
 */
#include "services/tools/tool_catalogue.h"

#include <algorithm>

#include <fmt/format.h>

#include "clients/client.h"
#include "clients/client_orders.h"
#include "platform/host_platform.h"

namespace quvix::services::tools {

std::vector<const clients::ToolFacts*> catalogue_tools() {
    std::vector<const clients::ToolFacts*> out;
    for (const clients::ClientModule* module : clients::modules_in(clients::ClientOrder::ToolCatalogue))
        out.push_back(module->tool());
    return out;
}

const clients::ToolFacts* find_tool(std::string_view tool_id) {
    for (const clients::ToolFacts* tool : catalogue_tools())
        if (tool->tool_id() == tool_id) return tool;
    return nullptr;
}

// Walks the catalogue rather than the request, so unknown and repeated ids drop out: b, x, b asked
// of a catalogue a, b gives just b. Nothing matching gives an empty list.
std::vector<std::string> select_supported_tools(const std::vector<std::string>& requested) {
    std::vector<std::string> out;
    for (const clients::ToolFacts* tool : catalogue_tools())
        if (std::find(requested.begin(), requested.end(), tool->tool_id()) != requested.end())
            out.emplace_back(tool->tool_id());
    return out;
}

std::string_view tool_display_name(std::string_view tool_id) {
    const auto* tool = find_tool(tool_id);
    return tool ? tool->tool_display_name() : std::string_view("Unknown");
}

std::optional<std::string_view> tool_npm_package(std::string_view tool_id) {
    const auto* tool = find_tool(tool_id);
    if (!tool) return std::nullopt;
    return tool->npm_package();
}

Result<ToolLifecycleAction> parse_tool_lifecycle_action(std::string_view text) {
    if (text == "install") return ToolLifecycleAction::Install;
    if (text == "update") return ToolLifecycleAction::Update;
    return std::unexpected(AppError::message(fmt::format("Unsupported tool action: {}", text)));
}

std::string_view host_env_type() {
    const platform::HostOs os = platform::host_os();
    // A host the platform layer does not recognise is recorded as linux.
    return os == platform::HostOs::Unknown ? "linux" : platform::host_os_name(os);
}

} // namespace quvix::services::tools
