#pragma once
// Gemini CLI's command-line tool as the tool services see it.

#include "clients/tool_facts.h"

namespace quvix::clients::gemini {

const ToolFacts& tool_facts();

} // namespace quvix::clients::gemini
