#pragma once

#include "clients/client.h"

namespace quvix::clients::pi {

const ClientModule& pi_module();

} // namespace quvix::clients::pi
