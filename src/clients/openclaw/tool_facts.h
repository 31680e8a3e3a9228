#pragma once
// OpenClaw's command-line tool as the tool services see it.

#include "clients/tool_facts.h"

namespace quvix::clients::openclaw {

const ToolFacts& tool_facts();

} // namespace quvix::clients::openclaw
