/*
 * Gives access to the one shared mcode client module instance.
 */
#pragma once

#include "clients/client.h"

namespace quvix::clients::mcode {

const ClientModule& mcode_module();

} // namespace quvix::clients::mcode
