#pragma once

#include "clients/client.h"

namespace quvix::clients {

const ClientModule& claude_desktop_module();

} // namespace quvix::clients
