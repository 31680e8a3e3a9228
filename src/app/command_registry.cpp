#include "app/command_registry.h"

#include "commands/database.h"
#include "commands/system.h"

namespace quvix {

CommandTable build_command_table() {
    CommandTable table;
    register_system_commands(table);
    register_database_commands(table);
    return table;
}

} // namespace quvix
