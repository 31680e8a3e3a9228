#pragma once
// The unified sign-in commands (`auth_*`): read the page's arguments, hand them to the sign-in
// service, answer its record or its error text.

namespace quvix::app {
class CommandTable;
} // namespace quvix::app

namespace quvix::commands {
void register_signin_commands(app::CommandTable& table);

} // namespace quvix::commands
