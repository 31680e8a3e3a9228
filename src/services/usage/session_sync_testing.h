#pragma once
// What tests do to the usage events between applications.

namespace quvix::services::usage::usage_events::testing {

// Forgets the stored application, for a test whose application ends before the process.
void reset_usage_events();

} // namespace quvix::services::usage::usage_events::testing
