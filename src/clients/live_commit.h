#pragma once
// The client files that live writes touch, target by target, and the recovery start-up runs
// over them before anything may write a client's files.

#include <filesystem>
#include <string>
#include <vector>

#include "database/database.h"
#include "live/live_operation.h"

namespace quvix::clients {
// Every client file the live writes touch (each module's `live_files`), at the paths the
// current settings give; start-up recovery sweeps the engine's stray staged copies beside them.
std::vector<std::string> live_managed_files();
// One target's files (the module of the app named by the key; none for another key): what
// the live engine is handed at start-up to check its journal records against.
std::vector<std::filesystem::path> live_files_of_target(const std::string& key);
// Every file an endpoint switch may write (the target "quvix-endpoint"): the live files of
// the clients that keep the service's URLs.
std::vector<std::filesystem::path> quvix_endpoint_files();
// What start-up runs before anything may write a client's files: the journal's records are
// checked against the clients' own files, then every unfinished live write is settled.
void recover_live_writes_at_startup(database::SharedDatabase db);
// Every file the chained MCP write may touch (the target "mcp").
std::vector<std::filesystem::path> mcp_chain_files();
} // namespace quvix::clients
