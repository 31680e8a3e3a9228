#pragma once
// Pi's command-line tool as the tool services see it.

#include "clients/tool_facts.h"

namespace quvix::clients::pi {

const ToolFacts& tool_facts();

} // namespace quvix::clients::pi
