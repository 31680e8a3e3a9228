#pragma once

#include "clients/client.h"

namespace quvix::clients {

const ClientModule& pi_module();

} // namespace quvix::clients
