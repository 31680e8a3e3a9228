#pragma once

#include "clients/client.h"

namespace quvix::clients {

const ClientModule& grokbuild_module();

} // namespace quvix::clients
