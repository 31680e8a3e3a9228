#pragma once
// GitHub Copilot CLI's command-line tool as the tool services see it.

#include "clients/tool_facts.h"

namespace quvix::clients::copilot {

const ToolFacts& tool_facts();

} // namespace quvix::clients::copilot
