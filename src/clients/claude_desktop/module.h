#pragma once

#include "clients/client.h"

namespace quvix::clients::claude_desktop {

const ClientModule& claude_desktop_module();

} // namespace quvix::clients::claude_desktop
