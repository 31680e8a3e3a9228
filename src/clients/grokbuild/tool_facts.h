#pragma once
// Grok Build's command-line tool as the tool services see it.

#include "clients/tool_facts.h"

namespace quvix::clients::grokbuild {

const ToolFacts& tool_facts();

} // namespace quvix::clients::grokbuild
