#pragma once

#include <string>

#include "clients/client.h"

namespace quvix::clients::hermes {

const ClientModule& hermes_module();

} // namespace quvix::clients::hermes

namespace quvix::clients::hermes {

// Takes one provider's entry out of Hermes' configuration. Without Hermes' home directory
// there is nothing to remove: success, nothing written.
Result<void> remove_hermes_live_provider(const std::string& id);

} // namespace quvix::clients::hermes
