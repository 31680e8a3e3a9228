#pragma once

#include "clients/client.h"

namespace quvix::clients {

const ClientModule& dsh_module();

} // namespace quvix::clients
