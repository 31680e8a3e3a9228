/*
 * Maps each catalogue tool id to a mutex of its own in one shared table, and takes the locks for a
 * whole list of tools together or not at all.
 */
#include "services/tools/tool_action_locks.h"

#include <fmt/format.h>

#include "services/tools/tool_catalogue.h"

namespace quvix::services::tools {

ToolActionRegistry::ToolActionRegistry() {
    for (const clients::ToolFacts* tool : catalogue_tools())
        m_targets.push_back(Target{std::string(tool->tool_id()), std::make_unique<std::mutex>()});
}

const ToolActionRegistry& ToolActionRegistry::instance() {
    // Built by the first caller (function-local statics are initialised once, even when
    // several threads arrive together) and never changed afterwards.
    static const ToolActionRegistry registry;
    return registry;
}

std::mutex* ToolActionRegistry::target_lock(std::string_view name) const {
    for (const auto& t : m_targets)
        if (t.name == name) return t.lock.get();
    return nullptr;
}

std::expected<std::vector<std::unique_lock<std::mutex>>, std::string>
ToolActionRegistry::acquire_tool_action_locks(const std::vector<std::string>& targets) const {
    std::vector<std::unique_lock<std::mutex>> held;
    for (const auto& id : targets) {
        std::mutex* lock = target_lock(id);
        if (!lock) return std::unexpected(fmt::format("Unsupported tool action target: {}", id));
        // Trying instead of waiting means two requests that name the same tools in a different
        // order cannot block each other. The ids must be distinct: trying a std::mutex that the
        // calling thread already holds is undefined behaviour.
        std::unique_lock<std::mutex> guard(*lock, std::try_to_lock);
        if (!guard.owns_lock()) return std::unexpected(std::string("TOOL_ACTION_IN_PROGRESS"));
        held.push_back(std::move(guard));
    }
    return held;
}

} // namespace quvix::services::tools
