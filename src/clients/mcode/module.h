#pragma once

#include "clients/client.h"

namespace quvix::clients {

const ClientModule& mcode_module();

} // namespace quvix::clients
