#pragma once

#include "clients/client.h"

namespace quvix::clients::kimi {

const ClientModule& kimi_module();

} // namespace quvix::clients::kimi
