/*
 * Forwards McpTarget calls to the function pointers of the client's McpRow. An unset optional
 * pointer gives an empty, zero or false answer, or the base class's own; a write or removal
 * without its own pointer goes to sync instead.
 */
#include "clients/mcp_target.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/log/logging.h"

namespace quvix::clients {

Result<std::vector<std::filesystem::path>> RowMcpTarget::mcp_files() const {
    if (!m_row.files) return std::vector<std::filesystem::path>();
    return m_row.files();
}

Result<void> RowMcpTarget::write_mcp_server(const std::string& id, const Json& spec) const {
    // Without write, sync is called unchecked, so a row must set one of the two; removal has the
    // same rule.
    if (m_row.write) return m_row.write(id, spec);
    return m_row.sync(id, spec);
}

Result<void> RowMcpTarget::remove_mcp_server(const std::string& id) const {
    if (m_row.remove) return m_row.remove(id);
    return m_row.sync(id, std::nullopt);
}

Result<std::size_t> RowMcpTarget::import_mcp_servers_into(std::optional<McpServerMap>& servers) const {
    if (!m_row.import_into) return std::size_t{0};
    return m_row.import_into(servers);
}

Result<std::size_t> RowMcpTarget::import_mcp_servers(database::DatabaseHandle& db) const {
    if (!m_row.import) return std::size_t{0};
    return m_row.import(db);
}

bool RowMcpTarget::keeps_mcp_server_switched_off(const std::string& id, const Json& stored_definition) const {
    return m_row.keeps_switched_off && m_row.keeps_switched_off(id, stored_definition);
}

// The MCP service's log, where a delete reports a leftover entry it could not clean up.
void RowMcpTarget::clean_up_switched_off_mcp_entry(const std::string& id, const Json& stored_definition) const {
    if (!m_row.clean_up) return;
    // A failure ends here as a warning, since the caller gets no result. The format text comes
    // from the row at run time, hence fmt::runtime.
    auto removed = m_row.clean_up(id, stored_definition);
    if (!removed)
        core::log::log_target("quvix_lib::services::mcp")
            ->warn("{}", fmt::format(fmt::runtime(m_row.clean_up_warning), id, removed.error().display()));
}

Result<McpChainPart> RowMcpTarget::plan_mcp_chain_change(const McpChainChange& change) const {
    // The qualified name runs the base version; an unqualified call would recurse into this
    // override.
    if (!m_row.plan) return McpTarget::plan_mcp_chain_change(change);
    return m_row.plan(change);
}

} // namespace quvix::clients
