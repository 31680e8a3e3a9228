#pragma once
// Oh My Pi's command-line tool as the tool services see it.

#include "clients/tool_facts.h"

namespace quvix::clients::omp {

const ToolFacts& tool_facts();

} // namespace quvix::clients::omp
