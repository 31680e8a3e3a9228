#include "commands/system.h"

#include "app/dispatch.h"

namespace quvix {

void register_system_commands(CommandTable& table) { (void)table; }

} // namespace quvix
