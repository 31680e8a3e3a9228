#pragma once

#include "clients/client.h"

namespace quvix::clients {

const ClientModule& agy_module();

} // namespace quvix::clients
