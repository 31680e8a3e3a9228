#pragma once

#include "clients/client.h"

namespace quvix::clients {

const ClientModule& kimi_module();

} // namespace quvix::clients
