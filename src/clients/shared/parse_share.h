#pragma once
// The parses of the clients' files take their shares of the one reader budget the session
// readers share (session_budget.h), so that a large configuration file read beside large
// sessions, or by four commands at once, cannot add up past it.

namespace quvix::clients::shared {

// Installs the budget as the source of every format parse's share; once, at start-up.
void install_parse_budget_shares();

} // namespace quvix::clients::shared
