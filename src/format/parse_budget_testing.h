#pragma once
// Tests make the parse limits small so that their fixtures stay small.

#include "format/parse_budget.h"

namespace quvix::format {

void set_parse_limits_for_tests(const ParseLimits& limits);

} // namespace quvix::format
