#pragma once
// MiniMax Code's command-line tool as the tool services see it.

#include "clients/tool_facts.h"

namespace quvix::clients::mcode {

const ToolFacts& tool_facts();

} // namespace quvix::clients::mcode
