/*
 * Builds the command table from two groups; a name repeated across them is fatal.
 */
#include "app/command_registry.h"

#include "commands/network.h"
#include "commands/system.h"

namespace quvix {

CommandTable build_command_table() {
    CommandTable table;
    register_system_commands(table);
    register_network_commands(table);
    return table;
}

} // namespace quvix
