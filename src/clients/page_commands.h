#pragma once
// The page commands a client answers itself. A module lists the functions that add them
// (`rows.page_commands`) and ClientModule::page_commands() hands them out; the command table adds
// every module's commands when it is built at start, so a client's commands live in its own
// folder instead of naming it from above.

#include <span>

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

// A function of a client's folder that adds some of its commands to the table.
using AddPageCommands = void (*)(app::CommandTable& table);

// The commands of a client that lists the functions adding them, run in the listed order.
class PageCommandRows final : public PageCommands {
  public:
    explicit PageCommandRows(std::span<const AddPageCommands> rows) : m_rows(rows) {}
    void register_page_commands(app::CommandTable& table) const override {
        for (AddPageCommands add : m_rows) add(table);
    }

  private:
    std::span<const AddPageCommands> m_rows;
};

} // namespace quvix::clients
