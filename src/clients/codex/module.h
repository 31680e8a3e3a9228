#pragma once

#include "clients/client.h"

namespace quvix::clients {

const ClientModule& codex_module();

} // namespace quvix::clients
