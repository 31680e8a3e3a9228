#pragma once
// Tests make the session budgets small so that their fixtures stay small.

#include "clients/shared/session_budget.h"

namespace quvix::clients::shared {

void set_session_value_limits_for_tests(const SessionValueLimits& limits);

} // namespace quvix::clients::shared
