#pragma once
// The one module of every client app, in the declaration order of AppType.

#include <vector>

#include "clients/client.h"

namespace quvix::clients {

const ClientModule& client_module(AppType app);
// Every module in declaration order.
const std::vector<const ClientModule*>& all_client_modules();

} // namespace quvix::clients
