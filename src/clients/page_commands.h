#pragma once
// The page commands a client answers itself. A module hands this out through
// ClientModule::page_commands(); the command table adds every module's commands when it is
// built at start, so a client's commands live in its own folder instead of naming it from above.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::clients {

// The page commands a client answers itself, added to the command table at start.
class PageCommands {
  public:
    virtual ~PageCommands() = default;
    virtual void register_page_commands(app::CommandTable& table) const = 0;
};

} // namespace quvix::clients
