#pragma once
// The account's one-call summary for the page: e-mail, balance and recharge figures in display
// units, limits, and how many keys the first key page holds and how many are active.

#include "core/codec/json.h"
#include "core/result.h"

namespace quvix::services::quvix_console {

// get_quvix_dashboard: the disconnected value without a session or after one expired beyond
// renewal; otherwise the figures, or the user page's message.
Result<Json> get_quvix_dashboard();

} // namespace quvix::services::quvix_console
