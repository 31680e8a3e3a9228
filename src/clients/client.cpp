#include "clients/client.h"

#include <fmt/format.h>

#include "config/path_probe.h"

namespace quvix::clients {

Result<mcp_json::McpChainPart> ClientModule::plan_mcp_chain_change(const mcp_json::McpChainChange&) const {
    return AppError::message(fmt::format("{} MCP servers are not written by the chained MCP write", label()));
}

McpFileStatus mcp_file_status_at(const std::filesystem::path& path) {
    return McpFileStatus{path, config::metadata_readable(path)};
}

std::optional<Json> ClientModule::session_reference_document(std::string_view bytes) const {
    auto parsed = parse_json(bytes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

AppError ClientModule::mcp_not_supported() const {
    return AppError::message(fmt::format("{} has no MCP file", label()));
}

Result<void> ClientModule::write_mcp_server(const std::string&, const Json&) const { return mcp_not_supported(); }

Result<void> ClientModule::remove_mcp_server(const std::string&) const { return mcp_not_supported(); }

Result<void> ClientModule::change_mcp_entry(const std::string& id, McpWriteMode mode, const Json* spec,
                                            const Json*) const {
    switch (mode) {
    case McpWriteMode::Enable:
        if (spec == nullptr) return AppError::mcp_validation("MCP 服务器连接定义必须为 JSON 对象");
        return write_mcp_server(id, *spec);
    case McpWriteMode::Disable:
    case McpWriteMode::Remove:
        return remove_mcp_server(id);
    }
    return remove_mcp_server(id);
}

Result<std::unique_ptr<LockedPromptFile>> ClientModule::lock_prompt_file() const {
    return AppError::message(fmt::format("{} has no revision-checked prompt file", label()));
}

} // namespace quvix::clients
