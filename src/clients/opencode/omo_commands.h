#pragma once
// The OMO and OMO Slim pages: the flavour's configuration file as it is on disk, the id of the
// category's current provider, and switching a flavour off.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients::opencode {
void register_omo_commands(app::CommandTable& table);

} // namespace quvix::clients::opencode
