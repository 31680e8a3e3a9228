#pragma once

#include <string>

#include "clients/client.h"

namespace quvix::clients::opencode {

const ClientModule& opencode_module();

} // namespace quvix::clients::opencode

namespace quvix::clients::opencode {

// Takes one provider's entry out of OpenCode's configuration. Without OpenCode's configuration
// directory there is nothing to remove: success, nothing written.
Result<void> remove_opencode_live_provider(const std::string& id);

} // namespace quvix::clients::opencode
