#pragma once
// The fixed command table of the web interface. Each area registers its commands from one
// function; a command appears here only once its body really works.

#include "app/dispatch.h"

namespace quvix::assembly {
app::CommandTable build_command_table();
} // namespace quvix::assembly
