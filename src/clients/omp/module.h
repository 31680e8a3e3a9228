#pragma once

#include "clients/client.h"

namespace quvix::clients {

const ClientModule& omp_module();

} // namespace quvix::clients
