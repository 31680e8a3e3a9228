#pragma once

#include "clients/client.h"

namespace quvix::clients {

const ClientModule& gemini_module();

} // namespace quvix::clients
