#pragma once

#include <string>

#include "clients/client.h"

namespace quvix::clients::openclaw {

const ClientModule& openclaw_module();

} // namespace quvix::clients::openclaw

namespace quvix::clients::openclaw {

// Takes one provider's entry out of OpenClaw's configuration. Without OpenClaw's configuration
// directory there is nothing to remove: success, nothing written.
Result<void> remove_openclaw_live_provider(const std::string& id);

} // namespace quvix::clients::openclaw
