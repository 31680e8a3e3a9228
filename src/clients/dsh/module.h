#pragma once

#include "clients/client.h"

namespace quvix::clients::dsh {

const ClientModule& dsh_module();

} // namespace quvix::clients::dsh
