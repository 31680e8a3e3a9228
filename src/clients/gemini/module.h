#pragma once

#include "clients/client.h"

namespace quvix::clients::gemini {

const ClientModule& gemini_module();

} // namespace quvix::clients::gemini
