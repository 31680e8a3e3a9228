#pragma once
// Hermes's command-line tool as the tool services see it.

#include "clients/tool_facts.h"

namespace quvix::clients::hermes {

const ToolFacts& tool_facts();

} // namespace quvix::clients::hermes
