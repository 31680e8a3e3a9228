// The tool catalogue's place in the Windows test program: the catalogue is the clients'
// modules, which the cross build leaves out, so here no tool adds folders of its own to the
// search. The Linux tests check each tool's own folders against the real catalogue.
#include "services/tools/tool_catalogue.h"

namespace quvix::services::tools {

const clients::ToolFacts* find_tool(std::string_view) { return nullptr; }

} // namespace quvix::services::tools
