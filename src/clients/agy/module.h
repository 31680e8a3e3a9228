#pragma once

#include "clients/client.h"

namespace quvix::clients::agy {

const ClientModule& agy_module();

} // namespace quvix::clients::agy
