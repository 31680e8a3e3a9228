#pragma once
// Claude Code's command-line tool as the tool services see it.

#include "clients/tool_facts.h"

namespace quvix::clients::claude {

const ToolFacts& tool_facts();

} // namespace quvix::clients::claude
