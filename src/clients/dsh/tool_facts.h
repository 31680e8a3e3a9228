#pragma once
// DeepSeek Harness's command-line tool as the tool services see it.

#include "clients/tool_facts.h"

namespace quvix::clients::dsh {

const ToolFacts& tool_facts();

} // namespace quvix::clients::dsh
