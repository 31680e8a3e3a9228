#pragma once
// The OMO and OMO Slim pages: the flavour's configuration file as it is on disk, the id of the
// category's current provider, and switching a flavour off.

namespace quvix {

class CommandTable;

void register_omo_commands(CommandTable& table);

} // namespace quvix
