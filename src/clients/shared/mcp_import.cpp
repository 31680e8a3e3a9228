/*
 * Gathers the servers found in clients' MCP files into one map keyed by id and words the outcome
 * for the log. The merge decides how an entry joins, the logging wrapper turns that into a message
 * and a changed-or-not answer, and a separate helper renders failures as one quoted list.
 */
#include "clients/shared/mcp_import.h"

namespace quvix::clients::shared {

McpEntryMerge merge_imported_mcp_server(McpServerMap& servers, const std::string& id, Json spec, AppType client) {
    if (auto found = servers.find(id); found != servers.end()) {
        // Once the id is taken the new spec is dropped, even if it differs: the definition already
        // in the map wins.
        if (mcp_apps_is_enabled(found->second.apps, client)) return McpEntryMerge::AlreadyThere;
        mcp_apps_set_enabled(found->second.apps, client, true);
        return McpEntryMerge::Flagged;
    }
    McpServer server;
    server.id = id;
    server.name = id;
    server.server = std::move(spec);
    mcp_apps_set_enabled(server.apps, client, true);
    servers.emplace(id, std::move(server));
    return McpEntryMerge::Added;
}

bool merge_and_log_imported_mcp_server(McpServerMap& servers, const std::string& id, Json spec, AppType client,
                                       spdlog::logger& log, const McpImportLogTexts& texts) {
    switch (merge_imported_mcp_server(servers, id, std::move(spec), client)) {
    case McpEntryMerge::Added:
        log.info(texts.added, id);
        return true;
    case McpEntryMerge::Flagged:
        log.info(texts.flagged, id);
        return true;
    case McpEntryMerge::AlreadyThere:
        break;
    }
    return false;
}

std::string quoted_failure_list(const std::vector<std::string>& failures) {
    std::string out = "[";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        if (i > 0) out += ", ";
        out += '"';
        for (char c : failures[i]) {
            if (c == '"' || c == '\\') out += '\\';
            // A newline becomes a backslash and the letter n, which keeps the list on one line;
            // quotes and backslashes gain a backslash in front.
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        out += '"';
    }
    out += ']';
    return out;
}

} // namespace quvix::clients::shared
