// The tool catalogue's place in the Windows test program: the catalogue is the clients'
// modules, which the cross build leaves out, so here no tool adds folders of its own to the
// search. The Linux tests check each tool's own folders against the real catalogue.
#include "config/paths.h"
#include "services/tools/tool_catalogue.h"

namespace quvix::services::tools {

const clients::ToolFacts* find_tool(std::string_view) { return nullptr; }

} // namespace quvix::services::tools

// The home the search of other systems starts from: that branch never runs on Windows, and the
// configuration module that resolves it (with its logging) is left out of the cross build.
namespace quvix::config {

std::filesystem::path resolve_home_dir() { return {}; }

} // namespace quvix::config
