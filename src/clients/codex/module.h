#pragma once

#include "clients/client.h"

namespace quvix::clients::codex {

const ClientModule& codex_module();

} // namespace quvix::clients::codex
